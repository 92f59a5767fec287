// What a user of the window waits for once it has been open a while: the window
// opens (its Java helpers start and warm up meanwhile), stays open OPEN seconds,
// then the start button is pressed for the bundled example batch, and afterwards
// for one invoice. Prints the time from the press to the first OK line and to the
// summary line, as the log pane shows them (it is filled every 150 ms).
// Needs an X display (e.g. xvfb-run build/bench/bench_window_speed).
// usage: bench_window_speed [APP_DIR] [--open SECONDS] [--rounds N]
#include "shell/app.h"
#include "timing.h"

#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Times {
    double first_ok = -1, summary = -1;
};

std::vector<std::string> example_inputs() {
    std::vector<std::string> files{std::string(EXAMPLE_DIR) + "/eksport_zbiorczy_2024-12.epp",
                                   std::string(EXAMPLE_DIR) + "/faktura_FS_19_2024.epp"};
    for (const auto& e : fs::directory_iterator(EXAMPLE_DIR))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    return files;
}

std::string tcl_list(const std::vector<std::string>& items) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    for (const auto& s : items) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.data(), int(s.size())));
    std::string text = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return text;
}

// Presses the start button for `files` into `dest` and follows the log pane.
Times press(ridara::shell::App& app, const std::vector<std::string>& files, const fs::path& dest) {
    fs::remove_all(dest);
    app.eval("app::clear");
    app.eval("app::add {" + tcl_list(files) + "}");
    Tcl_SetVar2(app.interp(), "app::dest", nullptr, dest.string().c_str(), TCL_GLOBAL_ONLY);
    Times t;
    const auto start = bench::Clock::now();
    app.eval("app::start");
    app.process_until(
        [&] {
            const std::string log = app.eval(".body.log get 1.0 end");
            if (t.first_ok < 0 && log.find("OK   ") != std::string::npos) t.first_ok = bench::ms_since(start);
            if (log.find("Zapisano") != std::string::npos) t.summary = bench::ms_since(start);
            return t.summary >= 0;
        },
        300s);
    app.process_until([&] { return app.eval(".body.start cget -state") == "normal"; }, 60s);
    if (app.eval(".body.log get 1.0 end").find("BŁĄD") != std::string::npos)
        std::fprintf(stderr, "a line failed:\n%s", app.eval(".body.log get 1.0 end").c_str());
    return t;
}

void wait(ridara::shell::App& app, std::chrono::milliseconds how_long) {
    app.process_until([] { return false; }, how_long);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path app_dir = fs::path(argv[0]).parent_path().parent_path() / "app";
    int open_seconds = 10, rounds = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) open_seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else app_dir = argv[i];
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_window_speed: no X display (run it under xvfb-run)\n");
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("ridara-bench-window-" + std::to_string(getpid()));
    setenv("ZELVO_ROOT", work.c_str(), 1);
    const std::vector<std::string> one{std::string(EXAMPLE_DIR) + "/faktura_FS_19_2024.epp",
                                       std::string(EXAMPLE_DIR) + "/FS_19_2024.pdf"};
    std::printf("%-44s %12s %12s\n", "after the window has been open", "first OK", "summary");
    try {
        for (int round = 0; round < rounds; ++round) {
            ridara::shell::AppOptions options;
            options.home = app_dir;
            options.warm_helpers = true;
            options.message = [](auto, const std::string& title, const std::string& text) {
                std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
            };
            ridara::shell::App app(std::move(options));  // one window per process is the product's case
            wait(app, std::chrono::seconds(open_seconds));
            const Times example = press(app, example_inputs(), work / "example");
            wait(app, 2s);
            const Times single = press(app, one, work / "one");
            std::printf("%-44s %9.0f ms %9.0f ms\n", (std::to_string(open_seconds) + " s: the example batch (8)").c_str(),
                        example.first_ok, example.summary);
            std::printf("%-44s %9.0f ms %9.0f ms\n", "then one invoice", single.first_ok, single.summary);
            std::fflush(stdout);
            app.eval("destroy .");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_window_speed: %s\n", e.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
