#include "pdf/javaservice.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/utf8path.h"
#include "platform/files.h"

#include <atomic>
#include <charconv>
#include <map>
#include <set>
#include <thread>

namespace ridara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A helper that died this many times with one request as its only work: that
// request is the cause. Once could be a kill from outside.
constexpr int kDeathsAloneToGiveUp = 2;
// Helpers in a row that ended before doing any work: this one cannot run here.
constexpr int kFailedStartsToGiveUp = 3;
// How long a helper that is being killed may take to let go of its pipes.
constexpr auto kEndLimit = 30s;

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

bool is_utf8(std::string_view text) { return encode_utf8(decode_utf8(text)) == text; }

// The request's body: each field as "<length>\n" and its bytes. A field that is not
// UTF-8 would reach the helper as another name, so it never leaves.
std::string frame(const std::vector<std::string>& fields) {
    std::string body;
    for (const auto& field : fields) {
        if (!is_utf8(field))
            throw Failure("Nazwa pliku nie jest zapisana w UTF-8, Java jej nie otworzy: " +
                          encode_utf8(decode_utf8(field)));
        body += std::to_string(field.size()) + "\n" + field;
    }
    return body;
}

}  // namespace

// One running helper process with the thread that reads its replies.
struct JavaService::Instance {
    // What a request had to do with the end of its helper.
    enum class Death {
        alone,     // it was the only request in hand
        together,  // others were in hand too
        innocent,  // it was not in hand, or the helper was killed for another's time limit
    };

    std::unique_ptr<platform::ChildProcess> child;
    std::mutex write_mutex, kill_mutex;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, Reply> replies;   // guarded by mutex
    std::set<std::uint64_t> in_hand;          // guarded by mutex: sent, not answered
    std::set<std::uint64_t> in_hand_at_end;   // guarded by mutex
    std::uint64_t killed_for = 0;             // guarded by mutex: the request whose limit passed
    bool ended = false;                       // guarded by mutex
    std::string why;                          // guarded by mutex: why it ended
    bool start_counted = false;               // guarded by the service's mutex
    std::atomic<std::uint64_t> next_id{1};
    std::thread reader;

    explicit Instance(const JavaServiceCommand& command) {
        try {
            std::vector<std::string> setup{path_to_utf8(platform::ordinary_path(command.temp))};  // Java takes no \\?\\ form
            setup.insert(setup.end(), command.setup.begin(), command.setup.end());
            const std::string body = frame(setup);
            child = std::make_unique<platform::ChildProcess>(command.argv, command.options);
            send(0, body);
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
        if (!ended) {
            why = reason;
            in_hand_at_end = in_hand;
        }
        ended = true;
        changed.notify_all();
    }

    void kill() {
        std::lock_guard lock(kill_mutex);
        if (child) child->terminate();
    }

    // Kills the helper because request `id` ran past its limit: the others in hand
    // are not to blame.
    void kill_for(std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            if (!ended && killed_for == 0) killed_for = id;
        }
        kill();
    }

    // Records `id` as in hand; false when the helper has already ended.
    bool take(std::uint64_t id) {
        std::lock_guard lock(mutex);
        if (ended) return false;
        in_hand.insert(id);
        return true;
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
                if (!parse_header(line, id, ok, size)) throw platform::SystemFailure("odpowiedź spoza protokołu");
                Reply reply{ok, child->read_exact(size, 120s)};
                std::lock_guard lock(mutex);
                replies[id] = std::move(reply);
                in_hand.erase(id);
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

    // After the helper was told to go: what `id` had to do with its end.
    Death death_of(std::uint64_t id) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, kEndLimit, [&] { return ended; })) return Death::together;
        if ((killed_for != 0 && killed_for != id) || in_hand_at_end.count(id) == 0) return Death::innocent;
        return in_hand_at_end.size() == 1 ? Death::alone : Death::together;
    }

    std::string reason() {
        std::lock_guard lock(mutex);
        return why;
    }
};

