#pragma once
// Stand-ins for outside programs: a scoped environment variable (to point PATH at
// them) and a shell script that records its arguments and does what it is told.
#include "support/support.h"

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace ridara::testing
