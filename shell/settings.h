#pragma once
// What the window remembers across starts: the folder files were last added from
// and the last destination, in the file `okno.txt` of the user's settings
// folder, one "name=value" line each in UTF-8. A file that cannot be read is an
// empty one; one that cannot be written leaves the values for this session only.
#include <filesystem>
#include <map>
#include <string>

namespace ridara::shell {

class Settings {
public:
    // `file` empty: nothing is read or written, values last for the session.
    explicit Settings(std::filesystem::path file = {});
    // The value, "" when there is none.
    std::string get(const std::string& name) const;
    // Keeps the value and writes the file (a new file moved into place). A value
    // with a line break cannot be kept in a line and is not remembered. Returns
    // the reason when the file could not be written, "" otherwise.
    std::string set(const std::string& name, const std::string& value);

private:
    std::filesystem::path file_;
    std::map<std::string, std::string> values_;
};

// `okno.txt` in Zelvo/Ridara of platform::user_settings_dir(); empty when there is none.
std::filesystem::path settings_file();

}  // namespace ridara::shell
