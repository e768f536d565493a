// The disc checker: the disc as the updater will see it, through the updater's own disc rules.
#include "tools/disc-check/disc_checker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "media/media.h"
#include "tools/disc-check/disc_files.h"
#include "update/update.h"

namespace disccheck {
namespace {

constexpr const char* kQuietValue = "no tick while writing, no question asked again";
// The prompts named in a finding about a language's prompts from gener/.
constexpr size_t kNamesShown = 8;

void Note(Report* report, const char* code, const std::string& path, const std::string& text) {
    report->findings.push_back(MakeFinding(code, path, text));
}
// A finding that also keeps the disc from being complete.
void Refuse(Report* report, const char* code, const std::string& path, const std::string& text) {
    Note(report, code, path, text);
    report->missing.push_back(text);
}

// ---- Prompts ----

// The prompt as the player finds it: the first place of the disc rules that holds a regular file.
PromptCheck LookUpPrompt(const std::string& updateFolder, const std::string& folder, const std::string& name,
                         const char* said, std::map<std::string, Sound>* sounds) {
    PromptCheck check;
    check.name = name;
    check.said = said;
    std::string passedOver;  // a name found that is not a regular file
    // A prompt said with no language is first looked for in the device's root folder, which is not on the
    // disc: what the disc offers it is the generic folder.
    const char* from = folder.empty() ? nullptr : folder.c_str();
    for (int place = 0; place < kPromptPlaces; ++place) {
        char relative[256];
        if (!PromptPlace(place, from, name.c_str(), "", relative, sizeof relative)) continue;
        EntryType type = TypeOf(updateFolder + "/" + relative);
        if (type == EntryType::kNone) continue;
        if (type != EntryType::kFile) {
            if (passedOver.empty()) passedOver = relative;
            continue;
        }
        check.file = relative;
        auto known = sounds->find(relative);
        if (known == sounds->end())
            known = sounds->emplace(relative, ExamineSound(updateFolder + "/" + relative)).first;
        check.sound = known->second;
        check.level = check.sound.level;
        check.note = check.sound.note;
        return check;
    }
    check.level = Level::kProblem;
    check.note = folder.empty() ? "missing from gener" : "missing from " + folder + " and gener";
    if (!passedOver.empty()) check.note += " (" + passedOver + " is not a regular file)";
    return check;
}

PromptGroup CheckPrompts(const std::string& updateFolder, const std::string& title, const std::string& folder,
                         unsigned uses, const std::string& languageName,
                         std::map<std::string, Sound>* sounds) {
    PromptGroup group;
    group.title = title;
    group.folder = folder;
    for (const PromptInfo& p : kPromptCatalogue) {
        if (!(p.uses & uses)) continue;
        std::string name = p.id == Prompt::kLanguageName ? languageName : p.name;
        if (name.empty()) continue;
        group.prompts.push_back(LookUpPrompt(updateFolder, folder, name, p.said, sounds));
        group.prompts.back().number = p.id >= Prompt::kNumber0;
    }
    return group;
}

// A group's prompts that are not fine, as findings; the missing ones also keep the disc incomplete.
void GroupFindings(const PromptGroup& group, Report* report, std::vector<std::string>* missing) {
    for (const PromptCheck& p : group.prompts) {
        if (p.file.empty()) {
            std::string text = group.title + ": " + p.name + " " + p.note;
            Note(report, "prompt-missing", group.folder.empty() ? kGenericPromptFolder : group.folder, text);
            missing->push_back(text);
            continue;
        }
        for (const Finding& f : p.sound.findings) Note(report, f.code.c_str(), p.file, f.text);
        if (p.level == Level::kProblem) missing->push_back(group.title + ": " + p.name + " " + p.note);
    }
}

// Each language's prompts that come from gener/ while another language folder holds its own: the user
// hears them in gener's voice. (A prompt no language folder holds, a tone for all, is gener's by design.)
void PromptsFromGener(Report* report) {
    std::vector<const PromptGroup*> languages;
    for (const PromptGroup& g : report->groups)
        if (g.language) languages.push_back(&g);
    auto own = [](const PromptGroup* g, size_t i) {
        return !g->prompts[i].file.empty() && g->prompts[i].file.rfind(g->folder + "/", 0) == 0;
    };
    for (const PromptGroup* g : languages) {
        std::vector<std::string> names;
        for (size_t i = 0; i < g->prompts.size(); ++i) {
            if (own(g, i)) continue;
            for (const PromptGroup* other : languages) {
                if (other != g && i < other->prompts.size() && own(other, i)) {
                    names.push_back(g->prompts[i].name);
                    break;
                }
            }
        }
        if (names.empty()) continue;
        std::string text = std::to_string(names.size()) + " of " + std::to_string(g->prompts.size()) +
                           " prompts in " + g->folder +
                           " come from gener/ (another language folder has its "
                           "own):";
        for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) text += " " + names[i];
        if (names.size() > kNamesShown) text += " ...";
        Note(report, "prompts-from-gener", g->folder, text);
    }
}

// The name the updater opens that `entry` differs from only in case, among `names`; empty when none.
std::string CaseVariantOf(const std::string& entry, const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (n != entry && Lower(n) == Lower(entry)) return n;
    return "";
}

// Whether prompt folder `folder` can ever be asked for the prompt `stem`.
bool PromptOfFolder(const std::string& folder, const std::string& stem) {
    const PromptInfo* p = FindPrompt(stem.c_str());
    if (!p) return false;
    if (p->id != Prompt::kLanguageName) return true;
    return folder == kGenericPromptFolder || stem == folder;
}

// The files of a prompt folder that the player never opens: no prompt's name, no prompt extension, a name
// that comes after another of the same prompt, a name in the wrong case.
void UnopenedPrompts(const std::string& updateFolder, const std::string& folder, Report* report) {
    std::string full = updateFolder + "/" + folder;
    std::vector<std::string> entries = Entries(full);
    for (const std::string& entry : entries) {
        std::string path = folder + "/" + entry;
        if (IsDir(full + "/" + entry)) {
            Note(report, "file-never-opened", path,
                 path + "/ is never opened: no folder inside a prompt folder is");
            continue;
        }
        const char* ext = PromptExtensionOf(entry.c_str());
        std::string stem = ext ? entry.substr(0, entry.size() - std::strlen(ext)) : "";
        if (ext && PromptOfFolder(folder, stem)) {
            for (const char* first : kPromptExtensions) {
                if (first == ext) break;
                if (IsRegularFile(full + "/" + stem + first)) {
                    Note(report, "file-never-opened", path,
                         path + " is never opened: " + stem + first + " comes first");
                    break;
                }
            }
            continue;
        }
        std::string lower = Lower(entry);
        const char* lowerExt = PromptExtensionOf(lower.c_str());
        if (lowerExt && PromptOfFolder(folder, lower.substr(0, lower.size() - std::strlen(lowerExt)))) {
            Note(report, "name-case", path,
                 path + " is never opened: the updater opens " + folder + "/" + lower +
                     " (names match case and all)");
            continue;
        }
        Note(report, "file-never-opened", path,
             path +
                 " is never opened: the player plays only its prompts' names ending in .mp3, .mp2, .mpg "
                 "or .m");
    }
}

// ---- Version and images ----

// A version text is "a.b.c" in decimal (a sign and blanks allowed), within the bytes the updater reads.
bool WellFormedVersion(const std::string& text) {
    size_t i = 0, n = text.size();
    for (int part = 0; part < 3; ++part) {
        while (i < n && text[i] == ' ') ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        size_t digits = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == digits) return false;
        if (part < 2) {
            if (i >= n || text[i] != '.') return false;
            ++i;
        }
    }
    while (i < n && (text[i] == '\n' || text[i] == '\r' || text[i] == ' ')) ++i;
    return i == n;
}

