/*
 * Reads a JSON manifest into a Manifest and writes the update folder it describes. ReadManifest
 * loads the file and passes its text to ParseManifest, which walks the members through a Reader.
 * Mistakes gather in one shared list, so a single run can report many of them, and parsing
 * succeeds only when that list is empty. WriteUpdateFolder then copies or encodes the prompts,
 * copies the images and writes the small text and marker files. It does not repeat the manifest
 * checks, so it must be given a Manifest that parsed without problems.
 */
#include "tools/disc-build/disc_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "common/update_descriptor.h"
#include "platform/disc_layout.h"
#include "platform/flash_layout.h"
#include "prompts/catalogue.h"
#include "tools/prompt-encode/adpcm_encoder.h"
#include "tools/prompt-encode/sound_input.h"
#include "update/update.h"

namespace discbuild {
namespace {

using Json = nlohmann::json;

// Prompt files taken as they are: what the prompt player plays (MPEG audio and ".m").
bool PlayedAsIs(const std::string& extension) {
    // The comparison is exact, so the extension must come with its dot and in lower case, as
    // Extension returns it.
    for (const char* e : kPromptExtensions)
        if (extension == e) return true;
    return false;
}

// The last dot counts only after the last slash: "x/Hello.MP3" gives ".mp3", while "a.b/c" gives
// nothing. The lambda takes unsigned char because tolower is undefined for negative char values.
std::string Extension(const std::string& file) {
    size_t slash = file.rfind('/');
    size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = file.substr(dot);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    return e;
}

// Expects a bare file name, not a path. Only the last extension goes, so "a.b.wav" gives "a.b",
// and a name whose only dot comes first is kept whole.
std::string Stem(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

// The short name of a partition in a manifest: "flh2" for "/dev/flh2".
std::string PartitionKey(const FlashPartition& p) {
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is the key.
    std::string device = p.device;
    return device.substr(device.rfind('/') + 1);
}

std::string PartitionKeys() {
    std::string keys;
    for (const FlashPartition& p : kFlashPartitions) {
        // Partitions that take no image are left out, because ReadImages refuses them and the list
        // should offer only usable keys.
        if (!p.image) continue;
        keys += (keys.empty() ? "" : ", ") + PartitionKey(p);
    }
    return keys;
}

std::string JsonType(const Json& j) {
    return j.type_name();
}

// Walks the manifest, noting each mistake with where it is.
class Reader {
   public:
    // `base` is the folder that relative paths start from. The problem list is borrowed and must
    // outlive the Reader.
    Reader(std::string base, std::vector<std::string>* problems)
        : base_(std::move(base)), problems_(problems) {}

    void Problem(const std::string& where, const std::string& what) {
        problems_->push_back((where.empty() ? "" : where + ": ") + what);
    }

    // An object whose members are all among `known` (any members when `known` is empty).
    bool Object(const Json& j, const std::string& where, std::initializer_list<const char*> known) {
        // Only a value that is no object gives false. Unknown keys are noted but still give true,
        // so the caller goes on and reports the mistakes in the known members too.
        if (!j.is_object()) {
            Problem(where, "an object is needed, not " + JsonType(j));
            return false;
        }
        if (known.size() == 0) return true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool ok = false;
            std::string list;
            for (const char* k : known) {
                ok = ok || it.key() == k;
                list += (list.empty() ? "" : ", ") + std::string(k);
            }
            if (!ok) Problem(Join(where, it.key()), "unknown key (known here: " + list + ")");
        }
        return true;
    }

    // A NUL is refused because these texts are later used through c_str(), which would end at it.
    // In that case *out has already been assigned although the result is false.
    bool String(const Json& j, const std::string& where, std::string* out) {
        if (!j.is_string()) {
            Problem(where, "a string is needed, not " + JsonType(j));
            return false;
        }
        *out = j.get<std::string>();
        if (out->find('\0') != std::string::npos) {
            Problem(where, "holds a NUL character");
            return false;
        }
        return true;
    }

    // A path of the manifest: a regular file that can be read.
    bool File(const Json& j, const std::string& where, std::string* out) {
        // Notes one problem at the first test that fails and leaves *out alone then. The tests at
        // this stage bring mistakes to light before anything is written to the disc.
        std::string text;
        if (!String(j, where, &text)) return false;
        if (text.empty()) {
            Problem(where, "an empty file name");
            return false;
        }
        std::string path = Resolve(text);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            Problem(where, path + ": " + std::strerror(errno));
            return false;
        }
        // stat follows links, so a link to a regular file passes, while a folder, FIFO or device
        // is refused.
        if (!S_ISREG(st.st_mode)) {
            Problem(where, path + ": not a regular file");
            return false;
        }
        if (access(path.c_str(), R_OK) != 0) {
            Problem(where, path + ": " + std::strerror(errno));
            return false;
        }
        *out = path;
        return true;
    }

