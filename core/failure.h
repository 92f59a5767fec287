#pragma once
// Layer core/, the foundation: failures, text and Unicode, patterns, decimals and
// money, dates, XML helpers, the MuPDF boundary and the application directory.
// It depends on nothing of ours but platform/.
//
// The engine's failures: Failure and its family (platform/failure.h holds the
// whole tree). A refusal is a RequirementFailure and carries one fixed Polish
// message; every other failure (file system, decoding, parsing, a library, an
// outside tool) carries its own text. The batch runner formats all the same way.
#include "platform/failure.h"

#include <string>
#include <string_view>

namespace ridara {

class RequirementFailure : public Failure {
public:
    explicit RequirementFailure(const std::string& message) : Failure(message) {}
};

// Raises a RequirementFailure whose text is exactly `message` when `condition` is false.
inline void require(bool condition, std::string_view message) {
    if (!condition) throw RequirementFailure(std::string(message));
}

}  // namespace ridara
