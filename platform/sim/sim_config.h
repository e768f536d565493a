// State of the simulated player shared by the platform layer, the device emulations and the harness.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class KeyboardReady { kNow, kNever, kAfter };

struct Config {
    std::string root;         // device root folder: every fixed absolute path resolves inside it
    double speed = 1.0;       // the simulation clock runs this many times faster than real time
    int64_t startRealNs = 0;  // CLOCK_MONOTONIC time (real) at simulated time 0
    bool asInit = false;      // the program believes it is process 1 (until it forks)
    std::string ttyPath;      // the serial line "/dev/ttyS1": path of the far end's peer (empty: missing)
    std::string kbPath;       // the keyboard "/dev/kb" (empty: missing)
    KeyboardReady kbReady = KeyboardReady::kNow;
    int kbReadyAfter = 0;  // with kAfter: ready from poll number kbReadyAfter + 1 on
    std::string outDir;    // where the simulated devices leave their files (spoken.wav ...); may be empty
    // Every set-up line of the scenario, for the device emulations that read their own.
    std::vector<std::string> setupLines;
};

Config& GetConfig();

// True in the process forked by the program's own supervisor path.
bool IsForkedWorker();
void SetForkedWorker();

// Simulated time since the start, in microseconds and in seconds.
uint64_t NowUs();
double NowSeconds();
// Real nanoseconds for a span of simulated microseconds.
int64_t RealNsFor(uint64_t simUs);

// Where the simulated player's events go: the harness (over a socket) or a test's collector.
class EventSink {
   public:
    virtual ~EventSink() = default;
    // `line` is a whole JSON object. With `wait`, the call returns only after the receiver has acted on it.
    virtual void Event(const std::string& line, bool wait) = 0;
    // The same with `wait`, giving back the receiver's answer (kAnswerGoOn unless it asks otherwise).
    virtual int Ask(const std::string& line) {
        Event(line, true);
        return kAnswerGoOn;
    }
    static constexpr int kAnswerGoOn = 1;
    // The answer to a `flash-write`: the power is cut while this write is under way.
    static constexpr int kAnswerCutDuringWrite = 2;
};
void SetEventSink(EventSink* sink);

// Emits one transcript event: {"t":..., "kind":kind, <fields>}. `fields` is a JSON fragment without braces
// ("\"path\":\"x\"") or empty.
void Emit(const char* kind, const std::string& fields = std::string(), bool wait = false);
// Emits one event and waits for the receiver's answer (EventSink::kAnswer...).
int EmitAndAsk(const char* kind, const std::string& fields);

// JSON string literal for a text, quotes included.
std::string JsonString(const std::string& text);

}  // namespace sim
