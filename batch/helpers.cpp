#include "batch/helpers.h"

#include "batch/workfolder.h"
#include "core/workfiles.h"

#include <future>
#include <vector>

namespace ridara {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// The shipped invoice, as a work folder holds it.
fs::path warm_up_folder(const fs::path& home) { return home / "warm-up"; }

// Rounds of requests to both helpers, each round as many at once as a batch makes:
// a helper's first requests are slow until its code has been compiled, and these
// are made while the user is still choosing files. What fails here fails again,
// and is reported, in the batch.
constexpr int kWarmUpRounds = 3;

void warm_up(const JavaLease& helpers, const fs::path& home, int threads) {
    const fs::path folder = warm_up_folder(home);
    for (int round = 0; round < kWarmUpRounds; ++round) {
        std::vector<std::future<void>> requests;
        for (int i = 0; i < threads; ++i) {
            requests.push_back(std::async(std::launch::async, [&] {
                try {
                    if (helpers.schematron) helpers.schematron->transform(WorkFiles(folder).result_xml());
                } catch (const std::exception&) {
                }
            }));
            requests.push_back(std::async(std::launch::async, [&] {
                try {
                    helpers.verapdf->validate(folder, 120s);
                } catch (const std::exception&) {
                }
            }));
        }
    }
}

}  // namespace

JavaHelpers::JavaHelpers(fs::path home, int threads, bool make_archives)
    : home_(fs::absolute(std::move(home))), threads_(threads), make_archives_(make_archives),
      thread_([this] { serve(); }) {}

JavaHelpers::~JavaHelpers() {
    JavaLease helpers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        helpers = current_;
    }
    // A warm-up still under way is cut short rather than waited for.
    if (helpers.schematron) helpers.schematron->close();
    if (helpers.verapdf) helpers.verapdf->close();
    helpers = {};
    changed_.notify_all();
    thread_.join();
}

int JavaHelpers::made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

void JavaHelpers::make_missing() {
    const JavaSetup setup{home_, temp_, threads_};
    if (!current_.schematron || !current_.schematron->usable()) {
        current_.schematron.reset();
        current_.schematron_failed = nullptr;
        try {
            current_.schematron = std::make_shared<SchematronValidator>(setup);
        } catch (...) {
            current_.schematron_failed = std::current_exception();
        }
        ++made_;
    }
    if (!current_.verapdf || !current_.verapdf->usable()) {
        current_.verapdf = std::make_shared<VeraPdfValidator>(setup);
        ++made_;
    }
}

bool JavaHelpers::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void JavaHelpers::wait_warmed_up() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return warmed_up_; });
}

JavaLease JavaHelpers::lease() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
    make_missing();
    return current_;
}

void JavaHelpers::serve() {
    // The helpers' temporary files go to a folder of this session's own.
    std::unique_ptr<WorkFolder> temp;
    try {
        temp = java_work_folder();
    } catch (const std::exception&) {
    }
    JavaLease first;
    {
        std::lock_guard lock(mutex_);
        if (temp) temp_ = temp->path();
        make_missing();
        started_ = true;
        first = current_;
    }
    changed_.notify_all();
    if (!stopping()) warm_up(first, home_, threads_);
    // The next session's helpers start from archives, once (each a Java run of a
    // few seconds, which a closing window does not wait to begin).
    if (make_archives_ && !stopping()) {
        if (first.schematron) first.schematron->make_archive();
        if (!stopping()) first.verapdf->make_archive();
    }
    first = {};

    std::unique_lock lock(mutex_);
    warmed_up_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_; });
    JavaLease last = std::move(current_);
    current_ = {};
    lock.unlock();
    last = {};  // the helpers end here, unless a batch still holds them
}

}  // namespace ridara
