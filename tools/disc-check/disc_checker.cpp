// The disc checker: the disc as the updater will see it.
#include "tools/disc-check/disc_checker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/va_malloc.h"
#include "media/media.h"
#include "mpeg/mpeg.h"
#include "prompts/adpcm.h"
#include "prompts/chunks.h"
#include "update/update.h"

namespace disccheck {
namespace {

constexpr int kAdpcmChunk = 128;  // what the prompt player reads at a time
constexpr int kMpegRead = 512;    // what the prompt player asks of the MPEG decoder at a time
constexpr int kLanguageBytes = 5;
// A prompt whose loudest sample stays below this (about -50 dB of full scale) is heard as silence.
constexpr int kSilentPeak = 100;
// More full-scale samples than this share of the whole is heard as clipping.
constexpr double kClippedShare = 0.001;
// The rates the sound output's conversion is made for (the MPEG rates from 8 to 48 kHz).
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 48000;
// An ADPCM header outside these rates is not a prompt's header at all.
constexpr int kPlausibleLow = 4000;
constexpr int kPlausibleHigh = 96000;

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
// A prompt is only ever a regular file: the player passes over anything else (it would block it).
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first `limit` bytes of a file; false when it cannot be read.
// As the updater reads them: a FIFO, a device or a folder of that name is no file.
bool ReadHead(const std::string& path, size_t limit, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        close(fd);
        return false;
    }
    std::string buf(limit, '\0');
    size_t got = std::fread(buf.data(), 1, limit, f);
    bool ok = !std::ferror(f);
    std::fclose(f);
    buf.resize(got);
    *text = buf;
    return ok;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A text for the console: printable characters kept, the rest shown as escapes.
std::string Shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Loudness figures of decoded samples.
struct Levels {
    int peak = 0;
    long long fullScale = 0;
    long long samples = 0;
    void Add(const int16_t* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int v = std::abs(static_cast<int>(s[i]));
            peak = std::max(peak, v);
            if (v >= 32767) ++fullScale;
        }
        samples += static_cast<long long>(n);
    }
};

void Judge(const Levels& levels, Sound* sound) {
    std::vector<std::string> notes;
    if (levels.peak < kSilentPeak) notes.push_back("silent");
    if (levels.samples > 0 && levels.fullScale > static_cast<double>(levels.samples) * kClippedShare) {
        notes.push_back("clipped");
    }
    if (sound->rate < kLowestRate || sound->rate > kHighestRate) {
        notes.push_back("rate " + std::to_string(sound->rate) +
                        " Hz is outside what the sound output takes (" + std::to_string(kLowestRate) +
                        " to " + std::to_string(kHighestRate) + " Hz)");
    }
    for (const std::string& n : notes) sound->note += (sound->note.empty() ? "" : ", ") + n;
    if (!notes.empty()) sound->level = Level::kWarning;
}

Sound ExamineAdpcm(const std::string& path) {
    Sound sound;
    sound.format = "ADPCM";
    sound.channels = 1;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        sound.level = Level::kProblem;
        sound.note = "cannot be read as a file";
        return sound;
    }
    unsigned char header[4];
    ssize_t got = ::read(fd, header, sizeof header);
    if (got != static_cast<ssize_t>(sizeof header)) {
        ::close(fd);
        sound.level = Level::kProblem;
        sound.note = "broken ADPCM header: the file holds " + std::to_string(st.st_size) + " bytes";
        return sound;
    }
    sound.rate = header[0] | header[1] << 8;
    if (sound.rate < kPlausibleLow || sound.rate > kPlausibleHigh) {
        ::close(fd);
        sound.level = Level::kProblem;
        sound.note = "broken ADPCM header: rate " + std::to_string(sound.rate) + " Hz";
        return sound;
    }
    if (st.st_size <= 4) {
        ::close(fd);
        sound.level = Level::kProblem;
        sound.note = "no sound after the ADPCM header";
        return sound;
    }
    // Through the player's own chunk reader and decoder, chunk by chunk as it plays them.
    SampleReader* reader = NewGetBuffer(fd, sizeof header, st.st_size);
    AdpcmDecoder* decoder = NewADPCM();
    Levels levels;
    while (AudioBlock* chunk = GetBuffer(kAdpcmChunk, reader)) {
        AudioBlock* pcm = DecodeADPCM(chunk, decoder);
        if (!pcm) continue;
        levels.Add(BlockSamples(pcm), static_cast<size_t>(pcm->size) / 2);
        va_free(pcm);
    }
    FreeADPCM(decoder);
    FreeGetBuffer(reader);
    ::close(fd);
    sound.seconds = static_cast<double>(levels.samples) / sound.rate;
    Judge(levels, &sound);
    return sound;
}

