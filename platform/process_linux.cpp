/*
 * Starts child processes on Linux and carries bytes to and from them. Both ways of running a child
 * build on Spawned, which puts it in a process group of its own and remembers whether it has been
 * reaped. run_process gives the child an empty input and polls both output pipes and the exit
 * descriptor on one thread until all are done or a limit is hit. ChildProcess keeps its child
 * between calls: write sends straight to the input, while the read calls take bytes from one
 * buffer that fill tops up. Its destructor closes the input first and kills only a child that
 * outstays its grace time.
 */
#ifndef _WIN32
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace ridara::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The default argument reads errno at each call, so a throw has to follow the failing call
// directly. posix_spawn returns its error instead, which is why a code can be passed in.
std::runtime_error system_error(const std::string& what, int code = errno) {
    return std::runtime_error(what + ": " + std::strerror(code));
}

// One file descriptor, closed on every path.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source is left at -1, the empty state, so that only one Fd closes the descriptor.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Going back to -1 makes a second reset do nothing. Elsewhere an empty Fd also means that the
    // stream has ended, as in the loop of run_process.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

Pipe make_pipe() {
    int fds[2];
    // Close-on-exec keeps the pipe ends themselves out of the child. If a child inherited our
    // write end of its own input, closing that input here would never show it an end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw system_error("cannot create a pipe");
    return {Fd(fds[0]), Fd(fds[1])};
}

// Milliseconds left until the deadline, for poll; 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap keeps the value within the int that poll takes.
    return left > 1'000'000'000 ? 1'000'000'000 : int(left);
}

// This process's environment with the given variables set or replaced.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        // The '=' check compares whole names: a change to LC_ALL drops "LC_ALL=C" but keeps
        // "LC_ALLX=1". Dropping the old entry matters because the new one is appended at the end,
        // and a lookup usually takes the first match.
        for (const auto& [name, value] : changes)
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

