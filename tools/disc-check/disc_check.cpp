// disc-check: is an update disc complete and readable for every model and language, before it is burnt?
//
//   disc-check DISC [--model CODE]... [--device ROOT] [--json]
//
// Exit status: 0 every model and language is complete, 1 something is missing or broken, 2 bad arguments.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/tool_cli.h"
#include "tools/disc-check/disc_checker.h"

namespace {
constexpr const char* kTool = "disc-check";
constexpr int kComplete = toolcli::kDone;
constexpr int kIncomplete = toolcli::kFailed;

int BadArgument(const std::string& why) {
    return toolcli::BadArgument(kTool, why);
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "Checks an update disc before it is burnt: every prompt the updater can say, for every model and\n"
        "language, found as the updater looks for it and decoded by its own decoders; the images, with\n"
        "their partitions' sizes when a device root is given; the version, serial and marker files as the\n"
        "updater reads them. Exit status: 0 complete, 1 something missing or broken, 2 bad arguments.",
        "disc-check");
    disccheck::Options options;
    bool json = false;
    app.add_option("DISC", options.disc, "the folder holding TavoUpdate/, or that folder itself")->required();
    app.add_option("--model", options.models, "check only this model's folder (may be repeated)")
        ->take_last()
        ->type_name("CODE");
    app.add_option("--device", options.device,
                   "a device root (a simulated player's --root): partition sizes under dev/, /language.dat "
                   "and lpn/version.dat")
        ->type_name("ROOT");
    app.add_flag("--json", json, "write the findings as JSON, for a build pipeline");
    int parsed = toolcli::ParseCommandLine(app, argc, argv, kTool);
    if (parsed != toolcli::kGoOn) return parsed;
    std::string why;
    if (disccheck::FindUpdateFolder(options.disc, &why).empty()) return BadArgument(why);
    if (!options.device.empty()) {
        if (disccheck::FindUpdateFolder(options.device, &why).empty()) return BadArgument("--device: " + why);
        while (options.device.size() > 1 && options.device.back() == '/') options.device.pop_back();
    }
    for (const std::string& m : options.models) {
        if (m.empty() || m.find('/') != std::string::npos)
            return BadArgument("--model: '" + m + "' is no model code");
    }
    disccheck::Report report = disccheck::CheckDisc(options);
    std::fputs((json ? disccheck::FormatJson(report) : disccheck::FormatText(report)).c_str(), stdout);
    return report.complete ? kComplete : kIncomplete;
}