// The length in bytes of the frame whose header the decoder parsed last, without its padding slot.
long FrameBytes(const MpegDecoder* d) {
    long kbps = MPEGBitRate(d), rate = MPEGSampleRate(d);
    if (kbps <= 0 || rate <= 0) return 0;
    if (MPEGLayer(d) == 1) return 4 * (12000 * kbps / rate);
    if (MPEGLayer(d) == 3 && MPEGVersion(d) == 2) return 72000 * kbps / rate;
    return 144000 * kbps / rate;
}

Sound ExamineMpeg(const std::string& path) {
    Sound sound;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        sound.level = Level::kProblem;
        sound.note = "cannot be read as a file";
        return sound;
    }
    MpegDecoder* d = NewMPEG(path.c_str(), 0, -1);
    if (!d) {
        sound.level = Level::kProblem;
        sound.note = "not MPEG audio";
        return sound;
    }
    static const char* const kLayers[] = {"", "I", "II", "III"};
    int layer = MPEGLayer(d);
    sound.format = std::string(MPEGVersion(d) == 2 ? "MPEG-2" : "MPEG-1") + " Layer " +
                   kLayers[layer >= 1 && layer <= 3 ? layer : 0];
    sound.rate = MPEGSampleRate(d);
    sound.channels = MPEGChannels(d);
    Levels levels;
    long long frames = 0;
    long skipped = 0;
    // Bytes passed over before the first frame decoded (a tag, an encoder's information frame) are no
    // loss: the count starts after that frame.
    long before = -1;
    while (AudioBlock* block = ReadMPEG(kMpegRead, d)) {
        int channels = MPEGChannels(d);
        levels.Add(BlockSamples(block), static_cast<size_t>(block->size) / 2);
        frames += block->size / 2 / std::max(1, channels);
        sound.channels = std::max(sound.channels, channels);
        va_free(block);
        // One frame a call: the decoder moves on by one frame length (a padding byte more or less);
        // more means it slid over bytes that were no frame.
        long after = MPEGPosition(d);
        long step = after - before, frame = FrameBytes(d);
        if (before >= 0 && frame > 0 && step > frame + 4) skipped += step - frame;
        before = after;
    }
    FreeMPEG(d);
    sound.seconds = sound.rate > 0 ? static_cast<double>(frames) / sound.rate : 0;
    // Levels count every channel's samples; the figures compare shares, so that is fine.
    Judge(levels, &sound);
    if (skipped > 0) {
        sound.level = Level::kProblem;
        sound.note = "lost frames: " + std::to_string(skipped) + " bytes between frames were not MPEG audio" +
                     (sound.note.empty() ? "" : ", " + sound.note);
    }
    return sound;
}

std::string ModeOf(const std::string& folder) {
    if (Exists(folder + "/erase.dat")) return "erase";
    if (Exists(folder + "/serialonly.dat")) return "serial number only";
    return "normal update";
}

