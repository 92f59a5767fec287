/*
 * Starts child processes through the Win32 API and carries bytes to and from them. Spawned creates
 * each child suspended, puts it into a job object and only then lets it run, so that ending the
 * job also ends its descendants. The pipes are read with blocking calls on separate threads:
 * run_process uses one for each output stream and joins them before it looks at the result.
 * ChildProcess keeps a single reader thread that fills a buffer under a mutex, and its read calls
 * wait on a condition variable for enough bytes. In both, the processes holding a pipe have to be
 * ended before its reader is joined.
 */
#ifdef _WIN32
#include "platform/child_process.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <thread>
#include <utility>

namespace ridara::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring widen(std::string_view s) {
    // The conversion call reports an empty input as an error, so it is handled here. The first
    // call below measures and the second converts; with an explicit length no terminating zero is
    // counted.
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// GetLastError is read at the call, so callers that do other work after a failure save the code
// first and pass it in.
std::runtime_error system_error(const std::string& what, DWORD code = GetLastError()) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The English text may not be installed; language 0 lets the system choose one that is.
    if (n == 0)
        n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
    // System messages end in a line break, which would otherwise land in the middle of our own
    // error texts.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return std::runtime_error(what + ": " + narrow(message));
}

class Handle {
public:
    Handle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE and most other calls as null. Folding
    // both into null gives one empty state to test for.
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// A pipe whose child end alone is inheritable.
struct Pipe {
    Handle read, write;
};

Pipe make_pipe(bool child_reads) {
    // CreatePipe gives both ends the same inherit flag, so both start inheritable and the parent's
    // end is changed afterwards. With child_reads true the parent keeps the write end, so that is
    // the one cleared.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) throw system_error("cannot create a pipe");
    Pipe p{Handle(r), Handle(w)};
    SetHandleInformation(child_reads ? p.write.get() : p.read.get(), HANDLE_FLAG_INHERIT, 0);
    return p;
}

Handle null_device(bool for_reading) {
    // Inheritable, because the handle is passed on as one of the child's standard handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw system_error("cannot open the null device");
    return Handle(h);
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // those after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        // Backslashes are special only in front of a quote, so each run is counted first and
        // written once the character after it is known.
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Doubled, plus one to escape the quote itself: one backslash before a quote in the
            // argument turns into three before it on the line.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

DWORD remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap stays well below INFINITE, which is 0xFFFFFFFF, so a distant deadline can never turn
    // into an endless wait.
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(left);
}

// This process's environment block with the given variables set or replaced.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    // The block is a row of zero-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* e = env; e && *e; e += std::wcslen(e) + 1) {
        std::wstring_view entry(e);
        bool replaced = false;
        for (const auto& change : changes) {
            const std::wstring name = widen(change.first);
            // Names are compared without regard to case, as Windows treats them: a change to PATH
            // also replaces "Path=...".
            if (entry.size() > name.size() && entry[name.size()] == L'=' &&
                _wcsnicmp(entry.data(), name.c_str(), name.size()) == 0)
                replaced = true;
        }
        if (!replaced) {
            block += entry;
            block += L'\0';
        }
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& change : changes) {
        block += widen(change.first + "=" + change.second);
        block += L'\0';
    }
    // The additional zero after the last entry ends the block.
    block += L'\0';
    return block;
}

