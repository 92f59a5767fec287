/*
 * Spawns a program with a prepared environment, folder and output file, then follows it through a
 * pidfd. Looking whether it has ended leaves it unreaped, while a successful wait collects the
 * status and gives up the process id. The destructor relies on that id to tell whether anything is
 * left to kill.
 */
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace ridara::testing {

namespace {

// The test's own environment with `changes` applied, as NAME=value entries.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // Splits at the first equals sign, so "A=b=c" is the variable A with the value "b=c"; an
        // entry without one is dropped.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        // An empty string still sets the variable; only nullopt removes it.
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
}

// The argv/envp form: pointers into `words`, ending with a null pointer.
std::vector<char*> c_strings(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Child::Child(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvChanges& env,
             const std::filesystem::path& cwd, const std::filesystem::path& output, Capture capture) {
    std::vector<std::string> env_text = environment_with(env);
    std::vector<std::string> words{exe.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> envp = c_strings(env_text), argv = c_strings(words);

    std::string dir = cwd.string(), out = output.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Comes before the output file is opened, so a relative `output`, like a relative `exe`, is
    // resolved against `cwd`.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture == Capture::OutputAndError) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Duplicated rather than opened again: both streams share one file offset and do not
        // overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    int rc = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + words[0]);
    pidfd_ = pidfd_open(pid_, 0);
    if (pidfd_ < 0) {
        // A constructor that throws gets no destructor call, so the child has to be killed and
        // reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("pidfd_open");
    }
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    if (pidfd_ >= 0) close(pidfd_);
}

// A pidfd becomes readable when its process terminates; the zero timeout makes this a mere look.
bool Child::ended() const {
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

int Child::wait(std::chrono::milliseconds timeout) {
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, int(timeout.count())) != 1) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the number may be reused by another process, so the destructor must not signal
    // it.
    pid_ = -1;
    // Exit code 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ridara::testing