    // A folder of the manifest.
    bool Folder(const Json& j, const std::string& where, std::string* out) {
        std::string text;
        if (!String(j, where, &text)) return false;
        std::string path = Resolve(text);
        struct stat st;
        // With a base set, an empty text would resolve to the base folder itself, so it is refused
        // before stat is asked.
        if (text.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Problem(where, path + ": not a folder" + (errno == ENOENT ? " (no such file or folder)" : ""));
            return false;
        }
        *out = path;
        return true;
    }

    static std::string Join(const std::string& where, const std::string& key) {
        return where.empty() ? key : where + "." + key;
    }

   private:
    std::string Resolve(const std::string& text) const {
        // An absolute path is taken as it is; "voices/a.wav" with base "work" becomes
        // "work/voices/a.wav".
        return text[0] == '/' || base_.empty() ? text : base_ + "/" + text;
    }

    std::string base_;
    std::vector<std::string>* problems_;
};

// A version text as the updater reads it: three whole numbers a.b.c, short enough for its version file.
bool VersionTextValid(const std::string& text) {
    // The one more is the newline that WriteUpdateFolder puts after the version.
    if (text.size() + 1 > kVersionFileBytes) return false;
    int parts = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Nine digits reach at most 999999999, which fits a 32-bit integer; ten digits might
            // not.
            if (++digits > 9) return false;
        } else if (c == '.' && digits > 0 && parts < 2) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    // Asks for digits after the last dot as well: "1.2." ends with two parts but no digits and
    // fails.
    return parts == 2 && digits > 0;
}

// A model's folder name: what the updater is given as the model code, and never a name the update
// folder uses for something else.
std::string ModelNameFault(const std::string& model) {
    // Returns the first fault found, or an empty text for a usable name. The length test comes
    // early, since the name must fit the descriptor's model array.
    if (model.empty()) return "an empty model code";
    // The array also holds the terminating zero, so a name as long as the array is already too
    // long.
    if (model.size() >= sizeof UpdateDescriptor{}.model)
        return "a model code has at most " + std::to_string(sizeof UpdateDescriptor{}.model - 1) +
               " characters";
    // The name becomes one path component: a slash would spread it over several folders, and "."
    // or ".." would lead to the update folder itself or out of it.
    if (model.find('/') != std::string::npos || model == "." || model == "..") return "not a folder name";
    for (char c : model) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return "a model code has no blank or control character";
    }
    if (IsLanguageName(model.c_str())) return "named like a language folder, which the chooser would offer";
    if (model == kGenericPromptFolder) return "the name of the generic prompt folder";
    return {};
}