std::string VersionText(const VersionTriple& v) {
    return std::to_string(v.a) + "." + std::to_string(v.b) + "." + std::to_string(v.c);
}

void Set(FileCheck* f, const char* code, const std::string& note) {
    f->code = code;
    f->level = std::max(f->level, MakeFinding(code, "", "").level);
    f->note = note;
}

FileCheck CheckVersion(const std::string& updateFolder, const std::string& relative,
                       const std::string& device) {
    FileCheck f;
    f.name = kVersionFile;
    f.path = relative;
    std::string text;
    f.present = Exists(updateFolder + "/" + relative);
    if (!f.present || !ReadHead(updateFolder + "/" + relative, kVersionFileBytes, &text)) {
        f.value = "0.0.0";
        Set(&f, f.present ? "version-unreadable" : "version-missing",
            std::string(f.present ? "cannot be read" : "absent") + ": the updater would announce 0.0.0");
        return f;
    }
    VersionTriple v = ParseVersion(text.c_str());
    f.value = VersionText(v);
    if (text.empty() || !WellFormedVersion(text)) {
        Set(&f, "version-malformed",
            "\"" + Shown(text) + "\" does not read as a.b.c: the updater would use " + f.value);
        return f;
    }
    std::string installed;
    if (!device.empty() && ReadHead(device + kDeviceVersionFile, kVersionFileBytes, &installed)) {
        VersionTriple d = ParseVersion(installed.c_str());
        if (CompareVersions(v, d) < 0)
            f.note = "older than the device's " + VersionText(d) + ": the updater will ask to confirm";
    }
    return f;
}

