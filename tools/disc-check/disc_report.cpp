// The disc checker's findings: the table of their kinds, the exit status, and the report as text for a
// person or as JSON for a build pipeline (docs/disc-check.md describes both).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/cli/tool_cli.h"
#include "tools/disc-check/disc_checker.h"
#include "tools/disc-check/disc_files.h"

namespace disccheck {

// Every kind of finding. docs/disc-check.md shows this table; a test holds the two together.
const FindingKind kFindingKinds[] = {
    // The update folder and its languages.
    {"no-language-folder", Level::kProblem, "The disc holds no language folder: the updater stops at once."},
    {"language-not-a-folder", Level::kProblem,
     "An entry named like a language (xx-yy) is no folder: the chooser offers it all the same."},
    {"language-folder-unreadable", Level::kProblem,
     "A language folder cannot be read: every prompt of that language comes from gener/."},
    {"language-file-unusable", Level::kWarning, "language.dat cannot name a folder: the updater ignores it."},
    {"language-file-no-folder", Level::kWarning, "language.dat names a language the disc has no folder for."},
    {"serial-malformed", Level::kProblem,
     "serial.dat does not hold the numbers: the updater ignores it and the device keeps its serial number."},
    {"serial-unreadable", Level::kProblem,
     "serial.dat cannot be read: the updater ignores it and the device keeps its serial number."},
    {"marker-hides-images", Level::kProblem,
     "erase.dat or serialonly.dat asks for another mode than an update: the disc's images are never "
     "written."},
    {"marker-unused", Level::kWarning, "A marker that another marker or the mode makes of no effect."},
    {"file-never-opened", Level::kWarning,
     "A file or folder the updater never opens: not a name it looks for, or a name that comes after "
     "another."},
    {"name-case", Level::kWarning,
     "A name that differs only in case from one the updater opens: it is never opened (names match case and "
     "all)."},
    // Prompts.
    {"prompt-missing", Level::kProblem,
     "A prompt the updater can say is neither in its folder nor in gener/: the user hears nothing there."},
    {"prompts-from-gener", Level::kWarning,
     "Prompts of a language come from gener/ while another language folder has its own: they are heard in "
     "gener's voice."},
    {"prompt-unreadable", Level::kProblem,
     "A prompt file is found but cannot be opened: the updater looks no further and says nothing."},
    {"prompt-empty", Level::kProblem, "A prompt file of 0 bytes: the updater finds it and says nothing."},
    {"wav-named-as-prompt", Level::kProblem,
     "A WAV file under a prompt's name: the player does not play WAV."},
    {"adpcm-header-broken", Level::kProblem,
     "A .m prompt whose header is cut short or states a rate the player refuses: it says nothing."},
    {"adpcm-no-sound", Level::kProblem, "A .m prompt with nothing after its header."},
    {"not-mpeg", Level::kProblem, "A file named .mp3, .mp2 or .mpg holds no MPEG audio."},
    {"mpeg-2.5", Level::kProblem, "MPEG-2.5 audio (8 to 12 kHz): the player plays MPEG-1 and MPEG-2 only."},
    {"mpeg-lost-frames", Level::kProblem, "Bytes between MPEG frames that are no audio: frames are lost."},
    {"mpeg-truncated", Level::kProblem, "The file ends inside an MPEG frame: the prompt is cut short."},
    {"prompt-ends-abruptly", Level::kWarning,
     "A .m prompt still loud in its last 5 ms (a recording ends in silence or fades out): it may have been "
     "cut short."},
    {"prompt-too-short", Level::kWarning, "A prompt shorter than 0.05 s: too short for a word."},
    {"prompt-silent", Level::kWarning, "A prompt that is heard as silence."},
    {"prompt-clipped", Level::kWarning, "A prompt that is heard clipped."},
    {"prompt-rate", Level::kWarning, "A sampling rate outside what the sound output takes (8 to 48 kHz)."},
    // Models and images.
    {"no-model-folder", Level::kProblem, "The disc holds no model folder."},
    {"model-folder-missing", Level::kProblem, "A model asked for with --model has no folder."},
    {"model-folder-case", Level::kProblem,
     "A model asked for with --model has no folder, but one that differs only in case: it is never opened."},
    {"model-folders-differ-in-case", Level::kWarning,
     "Two model folders differ only in case: each is used only by the model of exactly that name."},
    {"model-folder-lower-case", Level::kWarning,
     "A model folder with lower-case letters: model codes are capitals, and names match case and all."},
    {"image-folder-missing", Level::kProblem,
     "A language has no image folder in a model folder: choosing it writes nothing."},
    {"image-folder-unused", Level::kProblem,
     "An image folder with no language folder of its name: never used."},
    {"no-image", Level::kProblem, "An image folder without any image: the update writes nothing."},
    {"image-not-a-file", Level::kProblem, "An image that is not a regular file."},
    {"image-unreadable", Level::kProblem, "An image that cannot be read."},
    {"image-empty", Level::kWarning, "An image of 0 bytes: nothing is written."},
    {"image-too-large", Level::kProblem, "An image larger than its partition (with --device)."},
    {"partition-missing", Level::kWarning, "The device root has no partition for an image (with --device)."},
    {"version-missing", Level::kProblem, "An image folder without version.dat: the updater announces 0.0.0."},
    {"version-unreadable", Level::kProblem, "version.dat cannot be read: the updater announces 0.0.0."},
    {"version-malformed", Level::kProblem, "version.dat does not read as a.b.c."},
};
// The count is taken from the array itself, so a new row needs no second edit.
const size_t kFindingKindCount = sizeof kFindingKinds / sizeof kFindingKinds[0];

// Searches the table row by row and returns a pointer into it, valid for the whole run and not to
// be freed. A code that has no row gives nullptr, which MakeFinding handles.
const FindingKind* FindingKindOf(const std::string& code) {
    for (const FindingKind& k : kFindingKinds)
        if (code == k.code) return &k;
    return nullptr;
}

// The caller names a code and never a level: the level is looked up in the table, so changing a
// row there changes it for every finding made here. A code without a row counts as a problem, so a
// mistyped one is reported at the gravest level and does not pass as ok.
Finding MakeFinding(const char* code, const std::string& path, const std::string& text) {
    const FindingKind* kind = FindingKindOf(code);
    Finding f;
    f.code = code;
    f.level = kind ? kind->level : Level::kProblem;
    f.path = path;
    f.text = text;
    return f;
}

// Both reports take their level words from here, so a changed word changes the JSON values a
// pipeline reads as well as the text. The default branch answers for kProblem and leaves no path
// without a string.
const char* LevelName(Level level) {
    switch (level) {
        case Level::kOk:
            return "ok";
        case Level::kWarning:
            return "warning";
        default:
            return "problem";
    }
}

namespace {
// The exit status, the text summary and the JSON totals all count through this function, so they
// agree with each other for the same report.
int Count(const Report& report, Level level) {
    return static_cast<int>(std::count_if(report.findings.begin(), report.findings.end(),
                                          [level](const Finding& f) { return f.level == level; }));
}
}  // namespace

// An incomplete disc fails whether or not strict is set. Warnings matter only to a complete disc
// under strict: with two warnings it gives kDone normally and kFailed with strict. Problems are
// not counted here; report.complete is what decides about them.
int ExitStatus(const Report& report, bool strict) {
    if (!report.complete) return toolcli::kFailed;
    return strict && Count(report, Level::kWarning) > 0 ? toolcli::kFailed : toolcli::kDone;
}

namespace {

void FormatHead(const Report& report, std::ostringstream& out) {
    char line[512];
    out << "Update disc " << report.updateFolder << "\n";
    out << "  mode: " << DiscModeName(report.mode) << "\n";
    out << "  languages:";
    // Each name brings its own leading space, so the label above ends at the colon and an empty
    // list reads "languages: none".
    for (const std::string& l : report.languages) out << " " << l;
    out << (report.languages.empty() ? " none\n" : "\n");
    out << "\nDisc files\n";
    for (const FileCheck& f : report.discFiles) {
        // The widths are minimums: a longer name pushes the later columns to the right and is not
        // cut. Only the whole line is bounded, at 511 characters plus the terminator.
        std::snprintf(line, sizeof line, "  %-15s %-8s %s", f.name.c_str(), LevelName(f.level),
                      f.value.c_str());
        // The note is streamed after the buffer and not formatted into it, so a long one is kept
        // whole.
        out << line << (f.note.empty() ? "" : "  (" + f.note + ")") << "\n";
    }
}

// Goes over the prompts twice. The first pass learns whether the number recordings are all fine
// and how long they last; the second prints the prompts that the shared line does not cover.
void FormatGroup(const PromptGroup& g, std::ostringstream& out) {
    char line[512];
    // An empty folder means that the group is looked for in gener alone; otherwise gener is named
    // as the second place.
    out << "\nPrompts: " << g.title << " (looked for in "
        << (g.folder.empty() ? std::string("gener") : g.folder + "/, then gener/") << ")\n";
    // The recordings of the numbers take one line while they are all fine.
    bool numbersFine = true;
    // The starting values lie outside the lengths expected, so the first number sets both. They
    // are printed only when at least one number was seen.
    double shortest = 1e9, longest = 0;
    int numbers = 0;
    for (const PromptCheck& p : g.prompts) {
        if (!p.number) continue;
        ++numbers;
        // Once false this stays false: a single number with a warning or a problem drops the
        // shared line, and every number then gets a line of its own below.
        numbersFine = numbersFine && p.level == Level::kOk;
        shortest = std::min(shortest, p.sound.seconds);
        longest = std::max(longest, p.sound.seconds);
    }
    if (numbers > 0 && numbersFine) {
        // The range is built from the count and not from the names seen, so it is right only while
        // the group's numbers run from 0 without a gap: 10 of them are shown as NumberPrompt(0) to
        // NumberPrompt(9).
        std::snprintf(line, sizeof line, "  %s..%s  ok     the %d numbers, %.1f to %.1f s\n", NumberPrompt(0),
                      NumberPrompt(numbers - 1), numbers, shortest, longest);
        out << line;
    }
    for (const PromptCheck& p : g.prompts) {
        if (p.number && numbersFine) continue;
        // An empty file name marks a prompt that was not found. It has no format, rate or length
        // to show, so the note takes the place of those columns.
        if (p.file.empty()) {
            std::snprintf(line, sizeof line, "  %-7s %-8s %s", p.name.c_str(), LevelName(p.level),
                          p.note.c_str());
        } else {
            // "mono" is padded to the six letters of "stereo", which keeps the column of seconds
            // in line.
            std::snprintf(line, sizeof line, "  %-7s %-8s %-22s %-17s %6d Hz %s %6s", p.name.c_str(),
                          LevelName(p.level), p.file.c_str(), p.sound.format.c_str(), p.sound.rate,
                          p.sound.channels == 2 ? "stereo" : "mono  ", Seconds(p.sound.seconds).c_str());
        }
        out << line;
        // The line of a missing prompt already holds its note, so only a prompt with a file gets
        // it appended here.
        if (!p.file.empty() && !p.note.empty()) out << "  " << p.note;
        out << "\n";
    }
}

void FormatUpdate(const UpdateCheck& u, std::ostringstream& out) {
    char line[512];
    out << "\nModel " << u.model << ", language " << u.language << "\n";
    for (const FileCheck& f : u.files) {
        // A negative size means there is none to show and leaves the text empty, while 0 is a real
        // size and prints as "0 bytes". With a partition size as well, the column reads like "1500
        // bytes of 4096".
        std::string size = f.bytes >= 0 ? std::to_string(f.bytes) + " bytes" : "";
        if (f.partitionBytes >= 0) size += " of " + std::to_string(f.partitionBytes);
        // One column serves two purposes: it shows the device where the file has one, and the
        // value read from the file otherwise.
        std::snprintf(line, sizeof line, "  %-12s %-8s %-10s %-22s", f.name.c_str(), LevelName(f.level),
                      f.device.empty() ? f.value.c_str() : f.device.c_str(), size.c_str());
        out << line << (f.note.empty() ? "" : "  " + f.note) << "\n";
    }
    out << "  a straight update is spoken for " << Seconds(u.spokenSeconds) << "\n";
}

// Closes the report with the findings, what is missing, the state of each update, the totals and a
// verdict. The verdict goes by the same conditions as ExitStatus, so the last line and the status
// tell the same story.
void FormatSummary(const Report& report, bool strict, std::ostringstream& out) {
    out << "\nFindings\n";
    if (report.findings.empty()) out << "  none\n";
    // Findings are printed in the order the report holds them. Their path is left out of this text
    // and appears only in the JSON, so a finding's text has to make sense without it.
    for (const Finding& f : report.findings)
        out << "  " << LevelName(f.level) << " " << f.code << ": " << f.text << "\n";
    out << "\nSummary\n";
    for (const std::string& m : report.missing) out << "  disc: " << m << "\n";
    // In normal mode the updates listed below carry the completeness. Any other mode gets this
    // line, which speaks for the report as a whole.
    if (report.mode != DiscMode::kNormal)
        out << "  " << DiscModeName(report.mode) << " mode: " << (report.complete ? "complete" : "incomplete")
            << "\n";
    for (const UpdateCheck& u : report.updates) {
        out << "  " << u.model << " " << u.language << ": ";
        if (u.complete) {
            out << "complete, a straight update is spoken for " << Seconds(u.spokenSeconds) << "\n";
        } else {
            out << "incomplete\n";
            // The reasons are listed only under an incomplete update, indented deeper so that they
            // read as belonging to the line above.
            for (const std::string& m : u.missing) out << "      " << m << "\n";
        }
    }
    int warnings = Count(report, Level::kWarning), problems = Count(report, Level::kProblem);
    // Only a count of exactly 1 drops the plural s, so this reads "1 problem, 0 warnings".
    out << "  " << problems << " problem" << (problems == 1 ? "" : "s") << ", " << warnings << " warning"
        << (warnings == 1 ? "" : "s") << (strict ? " (--strict: a warning fails the check)" : "") << "\n";
    if (!report.complete) {
        out << "The disc is NOT complete.\n";
    } else if (ExitStatus(report, strict) != toolcli::kDone) {
        // Incompleteness is ruled out by the branch above, so a failing status can only come from
        // warnings under strict, and the wording may say so. The order of the two tests must stay
        // as it is.
        out << "The disc is complete, but NOT accepted: it has warnings and --strict was given.\n";
    } else {
        out << "The disc is complete.\n";
    }
}

}  // namespace

// All parts append to one stream, so the order of these calls is the order of the report. The
// groups and updates keep the order they have in the report and are not sorted here.
std::string FormatText(const Report& report, bool strict) {
    std::ostringstream out;
    FormatHead(report, out);
    for (const PromptGroup& g : report.groups) FormatGroup(g, out);
    for (const UpdateCheck& u : report.updates) FormatUpdate(u, out);
    FormatSummary(report, strict, out);
    return out.str();
}

namespace {
// Serves both the disc's own files and the files of each update. The code, the device and the two
// sizes are left out when empty or negative, so a reader must test for the key and will not meet a
// -1. The other six keys are always there.
nlohmann::json FileJson(const FileCheck& f) {
    nlohmann::json j = {{"name", f.name},       {"path", f.path},
                        {"present", f.present}, {"level", LevelName(f.level)},
                        {"value", f.value},     {"note", f.note}};
    if (!f.code.empty()) j["code"] = f.code;
    if (!f.device.empty()) j["device"] = f.device;
    if (f.bytes >= 0) j["bytes"] = f.bytes;
    if (f.partitionBytes >= 0) j["partition_bytes"] = f.partitionBytes;
    return j;
}

nlohmann::json GroupJson(const PromptGroup& g) {
    // The list starts as an explicit array, so a group without prompts gives [] and not null.
    nlohmann::json group = {{"title", g.title}, {"folder", g.folder}, {"prompts", nlohmann::json::array()}};
    for (const PromptCheck& p : g.prompts) {
        nlohmann::json codes = nlohmann::json::array();
        for (const Finding& f : p.sound.findings) codes.push_back(f.code);
        // The other codes come from examining the sound. A prompt without a file has no sound to
        // examine, so its code is added here, from the same empty name that FormatGroup goes by.
        if (p.file.empty()) codes.push_back("prompt-missing");
        // The seconds are rounded to the millisecond: 1.23456 becomes 1234.56, then 1235, then
        // 1.235. The codes are an array because one recording can have several findings, for
        // instance clipped and too short.
        group["prompts"].push_back({{"name", p.name},
                                    {"said", p.said},
                                    {"file", p.file},
                                    {"level", LevelName(p.level)},
                                    {"codes", codes},
                                    {"note", p.note},
                                    {"format", p.sound.format},
                                    {"rate", p.sound.rate},
                                    {"channels", p.sound.channels},
                                    {"seconds", std::round(p.sound.seconds * 1000) / 1000}});
    }
    return group;
}
}  // namespace

// Fills one object from the same report that FormatText prints. The library's default object sorts
// its keys by name, so the output does not follow the order of these assignments, and moving them
// changes nothing.
std::string FormatJson(const Report& report, bool strict) {
    using nlohmann::json;
    json j;
    j["format_version"] = kJsonFormatVersion;
    j["update_folder"] = report.updateFolder;
    j["mode"] = DiscModeName(report.mode);
    j["languages"] = report.languages;
    j["complete"] = report.complete;
    j["strict"] = strict;
    // Taken from ExitStatus and not worked out again from the fields above, so it carries the
    // strict rule with it and matches the verdict of the text report.
    j["exit_status"] = ExitStatus(report, strict);
    j["problems"] = Count(report, Level::kProblem);
    j["warnings"] = Count(report, Level::kWarning);
    // Set before the loop so that a report without findings still gives []: an untouched value
    // would come out as null. The other lists below are started the same way.
    j["findings"] = json::array();
    for (const Finding& f : report.findings)
        j["findings"].push_back(
            {{"code", f.code}, {"level", LevelName(f.level)}, {"path", f.path}, {"text", f.text}});
    j["missing"] = report.missing;
    j["disc_files"] = json::array();
    for (const FileCheck& f : report.discFiles) j["disc_files"].push_back(FileJson(f));
    j["prompt_groups"] = json::array();
    for (const PromptGroup& g : report.groups) j["prompt_groups"].push_back(GroupJson(g));
    j["updates"] = json::array();
    for (const UpdateCheck& u : report.updates) {
        // The spoken time keeps one decimal, as the text report does: 83.27 becomes 832.7, then
        // 833, then 83.3. The missing items are written for a complete update too, where
        // FormatSummary leaves them out.
        json update = {{"model", u.model},
                       {"language", u.language},
                       {"complete", u.complete},
                       {"missing", u.missing},
                       {"spoken_seconds", std::round(u.spokenSeconds * 10) / 10},
                       {"files", json::array()}};
        for (const FileCheck& f : u.files) update["files"].push_back(FileJson(f));
        j["updates"].push_back(update);
    }
    // Indents by two spaces and ends with a newline. By default dump throws on a string that is
    // not valid UTF-8, so names and texts taken from a disc must be in that form by now; what
    // Shown returns is plain ASCII and meets this.
    return j.dump(2) + "\n";
}

}  // namespace disccheck