// A started child in a job of its own, so that a kill reaches whatever it started.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err, const ChildOptions& options = {}) {
        if (argv.empty()) throw SystemFailure("cannot start a process: no program given");
        std::wstring line;
        for (const auto& a : argv) {
            if (!line.empty()) line += L' ';
            append_quoted(line, widen(a));
        }
        // The program is passed apart from the command line, so CreateProcessW does not have to
        // guess where its name ends and does not search PATH for it.
        const std::wstring program = widen(argv[0]);

        // Only the three standard handles are inherited, whatever else is inheritable.
        HANDLE handles[3] = {in, out, err};
        DWORD count = 3;
        // A handle may appear only once in the list, so a shared output and error handle is
        // counted once.
        if (err == out) count = 2;
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports how many bytes the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        auto storage = std::make_unique<std::byte[]>(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
            throw system_error("cannot start " + argv[0]);
        // The list keeps a pointer to handles instead of a copy, so the array must live until the
        // list is deleted.
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                  nullptr, nullptr);

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = err;
        si.lpAttributeList = attributes;
        PROCESS_INFORMATION pi{};
        std::wstring env;
        // An empty list of changes leaves env empty, and the null then passed makes the child
        // inherit our environment as it is.
        if (!options.environment.empty()) env = environment_block(options.environment);
        const std::wstring dir = options.working_dir.wstring();
        // CREATE_SUSPENDED holds the child until it is in its job; anything it started before that
        // would be outside the job. The command line goes in as a writable buffer because
        // CreateProcessW may modify it.
        BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                     EXTENDED_STARTUPINFO_PRESENT,
                                 env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(),
                                 &si.StartupInfo, &pi);
        // Saved at once, because the clean-up call that follows may change the last error.
        DWORD error = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        if (!ok) throw system_error("cannot start " + argv[0], error);
        process_ = Handle(pi.hProcess);
        Handle thread(pi.hThread);

        job_ = Handle(CreateJobObjectW(nullptr, nullptr));
        if (job_) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            // Closing the last handle to the job ends every process in it, so destroying a Spawned
            // also ends what the child left running.
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
            // Without a job the child still runs, but a kill then reaches only the child itself.
            if (!AssignProcessToJobObject(job_.get(), process_.get())) job_.reset();
        }
        ResumeThread(thread.get());
    }
    ~Spawned() {
        if (!ended_) kill();
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    bool wait(DWORD ms = INFINITE) {
        if (ended_) return true;
        // A wait that fails is reported like one that timed out: false, with ended_ unchanged.
        if (WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return false;
        ended_ = true;
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        // Codes above the int range turn negative: 0xC0000005, an access violation, becomes
        // -1073741819.
        exit_code_ = int(code);
        return true;
    }

    // Ends the child and whatever it started.
    void kill() {
        if (job_) TerminateJobObject(job_.get(), 1);
        // Needed when there is no job; when the job has already ended the child, this call has no
        // further effect.
        if (!ended_) TerminateProcess(process_.get(), 1);
        wait();
    }

    // Asks for the end of the child and whatever it started, without waiting;
    // safe while another thread waits for it.
    void signal_kill() {
        // Touches neither ended_ nor exit_code_, which the waiting thread writes.
        if (job_) TerminateJobObject(job_.get(), 1);
        TerminateProcess(process_.get(), 1);
    }

    // Ends what the child left running, once it has ended itself.
    void end_leftovers() {
        if (job_) TerminateJobObject(job_.get(), 1);
    }

    int exit_code() const { return exit_code_; }

private:
    Handle process_, job_;
    bool ended_ = false;
    int exit_code_ = -1;
};

// Reads until the end of the stream; past `max` bytes it ends the child instead.
void read_all(HANDLE h, std::string* into, std::size_t max, Spawned* child, std::atomic<bool>* flooded) {
    char buf[65536];
    DWORD n = 0;
    // ReadFile fails once all write ends are closed, so that failure is the normal end of the
    // stream here.
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
        into->append(buf, n);
        if (into->size() > max) {
            *flooded = true;
            // Ending the child also wakes the thread that waits for it in run_process, so a flood
            // is reported without sitting out the time limit.
            child->signal_kill();
            return;
        }
    }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const ChildOptions& options) {
    const auto deadline = Clock::now() + limit;
    Handle in = null_device(true);
    Pipe out = make_pipe(false), err = make_pipe(false);
    Spawned child(argv, in.get(), out.write.get(), err.write.get(), options);
    // Our copies of the write ends must go, or the readers would never see the end of their
    // streams and the joins below would hang.
    out.write.reset();
    err.write.reset();
    in.reset();

    ProcessResult result;
    std::atomic<bool> flooded = false;
    // Each stream needs its own thread: with blocking reads on one thread, a child that fills the
    // other pipe would stall, and so would we.
    std::thread out_reader(read_all, out.read.get(), &result.out, options.max_output, &child, &flooded);
    std::thread err_reader(read_all, err.read.get(), &result.err, options.max_output, &child, &flooded);
    bool ended = child.wait(remaining_ms(deadline));
    // Both branches come before the joins, because a descendant that still holds a write end would
    // keep its reader blocked.
    if (!ended) child.kill();
    else child.end_leftovers();
    out_reader.join();
    err_reader.join();
    // Checked before the timeout, so that a flood is named as the cause even if the time also ran
    // out. The joins above make the result and the flag final.
    if (flooded) throw OutputLimitExceeded(flood_message(argv, options.max_output));
    if (!ended) throw ProcessTimeout(timeout_message(argv, limit));
    result.exit_code = child.exit_code();
    return result;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    auto is_file = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
    };
    if (name.empty()) return std::nullopt;
    const std::wstring wname = widen(name);

    std::vector<std::wstring> extensions;
    const wchar_t* pathext = _wgetenv(L"PATHEXT");
    // The usual extensions stand in when PATHEXT is unset or empty.
    std::wstring exts = pathext && *pathext ? pathext : L".COM;.EXE;.BAT;.CMD";
    // With ".COM;.EXE" the first piece ends at 4 and the second at 9, the length; start then
    // becomes 10 and the loop stops. Empty pieces are skipped.
    for (size_t start = 0; start <= exts.size();) {
        size_t end = exts.find(L';', start);
        if (end == std::wstring::npos) end = exts.size();
        if (end > start) extensions.push_back(exts.substr(start, end - start));
        start = end + 1;
    }
    // A name that already ends in one of the extensions is tried as it is first.
    auto candidates = [&](const std::filesystem::path& base) {
        std::vector<std::filesystem::path> list;
        // "tool.exe" is tried as it is and then as "tool.exe.COM" and so on. "tool1.2" has the
        // extension ".2", which is not listed, so it is only tried with an extension added.
        const std::wstring ext = base.extension().wstring();
        for (const auto& e : extensions)
            if (!ext.empty() && _wcsicmp(ext.c_str(), e.c_str()) == 0) list.push_back(base);
        for (const auto& e : extensions) list.push_back(std::filesystem::path(base.wstring() + e));
        return list;
    };

    // The colon catches names with a drive, such as "C:tool"; like those with a slash, they are
    // not looked up on PATH.
    if (wname.find_first_of(L"\\/:") != std::wstring::npos) {
        for (const auto& c : candidates(std::filesystem::path(wname)))
            if (is_file(c)) return c;
        return std::nullopt;
    }
    // The working folder is not searched: only the folders the user put on PATH.
    const wchar_t* path = _wgetenv(L"PATH");
    if (!path) return std::nullopt;
    std::wstring folders = path;
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(L';', start);
        if (end == std::wstring::npos) end = folders.size();
        std::wstring dir = folders.substr(start, end - start);
        // An entry may be wrapped in quotes, which are not part of the folder's name.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty())
            for (const auto& c : candidates(std::filesystem::path(dir) / wname))
                if (is_file(c)) return c;
        start = end + 1;
    }
    return std::nullopt;
}

