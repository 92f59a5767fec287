/*
 * Lets a test stand in for outside programs: a scoped environment variable, a shell script that
 * records its arguments, and a script body that plays a helper dying in mid-request.
 */
#include "support/fake_program.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace ridara::testing {
namespace {

// The variable set, or removed when `value` is null.
void put_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");  // an empty value removes it on Windows
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // getenv points into the environment, which the next call may change, so the old value is
    // copied first.
    if (const char* old = std::getenv(name)) old_ = old;
    put_env(name, value.c_str());
}

ScopedEnv::~ScopedEnv() { put_env(name_, old_ ? old_->c_str() : nullptr); }

FakeProgram::FakeProgram(const std::string& name, const std::string& body) {
    // The redirection empties the file at each start, so args() sees one run only.
    write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin / "args").string() + "'\n" + body);
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
}

std::string FakeProgram::args() const { return read_file(bin / "args"); }

std::string helper_dying_on(const std::string& marker, const std::string& reply) {
    // Each request is a line with an id and a byte count, then that many bytes; the set-up is read
    // and dropped. Both texts land inside single quotes, so neither may hold one.
    return "read -r id n\nhead -c \"$n\" > /dev/null\nprintf '0 OK 0\\n'\n"
           "reply='" + reply + "'\n"
           "while read -r id n; do\n"
           "  request=$(head -c \"$n\")\n"
           "  case \"$request\" in *'" + marker + "'*) sleep 0.3; exit 1;; esac\n"
           "  sleep 0.2\n"
           "  printf '%s OK %s\\n%s' \"$id\" \"${#reply}\" \"$reply\"\n"
           "done\n";
}

}  // namespace ridara::testing