// Its partition's size, when a device root is given.
void CheckPartitionSize(const std::string& device, const FlashPartition& p, FileCheck* f) {
    struct stat part;
    std::string partition = device + p.device;
    long long written = static_cast<long long>(FlashBlocksFor(static_cast<size_t>(f->bytes))) * kFlashBlock;
    if (device.empty()) return;
    if (stat(partition.c_str(), &part) != 0) {
        Set(f, "partition-missing", "no partition " + std::string(p.device) + " on the device");
    } else if (!S_ISREG(part.st_mode)) {
        f->note = std::string(p.device) + " is a device node: its size is not read here";
    } else {
        f->partitionBytes = part.st_size;
        if (written > f->partitionBytes) {
            Set(f, "image-too-large",
                "larger than its partition: " + std::to_string(f->bytes) + " bytes (" +
                    std::to_string(written / kFlashBlock) + " blocks of 64 KiB) for " +
                    std::to_string(f->partitionBytes) + " bytes of " + p.device);
        }
    }
}

// The images of one image folder, with their partitions' sizes when a device root is given.
void CheckImages(const std::string& updateFolder, const std::string& imageFolder, const std::string& language,
                 const std::string& device, UpdateCheck* update) {
    int present = 0;
    bool plainRoot = Exists(updateFolder + "/" + imageFolder + "/" + kFlashPartitions[kRootPartition].image);
    for (int number : kWriteOrder) {
        const FlashPartition& p = kFlashPartitions[number];
        FileCheck f;
        f.device = p.device;
        f.name = ImageFileName(number, language, plainRoot);
        f.path = imageFolder + "/" + f.name;
        std::string full = updateFolder + "/" + f.path;
        struct stat st;
        f.present = stat(full.c_str(), &st) == 0;
        if (!f.present) {
            f.note = "absent: " + std::string(p.device) + " is left as it is";
        } else if (++present, !S_ISREG(st.st_mode)) {
            Set(&f, "image-not-a-file", "not a regular file");
        } else if (access(full.c_str(), R_OK) != 0) {
            Set(&f, "image-unreadable", "cannot be read");
        } else {
            f.bytes = st.st_size;
            if (f.bytes == 0) Set(&f, "image-empty", "empty: nothing is written");
            CheckPartitionSize(device, p, &f);
        }
        update->files.push_back(f);
    }
    if (present == 0) update->missing.push_back("no image: the update would write nothing");
}