// The prompt as the player finds it: the first existing candidate in `folder`, then in "gener".
PromptCheck LookUpPrompt(const std::string& updateFolder, const std::string& folder, const std::string& name,
                         const char* said, std::map<std::string, Sound>* sounds) {
    PromptCheck check;
    check.name = name;
    check.said = said;
    std::vector<std::string> folders;
    if (!folder.empty()) folders.push_back(folder);
    folders.push_back(kGenericPromptFolder);
    std::string passedOver;  // a name found that is not a regular file
    for (const std::string& f : folders) {
        for (const char* ext : kPromptExtensions) {
            std::string relative = f + "/" + name + ext;
            if (!Exists(updateFolder + "/" + relative)) continue;
            if (!IsRegularFile(updateFolder + "/" + relative)) {
                if (passedOver.empty()) passedOver = relative;
                continue;
            }
            check.file = relative;
            auto known = sounds->find(relative);
            if (known == sounds->end()) {
                known = sounds->emplace(relative, ExamineSound(updateFolder + "/" + relative)).first;
            }
            check.sound = known->second;
            check.level = check.sound.level;
            check.note = check.sound.note;
            return check;
        }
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

void Missing(const PromptGroup& group, std::vector<std::string>* missing) {
    for (const PromptCheck& p : group.prompts) {
        if (p.level == Level::kProblem) missing->push_back(group.title + ": " + p.name + " " + p.note);
    }
}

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

FileCheck CheckVersion(const std::string& updateFolder, const std::string& relative,
                       const std::string& device) {
    FileCheck f;
    f.name = "version.dat";
    f.path = relative;
    std::string text;
    f.present = Exists(updateFolder + "/" + relative);
    if (!f.present || !ReadHead(updateFolder + "/" + relative, kVersionFileBytes, &text)) {
        f.level = Level::kProblem;
        f.value = "0.0.0";
        f.note = std::string(f.present ? "cannot be read" : "absent") + ": the updater would announce 0.0.0";
        return f;
    }
    VersionTriple v = ParseVersion(text.c_str());
    f.value = VersionText(v);
    if (text.empty() || !WellFormedVersion(text)) {
        f.level = Level::kProblem;
        f.note = "\"" + Shown(text) + "\" does not read as a.b.c: the updater would use " + f.value;
        return f;
    }
    std::string installed;
    if (!device.empty() && ReadHead(device + "/lpn/version.dat", kVersionFileBytes, &installed)) {
        VersionTriple d = ParseVersion(installed.c_str());
        if (CompareVersions(v, d) < 0) {
            f.note = "older than the device's " + VersionText(d) + ": the updater will ask to confirm";
        }
    }
    return f;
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
            update->files.push_back(f);
            continue;
        }
        ++present;
        if (!S_ISREG(st.st_mode)) {
            f.level = Level::kProblem;
            f.note = "not a regular file";
        } else if (access(full.c_str(), R_OK) != 0) {
            f.level = Level::kProblem;
            f.note = "cannot be read";
        } else {
            f.bytes = st.st_size;
            long long written =
                static_cast<long long>(FlashBlocksFor(static_cast<size_t>(f.bytes))) * kFlashBlock;
            if (f.bytes == 0) {
                f.level = Level::kWarning;
                f.note = "empty: nothing is written";
            }
            struct stat part;
            std::string partition = device + p.device;
            if (device.empty()) {
            } else if (stat(partition.c_str(), &part) != 0) {
                f.level = std::max(f.level, Level::kWarning);
                f.note = "no partition " + std::string(p.device) + " on the device";
            } else if (!S_ISREG(part.st_mode)) {
                f.note = std::string(p.device) + " is a device node: its size is not read here";
            } else {
                f.partitionBytes = part.st_size;
                if (written > f.partitionBytes) {
                    f.level = Level::kProblem;
                    f.note = "larger than its partition: " + std::to_string(f.bytes) + " bytes (" +
                             std::to_string(written / kFlashBlock) + " blocks of 64 KiB) for " +
                             std::to_string(f.partitionBytes) + " bytes of " + p.device;
                }
            }
        }
        update->files.push_back(f);
    }
    if (present == 0) update->missing.push_back("no image: the update would write nothing");
}

constexpr const char* kQuietValue = "no tick while writing, no question asked again";

