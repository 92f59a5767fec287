#pragma once
// The main window `app`: a Tcl/Tk 8.6 window that collects EPP and PDF files, runs
// batches of the engine on a worker thread and shows their log lines.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/run.h"
#include "core/failure.h"

struct Tcl_Interp;

namespace ridara::shell {

// A failed Tcl evaluation; `trace` is Tcl's errorInfo, the chain of calls.
class TclError : public platform::SystemFailure {
public:
    TclError(const std::string& message, std::string trace)
        : SystemFailure(message), trace_(std::move(trace)) {}
    const std::string& trace() const { return trace_; }

private:
    std::string trace_;
};

enum class MessageIcon { warning, information, error };

using Runner = std::function<Counts(const std::vector<std::string>& files, const std::string& dest,
                                    const LogCallback& log, const ProgressCallback& progress)>;
using MessageHook = std::function<void(MessageIcon icon, const std::string& title, const std::string& text)>;
using FolderOpener = std::function<void(const std::filesystem::path& dir)>;

struct AppOptions {
    std::filesystem::path home;     // HOME; ridara::home() when empty
    std::vector<std::string> args;  // the command-line paths, added at start-up
    Runner run;                     // ridara::run when empty
    MessageHook message;            // Tk's message box when empty
    FolderOpener open_folder;       // platform::open_folder when empty
    // Starts the Java helpers as the window opens and keeps them warm for all its
    // batches (the product does; tests of the window alone do not).
    bool warm_helpers = false;
};

class App {
public:
    // Start-up: builds the complete window. Throws when it cannot be completed.
    explicit App(AppOptions options);
    ~App();  // joins a running worker, then releases the interpreter
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the event loop until the window has been destroyed.
    void loop();
    // Processes events until `done` holds or `timeout` has passed; returns `done()`.
    bool process_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    bool window_exists() const;
    bool dnd() const;
    // Evaluates a script in the window's interpreter at global level; throws TclError.
    std::string eval(const std::string& script);
    Tcl_Interp* interp() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Builds and runs the main window with the command-line paths; returns when it
// has been destroyed. Throws when the start-up fails.
void main_window(const std::vector<std::string>& args);

}  // namespace ridara::shell
