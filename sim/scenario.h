// Scenario files of the simulated player: set-up lines that describe the player, and event lines that
// act, in file order, each when its own condition is met.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim_config.h"

namespace sim {

struct PicReport {
    int function = 0;
    int value = 0;
    int afterHeartbeats = 0;  // sent once the emulator has received this many heartbeats
};

struct Condition {
    enum Kind { kAt, kWhenPrompt, kWhenConsole, kWhenWriting } kind = kAt;
    double at = 0;     // kAt: simulated seconds
    std::string text;  // prompt name, console text, or partition ("flh1")
    long block = 0;    // kWhenWriting
};

struct Action {
    enum Kind { kPress, kHold, kRelease, kSignal, kStop, kPowerCut, kWait } kind = kStop;
    int key = 0;
    int signal = 0;
    std::string
        thread;  // kSignal: the thread's role (main, keys, prompts, audio, pic, signals); empty: the process
};

struct EventLine {
    Action action;
    Condition condition;
    int lineNumber = 0;
    std::string text;
};

struct Scenario {
    KeyboardReady kbReady = KeyboardReady::kNow;
    int kbReadyAfter = 0;
    bool kbMissing = false;   // no "/dev/kb" at all
    bool picMissing = false;  // no "/dev/ttyS1" at all
    bool picSilent = false;
    std::vector<PicReport> picReports;  // empty and not silent: the voltage report 10, 100 after 1 heartbeat
    std::vector<int> picStrayBytes;     // sent as soon as the line opens
    std::vector<std::string> setupLines;
    std::vector<EventLine> events;
};

// Parses a scenario text. On a bad line returns false with a message naming the line.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error);

// Lines that parse but can never fire as meant: a `when-prompt` naming a prompt the updater never says
// (a typo such as "upd0017"), one text a line naming the line.
std::vector<std::string> ScenarioWarnings(const Scenario& scenario);

// The signal number for TERM, INT, HUP, QUIT or SEGV; 0 for anything else.
int SignalByName(const std::string& name);
// True for a thread role a signal can be aimed at.
bool IsThreadRole(const std::string& role);

}  // namespace sim