// The disc's own files, read as the updater reads them.
void CheckDiscFiles(const std::string& folder, const std::string& device, Report* report,
                    std::string* preferred) {
    for (const char* marker : {"erase.dat", "serialonly.dat", "flushbkm.dat", "quiet.dat"}) {
        FileCheck f;
        f.name = marker;
        f.path = marker;
        f.present = Exists(folder + "/" + marker);
        if (std::strcmp(marker, "erase.dat") == 0) {
            f.value = f.present ? "erase mode: only the bookmarks and profile are erased" : "absent";
        } else if (std::strcmp(marker, "quiet.dat") == 0) {
            f.value = f.present ? kQuietValue : "absent: a tick while writing, a question asked again";
        } else if (std::strcmp(marker, "serialonly.dat") == 0) {
            f.value = f.present ? "serial-number-only mode" : "absent";
            if (f.present && Exists(folder + "/erase.dat")) f.note = "not used: erase.dat comes first";
        } else {
            f.value = f.present ? "the bookmark/profile area is reset before writing" : "absent";
            if (f.present && report->mode != "normal update")
                f.note = "not used in the " + report->mode + " mode";
        }
        report->discFiles.push_back(f);
    }

    FileCheck language;
    language.name = "language.dat";
    language.path = "language.dat";
    std::string text;
    std::string source = folder + "/language.dat";
    language.present = ReadHead(source, kLanguageBytes, &text);
    if (!language.present && !device.empty() && ReadHead(device + "/language.dat", kLanguageBytes, &text)) {
        language.path = "(device) /language.dat";
        language.present = true;
    }
    char value[kLanguageBytes + 1] = {};
    if (!language.present) {
        language.value = "none: the chooser starts at the first language";
    } else if (!PreferredLanguage(text.data(), text.size(), value)) {
        language.level = Level::kWarning;
        language.value = "none";
        language.note = "\"" + Shown(text) + "\" cannot name a folder: the updater ignores it";
    } else {
        language.value = value;
        *preferred = value;
        if (std::find(report->languages.begin(), report->languages.end(), value) == report->languages.end()) {
            language.level = Level::kWarning;
            language.note = "no language folder \"" + std::string(value) + "\" on the disc";
        }
    }
    report->discFiles.push_back(language);

    FileCheck serial;
    serial.name = "serial.dat";
    serial.path = "serial.dat";
    serial.present = ReadHead(folder + "/serial.dat", kSerialFileBytes, &text);
    if (!serial.present && Exists(folder + "/serialonly.dat")) {
        serial.path = "serialonly.dat";
        serial.present = ReadHead(folder + "/serialonly.dat", kSerialFileBytes, &text);
    }
    if (!serial.present) {
        serial.value = "none: the device keeps its serial number";
    } else {
        if (!SerialFileUsable(text.data(), text.size())) {
            serial.level = Level::kProblem;
            serial.value = "none: the device keeps its serial number";
            serial.note =
                "\"" + Shown(text) + "\" does not read as NN-NNNN or NN-NNNN-NNNNN: the updater ignores it";
        } else {
            IdentityRecord record;
            ParseSerial(text.c_str(), &record);
            serial.value = std::to_string(record.first) + "-" + std::to_string(record.second) + "-" +
                           std::to_string(record.third);
            serial.note = "the user is asked for the last two numbers";
        }
    }
    report->discFiles.push_back(serial);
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

}  // namespace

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

Sound ExamineSound(const std::string& path) {
    return EndsWith(path, ".m") ? ExamineAdpcm(path) : ExamineMpeg(path);
}

std::string FindUpdateFolder(const std::string& disc, std::string* why) {
    if (!IsDir(disc)) {
        *why = "'" + disc + "' is not a folder";
        return "";
    }
    std::string inside = disc + (EndsWith(disc, "/") ? "" : "/") + "TavoUpdate";
    return IsDir(inside) ? inside : disc;
}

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

// One update: a model's images for one language, their version, and the prompts the user will hear.
UpdateCheck CheckUpdate(const std::string& folder, const std::string& model, const std::string& language,
                        const PromptGroup& prompts, const std::string& device, bool discComplete) {
    UpdateCheck update;
    update.model = model;
    update.language = language;
    std::string imageFolder = model + "/" + language;
    if (Exists(folder + "/" + model + "/quiet.dat")) {
        FileCheck quiet;
        quiet.name = "quiet.dat";
        quiet.path = model + "/quiet.dat";
        quiet.present = true;
        quiet.value = kQuietValue;
        update.files.push_back(quiet);
    }
    if (!IsDir(folder + "/" + imageFolder)) {
        update.missing.push_back("no image folder " + imageFolder + ": choosing " + language +
                                 " would write nothing");
    } else {
        update.files.push_back(CheckVersion(folder, imageFolder + "/version.dat", device));
        CheckImages(folder, imageFolder, language, device, &update);
    }
    for (const FileCheck& f : update.files) {
        if (f.level == Level::kProblem) update.missing.push_back(f.path + ": " + f.note);
    }
    Missing(prompts, &update.missing);
    VersionTriple v = {0, 0, 0};
    std::string text;
    if (ReadHead(folder + "/" + imageFolder + "/version.dat", kVersionFileBytes, &text)) {
        v = ParseVersion(text.c_str());
    }
    update.spokenSeconds = SpeechSeconds(StraightUpdateSpeech(v.a, v.b, v.c), prompts);
    update.complete = update.missing.empty() && discComplete;
    return update;
}

}  // namespace

