#pragma once
// Stand-ins for outside programs: a scoped environment variable (to point PATH at
// them) and a shell script that records its arguments and does what it is told.
#include "support/support.h"

#include <filesystem>
#include <optional>
#include <string>

// The stand-ins are POSIX shell scripts: a test that starts one is skipped on Windows.
#ifdef _WIN32
#define RIDARA_SKIP_WITHOUT_SHELL() GTEST_SKIP() << "the stand-in program is a POSIX shell script"
#else
#define RIDARA_SKIP_WITHOUT_SHELL() static_cast<void>(0)
#endif

namespace ridara::testing {

// Sets an environment variable for its lifetime and then puts back the old value,
// or unsets it when it had none.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An executable shell script `name` in a folder `bin` of its own. It writes its
// arguments, one a line, to a file beside it and then runs `body`.
struct FakeProgram {
    TempDir bin;
    FakeProgram(const std::string& name, const std::string& body);
    // The arguments of the last run.
    std::string args() const;
};

// The body of a stand-in Java helper (the protocol of resources/java/RequestServer.java):
// it answers its set-up, then takes requests one at a time and answers each with
// `reply` after a short pause, so that several are in hand at once; it dies a moment
// after taking the first request that holds `marker`.
std::string helper_dying_on(const std::string& marker, const std::string& reply);

}  // namespace ridara::testing