// A started child: its own process group, so that a kill reaches whatever it started.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, int in, int out, int err, const ChildOptions& options = {}) {
        if (argv.empty()) throw SystemFailure("cannot start a process: no program given");
        std::vector<char*> args;
        // args and env hold bare pointers into argv and env_strings, so both must stay alive and
        // unchanged until posix_spawn returns.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const std::vector<std::string> env_strings = child_environment(options.environment);
        std::vector<char*> env;
        for (const auto& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 lose the close-on-exec flag, so the child keeps 0, 1 and 2 while
        // the pipe descriptors they came from are closed.
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        if (!options.working_dir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        // A signal mask and ignored signals survive exec. The child therefore starts with nothing
        // blocked and with the default SIGPIPE, whatever the calling thread has set.
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // Group 0 means a new group numbered like the child's pid, which is what kill relies on
        // when it signals -pid_.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // posix_spawn does not search PATH, so argv[0] must be a path to the program, such as one
        // from find_program.
        int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, &attr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) throw system_error("cannot start " + argv[0], rc);
#ifdef SYS_pidfd_open
        // On a kernel without this call the result is -1 and pidfd_ stays empty; wait and
        // run_process then fall back to looking from time to time.
        pidfd_ = Fd(int(::syscall(SYS_pidfd_open, pid_, 0)));
#endif
    }
    ~Spawned() {
        if (!reaped_) {
            kill();
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // The pollable "has exited" descriptor, or -1 where the kernel has none.
    int pidfd() const { return pidfd_.get(); }

    // Waits for the end; with a deadline, false when it is still running then.
    bool wait(std::optional<Clock::time_point> deadline = std::nullopt) {
        if (reaped_) return true;
        // With a pidfd the deadline is spent in poll, and the waitpid below then collects a child
        // that has already ended. Without one, a deadline turns waitpid into a single look that
        // returns 0 while the child runs.
        if (deadline && pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            int r;
            do r = ::poll(&p, 1, remaining_ms(*deadline));
            while (r < 0 && errno == EINTR);
            if (r == 0) return false;
        }
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid_, &status, deadline && !pidfd_ ? WNOHANG : 0);
        while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        // Set even when waitpid fails, in which case the exit code stays -1.
        reaped_ = true;
        // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL is 9, so a
        // killed child gives 137.
        if (r > 0) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    void kill() {
        // Once the child is reaped, the system may give its pid to another process, so nothing may
        // be signalled any more.
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        wait();
    }

    int exit_code() const { return exit_code_; }

private:
    pid_t pid_ = -1;
    Fd pidfd_;
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Reads what is there; false at the end of the stream.
bool drain(Fd& fd, std::string& into) {
    // One successful read per call, of at most 65536 bytes, lets the callers check their size
    // limit and deadline between reads.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            into.append(buf, size_t(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        throw system_error("cannot read from a child process");
    }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const ChildOptions& options) {
    const auto deadline = Clock::now() + limit;
    Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in) throw system_error("cannot open /dev/null");
    Pipe out = make_pipe(), err = make_pipe();
    Spawned child(argv, null_in.get(), out.write.get(), err.write.get(), options);
    // The parent must drop its copies of the write ends, or the read ends would never report the
    // end of the stream.
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    bool exited = false;
    // All three conditions have to be met: output can still sit in a pipe after the child has
    // exited, and a child can close its output long before it exits.
    while (out.read || err.read || !exited) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out.read) fds[n++] = {out.read.get(), POLLIN, 0};
        if (err.read) fds[n++] = {err.read.get(), POLLIN, 0};
        if (!exited && child.pidfd() >= 0) fds[n++] = {child.pidfd(), POLLIN, 0};
        if (n == 0) {
            // Both streams closed and no pidfd to poll: look for the end from time to
            // time, so that a child that closed its output still meets the limit.
            exited = child.wait(deadline);
            if (!exited) {
                if (remaining_ms(deadline) == 0) break;
                ::poll(nullptr, 0, std::min(remaining_ms(deadline), 20));
            }
            continue;
        }
        int r = ::poll(fds, n, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw system_error("cannot wait for a child process");
        if (r == 0) break;
        for (nfds_t i = 0; i < n; ++i) {
            // A closed pipe may report only POLLHUP. It still goes to drain, whose read of 0 bytes
            // is what marks the stream as ended.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (out.read && fds[i].fd == out.read.get()) {
                if (!drain(out.read, result.out)) out.read.reset();
            } else if (err.read && fds[i].fd == err.read.get()) {
                if (!drain(err.read, result.err)) err.read.reset();
            } else {
                exited = child.wait(deadline);
            }
        }
        // Checked after each round, so a stream exceeds its limit by at most one read of 65536
        // bytes before the child is killed.
        if (result.out.size() > options.max_output || result.err.size() > options.max_output) {
            child.kill();
            throw OutputLimitExceeded(flood_message(argv, options.max_output));
        }
    }
    // Anything still open here means that a break left the loop because the time was up.
    if (out.read || err.read || !exited) {
        child.kill();
        throw ProcessTimeout(timeout_message(argv, limit));
    }
    child.wait();
    result.exit_code = child.exit_code();
    return result;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    auto runnable = [](const std::filesystem::path& p) {
        std::error_code ec;
        // Directories often pass the X_OK test too, so the check for a regular file is needed as
        // well.
        return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    // A name with a slash is taken as a path and PATH is not consulted, as in a shell.
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path p(name);
        if (runnable(p)) return p;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty PATH entry stands for the working directory: "/bin::/usr/bin" is tried as /bin,
        // then ".", then /usr/bin.
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
        if (runnable(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// The buffer holds bytes that were read but not yet handed out; they carry over from one read call
// to the next.
struct ChildProcess::Impl {
    Fd in, out;
    std::string buffer;
    std::unique_ptr<Spawned> child;
    std::size_t max_output = kMaxChildOutput;

    // Reads more into the buffer before the deadline.
    void fill(Clock::time_point deadline, const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
        // Only reached when the buffer cannot satisfy the caller, so bytes that arrived before the
        // child ended can still be read.
        if (!out) throw SystemFailure(std::string(kChildEnded));
        // The caller ends the child: it may be waited for on another thread.
        if (buffer.size() > max_output) throw OutputLimitExceeded(flood_message(argv, max_output));
        for (;;) {
            pollfd p{out.get(), POLLIN, 0};
            int r = ::poll(&p, 1, remaining_ms(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw system_error("cannot wait for a child process");
            if (r == 0) throw ProcessTimeout(timeout_message(argv, limit));
            if (!drain(out, buffer)) {
                out.reset();
                throw SystemFailure(std::string(kChildEnded));
            }
            return;
        }
    }
    std::vector<std::string> argv;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : impl_(std::make_unique<Impl>()) {
    Pipe in = make_pipe(), out = make_pipe();
    impl_->argv = argv;
    impl_->max_output = options.max_output;
    // Descriptor 2 is our own standard error, which the child shares. The child's two pipe ends
    // belong to the local Pipes and close when the constructor returns.
    impl_->child = std::make_unique<Spawned>(argv, in.read.get(), out.write.get(), 2, options);
    impl_->in = std::move(in.write);
    impl_->out = std::move(out.read);
}

ChildProcess::~ChildProcess() {
    // Closing its input asks the child to finish; it gets a few seconds for that.
    impl_->in.reset();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Output is read and thrown away meanwhile, because a child blocked on a full pipe could never
    // finish. This loop and the wait below share the one deadline.
    while (impl_->out) {
        pollfd p{impl_->out.get(), POLLIN, 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::string discard;
        // An exception leaving a destructor would end the whole program.
        try {
            if (!drain(impl_->out, discard)) impl_->out.reset();
        } catch (const std::exception&) {
            break;
        }
    }
    if (!impl_->child->wait(deadline)) impl_->child->kill();
}

void ChildProcess::write(std::string_view bytes) {
    if (!impl_->in) throw SystemFailure(std::string(kChildClosedInput));
    // A child that has gone would raise SIGPIPE; block it on this thread and take EPIPE instead.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    int error = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(impl_->in.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        bytes.remove_prefix(size_t(n));
    }
    // The blocked SIGPIPE is still pending. It has to be taken off before the old mask returns, or
    // it would be delivered at that moment.
    if (error == EPIPE) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error == EPIPE) throw SystemFailure(std::string(kChildClosedInput));
    if (error) throw system_error("cannot write to a child process", error);
}

std::string ChildProcess::read_line(std::size_t max, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto nl = impl_->buffer.find('\n');
        // max counts the newline: with max 10, a newline at index 9 gives a 10-byte line, while
        // one at index 10 is too long.
        if (nl != std::string::npos && nl < max) {
            std::string line = impl_->buffer.substr(0, nl + 1);
            impl_->buffer.erase(0, nl + 1);
            return line;
        }
        if (impl_->buffer.size() >= max) throw SystemFailure(std::string(kChildLineTooLong));
        impl_->fill(deadline, impl_->argv, limit);
    }
}

std::string ChildProcess::read_exact(std::size_t n, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Refused at once, since fill stops adding to a buffer that is over max_output.
    if (n > impl_->max_output) throw OutputLimitExceeded(flood_message(impl_->argv, impl_->max_output));
    while (impl_->buffer.size() < n) impl_->fill(deadline, impl_->argv, limit);
    std::string bytes = impl_->buffer.substr(0, n);
    impl_->buffer.erase(0, n);
    return bytes;
}

void ChildProcess::kill() {
    impl_->in.reset();
    impl_->child->kill();
    impl_->out.reset();
}

// Unlike kill, this leaves both pipe ends open, so the descriptors that a read or write is using
// stay valid.
void ChildProcess::terminate() { impl_->child->kill(); }

std::vector<std::pair<std::string, std::string>> utf8_file_names_environment() {
    // Java decodes file names in the character set of LC_CTYPE and cannot be told
    // otherwise; this looks at the locale without touching the process's own.
    locale_t here = ::newlocale(LC_CTYPE_MASK, "", locale_t(0));
    bool utf8 = false;
    if (here) {
        std::string_view codeset = ::nl_langinfo_l(CODESET, here);
        utf8 = codeset == "UTF-8" || codeset == "utf8";
        ::freelocale(here);
    }
    if (utf8) return {};
    // LC_ALL is the one to set because it overrides both LC_CTYPE and LANG.
    return {{"LC_ALL", "C.UTF-8"}};
}

}  // namespace ridara::platform
#endif
