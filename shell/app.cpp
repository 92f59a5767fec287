#include "shell/app.h"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "batch/helpers.h"
#include "batch/pool.h"
#include "core/failure.h"
#include "core/home.h"
#include "core/reason.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "shell/events.h"
#include "shell/filelist.h"
#include "shell/report.h"
#include "shell/settings.h"

namespace fs = std::filesystem;

namespace ridara::shell {

extern const char* const kAppScript;  // app.tcl, built into the program as UTF-8

namespace {

constexpr int kPollMilliseconds = 150;
constexpr int kSendEventRequest = 25;  // X_SendEvent
constexpr const char* kIdleText = "Konwertuj i sprawdź";
constexpr const char* kBusyText = "Trwa konwersja i walidacja…";
constexpr const char* kAddedFrom = "pliki";   // the settings' names
constexpr const char* kDestination = "zapis";
constexpr const char* kRelativeDest =
    "Katalog zapisu musi być pełną ścieżką, a nie względną. Wybierz go przyciskiem „Zmień…”.";

// Runs one start-up step; a failure carries the step's name as context.
template <typename F>
void step(const char* name, F&& body) {
    try {
        body();
    } catch (...) {
        std::throw_with_nested(std::runtime_error(std::string("krok startu okna: ") + name));
    }
}

}  // namespace

struct App::State {
    AppOptions opt;
    Tcl_Interp* interp = nullptr;
    FileList paths;
    Events events;
    Settings settings{settings_file()};
    bool busy = false;
    bool stopping = false;  // "Przerwij" was pressed during this batch
    bool dnd = false;
    std::thread worker;
    // Owned here but started, used and ended on threads of their own and the worker's.
    std::unique_ptr<JavaHelpers> helpers;
    Tcl_TimerToken timer = nullptr;

    ~State() {
        if (worker.joinable()) worker.join();
        helpers.reset();
        if (stopping) platform::clear_stop();
        if (timer) Tcl_DeleteTimerHandler(timer);
        if (interp) {
            if (Tk_GetNumMainWindows() > 0) Tcl_EvalEx(interp, "destroy .", -1, TCL_EVAL_GLOBAL);
            Tcl_DeleteInterp(interp);
        }
    }

    std::string eval(const std::string& script) {
        if (Tcl_EvalEx(interp, script.c_str(), int(script.size()), TCL_EVAL_GLOBAL) != TCL_OK) throw error();
        return Tcl_GetStringResult(interp);
    }

