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
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace ridara::platform {

// Why talking to a child failed, in the helpers' messages ("veraPDF przestał
// działać: …"): it ended (or was killed) before it answered, it stopped reading,
// or it wrote a line past the reader's bound.
inline constexpr std::string_view kChildEnded = "proces pomocniczy zakończył działanie";
inline constexpr std::string_view kChildClosedInput = "proces pomocniczy zamknął swoje wejście";
inline constexpr std::string_view kChildLineTooLong = "wiersz od procesu pomocniczego jest za długi";

// A child that outlived its time limit; it has been killed and waited for.
class ProcessTimeout : public SystemFailure {
public:
    using SystemFailure::SystemFailure;
};

// A child that wrote more than its bound; it has been killed and waited for.
class OutputLimitExceeded : public SystemFailure {
public:
    using SystemFailure::SystemFailure;
};

// What is captured from a child, per stream, before it is ended as a failure.
inline constexpr std::size_t kMaxChildOutput = std::size_t(64) << 20;

// How a child is started besides its command line.
struct ChildOptions {
    std::filesystem::path working_dir;                            // empty: this process's
    std::vector<std::pair<std::string, std::string>> environment;  // set or replaced in the child's
    std::size_t max_output = kMaxChildOutput;
};

// Variables that give a Java child a UTF-8 view of file names whatever this
// process's locale (on Linux LC_ALL=C.UTF-8 when the current character type is
// not UTF-8; nothing on Windows, where Java reads names through the wide API).
std::vector<std::pair<std::string, std::string>> utf8_file_names_environment();

struct ProcessResult {
    int exit_code = 0;  // the exit status, or 128 + the signal that ended it
    std::string out;    // standard output, whole
    std::string err;    // standard error, whole
};

// Starts argv[0] (a path, not looked up) with the rest as its arguments, each passed
// as one argument, with standard input on the null device; collects both output
// streams until the child ends. Past `limit` the child (with whatever it started)
// is killed and ProcessTimeout names the command and the limit; past
// options.max_output bytes on either stream it is killed and OutputLimitExceeded
// says so. Failing to start raises Failure.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const ChildOptions& options = {});

// The message of an output flood, e.g. "Command 'java -jar x.jar' wrote more than 64 MiB".
std::string flood_message(const std::vector<std::string>& argv, std::size_t limit);

// The message of a time-out, e.g. "Command 'java -jar x.jar' timed out after 120 seconds".
std::string timeout_message(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The first executable named `name` in the folders of PATH, as a command shell
// finds it (on Windows also trying the extensions of PATHEXT); a name with a folder
// part is taken as it is when it names an executable file.
std::optional<std::filesystem::path> find_program(std::string_view name);

// A child process with pipes to its standard input and output; its standard error
// is this process's. Ended when released: its input is closed, it is given a few
// seconds to finish and is then killed; either way it is waited for. Reading more
// than options.max_output bytes ahead of what was taken fails.
//
// One thread may write while another reads; terminate() may be called from any
// thread and makes a blocked read end.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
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
    // Kills the child (with whatever it started) without closing the pipes, so
    // that a read blocked on another thread ends with kChildEnded.
    void terminate();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ridara::platform
