#pragma once
// `events`: the unbounded line queue from the worker thread to the window's
// thread. Each item is one log line or the end marker of a batch.
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace ridara::shell {

class Events {
public:
    using Item = std::optional<std::string>;  // std::nullopt is the end marker

    void push(std::string line) { put(Item(std::move(line))); }
    void push_end() { put(std::nullopt); }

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