    // Calls one command with its words passed as they are (no quoting needed).
    void call(std::initializer_list<std::string> words) {
        std::vector<Tcl_Obj*> objs;
        for (const auto& w : words) {
            Tcl_Obj* o = Tcl_NewStringObj(w.data(), int(w.size()));
            Tcl_IncrRefCount(o);
            objs.push_back(o);
        }
        int rc = Tcl_EvalObjv(interp, int(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
        for (auto* o : objs) Tcl_DecrRefCount(o);
        if (rc != TCL_OK) throw error();
    }

    TclError error() const {
        const char* trace = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        return TclError(Tcl_GetStringResult(interp), trace ? trace : "");
    }

    std::string dest() const {
        const char* value = Tcl_GetVar2(interp, "app::dest", nullptr, TCL_GLOBAL_ONLY);
        return value ? value : "";
    }

    void message(MessageIcon icon, const std::string& title, const std::string& text) {
        if (opt.message) return opt.message(icon, title, text);
        const char* name = icon == MessageIcon::warning ? "warning" : icon == MessageIcon::error ? "error" : "info";
        call({"tk_messageBox", "-parent", ".", "-type", "ok", "-icon", name, "-title", title, "-message", text});
    }

    void show_count() {
        // Whatever happened to the list, the count beside it follows it.
        call({".body.row1.count", "configure", "-text", count_text(paths.paths())});
    }

    void add(const std::vector<std::string>& files) {
        if (busy) return;
        try {
            paths.add(files,
                      [this](const std::string& path) { call({".body.list", "insert", "end", list_entry(path)}); });
        } catch (...) {
            show_count();
            throw;
        }
        show_count();
    }

    void clear() {
        if (busy) return;
        paths.clear();
        call({".body.list", "delete", "0", "end"});
        show_count();
    }

    // The destination field's text without the blanks at its ends, written back to
    // the field; nullopt, after a message, when it is no absolute path. The working
    // folder is the install folder, which is never written to.
    std::optional<std::string> destination() {
        std::string out = strip(dest());
        if (out != dest()) Tcl_SetVar2(interp, "app::dest", nullptr, out.c_str(), TCL_GLOBAL_ONLY);
        if (!platform::is_absolute_path(utf8_path(out))) {
            message(MessageIcon::warning, "Dane", kRelativeDest);
            return std::nullopt;
        }
        return out;
    }

    // Where a file dialog opens: "Dodaj pliki…" in the folder files were last added
    // from, "Zmień…" in the destination, when that folder exists; else in the user's
    // Documents (Windows) or home folder. Never in our own results by default.
    std::string initial_dir(const std::string& dialog) {
        std::string wanted = dialog == "files" ? settings.get(kAddedFrom) : strip(dest());
        std::error_code ec;
        fs::path dir = utf8_path(wanted);
        if (platform::is_absolute_path(dir) && fs::is_directory(dir, ec)) return path_to_utf8(dir);
        return path_to_utf8(platform::documents_dir());
    }

    // Keeps a folder for the next dialog and the next start; a settings file that
    // cannot be written is told on standard error (the start log).
    void remember(const std::string& name, const std::string& folder) {
        if (!utf8_path(folder).is_absolute()) return;
        std::string why = settings.set(name, folder);
        if (!why.empty()) std::fprintf(stderr, "Nie zapisano ustawień: %s\n", why.c_str());
    }

    void start() {
        if (busy) return;
        if (paths.empty() || strip(dest()).empty()) {
            message(MessageIcon::warning, "Dane", "Dodaj dokumenty i wybierz katalog.");
            return;
        }
        std::optional<std::string> checked = destination();
        if (!checked) return;
        std::string out = *checked;
        remember(kDestination, out);
        busy = true;
        call({".body.start", "configure", "-state", "disabled", "-text", kBusyText});
        call({"app::controls", "disabled"});
        call({"app::reading"});
        call({"app::log_clear"});
        try {
            worker = std::thread(&State::work, this, paths.paths(), out);
        } catch (const std::system_error& e) {
            // No worker: report it as the batch's failure line, and the next poll returns to idle.
            events.push(std::string("BŁĄD  ") + e.what());
            events.push_end();
        }
    }

    // The worker thread: touches nothing but `events`.
    void work(std::vector<std::string> files, std::string out) {
        try {
            LogCallback log = [this](const std::string& line) { events.push(line); };
            ProgressCallback progress = [this](int finished, int total) { events.push_progress(finished, total); };
            if (opt.run)
                opt.run(files, out, log, progress);
            else
                ridara::run(files, out, log, opt.home, RunOptions{.progress = progress, .helpers = helpers.get()});
        } catch (const std::exception& e) {
            events.push(std::string("BŁĄD  ") + e.what());
        } catch (...) {
            events.push("BŁĄD  nieznany błąd");
        }
        events.push_end();
    }

    // Each item on its own: a failure with one is reported and the next goes on,
    // so that the end marker always returns the window to idle.
    void poll() {
        for (auto& item : events.take()) {
            try {
                handle(item);
            } catch (const std::exception& e) {
                background_failure(e);
            }
        }
    }

    void handle(const Events::Item& item) {
        if (std::holds_alternative<End>(item)) {
            busy = false;
            if (worker.joinable()) worker.join();  // it has just put its last item
            if (stopping) platform::clear_stop();
            stopping = false;
            call({".body.start", "configure", "-state", "normal", "-text", kIdleText});
            call({"app::controls", "normal"});
        } else if (const auto* p = std::get_if<Progress>(&item)) {
            call({"app::progress", std::to_string(p->finished), std::to_string(p->total)});
        } else {
            const std::string& line = std::get<std::string>(item);
            const char* tag = line.starts_with("BŁĄD") || line.starts_with("UWAGA") ? "bad" : "ok";
            call({"app::log_line", line, tag});
        }
    }

    static void tick(ClientData data) {
        auto* self = static_cast<State*>(data);
        self->timer = nullptr;
        self->poll_and_schedule();
    }

    void poll_and_schedule() {
        if (Tk_GetNumMainWindows() == 0) return;
        try {
            poll();
        } catch (const std::exception& e) {
            background_failure(e);
        }
        timer = Tcl_CreateTimerHandler(kPollMilliseconds, &State::tick, this);
    }

    // A folder that cannot be made or opened is told in a message box.
    void openout() {
        std::optional<std::string> checked = destination();
        if (!checked) return;
        fs::path dir = utf8_path(*checked);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            message(MessageIcon::error, "Zelvo",
                    "Nie można utworzyć folderu " + *checked + ": " + (ec ? reason(ec) : "to nie jest folder") + ".");
            return;
        }
        const FolderOpener& opener = opt.open_folder ? opt.open_folder : FolderOpener(platform::open_folder);
        try {
            opener(dir);
        } catch (const std::exception& e) {
            message(MessageIcon::error, "Zelvo", "Nie można otworzyć folderu " + *checked + ": " + e.what() + ".");
        }
    }

    // Ends the batch as a signal to the command line does: the invoices in progress
    // stop at their next safe point, the queued ones never start, the summary follows.
    void stop() {
        if (!busy || stopping) return;
        stopping = true;
        platform::request_stop();
        call({".body.row3.stop", "state", "disabled"});
    }

    // Once "Przerwij" was pressed the window may go: the process ends after the
    // worker, which is joined, not abandoned.
    void close() {
        if (busy && !stopping) {
            message(MessageIcon::information, "Zelvo", "Poczekaj na koniec walidacji.");
            return;
        }
        call({"destroy", "."});
    }

    // Hands a failure outside a command to Tcl's background error handler (app::report).
    void background_failure(const std::exception& e) {
        std::string text = failure_report(e);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
};

namespace {

using Handler = std::string (*)(App::State&, int objc, Tcl_Obj* const objv[]);  // returns the result

// Every C++ command reports a failure as a Tcl error, which Tcl passes on to the
// caller or, in an event handler, to the background error handler.
template <Handler F>
int command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    try {
        Tcl_ResetResult(interp);
        std::string result = F(*static_cast<App::State*>(data), objc, objv);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), int(result.size())));
        return TCL_OK;
    } catch (const std::exception& e) {
        std::string text = failure_report(e);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
        return TCL_ERROR;
    }
}

