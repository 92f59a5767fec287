#include "support/fake_program.h"

#include <cstdlib>
#include <sys/stat.h>

namespace ridara::testing {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_, old_->c_str(), 1);
    else
        ::unsetenv(name_);
}

FakeProgram::FakeProgram(const std::string& name, const std::string& body) {
    write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin / "args").string() + "'\n" + body);
    ::chmod((bin / name).c_str(), 0755);
}

std::string FakeProgram::args() const { return read_file(bin / "args"); }

}  // namespace ridara::testing