// The names an image folder's files may have; the rest is never opened.
std::vector<std::string> ImageFolderNames(const std::string& updateFolder, const std::string& imageFolder,
                                          const std::string& language) {
    bool plainRoot = Exists(updateFolder + "/" + imageFolder + "/" + kFlashPartitions[kRootPartition].image);
    std::vector<std::string> names = {kVersionFile};
    for (int number : kWriteOrder) names.push_back(ImageFileName(number, language, plainRoot));
    return names;
}

void UnopenedImageFiles(const std::string& updateFolder, const std::string& imageFolder,
                        const std::string& language, Report* report) {
    std::vector<std::string> names = ImageFolderNames(updateFolder, imageFolder, language);
    for (const std::string& entry : Entries(updateFolder + "/" + imageFolder)) {
        if (std::find(names.begin(), names.end(), entry) != names.end()) continue;
        std::string path = imageFolder + "/" + entry;
        std::string variant = CaseVariantOf(entry, names);
        if (!variant.empty()) {
            Note(report, "name-case", path,
                 path + " is never opened: the updater opens " + imageFolder + "/" + variant +
                     " (names match case and all)");
        } else if (entry == language + kLanguageImageSuffix) {
            Note(report, "file-never-opened", path, path + " is never opened: update.img comes first");
        } else {
            Note(report, "file-never-opened", path,
                 path +
                     " is never opened: an image folder holds version.dat and the images flh0, flh1, "
                     "update.img (or " +
                     language + kLanguageImageSuffix + "), flh4, flh5");
        }
    }
}

// ---- The disc's own files ----

void CheckMarkers(const std::string& folder, Report* report) {
    for (const char* marker : {kEraseMarker, kSerialOnlyMarker, kFlushMarker, kQuietMarker}) {
        FileCheck f;
        f.name = marker;
        f.path = marker;
        f.present = Exists(folder + "/" + marker);
        if (marker == kEraseMarker) {
            f.value = f.present ? "erase mode: only the bookmarks and profile are erased" : "absent";
        } else if (marker == kQuietMarker) {
            f.value = f.present ? kQuietValue : "absent: a tick while writing, a question asked again";
        } else if (marker == kSerialOnlyMarker) {
            f.value = f.present ? "serial-number-only mode" : "absent";
            if (f.present && report->mode == DiscMode::kErase)
                Set(&f, "marker-unused", "not used: erase.dat comes first");
        } else {
            f.value = f.present ? "the bookmark/profile area is reset before writing" : "absent";
            if (f.present && report->mode != DiscMode::kNormal)
                Set(&f, "marker-unused",
                    "not used in the " + std::string(DiscModeName(report->mode)) + " mode");
        }
        report->discFiles.push_back(f);
    }
}

FileCheck CheckLanguageFile(const std::string& folder, const std::string& device, Report* report,
                            std::string* preferred) {
    FileCheck language;
    language.name = kLanguageFile;
    language.path = kLanguageFile;
    std::string text;
    language.present = ReadHead(folder + "/" + kLanguageFile, kLanguageFileBytes, &text);
    if (!language.present && !device.empty() &&
        ReadHead(device + kDeviceLanguageFile, kLanguageFileBytes, &text)) {
        language.path = std::string("(device) ") + kDeviceLanguageFile;
        language.present = true;
    }
    char value[kLanguageFileBytes + 1] = {};
    if (!language.present) {
        language.value = "none: the chooser starts at the first language";
    } else if (!PreferredLanguage(text.data(), text.size(), value)) {
        language.value = "none";
        Set(&language, "language-file-unusable",
            "\"" + Shown(text) + "\" cannot name a folder: the updater ignores it");
    } else {
        language.value = value;
        *preferred = value;
        bool found = false;
        for (const std::string& l : report->languages) found = found || SameLanguage(l.c_str(), value);
        if (!found)
            Set(&language, "language-file-no-folder",
                "no language folder \"" + std::string(value) + "\" on the disc");
    }
    return language;
}

