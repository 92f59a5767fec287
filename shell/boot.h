#pragma once
// The boot stage `boot`: prepares the process (window toolkit libraries, search
// path, library directories, application identity), sends standard output and
// standard error to the start log and runs the main window. Returns the exit status.
namespace ridara::shell {

int boot(int argc, char** argv);

}  // namespace ridara::shell
