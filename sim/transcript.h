// The transcript of a run as its readers see it: one JSON object a line, with its simulated time `t`,
// its `kind` and the fields of that kind (docs/simulator.md). The simulator, its live view, the run
// report and the tests all read it through here.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct TranscriptEvent {
    double t = 0;
    std::string kind;
    std::string line;       // the line as it stands in the transcript
    nlohmann::json fields;  // the whole object

    // A field as text: a string without its quotes, anything else as JSON; empty when absent.
    std::string Text(const char* field) const;
    // A field that is a number; `otherwise` when it is absent or no number.
    double Number(const char* field, double otherwise = -1) const;
};

// Reads one line; false when it is no JSON object.
bool ReadEvent(const std::string& line, TranscriptEvent* event);
// The events of a transcript's text, in order. A line that is no JSON object, or has no number `t` and
// no text `kind`, is no event: it is left out and counted in `unreadable`; empty lines are no lines.
std::vector<TranscriptEvent> ReadEvents(const std::string& text, int* unreadable = nullptr);

}  // namespace sim
