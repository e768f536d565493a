/*
 * Turns transcript text into events: ReadEvents splits it into lines, ReadEvent parses one into
 * its JSON object, and Text and Number then look fields up in that object. ReadEvent accepts an
 * object without a time or kind; ReadEvents is the one that insists on both.
 */
#include "sim/transcript.h"

#include <sstream>

namespace sim {

std::string TranscriptEvent::Text(const char* field) const {
    auto it = fields.find(field);
    if (it == fields.end()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
}

double TranscriptEvent::Number(const char* field, double otherwise) const {
    auto it = fields.find(field);
    return it != fields.end() && it->is_number() ? it->get<double>() : otherwise;
}

bool ReadEvent(const std::string& line, TranscriptEvent* event) {
    // With exceptions off, bad JSON gives a discarded value, which is no object, so the check
    // below refuses it and *event stays untouched.
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) return false;
    event->fields = std::move(object);
    event->line = line;
    event->kind = event->Text("kind");
    event->t = event->Number("t", 0);
    return true;
}

std::vector<TranscriptEvent> ReadEvents(const std::string& text, int* unreadable) {
    std::vector<TranscriptEvent> events;
    std::istringstream lines(text);
    std::string line;
    int left = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        TranscriptEvent event;
        bool timed = ReadEvent(line, &event) && event.fields.contains("t") && event.fields["t"].is_number() &&
                     event.fields.contains("kind") && event.fields["kind"].is_string();
        if (timed) {
            events.push_back(std::move(event));
        } else {
            ++left;
        }
    }
    if (unreadable) *unreadable = left;
    return events;
}

}  // namespace sim
