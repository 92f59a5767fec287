// ridara-pack APP_DIR OUT.zip: packs the application directory into the payload
// archive. Every folder gets an entry of its own, files keep their Unix mode, links
// are followed, names are sorted, and every entry carries the same date, so equal
// contents give an equal archive. The archive is rewritten only when a file's
// name, size, time or mode changed since the last run (OUT.zip.manifest).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/zipwrite.h"

namespace fs = std::filesystem;
using ridara::launcher::ZipWriter;

namespace {

struct Item {
    std::string name;  // relative, "/" between elements, "/" at the end of folders
    fs::path path;
    bool folder = false;
};

void collect(const fs::path& root, const fs::path& dir, std::vector<Item>& items) {
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(dir)) children.push_back(entry.path());
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        std::string name = child.lexically_relative(root).generic_string();
        if (fs::is_directory(child)) {  // links followed
            items.push_back({name + "/", child, true});
            collect(root, child, items);
        } else if (fs::is_regular_file(child)) {
            items.push_back({name, child, false});
        } else {
            throw std::runtime_error("neither file nor folder: " + child.string());
        }
    }
}

unsigned mode_of(const fs::path& path) { return unsigned(fs::status(path).permissions()) & 0777; }

std::string manifest(const std::vector<Item>& items) {
    std::ostringstream out;
    for (const auto& item : items) {
        out << item.name << '\t' << mode_of(item.path);
        if (!item.folder)
            out << '\t' << fs::file_size(item.path) << '\t'
                << fs::last_write_time(item.path).time_since_epoch().count();
        out << '\n';
    }
    return out.str();
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ridara-pack APP_DIR OUT.zip\n";
        return 2;
    }
    try {
        fs::path root = argv[1], out = argv[2];
        fs::path list = out.string() + ".manifest";
        std::vector<Item> items;
        collect(root, root, items);
        std::string now = manifest(items);
        std::error_code ec;
        if (fs::exists(out, ec) && fs::exists(list, ec) && read_all(list) == now) return 0;

        ZipWriter zip;
        for (const auto& item : items) {
            if (item.folder) {
                zip.add_directory(item.name, 040000 | mode_of(item.path));
            } else {
                ZipWriter::Header header;
                header.external = (0100000u | mode_of(item.path)) << 16;
                zip.add_file(item.name, read_all(item.path), header);
            }
        }
        fs::path temporary = out.string() + ".part";
        write_all(temporary, zip.finish());
        fs::rename(temporary, out);
        write_all(list, now);
        std::cout << "payload: " << items.size() << " entries, " << fs::file_size(out) << " bytes\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ridara-pack: " << e.what() << '\n';
        return 1;
    }
}
