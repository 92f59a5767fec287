#pragma once
// Requests from outside to stop the program: SIGINT, SIGTERM and SIGHUP on POSIX
// systems; Ctrl+C, Ctrl+Break, closing the console, log-off and shut-down on
// Windows. The first request of a kind only raises a flag that the program reads
// at its next safe point; a second one of the same kind ends the process at once.
namespace ridara::platform {

// Installs the handlers for the whole process (once; later calls do nothing).
// On POSIX systems SIGPIPE is ignored as well, so that a reader of the output that
// went away cannot end the process in the middle of a step.
void install_stop_handlers();

// True once a stop was requested.
bool stop_requested();

// Requests the stop from inside the program, as a signal would (the window's
// "Przerwij"); clear_stop forgets it once the batch has ended, so that the next
// batch runs. Only for a program that installs no handlers.
void request_stop();
void clear_stop();

// The exit status that reports the stop: 128 + the signal number on POSIX systems
// (130 for SIGINT), 130 on Windows as well.
int stop_status();

// The program has finished its clean-up. On Windows a console that is being closed
// waits for this (a few seconds at most) before the system ends the process.
void stop_handled();

}  // namespace ridara::platform
