// The disc builder: a manifest in (models, languages, images, version, markers, prompts as recordings),
// an update folder out, laid out with the updater's own names, its prompts encoded by the prompt encoder.
// The manifest is read defensively: every mistake in it is one line naming where it is.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace discbuild {

// The manifest's format, written as its "format" member.
constexpr int kManifestFormat = 1;

// One prompt of a prompt folder: the catalogue's name and the file it is made from.
struct PromptSource {
    std::string name;  // without extension
    std::string file;  // a recording to encode, or an ".m" or MPEG file taken as it is
};

// A prompt folder of the disc: "gener" or a language's folder.
struct PromptFolder {
    std::string folder;
    std::vector<PromptSource> prompts;
};

// One image folder: the images of one model and language.
struct ImageSource {
    int partition = -1;  // its number in the flash layout
    std::string file;
};
struct ImageFolder {
    std::string model;
    std::string language;
    std::string version;  // the text of its version file, without the line end
    std::vector<ImageSource> images;
};

struct Manifest {
    std::vector<PromptFolder> promptFolders;
    std::vector<ImageFolder> imageFolders;
    std::vector<std::string> markers;       // marker files of the update folder
    std::vector<std::string> modelMarkers;  // "MODEL/quiet.dat"
    bool hasSerial = false;
    std::string serial;
    bool hasLanguage = false;
    std::string language;
};

// Reads and checks a manifest (JSON). Paths in it are taken from the manifest's folder. False with one
// line per mistake in `problems` ("models.OQ.languages.en-gb.images.flh9: not a partition ...").
bool ReadManifest(const std::string& path, Manifest* manifest, std::vector<std::string>* problems);
// The same from text; `base` is the folder that relative paths start from.
bool ParseManifest(const std::string& text, const std::string& base, Manifest* manifest,
                   std::vector<std::string>* problems);

// Writes the update folder (its own name) into the existing folder `disc`, encoding the prompts. False
// with one line per failure in `problems` (a recording that cannot be read, a file that cannot be
// written). What the encoder warns of (a recording cut short, channels that cancel) goes to `warnings`,
// one line each, "gener/upd017: ...". A non-zero `*stop` (set by a signal handler) ends the writing early,
// with false.
bool WriteUpdateFolder(const Manifest& manifest, const std::string& disc, std::vector<std::string>* problems,
                       std::vector<std::string>* warnings, const volatile std::sig_atomic_t* stop = nullptr);

// The update folder's name inside a disc.
std::string UpdateFolderName();

}  // namespace discbuild