// Leave to send one request. While some call is a suspect, requests go out one at
// a time, suspects first, each alone with the helper; otherwise all at once.
class JavaService::Lane {
public:
    Lane(JavaService& service, bool suspect) : service_(service) {
        std::unique_lock lock(service_.mutex_);
        if (suspect) ++service_.waiting_suspects_;
        service_.turn_.wait(lock, [&] {
            if (service_.suspects_ == 0) return true;
            return !service_.alone_busy_ && service_.running_ == 0 && (suspect || service_.waiting_suspects_ == 0);
        });
        if (suspect) --service_.waiting_suspects_;
        alone_ = service_.suspects_ > 0;
        if (alone_) service_.alone_busy_ = true;
        else ++service_.running_;
    }
    ~Lane() {
        std::lock_guard lock(service_.mutex_);
        if (alone_) service_.alone_busy_ = false;
        else --service_.running_;
        service_.turn_.notify_all();
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

private:
    JavaService& service_;
    bool alone_ = false;
};

// A call's standing as a suspect, cleared however the call ends.
class JavaService::Suspicion {
public:
    explicit Suspicion(JavaService& service) : service_(service) {}
    ~Suspicion() {
        if (!marked_) return;
        std::lock_guard lock(service_.mutex_);
        --service_.suspects_;
        service_.turn_.notify_all();
    }
    Suspicion(const Suspicion&) = delete;
    Suspicion& operator=(const Suspicion&) = delete;
    bool marked() const { return marked_; }
    void mark() {
        if (marked_) return;
        marked_ = true;
        std::lock_guard lock(service_.mutex_);
        ++service_.suspects_;
        service_.turn_.notify_all();
    }

private:
    JavaService& service_;
    bool marked_ = false;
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

bool JavaService::running() const {
    std::shared_ptr<Instance> instance;
    {
        std::lock_guard lock(mutex_);
        instance = instance_;
    }
    if (!instance) return false;
    std::lock_guard lock(instance->mutex);
    return !instance->ended;
}

void JavaService::close() {
    std::shared_ptr<Instance> last;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        last = std::move(instance_);
    }
    if (last) last->kill();
}

std::shared_ptr<JavaService::Instance> JavaService::current() {
    std::lock_guard lock(mutex_);
    if (closed_) throw platform::SystemFailure(command_.name + ": closed");
    if (refused_ || failed_starts_ >= kFailedStartsToGiveUp)
        throw Failure(command_.name + " przestał działać: " + first_chars(last_failure_, 240));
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

// Counts a start that never got ready, once per helper.
void JavaService::start_failed(const std::shared_ptr<Instance>& instance, const std::string& why, bool refused) {
    {
        std::lock_guard lock(mutex_);
        if (!instance->start_counted) {
            instance->start_counted = true;
            ++failed_starts_;
        }
        refused_ = refused_ || refused;
        last_failure_ = why.empty() ? "it did not start in time" : why;
    }
    retire(instance);
}

// A helper that answers is a helper that works: its starts begin to count afresh.
void JavaService::answered() {
    std::lock_guard lock(mutex_);
    failed_starts_ = 0;
}

// The helper once it has answered its set-up, or null when this one failed to start.
std::shared_ptr<JavaService::Instance> JavaService::ready_instance() {
    auto instance = current();
    bool timed_out = false;
    // Its start has its own limit; a request's limit begins with the request.
    auto ready = instance->ready(Clock::now() + command_.start_limit, timed_out);
    if (ready && ready->ok) return instance;
    start_failed(instance, ready ? ready->body : instance->reason(), ready.has_value());
    return nullptr;
}

// A helper that ends before it is ready (killed from outside while it starts, as
// may happen while invoices already run) is started again, as a call would; one
// that refuses its set-up or outlives the start limit is the answer.
void JavaService::wait_ready() {
    for (;;) {
        auto instance = current();
        bool timed_out = false;
        auto ready = instance->ready(Clock::now() + command_.start_limit, timed_out);
        if (ready && ready->ok) return;
        if (timed_out || ready) {
            retire(instance);
            if (timed_out) throw platform::ProcessTimeout(platform::timeout_message(command_.argv, command_.start_limit));
            throw JavaServiceError(ready->body);
        }
        const std::string why = instance->reason();
        start_failed(instance, why, false);
        std::lock_guard lock(mutex_);
        if (failed_starts_ >= kFailedStartsToGiveUp) throw platform::SystemFailure(why);
    }
}

std::string JavaService::call(const std::vector<std::string>& fields, std::chrono::milliseconds limit,
                              const std::vector<std::string>& command) {
    const std::string body = frame(fields);
    Suspicion suspicion(*this);
    int deaths_alone = 0;
    for (;;) {
        Lane lane(*this, suspicion.marked());
        auto instance = ready_instance();
        if (!instance) continue;
        const std::uint64_t id = instance->next_id++;
        if (!instance->take(id)) {
            // It ended before this request went out: as good as a start that failed.
            start_failed(instance, instance->reason(), false);
            continue;
        }
        bool sent = true;
        try {
            instance->send(id, body);
        } catch (const std::exception&) {
            sent = false;  // a helper that stopped reading is usually ending: see how it ends
        }
        bool timed_out = false;
        auto reply = instance->await(id, Clock::now() + (sent ? limit : std::chrono::milliseconds(5s)), timed_out);
        if (reply) {
            answered();
            if (!reply->ok) throw JavaServiceError(reply->body);
            return std::move(reply->body);
        }
        if (timed_out && sent) {
            instance->kill_for(id);
            retire(instance);
            throw platform::ProcessTimeout(platform::timeout_message(command, limit));
        }
        retire(instance);
        const Instance::Death death = instance->death_of(id);
        if (death == Instance::Death::innocent) continue;
        if (death == Instance::Death::alone && ++deaths_alone >= kDeathsAloneToGiveUp)
            throw Failure(command_.name + " przestał działać: " + first_chars(instance->reason(), 240));
        suspicion.mark();
    }
}

}  // namespace ridara

namespace ridara {

void require_java_can_open(const std::filesystem::path& folder) {
    std::string name;
    try {
        name = path_to_utf8(std::filesystem::absolute(folder));
    } catch (const std::exception&) {
        name = folder.string();
    }
    if (!is_utf8(name))
        throw Failure("Nazwa katalogu wyniku nie jest zapisana w UTF-8, a Java, która sprawdza faktury, nie otworzy "
                      "w nim plików: " + encode_utf8(decode_utf8(name)) +
                      ". Wybierz inny katalog wyniku lub zmień jego nazwę.");
}

}  // namespace ridara
