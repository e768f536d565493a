// The rules of an update disc, as the updater reads one: where its folder is, which marker chooses which
// mode of work, how many bytes of each text file count, what a language folder is, where a prompt is
// looked for and under which names, and where a model's images are. The updater follows them (the disc
// reader, the prompt player, the identity and version readers, the program's entry) and the disc checker
// calls the same functions, so that the two cannot disagree.
//
// Names are matched byte for byte, case included: "UPD017.MP3" is not "upd017.mp3", and a model folder
// "oq" is not the folder of the model "OQ". The one exception is the preferred language of
// "language.dat", which picks the chooser's first language whatever its case (SameLanguage).
#pragma once

#include <cstddef>

#include "platform/disc_layout.h"  // the names of the update folder's files and folders

// ---- Markers and the disc's own files, in the update folder (names: platform/disc_layout.h) ----
inline constexpr const char* kEraseMarker = DISC_ERASE_MARKER;
inline constexpr const char* kSerialOnlyMarker = DISC_SERIAL_ONLY_MARKER;
inline constexpr const char* kFlushMarker = DISC_FLUSH_MARKER;
// The quiet marker counts in the update folder (the whole disc) and in a model folder (that model).
inline constexpr const char* kQuietMarker = DISC_QUIET_MARKER;
// The preferred language: the disc's file, else the device's.
inline constexpr const char* kLanguageFile = DISC_LANGUAGE_FILE;
inline constexpr const char* kDeviceLanguageFile = "/language.dat";
// The serial number to give the device: "serial.dat", else the serial-only marker's own text.
inline constexpr const char* kSerialFile = DISC_SERIAL_FILE;
// The version of an image folder, and the version installed on the device.
inline constexpr const char* kVersionFile = DISC_VERSION_FILE;
inline constexpr const char* kDeviceVersionFile = "/lpn/version.dat";

// Bytes of each text file that count; the rest is never read.
constexpr size_t kLanguageFileBytes = 5;
constexpr size_t kVersionFileBytes = 19;
constexpr size_t kSerialFileBytes = 13;

// The mode of work a disc asks for. The markers are looked at in the order of kDiscMarkers, and the first
// one present that chooses a mode wins: erase before serial-number-only; without either, a normal update.
// The flush marker counts in a normal update only.
enum class DiscMode { kNormal, kErase, kSerialOnly };
// The mode a marker file asks for; kNormal for a marker that chooses none (quiet, flush).
DiscMode ModeOfMarker(const char* file);
// The mode of a disc whose update folder holds the files for which `present(name)` is true.
template <typename Present>
DiscMode ModeOfDisc(Present present) {
    for (const DiscMarker& m : kDiscMarkers) {
        DiscMode mode = ModeOfMarker(m.file);
        if (mode != DiscMode::kNormal && present(m.file)) return mode;
    }
    return DiscMode::kNormal;
}
// "normal update", "erase", "serial number only".
const char* DiscModeName(DiscMode mode);

// ---- Language folders ----
// An entry of the update folder whose name is five characters, the third "-" ("xx-yy"), is a language:
// the chooser offers it (its type is not looked at), in the byte order of the names.
inline bool IsLanguageName(const char* name) {
    if (!name) return false;
    size_t n = 0;
    while (n < 6 && name[n]) ++n;
    return n == 5 && name[2] == '-';
}
// Whether a language folder is the preferred language: its first five bytes, case ignored.
bool SameLanguage(const char* folder, const char* preferred);

// ---- Prompts ----
// A prompt is looked for in the folder it is said from (the chosen language's, or the one a caller names),
// then in the generic folder; in each, under these extensions in this order. The first name that is a
// regular file is the one played (anything else would block the player or is no sound). An empty folder
// (no language chosen yet) puts the first places in the root directory ("/name.ext"), as the player looks;
// no folder at all (null) means the generic folder alone.
inline constexpr const char* kAdpcmPromptExtension = ".m";  // the one ADPCM prompt; the rest are MPEG audio
inline constexpr const char* kPromptExtensions[] = {".mp3", ".mp2", ".mpg", kAdpcmPromptExtension};
constexpr int kPromptExtensionCount = 4;
inline constexpr const char* kGenericPromptFolder = "gener";
constexpr int kPromptPlaces = 2 * kPromptExtensionCount;
// The path of place `place` (0 .. kPromptPlaces-1) of prompt `name` said from `folder`: "folder/name.ext"
// for the first four, "<genericParent>gener/name.ext" for the last four (`genericParent` is the update
// folder with its "/", or "" for a path relative to it). False when the place does not exist (a null
// folder) or the path does not fit `size`.
bool PromptPlace(int place, const char* folder, const char* name, const char* genericParent, char* out,
                 size_t size);
// The extension of a prompt file's name (".m" ...), or null when the player never plays such a name.
const char* PromptExtensionOf(const char* fileName);

// ---- Images ----
// The image folder of a model and language: the update folder (with its "/"), the model code exactly as
// the program was named, "/", the language. False when it does not fit `size`.
bool ImageFolderPath(char* out, size_t size, const char* updateFolder, const char* model,
                     const char* language);
