// The engine command line: ridara-cli DEST FILE...
#include "batch/run.h"
#include "platform/signals.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: ridara-cli DEST FILE...\n";
        return 1;
    }
    // A signal (Ctrl+C, a closed console) ends the invoice in progress at its next
    // stage; the batch then removes its work folder and logs its summary.
    ridara::platform::install_stop_handlers();
    std::vector<std::string> files(argv + 2, argv + argc);
    int status = 1;
    try {
        auto counts = ridara::run(files, argv[1], [](const std::string& line) { std::cout << line << '\n' << std::flush; });
        status = counts.failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    }
    if (ridara::platform::stop_requested()) status = ridara::platform::stop_status();
    ridara::platform::stop_handled();
    return status;
}
