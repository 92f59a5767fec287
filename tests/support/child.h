#pragma once
// A program started by a test and watched through a pidfd, so that a wait can wake
// on its end and on other descriptors (an X connection) in one poll.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ridara::testing {

// Changes to the test's own environment for the child; nullopt removes the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// What goes to the child's output file; a standard stream not named goes to /dev/null.
enum class Capture { StandardError, OutputAndError };

class Child {
public:
    // Starts `exe` with `args` in `cwd`, standard input from /dev/null.
    Child(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvChanges& env,
          const std::filesystem::path& cwd, const std::filesystem::path& output, Capture capture);
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pidfd() const { return pidfd_; }
    pid_t pid() const { return pid_; }
    bool ended() const;
    // The exit status (128 + the signal when killed), or -1 when it still runs after `timeout`.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

}  // namespace ridara::testing