// The prompts of one prompt folder: a folder of recordings, or an object prompt name -> file.
void ReadPrompts(Reader& r, const Json& j, const std::string& where, const std::string& folder,
                 PromptFolder* out) {
    // Both forms of the manifest entry, a folder or an object, end in `take`, so the same name
    // rules apply to each. Mistakes go to the Reader and the remaining prompts are still read.
    out->folder = folder;
    bool generic = folder == kGenericPromptFolder;
    std::map<std::string, std::string> seen;
    auto take = [&](const std::string& name, const std::string& file, const std::string& at) {
        const PromptInfo* info = FindPrompt(name.c_str());
        if (!info) {
            r.Problem(at, "'" + name + "' is no prompt the updater says (prompts/catalogue.h)");
            return;
        }
        // In a language folder, a prompt that says a language's name must be named like that
        // folder. The generic folder may hold the names of several languages.
        if (info->id == Prompt::kLanguageName && !generic && name != folder) {
            r.Problem(
                at, "'" + name + "' is another language's name: the updater says it from " + name + "/ only");
            return;
        }
        // emplace keeps the first file, so the message can name both. In a folder this happens
        // when two files differ only in extension, such as a ".wav" and an ".mp3" with the same
        // stem.
        auto [it, fresh] = seen.emplace(name, file);
        if (!fresh) {
            r.Problem(at, "prompt " + name + " is given twice (" + it->second + ", " + file + ")");
            return;
        }
        out->prompts.push_back({name, file});
    };
    if (j.is_string()) {
        std::string dir;
        if (!r.Folder(j, where, &dir)) return;
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            names.push_back(entry.path().filename());
        if (ec) {
            r.Problem(where, dir + ": " + ec.message());
            return;
        }
        // The order of a directory listing is unspecified; sorting makes the prompts and the
        // reported problems come in the same order on each run.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            std::string file;
            if (r.File(Json(dir + "/" + n), where + " " + n, &file)) take(Stem(n), file, where + " " + n);
        }
        return;
    }
    if (!j.is_object()) {
        r.Problem(where, "a folder of recordings or an object of prompt names is needed, not " + JsonType(j));
        return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string at = Reader::Join(where, it.key()), file;
        if (r.File(it.value(), at, &file)) take(it.key(), file, at);
    }
}

// Turns marker keys into file names, with `prefix` in front (empty for the disc, "MODEL/" for a
// model). A wrong entry is noted and skipped.
void ReadMarkers(Reader& r, const Json& j, const std::string& where, const std::string& prefix,
                 bool modelOnly, std::vector<std::string>* out) {
    if (!j.is_array()) {
        r.Problem(where, "an array of marker names is needed, not " + JsonType(j));
        return;
    }
    // Duplicates are looked for within this one array, so a marker may stand both for the disc and
    // for a model.
    std::set<std::string> seen;
    for (size_t i = 0; i < j.size(); ++i) {
        std::string at = where + "[" + std::to_string(i) + "]", key;
        if (!r.String(j[i], at, &key)) continue;
        const DiscMarker* marker = nullptr;
        std::string known;
        for (const DiscMarker& m : kDiscMarkers) {
            // With modelOnly, a marker meant for the disc alone is neither matched nor listed, so
            // it is reported as no marker of a model.
            if (modelOnly && !m.perModel) continue;
            // The loop does not stop at a match, because `known` must be complete for the message
            // below.
            if (key == m.key) marker = &m;
            known += (known.empty() ? "" : ", ") + std::string(m.key);
        }
        if (!marker) {
            r.Problem(at, "'" + key + "' is no marker" + (modelOnly ? " of a model" : "") +
                              " (known: " + known + ")");
        } else if (!seen.insert(key).second) {
            r.Problem(at, "marker " + key + " is given twice");
        } else {
            out->push_back(prefix + marker->file);
        }
    }
}

void ReadImages(Reader& r, const Json& j, const std::string& where, ImageFolder* out) {
    // No known keys are passed because the members are partition names, which the loop checks
    // itself to give a better message.
    if (!r.Object(j, where, {})) return;
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string at = Reader::Join(where, it.key());
        const FlashPartition* partition = nullptr;
        for (const FlashPartition& p : kFlashPartitions)
            if (it.key() == PartitionKey(p)) partition = &p;
        if (!partition) {
            r.Problem(at, "not a partition of the flash layout (" + PartitionKeys() + ")");
            continue;
        }
        // A real partition that takes no image gets its own message, so that it is not mistaken
        // for a misspelt name.
        if (!partition->image) {
            r.Problem(at, "the " + std::string(partition->role) + " partition takes no image from a disc");
            continue;
        }
        std::string file;
        if (r.File(it.value(), at, &file)) out->images.push_back({partition->number, file});
    }
    // The order in which the update writes them.
    std::sort(out->images.begin(), out->images.end(),
              [](const ImageSource& a, const ImageSource& b) { return a.partition < b.partition; });
}

