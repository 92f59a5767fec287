#include "pdf/javaservice.h"

#include "core/failure.h"
#include "core/text.h"
#include "platform/files.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <thread>

namespace ridara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Reply {
    bool ok = false;
    std::string body;
};

// "<id> OK <n>\n" or "<id> ERR <n>\n"; false for anything else.
bool parse_header(std::string_view line, std::uint64_t& id, bool& ok, std::size_t& size) {
    if (!line.ends_with('\n')) return false;
    line.remove_suffix(1);
    auto number = [&](auto& value) {
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (ec != std::errc() || end == line.data()) return false;
        line.remove_prefix(std::size_t(end - line.data()));
        return true;
    };
    if (!number(id)) return false;
    if (line.starts_with(" OK ")) {
        ok = true;
        line.remove_prefix(4);
    } else if (line.starts_with(" ERR ")) {
        ok = false;
        line.remove_prefix(5);
    } else {
        return false;
    }
    return number(size) && line.empty();
}

std::string utf8(const std::filesystem::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

// One running helper process with the thread that reads its replies.
struct JavaService::Instance {
    std::unique_ptr<platform::ChildProcess> child;
    std::mutex write_mutex, kill_mutex;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, Reply> replies;  // guarded by mutex
    bool ended = false;                      // guarded by mutex
    std::string why;                         // guarded by mutex: why it ended
    std::atomic<std::uint64_t> next_id{1};
    std::thread reader;

    explicit Instance(const JavaServiceCommand& command) {
        std::string setup = utf8(platform::ordinary_path(command.temp));  // Java takes no \\?\ form
        for (const auto& line : command.setup) setup += "\n" + line;
        try {
            child = std::make_unique<platform::ChildProcess>(command.argv, command.options);
            send(0, setup);
        } catch (const std::exception& e) {
            end(e.what());
            return;
        }
        reader = std::thread([this] { read_loop(); });
    }

    ~Instance() {
        kill();
        if (reader.joinable()) reader.join();
    }

    void end(const std::string& reason) {
        std::lock_guard lock(mutex);
        if (!ended) why = reason;
        ended = true;
        changed.notify_all();
    }

    void kill() {
        std::lock_guard lock(kill_mutex);
        if (child) child->terminate();
    }

    void send(std::uint64_t id, const std::string& body) {
        std::lock_guard lock(write_mutex);
        child->write(std::to_string(id) + " " + std::to_string(body.size()) + "\n" + body);
    }

    void read_loop() {
        try {
            for (;;) {
                std::string line;
                try {
                    line = child->read_line(64, 1h);
                } catch (const platform::ProcessTimeout&) {
                    continue;  // an idle helper; the callers keep their own time
                }
                std::uint64_t id = 0;
                bool ok = false;
                std::size_t size = 0;
                if (!parse_header(line, id, ok, size)) throw std::runtime_error("an unexpected reply");
                Reply reply{ok, child->read_exact(size, 120s)};
                std::lock_guard lock(mutex);
                replies[id] = std::move(reply);
                changed.notify_all();
            }
        } catch (const std::exception& e) {
            end(e.what());
        }
        // Whatever made the conversation end, the process is of no more use.
        kill();
    }

    // The reply to `id`, or nothing when the helper ended or the deadline passed.
    std::optional<Reply> await(std::uint64_t id, Clock::time_point deadline, bool& timed_out) {
        std::unique_lock lock(mutex);
        timed_out = !changed.wait_until(lock, deadline, [&] { return ended || replies.count(id) > 0; });
        auto it = replies.find(id);
        if (it == replies.end()) return std::nullopt;
        Reply reply = std::move(it->second);
        replies.erase(it);
        timed_out = false;
        return reply;
    }

    // The set-up's reply (kept for every caller), or nothing when the helper ended
    // or the deadline passed first.
    std::optional<Reply> ready(Clock::time_point deadline, bool& timed_out) {
        std::unique_lock lock(mutex);
        timed_out = !changed.wait_until(lock, deadline, [&] { return ended || replies.count(0) > 0; });
        auto it = replies.find(0);
        if (it == replies.end()) return std::nullopt;
        timed_out = false;
        return it->second;
    }

    std::string reason() {
        std::lock_guard lock(mutex);
        return why;
    }
};

JavaService::JavaService(JavaServiceCommand command) : command_(std::move(command)) { current(); }

JavaService::~JavaService() {
    std::shared_ptr<Instance> last;
    {
        std::lock_guard lock(mutex_);
        last = std::move(instance_);
    }
}

int JavaService::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

std::shared_ptr<JavaService::Instance> JavaService::current() {
    std::lock_guard lock(mutex_);
    if (!instance_) {
        instance_ = std::make_shared<Instance>(command_);
        ++starts_;
    }
    return instance_;
}

void JavaService::retire(const std::shared_ptr<Instance>& instance) {
    {
        std::lock_guard lock(mutex_);
        if (instance_ == instance) instance_.reset();
    }
    instance->kill();
}

void JavaService::wait_ready() {
    auto instance = current();
    bool timed_out = false;
    auto ready = instance->ready(Clock::now() + command_.start_limit, timed_out);
    if (ready && ready->ok) return;
    retire(instance);
    if (timed_out) throw platform::ProcessTimeout(platform::timeout_message(command_.argv, command_.start_limit));
    if (ready) throw JavaServiceError(ready->body);
    throw std::runtime_error(instance->reason());
}

std::string JavaService::call(const std::string& request, std::chrono::milliseconds limit,
                              const std::vector<std::string>& command) {
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto instance = current();
        bool timed_out = false;
        // Its start has its own limit; the request's limit begins with the request.
        auto ready = instance->ready(Clock::now() + command_.start_limit, timed_out);
        if (!ready || !ready->ok) {
            failure = ready ? ready->body : instance->reason();
            if (failure.empty()) failure = "it did not start in time";
            retire(instance);
            continue;
        }
        const std::uint64_t id = instance->next_id++;
        try {
            instance->send(id, request);
        } catch (const std::exception& e) {
            // A helper that stopped reading is usually ending: say why it ended.
            bool late = false;
            instance->await(id, Clock::now() + 5s, late);
            failure = instance->reason();
            if (failure.empty()) failure = e.what();
            retire(instance);
            continue;
        }
        auto reply = instance->await(id, Clock::now() + limit, timed_out);
        if (reply) {
            if (!reply->ok) throw JavaServiceError(reply->body);
            return std::move(reply->body);
        }
        retire(instance);
        if (timed_out) throw platform::ProcessTimeout(platform::timeout_message(command, limit));
        failure = instance->reason();
    }
    throw Failure(command_.name + " przestał działać: " + first_chars(failure, 240));
}

}  // namespace ridara
