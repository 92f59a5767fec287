#pragma once
// A Java helper process that answers numbered requests (resources/java/RequestServer.java),
// shared by the threads of a batch: each call waits for its own reply only. A helper
// that dies or answers out of protocol is started afresh; a call past its time limit
// kills it (the next call starts a new one).
//
// A helper's death fails only the request that caused it: the requests it had in
// hand are sent again one at a time, and a request is given up only once a helper
// has died twice while working on it alone. So a file that crashes the helper never
// costs the files beside it, nor does a helper killed from outside.
#include "core/failure.h"
#include "platform/child_process.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ridara {

// How one helper is started.
struct JavaServiceCommand {
    std::string name;                   // for messages, e.g. "veraPDF"
    std::vector<std::string> argv;      // ASCII only: no file name passes the command line
    platform::ChildOptions options;     // working folder, environment
    std::vector<std::string> setup;     // the set-up request's fields after the temporary folder
    std::filesystem::path temp;         // the helper's temporary folder (empty: the system's)
    std::chrono::milliseconds start_limit{120'000};
};

// A reply that the helper gave as an error of that request ("ERR"); the helper is fine.
class JavaServiceError : public platform::SystemFailure {
public:
    using SystemFailure::SystemFailure;
};

class JavaService {
public:
    // Starts the helper; it gets ready in the background.
    explicit JavaService(JavaServiceCommand command);
    ~JavaService();
    JavaService(const JavaService&) = delete;
    JavaService& operator=(const JavaService&) = delete;

    // Waits until the helper has answered its set-up; raises its set-up error as
    // JavaServiceError, why it could not start or ended as Failure.
    void wait_ready();

    // One request of `fields` (UTF-8 text, each carried with its length, so any
    // character may stand in them). Raises JavaServiceError for an "ERR" reply;
    // platform::ProcessTimeout past `limit` (the helper is killed; the message names
    // `command` and the limit); Failure ("<name> przestał działać: …") when helpers
    // died twice on this request alone, or three in a row ended before any work.
    std::string call(const std::vector<std::string>& fields, std::chrono::milliseconds limit,
                     const std::vector<std::string>& command);

    // The processes started so far (1 + restarts), for tests.
    int starts() const;
    // False once the current process has ended or broken the protocol (a call would
    // start another).
    bool running() const;
    // Ends the helper for good: its process is killed, and calls in progress and
    // later ones fail at once instead of starting another.
    void close();

private:
    struct Instance;
    class Lane;
    class Suspicion;
    std::shared_ptr<Instance> current();
    std::shared_ptr<Instance> ready_instance();
    void start_failed(const std::shared_ptr<Instance>& instance, const std::string& why, bool refused);
    void retire(const std::shared_ptr<Instance>& instance);
    void answered();

    JavaServiceCommand command_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;       // a lane freed or the suspects changed
    std::shared_ptr<Instance> instance_;
    int starts_ = 0;
    int failed_starts_ = 0;              // starts since the last answer that ended unused
    bool refused_ = false;               // a helper refused its set-up: none will do better
    std::string last_failure_;
    int suspects_ = 0;                   // calls whose request was in hand at a helper's death
    int waiting_suspects_ = 0;
    int running_ = 0;                    // requests out while there are no suspects
    bool alone_busy_ = false;            // a request out on its own while there are suspects
    bool closed_ = false;
};

}  // namespace ridara

namespace ridara {

// The Java helpers take file names as UTF-8 text, and Java cannot open a name whose
// bytes are no UTF-8 (Linux allows any bytes, as in folders named in ISO-8859-2).
// Raises a Failure with a Polish line naming the folder when files under `folder`
// could not be passed to them.
void require_java_can_open(const std::filesystem::path& folder);

}  // namespace ridara
