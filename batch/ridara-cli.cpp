// The engine command line: ridara-cli DEST FILE...
#include "batch/run.h"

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
    std::vector<std::string> files(argv + 2, argv + argc);
    try {
        auto counts = ridara::run(files, argv[1], [](const std::string& line) { std::cout << line << '\n' << std::flush; });
        return counts.failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