std::vector<std::string> strings(Tcl_Interp* interp, Tcl_Obj* list) {
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK)
        throw Failure(Tcl_GetStringResult(interp));
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
    return out;
}

void no_arguments(int objc) {
    if (objc != 1) throw Failure("oczekiwano bez argumentów");
}

std::string cmd_add(App::State& s, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) throw Failure("użycie: app::add pliki");
    s.add(strings(s.interp, objv[1]));
    return {};
}
std::string cmd_clear(App::State& s, int objc, Tcl_Obj* const*) {
    no_arguments(objc);
    s.clear();
    return {};
}
std::string cmd_start(App::State& s, int objc, Tcl_Obj* const*) {
    no_arguments(objc);
    s.start();
    return {};
}
std::string cmd_openout(App::State& s, int objc, Tcl_Obj* const*) {
    no_arguments(objc);
    s.openout();
    return {};
}
std::string cmd_close(App::State& s, int objc, Tcl_Obj* const*) {
    no_arguments(objc);
    s.close();
    return {};
}
std::string cmd_stop(App::State& s, int objc, Tcl_Obj* const*) {
    no_arguments(objc);
    s.stop();
    return {};
}
std::string cmd_initial_dir(App::State& s, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) throw Failure("użycie: app::initial_dir files|dest");
    return s.initial_dir(Tcl_GetString(objv[1]));
}
std::string cmd_remember(App::State& s, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) throw Failure("użycie: app::remember files|dest folder");
    std::string name = Tcl_GetString(objv[1]);
    s.remember(name == "files" ? kAddedFrom : kDestination, Tcl_GetString(objv[2]));
    return {};
}

std::once_flag tcl_started;

