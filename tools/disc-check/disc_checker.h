// The disc checker: is an update disc complete and readable for every model and language, before it is
// burnt? It looks at the disc as the updater will: the same disc rules (common/disc_rules.h), prompt
// catalogue, decoders and readers of the disc's text files. What it finds that is not fine is a finding:
// a code of kFindingKinds, a level and a text (docs/disc-check.md).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/disc_rules.h"
#include "prompts/catalogue.h"

namespace disccheck {

enum class Level { kOk, kWarning, kProblem };
const char* LevelName(Level level);

// The version of the JSON shape; a change that could break a reader of it raises it.
constexpr int kJsonFormatVersion = 2;

// A kind of finding: its code, its level and what it means, once for the checker, its document and tests.
struct FindingKind {
    const char* code;
    Level level;
    const char* meaning;
};
extern const FindingKind kFindingKinds[];
extern const size_t kFindingKindCount;
// The kind of a code; null for a code that is not in the table.
const FindingKind* FindingKindOf(const std::string& code);

// One thing found: the code's level, the file or folder it is about (inside the update folder; empty for
// the disc as a whole) and what it means for the user of the player.
struct Finding {
    std::string code;
    Level level = Level::kOk;
    std::string path;
    std::string text;
};
// A finding of a kind of the table (its level from there).
Finding MakeFinding(const char* code, const std::string& path, const std::string& text);

// What a prompt file sounds like through the player's decoders.
struct Sound {
    Level level = Level::kOk;
    std::string format;  // "ADPCM", "MPEG-1 Layer II", ...
    int rate = 0;
    int channels = 0;
    double seconds = 0;
    std::string note;               // why it is a warning or a problem, in words
    std::vector<Finding> findings;  // the same as findings (without their path)
};

// Decodes one prompt file (".m" ADPCM or MPEG audio, by its extension as the player does).
Sound ExamineSound(const std::string& path);

// One prompt as the updater would find it for one folder.
struct PromptCheck {
    std::string name;
    std::string said;
    bool number = false;  // one of the recordings of the numbers 0..99
    std::string file;     // path inside the update folder of the file played; empty when none is found
    Sound sound;
    Level level = Level::kOk;
    std::string note;
};

// A group of prompts said in one situation, looked up in one folder (then "gener").
struct PromptGroup {
    std::string title;      // "language en-gb", "language chooser", ...
    std::string folder;     // the folder tried first; empty: "gener" only
    bool language = false;  // the prompts of one language's update
    std::vector<PromptCheck> prompts;
};

struct FileCheck {
    std::string name;  // "version.dat", "flh1", ...
    std::string path;  // inside the update folder
    bool present = false;
    Level level = Level::kOk;
    std::string code;   // the finding's code when the level is not ok
    std::string value;  // what the updater would use
    std::string note;
    long long bytes = -1;
    long long partitionBytes = -1;  // with --device
    std::string device;             // "/dev/flh1" for images
};

// One model and language: the image folder and what the updater would say there.
struct UpdateCheck {
    std::string model;
    std::string language;
    std::vector<FileCheck> files;      // version.dat and the images, in the order of writing
    double spokenSeconds = 0;          // the prompts of a straight update, as heard
    std::vector<std::string> missing;  // what keeps it from being complete
    bool complete = false;
};

struct Options {
    std::string disc;
    std::vector<std::string> models;  // empty: every model folder found
    std::string device;               // a device root: partition sizes, "/language.dat", "lpn/version.dat"
};

struct Report {
    std::string updateFolder;
    DiscMode mode = DiscMode::kNormal;
    std::vector<std::string> languages;
    std::vector<FileCheck> discFiles;  // markers, "language.dat", "serial.dat"
    std::vector<PromptGroup> groups;
    std::vector<UpdateCheck> updates;
    std::vector<std::string> missing;  // disc-wide: what keeps the disc from being complete
    std::vector<Finding> findings;     // every warning and problem, each once
    bool complete = false;             // no problem found
};

// The exit status of disc-check for a report (tools/cli/tool_cli.h): done when the disc is complete,
// failed when a problem was found, and with `strict` also when a warning was.
int ExitStatus(const Report& report, bool strict);

// Where the disc's update folder is: DISC/DISC_UPDATE_FOLDER_NAME, or DISC itself. Empty (with a reason) when
// DISC is not a folder, or is a device root rather than a disc.
std::string FindUpdateFolder(const std::string& disc, std::string* why);
// Whether ROOT can be a device root (--device): a folder that holds dev/ or lpn/ and is no update disc.
bool UsableDeviceRoot(const std::string& root, std::string* why);

Report CheckDisc(const Options& options);

// The prompts of a straight normal update (no question, no serial number asked), in the order heard,
// for a disc holding `version`: the catalogue's names and the number words of the version.
std::vector<Prompt> StraightUpdateSpeech(int a, int b, int c);

// The report for a person, and for a build pipeline (its shape: docs/disc-check.md). With `strict`, a
// warning fails the check.
std::string FormatText(const Report& report, bool strict = false);
std::string FormatJson(const Report& report, bool strict = false);

}  // namespace disccheck