FileCheck CheckSerialFile(const std::string& folder) {
    FileCheck serial;
    serial.name = kSerialFile;
    serial.path = kSerialFile;
    serial.value = "none: the device keeps its serial number";
    std::string text, why;
    bool there = Exists(folder + "/" + kSerialFile);
    serial.present = there && ReadHead(folder + "/" + kSerialFile, kSerialFileBytes, &text, &why);
    if (there && !serial.present) {
        Set(&serial, "serial-unreadable",
            "cannot be read (" + why + "): the updater keeps the device's serial number");
        return serial;
    }
    if (!serial.present && Exists(folder + "/" + kSerialOnlyMarker)) {
        serial.path = kSerialOnlyMarker;
        serial.present = ReadHead(folder + "/" + kSerialOnlyMarker, kSerialFileBytes, &text);
    }
    if (!serial.present) return serial;
    if (!SerialFileUsable(text.data(), text.size())) {
        Set(&serial, "serial-malformed",
            "\"" + Shown(text) + "\" does not read as NN-NNNN or NN-NNNN-NNNNN: the updater ignores it");
        return serial;
    }
    IdentityRecord record;
    ParseSerial(text.c_str(), &record);
    serial.value = std::to_string(record.first) + "-" + std::to_string(record.second) + "-" +
                   std::to_string(record.third);
    serial.note = "the user is asked for the last two numbers";
    return serial;
}

void CheckDiscFiles(const std::string& folder, const std::string& device, Report* report,
                    std::string* preferred) {
    CheckMarkers(folder, report);
    report->discFiles.push_back(CheckLanguageFile(folder, device, report, preferred));
    report->discFiles.push_back(CheckSerialFile(folder));
    for (const FileCheck& f : report->discFiles) {
        if (f.code.empty()) continue;
        std::string text = f.name + ": " + f.note;
        if (f.level == Level::kProblem) {
            Refuse(report, f.code.c_str(), f.path, text);
        } else {
            Note(report, f.code.c_str(), f.path, text);
        }
    }
}

double SpeechSeconds(const std::vector<Prompt>& speech, const PromptGroup& group) {
    double total = 0.25;  // the pause before the first prompt
    for (Prompt p : speech) {
        for (const PromptCheck& c : group.prompts) {
            if (c.name == PromptName(p)) total += c.sound.seconds;
        }
    }
    return total;
}

// ---- Languages, models and the update folder's own entries ----

// The update folder's entries: the languages (as the updater counts them: by name, whatever their type)
// and the folders that may be model folders.
void FindLanguagesAndModels(const std::string& folder, Report* report, std::vector<std::string>* found) {
    for (const std::string& name : Entries(folder)) {
        std::string full = folder + "/" + name;
        if (IsLanguageName(name.c_str())) {
            report->languages.push_back(name);
            if (!IsDir(full)) {
                Refuse(report, "language-not-a-folder", name,
                       name +
                           " is not a folder, but named like a language: the chooser offers it, and its "
                           "prompts come from gener/");
            } else if (!FolderReadable(full)) {
                Refuse(report, "language-folder-unreadable", name,
                       "language folder " + name + " cannot be read: every prompt of " + name +
                           " comes from gener/");
            }
        } else if (name != kGenericPromptFolder && IsDir(full)) {
            found->push_back(name);
        }
    }
}

// The files of the update folder the updater never opens.
void UnopenedDiscFiles(const std::string& folder, Report* report) {
    const std::vector<std::string> names = {kEraseMarker, kSerialOnlyMarker, kFlushMarker,
                                            kQuietMarker, kLanguageFile,     kSerialFile};
    for (const std::string& entry : Entries(folder)) {
        if (IsDir(folder + "/" + entry) || IsLanguageName(entry.c_str())) continue;
        if (std::find(names.begin(), names.end(), entry) != names.end()) continue;
        std::string variant = CaseVariantOf(entry, names);
        if (!variant.empty()) {
            Note(
                report, "name-case", entry,
                entry + " is never opened: the updater looks for " + variant + " (names match case and all)");
        } else {
            Note(report, "file-never-opened", entry,
                 entry + " is never opened: not a file of an update disc");
        }
    }
}

