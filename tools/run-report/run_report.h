// The run report: one self-contained HTML page of a run of updater-sim. It says how the run ended first,
// in words; then the timeline (prompts, keys, signals, faults, power cuts and stops, flash writes,
// heartbeat) as buttons that move the player and as a table in time order for a screen reader, the
// waveform of spoken.wav with a text alternative, the partitions after the run, the identity record
// before and after, and what the scenario injected.
//
// The page loads nothing from the network: its style, script and waveform are inside it, and its audio
// player refers to spoken.wav by a path relative to the page.
#pragma once

#include <string>

namespace runreport {

struct Inputs {
    std::string outDir;    // what updater-sim --out left: transcript.jsonl, spoken.wav
    std::string root;      // the device root after the run (partitions, disc); empty: not shown
    std::string scenario;  // the scenario's text, for the injected faults; empty: none
    std::string reportPath;
};

// Snapshot of the device before a run, kept in the out folder so that a page made later shows it too.
constexpr const char* kBeforeFile = "device-before.json";
// Writes OUT/device-before.json from the device root; false when it cannot.
bool SaveDeviceBefore(const std::string& root, const std::string& outDir);

// Writes the page; false with a reason when the transcript cannot be read or the page written.
bool WriteReport(const Inputs& inputs, std::string* why);

}  // namespace runreport
