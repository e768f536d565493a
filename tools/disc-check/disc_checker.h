// The disc checker: is an update disc complete and readable for every model and language, before it is
// burnt? It looks at the disc as the updater will: the same prompt catalogue and look-up order, the same
// decoders, the same readers of the disc's text files.
#pragma once

#include <string>
#include <vector>

#include "prompts/catalogue.h"

namespace disccheck {

enum class Level { kOk, kWarning, kProblem };
const char* LevelName(Level level);

// What a prompt file sounds like through the player's decoders.
struct Sound {
    Level level = Level::kOk;
    std::string format;  // "ADPCM", "MPEG-1 Layer II", ...
    int rate = 0;
    int channels = 0;
    double seconds = 0;
    std::string note;  // why it is a warning or a problem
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
    std::string title;   // "language en-gb", "language chooser", ...
    std::string folder;  // the folder tried first; empty: "gener" only
    std::vector<PromptCheck> prompts;
};

struct FileCheck {
    std::string name;  // "version.dat", "flh1", ...
    std::string path;  // inside the update folder
    bool present = false;
    Level level = Level::kOk;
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
    std::string mode;  // "normal update", "erase", "serial number only"
    std::vector<std::string> languages;
    std::vector<FileCheck> discFiles;  // markers, "language.dat", "serial.dat"
    std::vector<PromptGroup> groups;
    std::vector<UpdateCheck> updates;
    std::vector<std::string> missing;  // disc-wide: what keeps the disc from being complete
    bool complete = false;
};

// Where the disc's update folder is: DISC/TavoUpdate, or DISC itself. Empty (with a reason) when DISC
// is not a folder.
std::string FindUpdateFolder(const std::string& disc, std::string* why);

Report CheckDisc(const Options& options);

// The prompts of a straight normal update (no question, no serial number asked), in the order heard,
// for a disc holding `version`: the catalogue's names and the number words of the version.
std::vector<Prompt> StraightUpdateSpeech(int a, int b, int c);

std::string FormatText(const Report& report);
std::string FormatJson(const Report& report);

}  // namespace disccheck
