/*
 * Turns a caught exception and those nested in it into report text. The chain is collected from
 * the outside in and printed from the inside out, so the root cause comes first and gets its type
 * name, while the contexts around it give only their text.
 */
#include "shell/report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "shell/app.h"

namespace ridara::shell {

namespace {

// The reference to a polymorphic type makes typeid name the thrown class, not std::exception. The
// demangled text is malloc memory, hence std::free; if demangling fails, the raw name is used.
std::string kind(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : mangled;
}

// The failures from the outermost context inwards.
void unnest(const std::exception& e, std::vector<const std::exception*>& chain) {
    chain.push_back(&e);
    try {
        // Does nothing when no exception is nested, which ends the recursion. A nested exception
        // outside std::exception also ends it and is left out.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        unnest(inner, chain);
    } catch (...) {
    }
}

}  // namespace

std::string failure_line(const std::exception& e) { return kind(e) + ": " + e.what(); }

std::string failure_report(const std::exception& e) {
    std::vector<const std::exception*> chain;
    unnest(e, chain);
    const std::exception& innermost = *chain.back();
    std::string out = failure_line(innermost);
    if (auto* tcl = dynamic_cast<const TclError*>(&innermost); tcl && !tcl->trace().empty())
        out += "\n" + tcl->trace();
    // Starts one past the innermost failure, which is already printed. For A around B around C the
    // lines are C, then B, then A.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) out += "\n  w: " + std::string((*it)->what());
    return out;
}

}  // namespace ridara::shell
