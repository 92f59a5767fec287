/*
 * Raises a Failure on each call and ignores its arguments.
 */
#include "run.h"

#include "failure.h"

namespace ridara {

Counts run(const std::vector<std::string>&, const std::string&, const LogCallback&) {
    throw Failure("not built yet");
}

}  // namespace ridara