// The mutex guards buffer, flooded and ended, which the reader thread shares with the calling
// thread. Only the reader appends to the buffer, and only the read calls remove from it.
struct ChildProcess::Impl {
    std::vector<std::string> argv;
    std::size_t max_output = kMaxChildOutput;
    bool flooded = false;
    Handle in, out, err_null;
    std::unique_ptr<Spawned> child;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::string buffer;
    bool ended = false;

    void read_loop() {
        char buf[65536];
        DWORD n = 0;
        // The blocking read runs without the lock, so callers can take bytes from the buffer while
        // the reader waits for more.
        while (ReadFile(out.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
            std::lock_guard lock(mutex);
            buffer.append(buf, n);
            changed.notify_all();
            if (buffer.size() > max_output) {
                flooded = true;
                child->signal_kill();
                break;
            }
        }
        std::lock_guard lock(mutex);
        // Set however the loop ends, so that a caller waiting in await wakes up instead of sitting
        // out its deadline.
        ended = true;
        changed.notify_all();
    }

    // Waits until `ready` holds for the buffer, the child has ended, or the deadline passes.
    template <class Ready>
    void await(Ready ready, Clock::time_point deadline, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        // The predicate runs with the mutex held, so ready may look at the buffer without locking.
        if (!changed.wait_until(lock, deadline, [&] { return ready() || ended; }))
            throw ProcessTimeout(timeout_message(argv, limit));
        if (flooded) throw OutputLimitExceeded(flood_message(argv, max_output));
        // ready is asked again because the wait also stops when the child ends; bytes that arrived
        // before the end still satisfy the caller.
        if (!ready()) throw SystemFailure(std::string(kChildEnded));
    }
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : impl_(std::make_unique<Impl>()) {
    impl_->argv = argv;
    impl_->max_output = options.max_output;
    Pipe in = make_pipe(true), out = make_pipe(false);
    // Our standard error may not be inheritable, so the child gets an inheritable duplicate, or
    // the null device when there is nothing to duplicate.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE inheritable_err = nullptr;
    if (err && err != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &inheritable_err, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
        impl_->err_null = Handle(inheritable_err);
    } else {
        impl_->err_null = null_device(false);
    }
    impl_->child = std::make_unique<Spawned>(argv, in.read.get(), out.write.get(), impl_->err_null.get(), options);
    impl_->in = std::move(in.write);
    impl_->out = std::move(out.read);
    impl_->err_null.reset();
    // Started last, because read_loop uses out and child at once. The raw pointer holds because
    // the destructor joins the thread before Impl goes away.
    impl_->reader = std::thread([impl = impl_.get()] { impl->read_loop(); });
}

ChildProcess::~ChildProcess() {
    // Closing its input asks the child to finish; it gets a few seconds for that.
    impl_->in.reset();
    // The reader thread keeps emptying the output during these 5000 ms, so a full pipe does not
    // keep the child from finishing.
    if (!impl_->child->wait(5000)) impl_->child->kill();
    else impl_->child->end_leftovers();
    // Comes after the processes have been ended, since the reader returns only when the write ends
    // of the pipe are closed.
    if (impl_->reader.joinable()) impl_->reader.join();
}

void ChildProcess::write(std::string_view bytes) {
    if (!impl_->in) throw SystemFailure(std::string(kChildClosedInput));
    while (!bytes.empty()) {
        DWORD n = 0;
        // WriteFile takes a DWORD count, so long input goes out in pieces of at most 65536 bytes:
        // 150000 bytes go as 65536, 65536 and 18928.
        DWORD chunk = bytes.size() > 0x10000 ? 0x10000 : DWORD(bytes.size());
        if (!WriteFile(impl_->in.get(), bytes.data(), chunk, &n, nullptr)) {
            DWORD error = GetLastError();
            // Both codes mean that the reading end of the pipe is closed or closing.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
                throw SystemFailure(std::string(kChildClosedInput));
            throw system_error("cannot write to a child process", error);
        }
        bytes.remove_prefix(n);
    }
}

std::string ChildProcess::read_line(std::size_t max, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string& buf = impl_->buffer;
    bool too_long = false;
    impl_->await(
        [&] {
            auto nl = buf.find('\n');
            if (nl != std::string::npos && nl < max) return true;
            // Also true when a newline exists but lies at or beyond max; the flag tells the two
            // ways of being ready apart after the wait.
            too_long = buf.size() >= max;
            return too_long;
        },
        deadline, limit);
    std::lock_guard lock(impl_->mutex);
    if (too_long) throw SystemFailure(std::string(kChildLineTooLong));
    // The lock was released in between, but the reader only appends, so the first newline is still
    // the one the wait found.
    auto nl = buf.find('\n');
    std::string line = buf.substr(0, nl + 1);
    buf.erase(0, nl + 1);
    return line;
}

std::string ChildProcess::read_exact(std::size_t n, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Such a request could not be met: the reader ends the child as soon as the buffer passes
    // max_output.
    if (n > impl_->max_output) throw OutputLimitExceeded(flood_message(impl_->argv, impl_->max_output));
    impl_->await([&] { return impl_->buffer.size() >= n; }, deadline, limit);
    std::lock_guard lock(impl_->mutex);
    std::string bytes = impl_->buffer.substr(0, n);
    impl_->buffer.erase(0, n);
    return bytes;
}

void ChildProcess::kill() {
    // out is left alone, since the reader thread may be blocked on it; the reader stops by itself
    // once the pipe's write ends are closed.
    impl_->in.reset();
    impl_->child->kill();
}

// Returns without waiting for the end, and leaves the input open.
void ChildProcess::terminate() { impl_->child->signal_kill(); }

// An empty list asks for no changes, so passing it on as the child's environment changes leaves
// that environment as it is.
std::vector<std::pair<std::string, std::string>> utf8_file_names_environment() { return {}; }

}  // namespace ridara::platform
#endif
