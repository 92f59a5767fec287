#pragma once
// Layer batch/, the top of the engine: the input list, work folders, the
// per-invoice pipeline that calls the invoice and PDF layers in order, the runner
// and the command line. The window and the launcher sit above it.
//
// The batch runner: every EPP file of the batch, every FS document in it, each
// through the per-invoice pipeline, one log line per file or invoice and a summary.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ridara {

class JavaHelpers;

struct Counts {
    int done = 0;
    int failed = 0;
};

using LogCallback = std::function<void(const std::string& line)>;
// Told once the invoices start (0 finished) and after each invoice how many of the
// batch's invoices are finished, and how many the batch's EPP files hold in all.
using ProgressCallback = std::function<void(int finished, int total)>;

// How a batch runs; the results and the log lines are the same either way.
struct RunOptions {
    int workers = 0;  // invoices at once; 0: ZELVO_WORKERS, else the cores, at most 8
    // veraPDF as one command line per file instead of the warm worker (for
    // comparison); also chosen by ZELVO_VERAPDF=cli.
    bool verapdf_command_line = false;
    // Told after each invoice (on the thread that called run, in batch order).
    ProgressCallback progress;
    // The settings file; without one, the user's (see invoice/settings.h).
    std::optional<std::filesystem::path> settings = std::nullopt;
    // Java helpers kept warm between batches (the window's); when none, the batch
    // starts its own and ends them with it.
    JavaHelpers* helpers = nullptr;
    // After the summary line, makes the class-data archives of the batch's own Java
    // helpers when there are none yet (once, a few seconds; the command line does).
    bool make_archives = false;
};

// Raises a failure only before the first EPP file is read (no EPP input, the
// destination cannot be created, unreadable settings, a printout cannot be
// indexed, no Schematron).
Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log);
// The same with the application directory given, for callers that are not
// installed in it (tests, benchmarks).
Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log,
           const std::filesystem::path& home);
Counts run(const std::vector<std::string>& files, const std::string& dest, const LogCallback& log,
           const std::filesystem::path& home, const RunOptions& options);

}  // namespace ridara
