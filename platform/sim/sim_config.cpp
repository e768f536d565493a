/*
 * Holds what the layers of the simulated player share: the configuration, the simulated clock and
 * the way out for events. The clock starts at the first GetConfig call that finds no start time,
 * and NowUs scales the real time since then by the speed. Emit and EmitAndAsk stamp an event with
 * that clock and pass the finished line to the sink set by SetEventSink; with no sink the event is
 * dropped.
 */
#include "platform/sim/sim_config.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace sim {
namespace {
// Never destroyed: service threads may still read it while the process exits.
Config& g_config = *new Config;
std::atomic<EventSink*> g_sink{nullptr};
bool g_forkedWorker = false;

int64_t RealNowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

Config& GetConfig() {
    // Zero means the clock has not started, so a start time set beforehand is kept.
    if (g_config.startRealNs == 0) g_config.startRealNs = RealNowNs();
    return g_config;
}

bool IsForkedWorker() {
    return g_forkedWorker;
}
void SetForkedWorker() {
    g_forkedWorker = true;
}

uint64_t NowUs() {
    const Config& c = GetConfig();
    int64_t real = RealNowNs() - c.startRealNs;
    if (real < 0) real = 0;
    // At speed 10, 2,000,000 real ns become 20,000 simulated us.
    return static_cast<uint64_t>(static_cast<double>(real) * c.speed / 1000.0);
}

double NowSeconds() {
    return static_cast<double>(NowUs()) / 1e6;
}

int64_t RealNsFor(uint64_t simUs) {
    double speed = GetConfig().speed;
    if (speed <= 0) speed = 1;
    // The inverse of NowUs: 20,000 simulated us at speed 10 give 2,000,000 real ns.
    return static_cast<int64_t>(static_cast<double>(simUs) * 1000.0 / speed);
}

void SetEventSink(EventSink* sink) {
    g_sink.store(sink);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Taken as unsigned, bytes from 0x80 up do not pass for control characters, so UTF-8 text goes
    // through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

namespace {
std::string EventLine(const char* kind, const std::string& fields) {
    char head[96];
    // Only the time and the kind go through the fixed buffer; the fields are appended afterwards,
    // so their length is not limited by it.
    std::snprintf(head, sizeof head, "{\"t\":%.6f,\"kind\":\"%s\"", NowSeconds(), kind);
    std::string line = head;
    if (!fields.empty()) line += "," + fields;
    return line + "}";
}
}  // namespace

void Emit(const char* kind, const std::string& fields, bool wait) {
    EventSink* sink = g_sink.load();
    if (sink) sink->Event(EventLine(kind, fields), wait);
}

int EmitAndAsk(const char* kind, const std::string& fields) {
    EventSink* sink = g_sink.load();
    return sink ? sink->Ask(EventLine(kind, fields)) : EventSink::kAnswerGoOn;
}

}  // namespace sim
