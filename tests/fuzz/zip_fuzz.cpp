// libFuzzer target: the launcher's ZIP reader and entry-name rules over arbitrary
// archive bytes. ZipError is the expected outcome for bad input; a crash, a
// sanitizer report, another exception or a broken invariant is a fault.
//
//   mkdir zip-corpus && cp tests/fuzz/zip-seeds/* zip-corpus/
//   build-fuzz/tests/fuzz/fuzz_zip -max_total_time=600 zip-corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "launcher/localpath.h"
#include "launcher/zip.h"

namespace {

// Entries may share their data: bound the work per input, not per entry.
constexpr std::size_t kOutputBudget = std::size_t(64) << 20;

struct BudgetSpent {};

void check_name(const std::string& name) {
    auto device = [](std::string_view element) { return element.size() % 2 == 0; };
    if (!ridara::launcher::is_local(name, device)) return;
    // A local name never leaves its folder and never names a device.
    for (const auto& element : ridara::launcher::clean_elements(name)) {
        if (element.empty() || element == "." || element == ".." || element.find(':') != std::string::npos) std::abort();
        if (ridara::launcher::is_reserved_element(element, device)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const unsigned char> block(data, size);
    std::size_t spent = 0;
    try {
        ridara::launcher::ZipArchive archive(block);
        for (const auto& entry : archive.entries()) {
            (void)entry.type();
            (void)entry.mode();
            check_name(entry.name);
            try {
                auto reader = archive.open(entry);
                std::uint64_t produced = 0;
                reader.copy_to([&](const unsigned char* piece, std::size_t n) {
                    if (n > 0 && (piece < data || piece + n > data + size) && n > 256 * 1024) std::abort();
                    produced += n;
                    spent += n;
                    if (spent > kOutputBudget) throw BudgetSpent{};
                });
                // A copy that passed its checks gave exactly the recorded size.
                if (produced != entry.size) std::abort();
            } catch (const ridara::launcher::ZipError&) {
            }
        }
    } catch (const ridara::launcher::ZipError&) {
    } catch (const BudgetSpent&) {
    }
    return 0;
}
