// The one-file product `zelvo-ridara`: installs the payload and starts the window.
#include <string>
#include <vector>

#include "launcher/payload.h"
#include "launcher/start.h"
#include "platform/desktop.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/launch.h"

namespace {

// The launcher's own arguments, from the wide command line, as UTF-8.
std::vector<std::string> arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) args.push_back(ridara::platform::path_to_utf8(wide[i]));
    if (wide) LocalFree(wide);
    return args;
}

}  // namespace

int main() {
    std::vector<std::string> args = arguments();
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    return ridara::launcher::launch(ridara::launcher::payload(), args, [](const std::string& text) {
        ridara::platform::system_message_box(ridara::launcher::kCaption, text);
    });
}
