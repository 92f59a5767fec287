#pragma once
// Layer core/, the foundation: failures, text and Unicode, patterns, decimals and
// money, dates, XML helpers, the MuPDF boundary and the application directory.
// It depends on nothing of ours but platform/.
//
// The two kinds of failure the engine raises. A refusal carries one fixed Polish
// message; every other failure (file system, decoding, parsing, a library, an
// outside tool) carries its own text. The batch runner formats both the same way.
#include <stdexcept>
#include <string>
#include <string_view>

namespace ridara {

class RequirementFailure : public std::runtime_error {
public:
    explicit RequirementFailure(const std::string& message) : std::runtime_error(message) {}
};

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// Raises a RequirementFailure whose text is exactly `message` when `condition` is false.
inline void require(bool condition, std::string_view message) {
    if (!condition) throw RequirementFailure(std::string(message));
}

}  // namespace ridara