bool HasLowerCase(const std::string& s) {
    for (unsigned char c : s)
        if (std::islower(c)) return true;
    return false;
}

// The model folders to check: the ones asked for, else every one found; folders that differ only in case.
std::vector<std::string> ChooseModels(const std::string& folder, const Options& options,
                                      const std::vector<std::string>& found, Report* report) {
    for (size_t i = 0; i < found.size(); ++i) {
        for (size_t j = i + 1; j < found.size(); ++j) {
            if (Lower(found[i]) == Lower(found[j]))
                Note(report, "model-folders-differ-in-case", found[i],
                     "model folders " + found[i] + "/ and " + found[j] +
                         "/ differ only in case: each is used only by the model of exactly that name");
        }
    }
    if (options.models.empty()) {
        if (found.empty()) Refuse(report, "no-model-folder", "", "no model folder");
        for (const std::string& m : found) {
            if (HasLowerCase(m))
                Note(report, "model-folder-lower-case", m,
                     "model folder " + m + "/ has lower-case letters: only a player whose model code is \"" +
                         m + "\", case and all, opens it (model codes are capitals, such as OQ)");
        }
        return found;
    }
    std::vector<std::string> models;
    for (const std::string& m : options.models) {
        if (IsDir(folder + "/" + m)) {
            models.push_back(m);
            continue;
        }
        std::string variant = CaseVariantOf(m, found);
        if (!variant.empty()) {
            Refuse(report, "model-folder-case", variant,
                   "model " + m + ": no folder " + m + "/; " + variant +
                       "/ differs only in case and is never opened: the updater writes nothing");
        } else {
            Refuse(report, "model-folder-missing", m, "model " + m + ": no folder " + m + "/");
        }
    }
    return models;
}

// A model folder's entries that are no image folder of a language on the disc.
void CheckModelFolder(const std::string& folder, const std::string& model, Report* report) {
    for (const std::string& sub : Entries(folder + "/" + model)) {
        std::string path = model + "/" + sub;
        if (!IsDir(folder + "/" + path)) {
            if (sub != kQuietMarker)
                Note(report, "file-never-opened", path,
                     path + " is never opened: a model folder holds image folders and quiet.dat");
            continue;
        }
        if (std::find(report->languages.begin(), report->languages.end(), sub) != report->languages.end()) {
            UnopenedImageFiles(folder, path, sub, report);
            continue;
        }
        std::string variant = CaseVariantOf(sub, report->languages);
        Refuse(report, "image-folder-unused", path,
               "model " + model + ": image folder " + sub +
                   " has no language folder of that name, so it is " + "never used" +
                   (variant.empty() ? "" : " (the language folder is " + variant + ")"));
    }
}

// The model folders of a disc whose markers ask for another mode than a normal update.
void ImagesHiddenByMarker(const std::string& folder, const std::vector<std::string>& models, Report* report) {
    const char* marker = report->mode == DiscMode::kErase ? kEraseMarker : kSerialOnlyMarker;
    for (const std::string& m : models) {
        bool images = false;
        for (const std::string& sub : Entries(folder + "/" + m))
            images = images || IsDir(folder + "/" + m + "/" + sub);
        if (images)
            Refuse(report, "marker-hides-images", marker,
                   std::string(marker) + " asks for the " + DiscModeName(report->mode) +
                       " mode: the images of " + m + "/ are never written");
    }
}