Report CheckDisc(const Options& options) {
    Report report;
    std::string why;
    report.updateFolder = FindUpdateFolder(options.disc, &why);
    const std::string& folder = report.updateFolder;
    report.mode = ModeOf(folder);
    std::vector<std::string> models;
    for (const std::string& name : Entries(folder)) {
        if (!IsDir(folder + "/" + name) || name == kGenericPromptFolder) continue;
        if (IsLanguageName(name.c_str())) {
            report.languages.push_back(name);
        } else {
            models.push_back(name);
        }
    }
    std::string preferred;
    CheckDiscFiles(folder, options.device, &report, &preferred);
    for (const FileCheck& f : report.discFiles) {
        if (f.level == Level::kProblem) report.missing.push_back(f.name + ": " + f.note);
    }
    std::map<std::string, Sound> sounds;

    if (report.mode != "normal update") {
        // No language is chosen in these modes: every prompt comes from "gener".
        unsigned uses = report.mode == "erase" ? kSaidInErase : kSaidInSerialOnly;
        report.groups.push_back(CheckPrompts(folder, report.mode + " mode", "", uses, "", &sounds));
        Missing(report.groups.back(), &report.missing);
        report.complete = report.missing.empty();
        return report;
    }

    if (report.languages.empty()) report.missing.push_back("no language folder: the updater stops at once");
    if (report.languages.size() > 1) {
        report.groups.push_back(
            CheckPrompts(folder, "language chooser", preferred, kSaidBeforeLanguage, "", &sounds));
        Missing(report.groups.back(), &report.missing);
    }
    if (options.models.empty()) {
        if (models.empty()) report.missing.push_back("no model folder");
    } else {
        models = options.models;
    }
    for (const std::string& language : report.languages) {
        unsigned uses = kSaidInUpdate | (report.languages.size() > 1 ? kSaidPerLanguage : 0u);
        report.groups.push_back(
            CheckPrompts(folder, "language " + language, language, uses, language, &sounds));
    }
    for (const std::string& model : models) {
        if (!IsDir(folder + "/" + model)) {
            report.missing.push_back("model " + model + ": no folder " + model + "/");
            continue;
        }
        for (const std::string& sub : Entries(folder + "/" + model)) {
            if (IsDir(folder + "/" + model + "/" + sub) &&
                std::find(report.languages.begin(), report.languages.end(), sub) == report.languages.end()) {
                report.missing.push_back("model " + model + ": image folder " + sub +
                                         " has no language folder of that name, so it is never used");
            }
        }
        for (size_t i = 0; i < report.languages.size(); ++i) {
            const PromptGroup& prompts = report.groups[report.groups.size() - report.languages.size() + i];
            report.updates.push_back(CheckUpdate(folder, model, report.languages[i], prompts, options.device,
                                                 report.missing.empty()));
        }
    }
    report.complete = report.missing.empty();
    for (const UpdateCheck& u : report.updates) report.complete = report.complete && u.complete;
    return report;
}

