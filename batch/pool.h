#pragma once
// Invoices in parallel: jobs run on a few worker threads and are finished on the
// calling thread one by one in the order they were added, so that everything the
// batch prints, names and moves happens in batch order whatever the timing.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ridara {

// The number of workers for a batch: `requested` when it is positive, else the
// environment variable ZELVO_WORKERS when it holds a positive number, else the
// number of cores, at most 8. Never more than kMaxWorkers.
int pool_size(int requested = 0);
inline constexpr int kMaxWorkers = 64;

class OrderedPool {
public:
    explicit OrderedPool(int workers);
    // Waits for the jobs that are running; jobs not yet started are dropped unrun
    // and unfinished (what they hold is released).
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Queues a job: `work` runs on a worker thread and must not throw (it may be
    // empty); `finish` runs on the calling thread after it, after every job added
    // before. While more jobs than twice the workers are unfinished this finishes
    // the oldest first, so that finished work never piles up.
    void add(std::function<void()> work, std::function<void()> finish);

    // Finishes every job added so far.
    void finish_all();

private:
    struct Job;
    void finish_oldest();
    void serve();

    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queued_;   // not started, guarded by mutex_
    std::deque<std::shared_ptr<Job>> pending_;  // not finished, caller's thread only
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ridara
