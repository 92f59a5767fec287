#include "core/reason.h"

#include "platform/files.h"

namespace ridara {

std::string reason(const std::error_code& code) {
    struct Known {
        std::errc condition;
        const char* text;
    };
    // Compared as conditions, so Windows error codes map onto the same causes.
    // A Windows sharing or lock violation has no portable condition of its own.
    if (platform::in_use(code)) return std::string(kInUse);
    static const Known known[] = {
        {std::errc::permission_denied, "brak uprawnień do zapisu"},
        {std::errc::operation_not_permitted, "brak uprawnień do zapisu"},
        {std::errc::read_only_file_system, "dysk tylko do odczytu"},
        {std::errc::no_space_on_device, "brak miejsca na dysku"},
        {std::errc::not_a_directory, "część ścieżki jest plikiem, a nie folderem"},
        {std::errc::no_such_file_or_directory, "folder nie istnieje"},
        {std::errc::filename_too_long, "zbyt długa ścieżka"},
        {std::errc::invalid_argument, "nieprawidłowa ścieżka"},
    };
    for (const auto& k : known)
        if (code == k.condition) return k.text;
    return code.message();
}

}  // namespace ridara
