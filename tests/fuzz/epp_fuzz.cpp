// libFuzzer target: the EPP reader over arbitrary file bytes. The reader's own
// failures are the expected outcome for bad input; anything else (a crash, a
// sanitizer report, another exception type) is a fault.
#include "core/failure.h"
#include "invoice/epp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        ridara::EppContents contents = ridara::parse_bytes(bytes);
        // What later stages read first: the issue date and the guaranteed fields.
        for (const auto& document : contents.documents) {
            (void)ridara::FsHeader(document.header).line_count();
            try {
                for (const auto& line : document.lines) (void)ridara::FsLine(line).gross_value();
                (void)ridara::FsHeader(document.header).issue_date();
            } catch (const ridara::RequirementFailure&) {
            } catch (const ridara::Failure&) {
            }
        }
    } catch (const ridara::RequirementFailure&) {
    } catch (const ridara::Failure&) {
    }
    return 0;
}