void create_interpreter(App::State& s) {
    std::call_once(tcl_started, [] {
        std::string exe = platform::executable_path().string();
        Tcl_FindExecutable(exe.c_str());
    });
    s.interp = Tcl_CreateInterp();
    // Tk takes the application's name from argv0; argv holds no Tk options.
    std::string exe = path_to_utf8(platform::executable_path());  // Tcl variables hold UTF-8
    Tcl_SetVar2(s.interp, "argv0", nullptr, exe.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(s.interp, "argv", nullptr, "", TCL_GLOBAL_ONLY);
    Tcl_SetVar2(s.interp, "argc", nullptr, "0", TCL_GLOBAL_ONLY);
    if (Tcl_Init(s.interp) != TCL_OK) throw s.error();
    // Tcl modules such as msgcat, which Tk's dialogs need, come from the shipped
    // library too: the compiled-in module folder is the build host's.
    s.eval("::tcl::tm::path add [file join $::tcl_library tcl8]");
    if (Tk_Init(s.interp) != TCL_OK) throw s.error();
    if (s.eval("tk windowingsystem") == "x11" && !platform::app_identity().empty())
        Tk_SetClass(Tk_MainWindow(s.interp), platform::app_identity().c_str());
#ifndef _WIN32
    // tkdnd answers a drag source with events sent to the source's window, which
    // may be gone by then; Xlib's default would end the process for that error.
    Tk_CreateErrorHandler(Tk_Display(Tk_MainWindow(s.interp)), BadWindow, kSendEventRequest, -1,
                          [](ClientData, XErrorEvent*) { return 0; }, nullptr);
#endif

    Tcl_CreateObjCommand(s.interp, "app::add", command<cmd_add>, &s, nullptr);
    Tcl_CreateObjCommand(s.interp, "app::clear", command<cmd_clear>, &s, nullptr);
    Tcl_CreateObjCommand(s.interp, "app::start", command<cmd_start>, &s, nullptr);
    Tcl_CreateObjCommand(s.interp, "app::openout", command<cmd_openout>, &s, nullptr);
    Tcl_CreateObjCommand(s.interp, "app::close", command<cmd_close>, &s, nullptr);
    Tcl_CreateObjCommand(s.interp, "app::stop", command<cmd_stop>, &s, nullptr);
    Tcl_CreateObjCommand(s.interp, "app::initial_dir", command<cmd_initial_dir>, &s, nullptr);
    Tcl_CreateObjCommand(s.interp, "app::remember", command<cmd_remember>, &s, nullptr);
    s.eval(kAppScript);
    std::string home = path_to_utf8(s.opt.home);
    Tcl_SetVar2(s.interp, "app::home", nullptr, home.c_str(), TCL_GLOBAL_ONLY);
}

// tkdnd from the application directory. The interpreter looks for packages and
// auto-loaded procedures (the Tk dialogs) only there, so the window behaves as
// delivered whatever the host has installed.
bool load_tkdnd(App::State& s) {
    const char* script =
        "set ::auto_path [list $::tcl_library $::tk_library [file dirname $::tcl_library]]\n"
        "lappend ::auto_path [file join $app::home tkdnd]\n"
        "package require tkdnd\n";
    if (Tcl_EvalEx(s.interp, script, -1, TCL_EVAL_GLOBAL) == TCL_OK) return true;
    Tcl_ResetResult(s.interp);
    return false;
}

std::string default_destination() {
    std::string root = platform::environment("ZELVO_ROOT").value_or("");
    if (root.empty()) throw Failure("Brak zmiennej środowiskowej ZELVO_ROOT");
    return native_form(root + "/OUT");
}

}  // namespace

App::App(AppOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.opt = std::move(options);
    step("1. katalog aplikacji", [&] {
        if (s.opt.home.empty()) s.opt.home = ridara::home();
    });
    step("2. okno Tk i tkdnd", [&] {
        create_interpreter(s);
        s.dnd = load_tkdnd(s);
        Tcl_SetVar2(s.interp, "app::dnd", nullptr, s.dnd ? "1" : "0", TCL_GLOBAL_ONLY);
    });
    step("3. tytuł, ikona, rozmiar (Zelvo_Ridara)", [&] { s.eval("app::window"); });
    step("4. pasek nagłówka (logo.png)", [&] { s.eval("app::header"); });
    step("5. stan i katalog docelowy (ZELVO_ROOT)", [&] {
        s.eval("app::body");
        std::string dest = default_destination();
        // The last destination, kept across starts, before the one beside the launcher.
        if (std::string last = s.settings.get(kDestination); !last.empty()) dest = last;
        Tcl_SetVar2(s.interp, "app::dest", nullptr, dest.c_str(), TCL_GLOBAL_ONLY);
    });
    step("6. lista, wiersze, przycisk startu, dziennik", [&] { s.eval("app::rows"); });
    step("7. pliki z wiersza poleceń", [&] { s.add(s.opt.args); });
    step("8. odpytywanie kolejki", [&] { s.poll_and_schedule(); });
    step("9. obsługa zamknięcia", [&] { s.eval("wm protocol . WM_DELETE_WINDOW app::close"); });
    if (s.opt.warm_helpers) s.helpers = std::make_unique<JavaHelpers>(s.opt.home, pool_size(), true);
}

App::~App() = default;

void App::loop() {
    while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool App::process_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A wake-up at the deadline, in case no other event comes.
        Tcl_TimerToken wake = Tcl_CreateTimerHandler(int(left.count()) + 1, [](ClientData) {}, nullptr);
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
        Tcl_DeleteTimerHandler(wake);
    }
    return true;
}

bool App::window_exists() const { return Tk_GetNumMainWindows() > 0; }
// The window's own view: a list that refused to become a drop target turns it off.
bool App::dnd() const {
    const char* value = Tcl_GetVar2(state_->interp, "app::dnd", nullptr, TCL_GLOBAL_ONLY);
    return value && std::string_view(value) == "1";
}
std::string App::eval(const std::string& script) { return state_->eval(script); }
Tcl_Interp* App::interp() const { return state_->interp; }

void main_window(const std::vector<std::string>& args) {
    AppOptions options;
    options.args = args;
    options.warm_helpers = true;
    App app(std::move(options));
    app.loop();
}

}  // namespace ridara::shell