// One update: a model's images for one language, their version, and the prompts the user will hear.
UpdateCheck CheckUpdate(const std::string& folder, const std::string& model, const std::string& language,
                        const PromptGroup& prompts, const std::string& device, Report* report) {
    UpdateCheck update;
    update.model = model;
    update.language = language;
    char path[256];
    ImageFolderPath(path, sizeof path, "", model.c_str(), language.c_str());
    std::string imageFolder = path;
    if (Exists(folder + "/" + model + "/" + kQuietMarker)) {
        FileCheck quiet;
        quiet.name = kQuietMarker;
        quiet.path = model + "/" + kQuietMarker;
        quiet.present = true;
        quiet.value = kQuietValue;
        update.files.push_back(quiet);
    }
    if (!IsDir(folder + "/" + imageFolder)) {
        std::string text =
            "no image folder " + imageFolder + ": choosing " + language + " would write nothing";
        Note(report, "image-folder-missing", imageFolder, text);
        update.missing.push_back(text);
    } else {
        update.files.push_back(CheckVersion(folder, imageFolder + "/" + kVersionFile, device));
        CheckImages(folder, imageFolder, language, device, &update);
        if (!update.missing.empty())
            Note(report, "no-image", imageFolder, imageFolder + ": " + update.missing[0]);
    }
    for (const FileCheck& f : update.files) {
        if (f.code.empty()) continue;
        Note(report, f.code.c_str(), f.path, f.path + ": " + f.note);
        if (f.level == Level::kProblem) update.missing.push_back(f.path + ": " + f.note);
    }
    for (const PromptCheck& p : prompts.prompts)
        if (p.level == Level::kProblem)
            update.missing.push_back(prompts.title + ": " + p.name + " " + p.note);
    VersionTriple v = {0, 0, 0};
    std::string text;
    if (ReadHead(folder + "/" + imageFolder + "/" + kVersionFile, kVersionFileBytes, &text))
        v = ParseVersion(text.c_str());
    update.spokenSeconds = SpeechSeconds(StraightUpdateSpeech(v.a, v.b, v.c), prompts);
    update.complete = update.missing.empty() && report->missing.empty();
    return update;
}

// Each finding once, in the order first found.
void Dedupe(std::vector<Finding>* findings) {
    std::set<std::string> seen;
    std::vector<Finding> kept;
    for (const Finding& f : *findings)
        if (seen.insert(f.code + "\n" + f.path + "\n" + f.text).second) kept.push_back(f);
    *findings = kept;
}

// The modes without a language: every prompt comes from gener/, and the images are never written.
void CheckSpecialMode(const std::string& folder, const std::vector<std::string>& models,
                      std::map<std::string, Sound>* sounds, Report* report) {
    unsigned uses = report->mode == DiscMode::kErase ? kSaidInErase : kSaidInSerialOnly;
    report->groups.push_back(
        CheckPrompts(folder, std::string(DiscModeName(report->mode)) + " mode", "", uses, "", sounds));
    GroupFindings(report->groups.back(), report, &report->missing);
    ImagesHiddenByMarker(folder, models, report);
}

void CheckNormalUpdate(const std::string& folder, const Options& options,
                       const std::vector<std::string>& found, const std::string& preferred,
                       std::map<std::string, Sound>* sounds, Report* report) {
    if (report->languages.empty())
        Refuse(report, "no-language-folder", "", "no language folder: the updater stops at once");
    if (report->languages.size() > 1) {
        report->groups.push_back(
            CheckPrompts(folder, "language chooser", preferred, kSaidBeforeLanguage, "", sounds));
        GroupFindings(report->groups.back(), report, &report->missing);
    }
    std::vector<std::string> models = ChooseModels(folder, options, found, report);
    size_t first = report->groups.size();
    for (const std::string& language : report->languages) {
        unsigned uses = kSaidInUpdate | (report->languages.size() > 1 ? kSaidPerLanguage : 0u);
        report->groups.push_back(
            CheckPrompts(folder, "language " + language, language, uses, language, sounds));
        report->groups.back().language = true;
        std::vector<std::string> ignored;
        GroupFindings(report->groups.back(), report, &ignored);
    }
    PromptsFromGener(report);
    for (const std::string& model : models) {
        CheckModelFolder(folder, model, report);
        for (size_t i = 0; i < report->languages.size(); ++i) {
            report->updates.push_back(CheckUpdate(folder, model, report->languages[i],
                                                  report->groups[first + i], options.device, report));
        }
    }
}

}  // namespace

