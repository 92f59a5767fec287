// The one-file product `zelvo-ridara`: installs the payload and starts the window.
#include <string>
#include <vector>

#include "launcher/payload.h"
#include "launcher/start.h"
#include "platform/desktop.h"
#include "platform/utf8.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = ridara::platform::utf8_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return ridara::launcher::launch(ridara::launcher::payload(), args, [](const std::string& text) {
        ridara::platform::system_message_box(ridara::launcher::kCaption, text);
    });
}
