// The harness of the simulated player: starts the updater as a child process against the emulated
// devices, plays the scenario, and records everything as a transcript.
#pragma once

#include <string>
#include <vector>

#include "sim/scenario.h"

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
};

// Exit statuses of updater-sim.
constexpr int kSimRestart = 0;
constexpr int kSimUsage = 2;
constexpr int kSimExited = 3;
constexpr int kSimTimeout = 4;
constexpr int kSimPowerCut = 5;
constexpr int kSimHandOver = 10;

// Runs the program once; returns one of the statuses above (kSimUsage with *error set when the run could
// not start).
int RunSimulation(const RunOptions& options, const Scenario& scenario, std::string* error);

}  // namespace sim
