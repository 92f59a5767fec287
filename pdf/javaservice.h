#pragma once
// A Java helper process that answers numbered requests (resources/java/RequestServer.java),
// shared by the threads of a batch: each call waits for its own reply only. A helper
// that dies or answers out of protocol is started afresh; a call past its time limit
// kills it (the next call starts a new one).
#include "platform/child_process.h"

#include <chrono>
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
    std::vector<std::string> setup;     // the set-up request's lines after the temporary folder
    std::filesystem::path temp;         // the helper's temporary folder (empty: the system's)
    std::chrono::milliseconds start_limit{120'000};
};

// A reply that the helper gave as an error of that request ("ERR"); the helper is fine.
class JavaServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JavaService {
public:
    // Starts the helper; it gets ready in the background.
    explicit JavaService(JavaServiceCommand command);
    ~JavaService();
    JavaService(const JavaService&) = delete;
    JavaService& operator=(const JavaService&) = delete;

    // Waits until the helper has answered its set-up; raises its set-up error as
    // JavaServiceError, why it could not start or ended as std::runtime_error.
    void wait_ready();

    // One request. Raises JavaServiceError for an "ERR" reply; platform::ProcessTimeout
    // past `limit` (the helper is killed; the message names `command` and the limit);
    // Failure ("<name> przestał działać: …") when the helper ended or broke the
    // protocol twice in a row for this request (it is restarted once in between).
    std::string call(const std::string& request, std::chrono::milliseconds limit,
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
    std::shared_ptr<Instance> current();
    void retire(const std::shared_ptr<Instance>& instance);

    JavaServiceCommand command_;
    mutable std::mutex mutex_;
    std::shared_ptr<Instance> instance_;
    int starts_ = 0;
    bool closed_ = false;
};

}  // namespace ridara
