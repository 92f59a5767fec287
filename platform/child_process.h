#pragma once
// Child processes: a run to completion with captured output and a time limit, a
// long-lived child spoken to over pipes, and the program lookup on the search path.
// Arguments and paths are UTF-8. The child gets this process's environment and
// working directory and, on Windows, no console window.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ridara::platform {

// A child that outlived its time limit; it has been killed and waited for.
class ProcessTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProcessResult {
    int exit_code = 0;  // the exit status, or 128 + the signal that ended it
    std::string out;    // standard output, whole
    std::string err;    // standard error, whole
};

// Starts argv[0] (a path, not looked up) with the rest as its arguments, each passed
// as one argument, with standard input on the null device; collects both output
// streams until the child ends. Past `limit` the child (with whatever it started)
// is killed and ProcessTimeout names the command and the limit. Failing to start
// raises std::runtime_error.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The message of a time-out, e.g. "Command 'java -jar x.jar' timed out after 120 seconds".
std::string timeout_message(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The first executable named `name` in the folders of PATH, as a command shell
// finds it (on Windows also trying the extensions of PATHEXT); a name with a folder
// part is taken as it is when it names an executable file.
std::optional<std::filesystem::path> find_program(std::string_view name);

// A child process with pipes to its standard input and output; its standard error
// is this process's. Ended when released: its input is closed, it is given a few
// seconds to finish and is then killed; either way it is waited for.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes all bytes to the child's standard input.
    void write(std::string_view bytes);
    // Reads up to and including the next '\n' (at most `max` bytes).
    std::string read_line(std::size_t max, std::chrono::milliseconds limit);
    // Reads exactly `n` bytes.
    std::string read_exact(std::size_t n, std::chrono::milliseconds limit);
    // Kills the child at once (with whatever it started) and waits for it.
    void kill();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ridara::platform
