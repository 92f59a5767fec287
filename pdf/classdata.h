#pragma once
// Class-data archives of the Java helpers: a JVM started with one maps the classes
// that the helper loaded in an earlier run instead of reading and verifying them
// again, which roughly halves a cold helper's start and first request.
//
// The JVM ties an archive to its runtime and to the class path's files as they are
// (paths, sizes, times), so each archive is made on this machine, on first use, in
// the user's cache folder under a name drawn from those; a JVM that refuses one
// anyway goes on without it, silently.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ridara::classdata {

// The archive of helper `name` started with `java` over `class_path` (relative to
// `home`, wildcards as the Java launcher expands them); empty when there is no
// cache folder.
std::filesystem::path archive_for(std::string_view name, const std::filesystem::path& java,
                                  const std::filesystem::path& home, const std::vector<std::string>& class_path);

// The JVM options that use `archive` when it exists; none otherwise. They also keep
// the JVM's own log off standard output, which the helpers use for their replies.
std::vector<std::string> use(const std::filesystem::path& archive);

// Makes `archive` unless it exists or another process is making it: runs
// `warm_up` (a Java command line, its first element the runtime, that loads what
// the helper loads and ends) with the archive written at its exit, in `home`.
// Any failure leaves no archive and is not reported. `environment` is set or
// replaced in the warm-up's own, as for the helper it stands for.
void make(const std::filesystem::path& archive, const std::vector<std::string>& warm_up,
          const std::filesystem::path& home,
          const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace ridara::classdata