std::vector<Prompt> StraightUpdateSpeech(int a, int b, int c) {
    std::vector<Prompt> speech = {Prompt::kWelcome, Prompt::kDiscFound, Prompt::kDiscVersionIs};
    auto version = [&speech, a, b, c] {
        const int parts[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) speech.push_back(Prompt::kVersionPoint);
            Prompt words[kMostNumberPrompts];
            int n = std::min(NumberPrompts(parts[i], words, kMostNumberPrompts), kMostNumberPrompts);
            speech.insert(speech.end(), words, words + n);
        }
    };
    version();
    speech.insert(speech.end(), {Prompt::kAboutToStart, Prompt::kDoNotSwitchOff, Prompt::kUpdateDone});
    version();
    speech.insert(speech.end(), {Prompt::kRestarting, Prompt::kRestartTone});
    return speech;
}

namespace {
// A device root: it holds the partitions' folder or the player's own folder.
bool LooksLikeDeviceRoot(const std::string& root) {
    return IsDir(root + "/dev") || IsDir(root + "/lpn");
}
// An update disc, or its update folder.
bool LooksLikeDisc(const std::string& path) {
    return IsDir(path + "/" DISC_UPDATE_FOLDER_NAME) || IsDir(path + "/" + kGenericPromptFolder) ||
           EndsWith(path, DISC_UPDATE_FOLDER_NAME) || EndsWith(path, DISC_UPDATE_FOLDER_NAME "/");
}
}  // namespace

std::string FindUpdateFolder(const std::string& disc, std::string* why) {
    if (!IsDir(disc)) {
        *why = "'" + disc + "' is not a folder";
        return "";
    }
    std::string inside = disc + (EndsWith(disc, "/") ? "" : "/") + DISC_UPDATE_FOLDER_NAME;
    if (IsDir(inside)) return inside;
    if (LooksLikeDeviceRoot(disc) && !LooksLikeDisc(disc)) {
        *why = "'" + disc +
               "' is a device root (it holds dev/ or lpn/), not a disc: give its cdrom/ folder as "
               "the disc and the root itself as --device";
        return "";
    }
    return disc;
}

bool UsableDeviceRoot(const std::string& root, std::string* why) {
    if (!IsDir(root)) {
        *why = "'" + root + "' is not a folder";
        return false;
    }
    if (LooksLikeDisc(root) && !LooksLikeDeviceRoot(root)) {
        *why = "'" + root + "' is an update disc, not a device root (a device root holds dev/ and lpn/)";
        return false;
    }
    if (!LooksLikeDeviceRoot(root)) {
        *why = "'" + root + "' holds neither dev/ nor lpn/: it is no device root";
        return false;
    }
    return true;
}

Report CheckDisc(const Options& options) {
    Report report;
    std::string why;
    report.updateFolder = FindUpdateFolder(options.disc, &why);
    const std::string& folder = report.updateFolder;
    report.mode = ModeOfDisc([&folder](const char* name) { return Exists(folder + "/" + name); });
    std::vector<std::string> found;
    FindLanguagesAndModels(folder, &report, &found);
    std::string preferred;
    CheckDiscFiles(folder, options.device, &report, &preferred);
    UnopenedDiscFiles(folder, &report);
    std::vector<std::string> promptFolders = report.languages;
    promptFolders.push_back(kGenericPromptFolder);
    for (const std::string& f : promptFolders)
        if (IsDir(folder + "/" + f) && FolderReadable(folder + "/" + f)) UnopenedPrompts(folder, f, &report);
    std::map<std::string, Sound> sounds;
    if (report.mode != DiscMode::kNormal) {
        CheckSpecialMode(folder, found, &sounds, &report);
    } else {
        CheckNormalUpdate(folder, options, found, preferred, &sounds, &report);
    }
    Dedupe(&report.findings);
    report.complete = report.missing.empty();
    for (const UpdateCheck& u : report.updates) report.complete = report.complete && u.complete;
    for (const Finding& f : report.findings) report.complete = report.complete && f.level != Level::kProblem;
    return report;
}

}  // namespace disccheck