// Adds one ImageFolder for each model and language. `languages` must already hold the prompt
// languages, so the prompts are read before the models.
void ReadModels(Reader& r, const Json& j, const std::string& defaultVersion, bool hasVersion,
                const std::set<std::string>& languages, Manifest* m) {
    if (!r.Object(j, "models", {})) return;
    for (auto model = j.begin(); model != j.end(); ++model) {
        std::string where = Reader::Join("models", model.key());
        std::string fault = ModelNameFault(model.key());
        if (!fault.empty()) {
            r.Problem(where, fault);
            continue;
        }
        if (!r.Object(model.value(), where, {"languages", "markers"})) continue;
        if (model->contains("markers"))
            ReadMarkers(r, model->at("markers"), where + ".markers", model.key() + "/", true,
                        &m->modelMarkers);
        // The markers were read first, so a model without languages still has its marker mistakes
        // reported.
        if (!model->contains("languages")) {
            r.Problem(where, "no languages: a model's images are given per language");
            continue;
        }
        std::string lw = where + ".languages";
        if (!r.Object(model->at("languages"), lw, {})) continue;
        for (auto lang = model->at("languages").begin(); lang != model->at("languages").end(); ++lang) {
            std::string at = Reader::Join(lw, lang.key());
            if (!IsLanguageName(lang.key().c_str())) {
                r.Problem(at, "not a language folder name (xx-yy)");
                continue;
            }
            // Only noted, without a continue, so that mistakes in this language's version and
            // images are told in the same run.
            if (!languages.count(lang.key()))
                r.Problem(at, "the disc has no prompts for " + lang.key() + " (prompts." + lang.key() +
                                  "), so the updater would never offer it");
            if (!r.Object(lang.value(), at, {"version", "images"})) continue;
            ImageFolder folder;
            folder.model = model.key();
            folder.language = lang.key();
            // Starts with the disc's version, which a version given here replaces: with 1.2.0 for
            // the disc and 1.3.0 here, the folder gets 1.3.0. If the value here is not a string,
            // String leaves the default in place.
            folder.version = defaultVersion;
            bool versioned = hasVersion;
            if (lang->contains("version") &&
                r.String(lang->at("version"), at + ".version", &folder.version)) {
                versioned = true;
                if (!VersionTextValid(folder.version))
                    r.Problem(at + ".version", "'" + folder.version + "' is no version a.b.c");
            }
            if (!versioned) r.Problem(at, "no version: give \"version\" here or for the whole disc");
            if (lang->contains("images"))
                ReadImages(r, lang->at("images"), at + ".images", &folder);
            else
                r.Problem(at, "no images");
            // Added even when problems were noted; ParseManifest then returns false, and the
            // caller must not build from the Manifest.
            m->imageFolders.push_back(folder);
        }
    }
}

}  // namespace

std::string UpdateFolderName() {
    return DISC_UPDATE_FOLDER_NAME;
}

