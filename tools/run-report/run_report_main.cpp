// run-report: the run report page from an existing updater-sim --out folder.
//
//   run-report OUT [--root DIR] [--scenario FILE] [-o FILE.html]
//
// Exit status: 0 written, 1 the transcript cannot be read or the page written, 2 bad arguments.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/cli/tool_cli.h"
#include "tools/run-report/run_report.h"

namespace {
constexpr const char* kTool = "run-report";
constexpr int kWritten = toolcli::kDone;
constexpr int kFailed = toolcli::kFailed;

// Gives back the exit status, so a check in main can report its reason and leave in one return
// statement.
int BadArgument(const std::string& why) {
    return toolcli::BadArgument(kTool, why);
}

// Follows symbolic links, so a link to a folder passes. A path that is missing or cannot be
// examined gives false just as a plain file does.
bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "Makes the run report of an updater-sim run: one HTML page that tells how the run ended first (a\n"
        "failed update in red words), then the timeline of the run (prompts heard, keys, signals, faults,\n"
        "power cuts and stops, the flash writes of each partition, the co-processor heartbeat) as marks\n"
        "that move the player and as a table, the waveform of spoken.wav with a player, the partitions and\n"
        "the identity record after the run, and what the scenario injected. The page loads nothing from\n"
        "the network; its player refers to OUT/spoken.wav by a path relative to the page.\n"
        "Exit status: 0 written, 1 the transcript cannot be read or the page written, 2 bad arguments.",
        "run-report");
    runreport::Inputs inputs;
    // Kept apart from inputs because Inputs::scenario takes the scenario's text, not its path.
    std::string scenarioPath;
    app.add_option("OUT", inputs.outDir, "the folder updater-sim --out wrote")->required();
    app.add_option("--root", inputs.root, "the device root of the run: partitions, images, identity")
        ->type_name("DIR");
    app.add_option("--scenario", scenarioPath, "the run's scenario: its injected faults are listed")
        ->type_name("FILE");
    app.add_option("-o,--output", inputs.reportPath, "the page to write (default OUT/report.html)")
        ->type_name("FILE.html");
    // The options are bound to inputs and scenarioPath by reference, so both hold the user's
    // values only after this call. Any result but kGoOn is already the exit status.
    int parsed = toolcli::ParseCommandLine(app, argc, argv, kTool);
    if (parsed != toolcli::kGoOn) return parsed;
    if (!IsDir(inputs.outDir)) return BadArgument("'" + inputs.outDir + "' is not a folder");
    // An empty root is let through: it means that no device root is shown.
    if (!inputs.root.empty() && !IsDir(inputs.root))
        return BadArgument("--root: '" + inputs.root + "' is not a folder");
    if (!scenarioPath.empty()) {
        std::ifstream in(scenarioPath);
        if (!in) return BadArgument("--scenario: cannot read '" + scenarioPath + "'");
        std::stringstream text;
        // An empty file puts nothing into the stream, so the scenario stays empty and counts as
        // none given.
        text << in.rdbuf();
        inputs.scenario = text.str();
    }
    // The default depends on OUT, so it can be set only after parsing: OUT "run1" gives
    // "run1/report.html". A path given with -o is used as it stands, not placed under OUT.
    if (inputs.reportPath.empty()) inputs.reportPath = inputs.outDir + "/report.html";
    std::string why;
    if (!runreport::WriteReport(inputs, &why)) {
        std::fprintf(stderr, "run-report: %s\n", why.c_str());
        return kFailed;
    }
    std::printf("run-report: %s\n", inputs.reportPath.c_str());
    return kWritten;
}
