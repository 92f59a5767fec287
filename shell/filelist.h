#pragma once
// The window's file list `paths`: existing .epp and .pdf files in the order in
// which they were added, never two equal paths.
#include "core/utf8path.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ridara::shell {

// Paths are UTF-8 text in the window; these convert at the file-system boundary.
using ridara::path_to_utf8;
using ridara::utf8_path;

// The path with native separators, repeated separators and "." elements removed.
std::string native_form(const std::string& path);

// The name's part from its last point on, when that point is neither the first nor
// the last character; otherwise "".
std::string extension(const std::string& name);

// The list-box text of a file: its name, a middle-dot separator, its folder.
std::string list_entry(const std::string& path);

// The count beside the list, "12 plików: 2 EPP, 10 PDF"; "" for no files.
std::string count_text(const std::vector<std::string>& paths);

class FileList {
public:
    // Adds the acceptable files among `files`: a folder stands for its entries one
    // level deep, sorted by lower-cased name. Each accepted file is appended at once
    // and passed to `accepted`, so that a failure part way keeps what came before.
    void add(const std::vector<std::string>& files, const std::function<void(const std::string&)>& accepted);
    void clear();
    const std::vector<std::string>& paths() const { return paths_; }
    bool empty() const { return paths_.empty(); }

private:
    bool accept(const std::string& candidate);

    std::vector<std::string> paths_;
    std::set<std::string> keys_;  // case-folded native forms
};

}  // namespace ridara::shell
