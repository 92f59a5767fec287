/*
 * Picks the number of workers and runs jobs in two halves, one on a worker and one on the caller's
 * thread. add() puts a job into pending_ and, if it has work, into queued_ too; serve() takes it
 * from there, runs it and marks it done, which finish_oldest() waits for at the front of pending_.
 * Workers and caller wait on the same condition variable, so changes are announced with
 * notify_all().
 */
#include "batch/pool.h"

#include "core/mupdf.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace ridara {

int pool_size(int requested) {
    if (requested > 0) return std::min(requested, kMaxWorkers);
    if (const char* env = std::getenv("ZELVO_WORKERS")) {
        std::string_view text(env);
        int n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be a positive number: "4x" and "0" fall through to the core count,
        // and "200" gives 64.
        if (ec == std::errc() && end == text.data() + text.size() && n > 0) return std::min(n, kMaxWorkers);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 1.
    return int(std::clamp(cores, 1u, 8u));
}

struct OrderedPool::Job {
    std::function<void()> work, finish;
    bool done = false;  // guarded by the pool's mutex
};

// With 4 workers the window is 8, so adding a ninth unfinished job first waits for the oldest.
OrderedPool::OrderedPool(int workers) : window_(std::size_t(std::max(1, workers)) * 2) {
    for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { serve(); });
}

OrderedPool::~OrderedPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

void OrderedPool::serve() {
    const mupdf::ThreadContext mupdf_context;  // this worker's own, dropped as it ends
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
            if (stopping_) return;
            job = std::move(queued_.front());
            queued_.pop_front();
        }
        // Runs without the lock, so that the workers do not hold each other up.
        if (job->work) job->work();
        {
            std::lock_guard lock(mutex_);
            job->done = true;
        }
        changed_.notify_all();
    }
}

void OrderedPool::add(std::function<void()> work, std::function<void()> finish) {
    auto job = std::make_shared<Job>();
    job->finish = std::move(finish);
    {
        std::lock_guard lock(mutex_);
        if (work) {
            job->work = std::move(work);
            queued_.push_back(job);
        } else {
            // Nothing to run, but the job still takes its place in pending_, so its finish waits
            // its turn.
            job->done = true;
        }
    }
    changed_.notify_all();
    pending_.push_back(std::move(job));
    while (pending_.size() > window_) finish_oldest();
}

void OrderedPool::finish_all() {
    while (!pending_.empty()) finish_oldest();
}

void OrderedPool::finish_oldest() {
    std::shared_ptr<Job> job = pending_.front();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return job->done; });
    }
    // Removed before finish runs, so a finish that throws is not run a second time; the local
    // pointer keeps the job alive.
    pending_.pop_front();
    if (job->finish) job->finish();
}

}  // namespace ridara
