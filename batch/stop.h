#pragma once
// Safe points at which a requested stop (a signal, Ctrl+C, a closing console)
// ends the invoice in progress: between the stages of the pipeline, so that
// nothing is ever delivered after the request.
#include "core/failure.h"
#include "platform/signals.h"

#include <string>
#include <string_view>

namespace ridara {

inline constexpr std::string_view kStopped = "Przerwano: faktura nie została zapisana";

inline void stop_point() {
    if (platform::stop_requested()) throw Failure(std::string(kStopped));
}

}  // namespace ridara
