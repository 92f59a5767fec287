#pragma once
// `events`: the unbounded queue from the worker thread to the window's thread.
// Each item is one log line, the batch's progress, or the end marker of a batch.
#include <deque>
#include <mutex>
#include <string>
#include <variant>

namespace ridara::shell {

struct Progress {
    int finished = 0;
    int total = 0;
};
struct End {};

class Events {
public:
    using Item = std::variant<std::string, Progress, End>;

    void push(std::string line) { put(Item(std::move(line))); }
    void push_progress(int finished, int total) { put(Item(Progress{finished, total})); }
    void push_end() { put(Item(End{})); }

    // Everything queued so far, oldest first.
    std::deque<Item> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Item> out;
        out.swap(items_);
        return out;
    }

private:
    void put(Item item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(item));
    }

    std::mutex mutex_;
    std::deque<Item> items_;
};

}  // namespace ridara::shell
