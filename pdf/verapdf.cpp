// The Java runtime lookup and the PDF/A-3b check by veraPDF in a child process.
#include "pdf/conformance.h"

#include "core/failure.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/files.h"

#include <fstream>

namespace ridara::conformance {
namespace {

std::string utf8(const std::filesystem::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw Failure("Nie można zapisać " + utf8(path));
}

}  // namespace

std::optional<std::filesystem::path> find_java(const std::filesystem::path& home) {
    auto java = platform::find_program("java");
    // The shipped runtime wins whenever its package folder is there.
    std::error_code ec;
    if (std::filesystem::is_directory(home / "java", ec)) {
#ifdef _WIN32
        java = home / "java" / "java-runtime" / "bin" / "java.exe";
#else
        java = home / "java" / "java-runtime" / "bin" / "java";
#endif
    }
    return java;
}

void check_pdfa(const std::filesystem::path& work, const std::filesystem::path& home,
                std::chrono::milliseconds limit) {
    const auto java = find_java(home);
    require(java.has_value(), kNoJavaVeraPdf);
    const std::vector<std::string> argv = {
        utf8(*java), "-jar", platform::java_argument(std::filesystem::absolute(home / kVeraPdfJar)), "--flavour", "3b",
        "--format", "xml", platform::java_argument(std::filesystem::absolute(work / "result.pdf"))};

    platform::ProcessResult run;
    try {
        run = platform::run_process(argv, limit);
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
    // The exit status says nothing reliable; the report's own verdict decides.
    if (run.out.find(R"(isCompliant="true")") == std::string::npos)
        throw RequirementFailure(std::string(kNotPdfA) + first_chars(encode_utf8(decode_utf8(run.err)), kVeraPdfErrorCut));
    write_bytes(work / "veraPDF.xml", run.out);
}

}  // namespace ridara::conformance
