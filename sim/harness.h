// The harness of the simulated player: starts the updater as a child process against the emulated
// devices, plays the scenario, and records everything as a transcript.
#pragma once

#include <string>
#include <vector>

#include "sim/live_view.h"
#include "sim/scenario.h"
#include "tools/cli/tool_cli.h"

namespace sim {

struct RunOptions {
    std::string root;                     // device root, absolute
    std::string model;                    // the name the program is started under
    std::vector<std::string> extraWords;  // further command-line words of the program
    std::string outDir;                   // console.log, transcript.jsonl, spoken.wav (empty: none)
    double speed = 1.0;
    bool asInit = false;
    bool pidNamespace = false;   // really run the program as process 1 of a new pid namespace (root only)
    double limitSeconds = 3600;  // simulated seconds after which the run is ended as a timeout
    bool echoConsole = false;    // also print the program's console on standard output
    LiveView* live = nullptr;    // keys from and a status line on the terminal (--interactive)
};

// What a run did, for the summary printed at its end.
struct RunSummary {
    std::string finalEvent;            // the final event's transcript line
    std::string failure;               // the `update-failed` line; empty when the player never said so
    std::vector<std::string> unfired;  // the scenario's event lines that never fired ("line N: TEXT")
    std::vector<std::string> prompts;  // names of the prompt files opened, in order
    struct Written {
        std::string device;
        long blocks = 0;
        long bytes = 0;
    };
    std::vector<Written> written;  // partitions written, in the order of their first write
};

// Exit statuses of updater-sim (docs/tools.md): those of every tool, and the ways a run ends.
constexpr int kSimRestart = toolcli::kDone;
constexpr int kSimUsage = toolcli::kBadArguments;
constexpr int kSimExited = 3;
constexpr int kSimTimeout = 4;  // also a run ended by TERM or INT (final event "stopped")
constexpr int kSimPowerCut = 5;
constexpr int kSimUpdateFailed = 6;  // a restart or hand-over after the player said the update failed
constexpr int kSimHandOver = 10;

// Runs the program once; returns one of the statuses above (kSimUsage with *error set when the run could
// not start). TERM and INT to this process end the run with the final event `stopped`. With `summary`, what
// the run did is left there.
int RunSimulation(const RunOptions& options, const Scenario& scenario, std::string* error,
                  RunSummary* summary = nullptr);

}  // namespace sim
