// disc-check: is an update disc complete and readable for every model and language, before it is burnt?
//
//   disc-check DISC [--model CODE]... [--device ROOT] [--json] [--strict]
//
// Exit status (docs/tools.md, docs/disc-check.md): 0 complete, 1 a problem found (with --strict also a
// warning), 2 bad arguments.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/disc_layout.h"
#include "tools/cli/tool_cli.h"
#include "tools/disc-check/disc_checker.h"

namespace {
constexpr const char* kTool = "disc-check";

int BadArgument(const std::string& why) {
    return toolcli::BadArgument(kTool, why);
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "Checks an update disc before it is burnt, with the updater's own disc rules: every prompt the\n"
        "updater can say, for every model and language, found as the updater looks for it and decoded by\n"
        "its own decoders; the images, with their partitions' sizes when a device root is given; the\n"
        "version, serial and marker files as the updater reads them; the files it never opens. Each\n"
        "finding has a code and a level (docs/disc-check.md). Exit status: 0 complete, 1 a problem (with\n"
        "--strict also a warning), 2 bad arguments.",
        kTool);
    disccheck::Options options;
    bool json = false;
    bool strict = false;
    app.add_option("DISC", options.disc,
                   "the folder holding " DISC_UPDATE_FOLDER_NAME "/, or that folder itself")
        ->required();
    app.add_option("--model", options.models, "check only this model's folder (may be repeated)")
        ->take_last()
        ->type_name("CODE");
    app.add_option("--device", options.device,
                   "a device root (a simulated player's --root): partition sizes under dev/, /language.dat "
                   "and lpn/version.dat")
        ->type_name("ROOT");
    app.add_flag("--json", json,
                 "write the findings as JSON (format version " +
                     std::to_string(disccheck::kJsonFormatVersion) + "), for a build pipeline");
    app.add_flag("--strict", strict, "a warning fails the check too (exit status 1)");
    int parsed = toolcli::ParseCommandLine(app, argc, argv, kTool);
    if (parsed != toolcli::kGoOn) return parsed;
    std::string why;
    if (disccheck::FindUpdateFolder(options.disc, &why).empty()) return BadArgument(why);
    if (!options.device.empty()) {
        if (!disccheck::UsableDeviceRoot(options.device, &why)) return BadArgument("--device: " + why);
        while (options.device.size() > 1 && options.device.back() == '/') options.device.pop_back();
    }
    for (const std::string& m : options.models) {
        if (m.empty() || m.find('/') != std::string::npos)
            return BadArgument("--model: '" + m + "' is no model code");
    }
    disccheck::Report report = disccheck::CheckDisc(options);
    std::fputs((json ? disccheck::FormatJson(report, strict) : disccheck::FormatText(report, strict)).c_str(),
               stdout);
    return disccheck::ExitStatus(report, strict);
}