bool ParseManifest(const std::string& text, const std::string& base, Manifest* m,
                   std::vector<std::string>* problems) {
    *m = Manifest{};
    // Both outputs start fresh, so a Manifest or list used before carries nothing into this result
    // or into the final emptiness test.
    problems->clear();
    Reader r(base, problems);
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> "at line 1, column 2:
        // ..."
        std::string what = e.what();
        // If the position is not found in the message, the whole text is shown instead.
        size_t at = what.find(" at line ");
        r.Problem("", "not JSON:" + (at == std::string::npos ? " " + what : what.substr(at)));
        return false;
    }
    if (!r.Object(j, "", {"format", "version", "serial", "language", "markers", "prompts", "models"}))
        return false;
    // A missing or wrong format does not end the walk; the other members are still checked.
    if (!j.contains("format")) {
        r.Problem("format", "missing: the manifest's format, " + std::to_string(kManifestFormat));
    } else if (!j["format"].is_number_integer() || j["format"].get<long long>() != kManifestFormat) {
        r.Problem("format", "this disc-build reads format " + std::to_string(kManifestFormat) +
                                " only, not " + j["format"].dump());
    }
    // A version given but wrong is told once, not again as missing from each image folder.
    std::string version;
    bool hasVersion = j.contains("version");
    if (hasVersion && r.String(j["version"], "version", &version) && !VersionTextValid(version))
        r.Problem("version", "'" + version + "' is no version a.b.c");
    if (j.contains("serial") && r.String(j["serial"], "serial", &m->serial)) {
        m->hasSerial = true;
        // The length and the form are tested separately: the text must fit the serial file's limit
        // and also satisfy SerialTextValid.
        if (m->serial.size() > kSerialFileBytes || !SerialTextValid(m->serial.c_str()))
            r.Problem("serial", "'" + m->serial + "' is no serial number the updater takes (12-3456-78901)");
    }
    if (j.contains("language") && r.String(j["language"], "language", &m->language)) {
        m->hasLanguage = true;
        if (!IsLanguageName(m->language.c_str())) r.Problem("language", "not a language folder name (xx-yy)");
    }
    if (j.contains("markers")) ReadMarkers(r, j["markers"], "markers", "", false, &m->markers);
    // Filled from the prompts and then passed to ReadModels, which compares each image language
    // with it. Reading the models first would report every language as having no prompts.
    std::set<std::string> languages;
    if (!j.contains("prompts")) {
        r.Problem("prompts",
                  "missing: the disc's prompts, per language and for " + std::string(kGenericPromptFolder));
    } else if (r.Object(j["prompts"], "prompts", {})) {
        for (auto it = j["prompts"].begin(); it != j["prompts"].end(); ++it) {
            std::string at = Reader::Join("prompts", it.key());
            if (it.key() != kGenericPromptFolder && !IsLanguageName(it.key().c_str())) {
                r.Problem(at,
                          std::string("not a prompt folder: a language (xx-yy) or ") + kGenericPromptFolder);
                continue;
            }
            // The generic folder is not a language, so it does not make one available to the
            // models. A language counts even if its prompts turn out to have mistakes, which
            // avoids a second complaint.
            if (it.key() != kGenericPromptFolder) languages.insert(it.key());
            PromptFolder folder;
            ReadPrompts(r, it.value(), at, it.key(), &folder);
            m->promptFolders.push_back(folder);
        }
    }
    if (j.contains("models")) ReadModels(r, j["models"], version, hasVersion, languages, m);
    return problems->empty();
}

bool ReadManifest(const std::string& path, Manifest* manifest, std::vector<std::string>* problems) {
    problems->clear();
    // Never blocks on a FIFO or a device: only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // fstat looks at the file already open, not at the path again, so the file tested is the one
    // that is read even if the path is replaced meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problems->push_back(fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0) close(fd);
        return false;
    }
    std::string text;
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    // errno is saved before close, which may change it. A read of 0 is the normal end of the file,
    // so an empty manifest reaches ParseManifest and is reported as not JSON.
    int readError = got < 0 ? errno : 0;
    close(fd);
    if (readError) {
        problems->push_back(std::strerror(readError));
        return false;
    }
    // Relative paths in the manifest start from its own folder: "a/b.json" gives base "a",
    // "b.json" gives ".", and "/b.json" keeps the slash and gives "/".
    size_t slash = path.rfind('/');
    return ParseManifest(text, slash == std::string::npos ? "." : path.substr(0, slash + (slash == 0)),
                         manifest, problems);
}

namespace {

bool WriteBytes(const std::string& path, const void* data, size_t size, std::vector<std::string>* problems) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closed before the test because closing flushes the buffer, and a full disk may show only
    // then. A failure to open, write or close adds the same single problem.
    out.close();
    if (!out) problems->push_back(path + ": could not be written");
    return static_cast<bool>(out);
}

bool WriteText(const std::string& path, const std::string& text, std::vector<std::string>* problems) {
    return WriteBytes(path, text.data(), text.size(), problems);
}

bool Copy(const std::string& from, const std::string& to, std::vector<std::string>* problems) {
    std::error_code ec;
    // With no copy option, an existing target is an error, so two sources that lead to the same
    // name are reported instead of one replacing the other.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
    if (ec) problems->push_back(to + ": " + ec.message());
    return !ec;
}

bool MakeFolder(const std::string& path, std::vector<std::string>* problems) {
    std::error_code ec;
    // A folder that is already there is no error. The writer relies on this, since markers and
    // images can share a model's folder.
    std::filesystem::create_directories(path, ec);
    if (ec) problems->push_back(path + ": " + ec.message());
    return !ec;
}

