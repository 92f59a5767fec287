#pragma once
// Desktop concerns of the window and its boot stage: the error message box, the
// application identity, library directories and opening a folder in the shell.
#include <filesystem>
#include <optional>
#include <string>

namespace ridara::platform {

// An error message box without owner window, one OK button (Windows style 16).
// Linux: the text goes to standard error, and when a display is reachable a Tk box
// is shown as well (Tk is loaded at run time, so callers need not link it).
void message_box(const std::string& caption, const std::string& text);

// The same box for a program that loads no libraries at run time (the launcher,
// linked statically so that it starts on systems older than the programs need).
// Linux: the text goes to standard error, and when a display is reachable the
// desktop's own message program shows it (zenity, kdialog, else xmessage),
// waited for until the user closes it. Windows: message_box.
void system_message_box(const std::string& caption, const std::string& text);

// The identity under which the desktop groups the application's windows: Windows
// SetCurrentProcessExplicitAppUserModelID; on X11 the window class, which the main
// window takes from app_identity(). A failure to set it is ignored.
void set_app_identity(const std::string& identity);
const std::string& app_identity();

// Registers a folder from which the process loads shared libraries (Windows
// AddDllDirectory; Linux: put in front of LD_LIBRARY_PATH, which the dynamic
// loader of every child process reads). Throws std::system_error when the folder
// does not exist or cannot be registered.
void add_library_directory(const std::filesystem::path& dir);

// The value of an environment variable as UTF-8 text, or nullopt when it is not
// set. Windows reads the environment block through the wide API: getenv there
// gives ANSI code-page bytes, so a folder with Polish letters would not be UTF-8.
std::optional<std::string> environment(const std::string& name);

// The separator of the PATH list: ';' on Windows, ':' elsewhere.
char path_list_separator();

// The folder where file dialogs start when nothing better is known: the user's
// Documents folder on Windows, the home folder elsewhere; empty when unknown.
std::filesystem::path documents_dir();

// Opens the folder with the shell's default action (Windows ShellExecuteW without
// a verb; Linux xdg-open, waited for a moment only, since it may stay with the
// file manager). Throws std::runtime_error with a Polish reason on failure.
void open_folder(const std::filesystem::path& dir);

}  // namespace ridara::platform
