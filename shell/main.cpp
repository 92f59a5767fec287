// The application stage `ridara`: the boot stage, then the main window.
#include "shell/boot.h"
#include "platform/utf8.h"

#include <string>
#include <vector>

// The window works in UTF-8, whatever the system's code page.
int main(int argc, char** argv) {
    std::vector<std::string> args = ridara::platform::utf8_arguments(argc, argv);
    std::vector<char*> words;
    for (auto& a : args) words.push_back(a.data());
    words.push_back(nullptr);
    return ridara::shell::boot(int(args.size()), words.data());
}
