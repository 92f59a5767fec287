#pragma once
// The Java helpers of batches (the Schematron bridge and the veraPDF worker), kept
// warm for a session of several batches: started ahead of the first batch, warmed
// up on the small invoice shipped in HOME/warm-up, and lent to every batch; one
// that ended or failed is made afresh for the next batch.
#include "pdf/conformance.h"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace ridara {

// What one batch uses; a Schematron validator that could not be made leaves its
// failure instead, which the batch raises where it would have raised it itself.
struct JavaLease {
    std::shared_ptr<SchematronValidator> schematron;
    std::exception_ptr schematron_failed;
    std::shared_ptr<VeraPdfValidator> verapdf;
};

class JavaHelpers {
public:
    // Returns at once: a thread of this object's own starts the helpers and warms
    // them up, and then makes their class-data archives when `make_archives` and
    // there are none yet; `threads` is the requests each serves at once.
    JavaHelpers(std::filesystem::path home, int threads, bool make_archives = false);
    // Ends the helpers on that same thread (after the warm-up, if it still runs).
    ~JavaHelpers();
    JavaHelpers(const JavaHelpers&) = delete;
    JavaHelpers& operator=(const JavaHelpers&) = delete;

    // The helpers for one batch, on the batch's own thread: waits until they have
    // been started, and first makes afresh a helper that is not usable.
    JavaLease lease();

    // Helper objects made so far (first start and remakes), for tests.
    int made() const;
    // Waits until the warm-up (and the archives' making) is over, for tests.
    void wait_warmed_up();

private:
    void serve();
    void make_missing();  // with mutex_ held
    bool stopping() const;

    std::filesystem::path home_;
    int threads_;
    bool make_archives_;
    std::filesystem::path temp_;  // the helpers' temporary folder, kept by the thread
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;  // guarded by mutex_
    bool warmed_up_ = false;  // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    int made_ = 0;           // guarded by mutex_
    JavaLease current_;      // guarded by mutex_
    std::thread thread_;
};

}  // namespace ridara