std::string FormatText(const Report& report) {
    std::ostringstream out;
    char line[512];
    out << "Update disc " << report.updateFolder << "\n";
    out << "  mode: " << report.mode << "\n";
    out << "  languages:";
    for (const std::string& l : report.languages) out << " " << l;
    out << (report.languages.empty() ? " none\n" : "\n");
    out << "\nDisc files\n";
    for (const FileCheck& f : report.discFiles) {
        std::snprintf(line, sizeof line, "  %-15s %-8s %s", f.name.c_str(), LevelName(f.level),
                      f.value.c_str());
        out << line << (f.note.empty() ? "" : "  (" + f.note + ")") << "\n";
    }
    for (const PromptGroup& g : report.groups) {
        out << "\nPrompts: " << g.title << " (looked for in "
            << (g.folder.empty() ? std::string("gener") : g.folder + "/, then gener/") << ")\n";
        // The recordings of the numbers take one line while they are all fine.
        bool numbersFine = true;
        double shortest = 1e9, longest = 0;
        int numbers = 0;
        for (const PromptCheck& p : g.prompts) {
            if (!p.number) continue;
            ++numbers;
            numbersFine = numbersFine && p.level == Level::kOk;
            shortest = std::min(shortest, p.sound.seconds);
            longest = std::max(longest, p.sound.seconds);
        }
        if (numbers > 0 && numbersFine) {
            std::snprintf(line, sizeof line, "  %s..%s  ok     the %d numbers, %.1f to %.1f s\n",
                          NumberPrompt(0), NumberPrompt(numbers - 1), numbers, shortest, longest);
            out << line;
        }
        for (const PromptCheck& p : g.prompts) {
            if (p.number && numbersFine) continue;
            if (p.file.empty()) {
                std::snprintf(line, sizeof line, "  %-7s %-8s %s", p.name.c_str(), LevelName(p.level),
                              p.note.c_str());
            } else {
                std::snprintf(line, sizeof line, "  %-7s %-8s %-22s %-17s %6d Hz %s %6s", p.name.c_str(),
                              LevelName(p.level), p.file.c_str(), p.sound.format.c_str(), p.sound.rate,
                              p.sound.channels == 2 ? "stereo" : "mono  ", Seconds(p.sound.seconds).c_str());
            }
            out << line;
            if (!p.file.empty() && !p.note.empty()) out << "  " << p.note;
            out << "\n";
        }
    }
    for (const UpdateCheck& u : report.updates) {
        out << "\nModel " << u.model << ", language " << u.language << "\n";
        for (const FileCheck& f : u.files) {
            std::string size = f.bytes >= 0 ? std::to_string(f.bytes) + " bytes" : "";
            if (f.partitionBytes >= 0) size += " of " + std::to_string(f.partitionBytes);
            std::snprintf(line, sizeof line, "  %-12s %-8s %-10s %-22s", f.name.c_str(), LevelName(f.level),
                          f.device.empty() ? f.value.c_str() : f.device.c_str(), size.c_str());
            out << line << (f.note.empty() ? "" : "  " + f.note) << "\n";
        }
        out << "  a straight update is spoken for " << Seconds(u.spokenSeconds) << "\n";
    }
    out << "\nSummary\n";
    for (const std::string& m : report.missing) out << "  disc: " << m << "\n";
    if (report.mode != "normal update") {
        out << "  " << report.mode << " mode: " << (report.complete ? "complete" : "incomplete") << "\n";
    }
    for (const UpdateCheck& u : report.updates) {
        out << "  " << u.model << " " << u.language << ": ";
        if (u.complete) {
            out << "complete, a straight update is spoken for " << Seconds(u.spokenSeconds) << "\n";
        } else {
            out << "incomplete\n";
            for (const std::string& m : u.missing) out << "      " << m << "\n";
        }
    }
    out << (report.complete ? "The disc is complete.\n" : "The disc is NOT complete.\n");
    return out.str();
}

std::string FormatJson(const Report& report) {
    using nlohmann::json;
    auto file = [](const FileCheck& f) {
        json j = {{"name", f.name},   {"path", f.path}, {"present", f.present}, {"level", LevelName(f.level)},
                  {"value", f.value}, {"note", f.note}};
        if (!f.device.empty()) j["device"] = f.device;
        if (f.bytes >= 0) j["bytes"] = f.bytes;
        if (f.partitionBytes >= 0) j["partition_bytes"] = f.partitionBytes;
        return j;
    };
    json j;
    j["update_folder"] = report.updateFolder;
    j["mode"] = report.mode;
    j["languages"] = report.languages;
    j["complete"] = report.complete;
    j["missing"] = report.missing;
    j["disc_files"] = json::array();
    for (const FileCheck& f : report.discFiles) j["disc_files"].push_back(file(f));
    j["prompt_groups"] = json::array();
    for (const PromptGroup& g : report.groups) {
        json group = {{"title", g.title}, {"folder", g.folder}, {"prompts", json::array()}};
        for (const PromptCheck& p : g.prompts) {
            group["prompts"].push_back({{"name", p.name},
                                        {"said", p.said},
                                        {"file", p.file},
                                        {"level", LevelName(p.level)},
                                        {"note", p.note},
                                        {"format", p.sound.format},
                                        {"rate", p.sound.rate},
                                        {"channels", p.sound.channels},
                                        {"seconds", std::round(p.sound.seconds * 1000) / 1000}});
        }
        j["prompt_groups"].push_back(group);
    }
    j["updates"] = json::array();
    for (const UpdateCheck& u : report.updates) {
        json update = {{"model", u.model},
                       {"language", u.language},
                       {"complete", u.complete},
                       {"missing", u.missing},
                       {"spoken_seconds", std::round(u.spokenSeconds * 10) / 10},
                       {"files", json::array()}};
        for (const FileCheck& f : u.files) update["files"].push_back(file(f));
        j["updates"].push_back(update);
    }
    return j.dump(2) + "\n";
}

}  // namespace disccheck