// One prompt into `folder`: ".m" and MPEG files as they are, any other recording encoded to ".m".
bool WritePrompt(const PromptSource& p, const std::string& folder, std::vector<std::string>* problems,
                 std::vector<std::string>* warnings) {
    // A failure is added to `problems`, so the caller may ignore the result and go on with the
    // next prompt.
    std::string extension = Extension(p.file);
    // The target takes the prompt's name and the lower-case extension: prompt "x" from "Take1.MP3"
    // is written as "x.mp3".
    if (PlayedAsIs(extension)) return Copy(p.file, folder + "/" + p.name + extension, problems);
    SoundInput sound;
    std::string error;
    // Only the last part of the folder is shown, since the rest of the path is the caller's
    // working place and means nothing to the reader of the message.
    std::string where = folder.substr(folder.rfind('/') + 1) + "/" + p.name + ": " + p.file + ": ";
    if (!ReadSoundFile(p.file, 0, &sound, &error)) {
        problems->push_back(where + error);
        return false;
    }
    // Warnings do not stop the encoding; what to do about them is left to the caller.
    for (const std::string& w : InputWarnings(sound)) warnings->push_back(where + w);
    EncodedPrompt prompt = EncodePrompt(sound.mono, sound.rate);
    // Index 3 ties this line to the order of kPromptExtensions: moving its entries would change
    // the extension of every encoded prompt.
    return WriteBytes(folder + "/" + p.name + kPromptExtensions[3], prompt.file.data(), prompt.file.size(),
                      problems);
}

}  // namespace

// Writes below `disc`, which should hold no update folder yet because Copy refuses existing files.
// A folder that cannot be made for prompts or images ends the work at once, while a failed file is
// only noted. On false, what was already written stays there for the caller to remove.
bool WriteUpdateFolder(const Manifest& m, const std::string& disc, std::vector<std::string>* problems,
                       std::vector<std::string>* warnings, const volatile std::sig_atomic_t* stop) {
    problems->clear();
    warnings->clear();
    std::string top = disc + "/" + UpdateFolderName();
    if (!MakeFolder(top, problems)) return false;
    for (const PromptFolder& f : m.promptFolders) {
        if (!MakeFolder(top + "/" + f.folder, problems)) return false;
        for (const PromptSource& p : f.prompts) {
            // `stop` may be null. It is polled before each prompt, so one prompt is finished
            // before a stop takes effect. A stop adds no problem: false with an empty list means
            // the work was stopped.
            if (stop && *stop) return false;
            WritePrompt(p, top + "/" + f.folder, problems, warnings);
        }
    }
    for (const ImageFolder& f : m.imageFolders) {
        char relative[256];
        // The shared layout format builds the path from model and language. Its first argument is
        // empty because `top` is put in front below.
        snprintf(relative, sizeof relative, DISC_IMAGE_FOLDER_FORMAT, "", f.model.c_str(),
                 f.language.c_str());
        std::string folder = top + "/" + relative;
        if (!MakeFolder(folder, problems)) return false;
        // The newline here is the byte that VersionTextValid leaves room for.
        WriteText(folder + "/" DISC_VERSION_FILE, f.version + "\n", problems);
        for (const ImageSource& image : f.images)
            Copy(image.file, folder + "/" + ImageFileName(image.partition, f.language, true), problems);
    }
    for (const std::string& marker : m.markers) {
        // The serial-only marker may hold the serial number the updater then keeps.
        bool serialOnly = marker == DISC_SERIAL_ONLY_MARKER;
        // Every other marker is an empty file, and so is this one when the manifest gives no
        // serial.
        WriteText(top + "/" + marker, serialOnly && m.hasSerial ? m.serial + "\n" : "", problems);
    }
    for (const std::string& marker : m.modelMarkers) {
        // Entries have the form "MODEL/file", and a model name holds no slash, so the part before
        // the first slash is the folder. It is made here because a model without image folders has
        // none yet.
        if (MakeFolder(top + "/" + marker.substr(0, marker.find('/')), problems))
            WriteText(top + "/" + marker, "", problems);
    }
    // Written whenever a serial is given, even if the serial-only marker already holds the same
    // number.
    if (m.hasSerial) WriteText(top + "/" DISC_SERIAL_FILE, m.serial + "\n", problems);
    if (m.hasLanguage) WriteText(top + "/" DISC_LANGUAGE_FILE, m.language + "\n", problems);
    // The results of the single writes and copies are not looked at above, so this list is what
    // decides success.
    return problems->empty();
}

}  // namespace discbuild
