// The run report page.
#include "tools/run-report/run_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/flash_layout.h"
#include "keypad/keys.h"
#include "prompts/catalogue.h"
#include "sim/transcript.h"
#include "update/failure_lines.h"

namespace runreport {
namespace {

using nlohmann::json;

// The waveform's viewBox and the script's cursor use this number as their width too, which keeps
// the cursor over the sound being played.
constexpr int kWaveColumns = 1000;  // min/max pairs drawn for the waveform

// A key by the name people know it by.
std::string KeyName(int number) {
    // A number without an entry in the key table still gets a name, such as "key 93", and TakeKey
    // relies on that prefix.
    const PlayerKey* key = PlayerKeyOf(number);
    return key ? key->name : "key " + std::to_string(number);
}

// A file that cannot be opened comes back as an empty string, just like an empty file. A caller
// that has to tell the two apart passes `ok`, which reports whether the opening worked.
std::string ReadFile(const std::string& path, bool* ok = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (ok) *ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes text fit for element content and for attributes in double quotes. Single quotes pass
// unchanged, so an attribute filled from here must be written in double quotes. Other bytes, UTF-8
// among them, are copied as they are.
std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Formats the page's times, percentages and coordinates with a set number of decimals: 12.34 with
// 1 decimal gives "12.3".
std::string Fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string BaseName(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is kept. Without a dot, the next
    // line keeps the whole name. "/a/b/7.m" gives "7".
    std::string file = path.substr(path.find_last_of('/') + 1);
    return file.substr(0, file.find_last_of('.'));
}

// The identity record's three numbers from the loader partition's bytes 16 to 27.
std::string Identity(const std::string& loader) {
    // A shorter partition gives an empty string, which IdentityBeforeAndAfter takes as no
    // identity. The bytes are joined lowest first and read as signed: 01 00 00 00 is 1, FF FF FF
    // FF is -1.
    if (loader.size() < 48) return "";
    int32_t n[3];
    for (int i = 0; i < 3; ++i) {
        uint32_t v = 0;
        for (int j = 0; j < 4; ++j)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(loader[16 + 4 * i + j])) << (8 * j);
        n[i] = static_cast<int32_t>(v);
    }
    return std::to_string(n[0]) + "-" + std::to_string(n[1]) + "-" + std::to_string(n[2]);
}

// The path of `target` as seen from the folder of `from` (both made absolute first).
std::string Relative(const std::string& target, const std::string& from) {
    // realpath needs room for PATH_MAX bytes, which is 4096 on Linux.
    char a[4096], b[4096];
    std::string fromDir =
        from.substr(0, from.find_last_of('/') == std::string::npos ? 0 : from.find_last_of('/'));
    if (fromDir.empty()) fromDir = ".";
    // realpath fails on a path that does not exist, so a missing target, such as a sound that was
    // not recorded, is returned unchanged.
    if (!realpath(target.c_str(), a) || !realpath(fromDir.c_str(), b)) return target;
    std::string t = a, f = std::string(b) + "/";
    t += "";
    // Length of the shared beginning, moved on only at a slash so that folder names match whole.
    // /runs/a/spoken.wav seen from /runs/ab/ shares "/runs/" and not "/runs/a", which gives
    // "../a/spoken.wav".
    size_t common = 0;
    for (size_t i = 0; i < std::min(t.size(), f.size()); ++i) {
        if (t[i] != f[i]) break;
        if (t[i] == '/') common = i + 1;
    }
    std::string up;
    // Each folder of `from` below the shared part costs one step up. The slash added to `f` makes
    // the last folder count too.
    for (size_t i = common; i < f.size(); ++i) {
        if (f[i] == '/') up += "../";
    }
    return up + t.substr(common);
}

// ReadWave returns this in its default state, with no columns and a length of 0, when the file is
// missing or is not a WAV it can draw. The page is still written then, with an empty waveform.
struct Wave {
    double seconds = 0;
    std::vector<float> low, high;  // per column, -1..1
};

// The waveform of a 16-bit PCM WAV, the channels mixed.
Wave ReadWave(const std::string& path) {
    Wave w;
    std::string data = ReadFile(path);
    if (data.size() < 44 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return w;
    int channels = 0, rate = 0, bits = 0;
    size_t at = 12, pcm = 0, pcmBytes = 0;
    // Chunks before the data chunk are stepped over, and the loop ends at the data. A format chunk
    // that comes after the data is therefore not seen, and the file counts as unreadable.
    while (at + 8 <= data.size()) {
        uint32_t size = 0;
        for (int j = 0; j < 4; ++j)
            size |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + 4 + j])) << (8 * j);
        std::string id = data.substr(at, 4);
        // The last field read is at offset 22, so the header and 16 bytes of body must be present.
        if (id == "fmt " && at + 24 <= data.size()) {
            channels = static_cast<uint8_t>(data[at + 10]) | static_cast<uint8_t>(data[at + 11]) << 8;
            rate = static_cast<int>(static_cast<uint8_t>(data[at + 12]) |
                                    static_cast<uint8_t>(data[at + 13]) << 8 |
                                    static_cast<uint8_t>(data[at + 14]) << 16);
            bits = static_cast<uint8_t>(data[at + 22]);
        } else if (id == "data") {
            pcm = at + 8;
            // A size larger than the rest of the file is cut to what is there, so that the sample
            // loop stays inside `data`.
            pcmBytes = std::min<size_t>(size, data.size() - pcm);
            break;
        }
        // The step includes the padding byte behind a chunk of odd length.
        at += 8 + size + (size & 1);
    }
    // Needs both chunks and 16-bit samples. A `pcm` of 0 means that no data chunk was found, since
    // a real one starts at 20 or later.
    if (channels <= 0 || rate <= 0 || bits != 16 || pcm == 0) return w;
    // A torn last frame is dropped by the whole division.
    size_t frames = pcmBytes / (2 * static_cast<size_t>(channels));
    w.seconds = static_cast<double>(frames) / rate;
    w.low.assign(kWaveColumns, 0);
    w.high.assign(kWaveColumns, 0);
    for (size_t f = 0; f < frames; ++f) {
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
            size_t o = pcm + 2 * (f * static_cast<size_t>(channels) + static_cast<size_t>(c));
            sum +=
                static_cast<int16_t>(static_cast<uint8_t>(data[o]) | static_cast<uint8_t>(data[o + 1]) << 8);
        }
        // Dividing by the channel count as well averages the channels and keeps the value within
        // -1 to 1 however many there are.
        float v = static_cast<float>(sum) / (32768.0f * static_cast<float>(channels));
        // Spreads the frames evenly over the columns: of 44100 frames, number 22050 falls into
        // column 500. With fewer frames than columns, some columns stay at 0.
        size_t col = std::min<size_t>(kWaveColumns - 1, f * kWaveColumns / std::max<size_t>(frames, 1));
        // Both edges start at 0, so a column's stretch includes the middle line even when its
        // samples all lie on one side of it.
        w.low[col] = std::min(w.low[col], v);
        w.high[col] = std::max(w.high[col], v);
    }
    return w;
}

// WriteReport sets `index`, TakeFlash counts the writes and their times, and Classify fills in the
// rest from the files. A value of -1 means not known: no write yet for the times, no image read
// for `imageBytes`.
struct Partition {
    int index = 0;
    long blocks = 0;  // blocks written
    double first = -1, last = -1;
    long imageBytes = -1;
    std::string image;   // path inside the root of the image meant for it
    std::string status;  // untouched / equal to its image / partly written / written from another image
    std::string detail;
};

// Compares over the length of the image; what the flash holds behind it does not matter, but a
// shorter flash is a difference. For the loader, bytes 16 to 47 are skipped, because the identity
// record lies there and may differ from the image.
bool SameExceptIdentity(const std::string& flash, const std::string& image, bool loader) {
    if (flash.size() < image.size()) return false;
    for (size_t i = 0; i < image.size(); ++i) {
        if (loader && i >= 16 && i < 48) continue;
        if (flash[i] != image[i]) return false;
    }
    return true;
}

void Classify(const std::string& root, const std::string& imageFolder, const std::string& language,
              Partition* p) {
    // Must run after the events have been taken, since it needs the write counts, the image folder
    // and the language. A partition without a write is settled here, without reading a file.
    if (p->blocks == 0) {
        p->status = "untouched";
        return;
    }
    // Holds when no comparison is possible: no root or image folder is known, the partition has no
    // image, or the image cannot be opened. What follows replaces it with something more exact.
    p->status = "written";
    p->detail = std::to_string(p->blocks) + (p->blocks == 1 ? " block" : " blocks") + " of 64 KiB";
    if (root.empty() || imageFolder.empty() || !kFlashPartitions[p->index].image) return;
    struct stat st;
    // Whether the root image exists under its plain name is passed to ImageFileName, which picks
    // the name for this partition.
    bool plainRoot =
        stat((root + imageFolder + "/" + kFlashPartitions[kRootPartition].image).c_str(), &st) == 0;
    p->image = imageFolder + "/" + ImageFileName(p->index, language, plainRoot);
    bool ok = false;
    std::string image = ReadFile(root + p->image, &ok);
    std::string flash = ReadFile(root + kFlashPartitions[p->index].device);
    if (!ok) return;
    p->imageBytes = static_cast<long>(image.size());
    long wanted = static_cast<long>(FlashBlocksFor(static_cast<size_t>(p->imageBytes)));
    // Equal bytes are not enough: the flash may have held this image before the run, so the number
    // of blocks written must cover the image as well. `blocks` counts writes, and a block written
    // twice counts twice.
    if (SameExceptIdentity(flash, image, p->index == 0) && p->blocks >= wanted) {
        p->status = "equal to its image";
        p->detail = p->image + ", " + std::to_string(p->imageBytes) + " bytes";
        return;
    }
    // Too few writes come first, whatever the bytes say. What is left has enough writes but other
    // contents.
    if (p->blocks < wanted) {
        p->status = "partly written";
        p->detail = std::to_string(p->blocks) + " of " + std::to_string(wanted) + " blocks of " + p->image;
        return;
    }
    p->status = "written from another image";
    p->detail = "does not hold " + p->image;
}

// A moment of the run: a mark on a lane of the timeline and a row of the timeline's table. A mark with
// a `said` text is a button that moves the player to its moment; without one it is only drawn.
struct Mark {
    double t;
    std::string lane;   // "prompts", "keys", "events", "heartbeat"; empty: a row of the table only
    std::string cls;    // its look
    std::string label;  // the text drawn on the mark
    std::string kind;   // the table's second column: prompt, key, signal, fault, flash, end
    std::string said;   // what happened, in words, for the table and for a screen reader
};

}  // namespace

// Has to run before the updater can change the loader partition: WriteReport reads the identity
// saved here back from the same `outDir`. A loader that cannot be read is no failure. An empty
// identity is stored and the page shows "not recorded".
bool SaveDeviceBefore(const std::string& root, const std::string& outDir) {
    bool ok = false;
    std::string loader = ReadFile(root + kFlashPartitions[kLoaderPartition].device, &ok);
    json j;
    j["identity"] = ok ? Identity(loader) : "";
    std::ofstream out(outDir + "/" + kBeforeFile);
    out << j.dump() << "\n";
    return static_cast<bool>(out);
}

namespace {

// How the run ended, for the headline.
enum class Ending { kNone, kDone, kHandOver, kPowerCut, kStopped, kTimeLimit, kExited };

// A line of the scenario that injects something, and when it fired (the simulator's `fired` events).
struct Injected {
    // The key by which InjectedLines joins a `fired` or `unfired` event to its line in the
    // scenario text.
    int line = 0;  // its line number in the scenario (0: not known)
    std::string text;
    double firedAt = -1;
    bool unfired = false;  // the simulator says it never fired
    bool setUp = false;    // a set-up line: it holds from the start
};

// What a run's transcript tells, gathered for the page.
struct Run {
    std::vector<Mark> marks;
    Partition parts[kFlashPartitionCount];
    std::string imageFolder, language;
    int heartbeats = 0, promptCount = 0, unreadable = 0;
    // WriteReport makes this greater than zero before the page is written, because positions on
    // the timeline are divided by it.
    double end = 0;  // seconds shown: the sound's length or the last event, whichever is later

    Ending ending = Ending::kNone;
    double endT = -1;
    std::string endDetail;  // what the headline adds: the signal, the status, the partition being written
    // When the player said the update failed, what failed and where.
    double failedAt = -1;
    std::string failure, failedWhere;
    // The last block whose write started, and the block a power cut tore.
    std::string writingDevice, tornDevice;
    // TakeFlash updates the block being written and TakeDeviceFault the torn one, both in
    // transcript order. TakeFailure and TakeFinalEvent read them, so a failure is placed at the
    // write that came before it.
    long writingBlock = -1, tornBlock = -1;
    std::vector<Injected> fired;  // the simulator's `fired` and `unfired` events, in order
};

// A missing field, or one of another type, gives an empty string instead of an exception, so that
// an incomplete event still gets its mark.
std::string Text(const json& e, const char* field) {
    return e.contains(field) && e[field].is_string() ? e[field].get<std::string>() : std::string();
}
// The same for numbers, with -1 for a missing field. Callers that cast the result have to reckon
// with -1.
double Number(const json& e, const char* field) {
    return e.contains(field) && e[field].is_number() ? e[field].get<double>() : -1.0;
}

// A signal by its name ("TERM"), as the scenario writes it.
std::string SignalName(int number) {
    // sigabbrev_np returns null for a number it does not know. Those, and numbers below 1, appear
    // as "signal" and the number.
    const char* name = number > 0 ? sigabbrev_np(number) : nullptr;
    return name ? name : "signal " + std::to_string(number);
}

// What a prompt says, from the catalogue of prompts.
std::string PromptSays(const std::string& name) {
    const PromptInfo* p = FindPrompt(name.c_str());
    if (!p) return "not a prompt of the updater";
    // The spoken numbers have consecutive ids from kNumber0 on, so the distance is the number
    // itself: 12 ids further says "the number 12".
    int first = static_cast<int>(Prompt::kNumber0);
    int id = static_cast<int>(p->id);
    if (id >= first && id < first + kSpokenNumbers) return "the number " + std::to_string(id - first);
    // A language's prompt is told by its own name, since many prompts can share this one id.
    if (p->id == Prompt::kLanguageName) return "the name of the language " + name;
    return p->said;
}

// The updater's console lines that tell how the update failed (update/failure_lines.h), the words for
// them, and whether the block last written is where it failed.
struct FailureLine {
    const char* starts;
    const char* what;  // ending in a space: the rest of the line follows
    bool atBlock;
};
// TakeConsole stops at the first entry whose beginning matches the line. An entry that begins like
// another must therefore stand before the shorter one.
constexpr FailureLine kFailureLines[] = {
    {kLineNothingWritten, "write that wrote nothing", true},
    {kLineReadBackDiffers, "read-back differs from the image", true},
    {kLineImageUnreadable, "the image could not be read: ", false},
    {kLineWriteFailed, "write error", true},
    {kLineImpossible, "update impossible: ", false},
};

// What failed, in the partition writer's words, and where (the block last written); whether the update
// failed is the simulator's word (its `update-failed` event).
void TakeFailure(const std::string& what, bool atBlock, Run* run) {
    // The first failure stays, so the headline names what went wrong first and not what followed
    // from it.
    if (!run->failure.empty()) return;
    run->failure = what;
    // Without an earlier write there is no block to name, and the place is left out.
    if (atBlock && !run->writingDevice.empty())
        run->failedWhere = run->writingDevice + " block " + std::to_string(run->writingBlock);
}

// Expects a kind that IsFinal accepts. The last branch takes what remains as a power cut, so a
// kind added to IsFinal needs a branch here as well.
void TakeFinalEvent(double t, const std::string& kind, const json& e, Run* run) {
    run->endT = t;
    std::string said;
    if (kind == "restart") {
        run->ending = Ending::kDone;
        said = "the player restarts (restart request " + Text(e, "command") + ")";
    } else if (kind == "handover") {
        run->ending = Ending::kHandOver;
        run->endDetail = "by the " + Text(e, "by");
        said = "handed over to the player application, " + run->endDetail;
    } else if (kind == "exit") {
        run->ending = Ending::kExited;
        int status = static_cast<int>(Number(e, "status"));
        // Follows the shell's convention of 128 plus the signal number: 143 gives signal 15, TERM.
        // The upper bound lets signals up to 64 through; other values are shown as a plain status.
        run->endDetail = status > 128 && status < 128 + 65 ? "killed by " + SignalName(status - 128)
                                                           : "exited with status " + std::to_string(status);
        said = "the program " + run->endDetail;
    } else if (kind == "timeout") {
        // The type is tested before get, which would throw on another type. Without a usable
        // `limit` the end counts as the scenario's stop line.
        bool limit = e.contains("limit") && e["limit"].is_boolean() && e["limit"].get<bool>();
        run->ending = limit ? Ending::kTimeLimit : Ending::kStopped;
        if (!limit) run->endDetail = "by the scenario's stop line";
        said = limit ? "the time limit ended the run" : "the scenario's stop line ended the run";
    } else if (kind == "stopped") {
        run->ending = Ending::kStopped;
        run->endDetail = "by " + SignalName(static_cast<int>(Number(e, "signal"))) + " to updater-sim";
        said = "stopped " + run->endDetail;
    } else {
        run->ending = Ending::kPowerCut;
        // The torn block is known if a `flash-torn` event came earlier in the transcript;
        // otherwise the headline says just "power cut".
        if (!run->tornDevice.empty())
            run->endDetail = "while " + run->tornDevice + " block " + std::to_string(run->tornBlock) +
                             " was being written";
        said = "power cut" + (run->endDetail.empty() ? "" : ", " + run->endDetail);
    }
    std::string label = kind == "power-cut" ? "power cut" : kind;
    // A restart and a handover are the ordinary ends of an update. The other endings get the
    // warning colours of "cut".
    bool ordinary = kind == "restart" || kind == "handover";
    run->marks.push_back({t, "events", ordinary ? "final-mark" : "final-mark cut", label, "end", said});
}

bool IsFinal(const std::string& kind) {
    for (const char* k : {"restart", "handover", "exit", "timeout", "stopped", "power-cut"})
        if (kind == k) return true;
    return false;
}

// A key event: a press is a mark on the keys' lane (with the digit the key types, when its name does not
// say it); a release ends the key's mark.
void TakeKey(double t, const json& e, Run* run) {
    int b = static_cast<int>(Number(e, "byte"));
    std::string name = KeyName(b & 0x7F);
    // The high bit marks a release and the low seven bits are the key: 0x85 releases key 5. A
    // release has no words, so it is a plain line on the lane and gets no row in the table.
    if (b >= 0x80) {
        run->marks.push_back({t, "keys", "key-up", "", "", ""});
        return;
    }
    const PlayerKey* key = PlayerKeyOf(b);
    // The digit is added only when the name does not already say it: a key named "5" that types 5
    // needs no remark.
    std::string types = key && key->digit >= 0 && std::string(key->name) != std::to_string(key->digit)
                            ? " (types " + std::to_string(key->digit) + " in a number)"
                            : "";
    // KeyName already starts with "key " for a key it does not know, so the word is not put in
    // twice.
    std::string called = name.rfind("key ", 0) == 0 ? name : "key " + name;
    run->marks.push_back({t, "keys", "key-mark", name, "key", called + " pressed" + types});
}

void TakeSignal(double t, const json& e, Run* run) {
    std::string signal = SignalName(static_cast<int>(Number(e, "number")));
    std::string thread = Text(e, "thread");
    std::string said =
        signal + " sent to the program" + (thread.empty() ? "" : ", its " + thread + " thread");
    // Only an explicit false counts as not sent. An event without the field is taken as sent.
    if (e.contains("sent") && e["sent"].is_boolean() && !e["sent"].get<bool>())
        said = signal + " not sent: the " + thread + " thread was never seen";
    run->marks.push_back({t, "events", "signal-mark", signal, "signal", said});
}

// A fault of the simulated devices: an image that could not be read, or read short; a block torn by a
// power cut.
void TakeDeviceFault(double t, const std::string& kind, const json& e, Run* run) {
    if (kind == "flash-torn") {
        run->tornDevice = Text(e, "device");
        // Turns a byte offset into a block number: with blocks of 64 KiB, offset 131072 is block
        // 2. Kept for the power-cut event, whose headline names this block.
        run->tornBlock = static_cast<long>(Number(e, "offset")) / kFlashBlock;
        run->marks.push_back({t, "events", "fault-mark", "torn block", "flash",
                              "the power went while " + Text(e, "device") + " was written at byte " +
                                  std::to_string(static_cast<long>(Number(e, "offset"))) + ": it kept " +
                                  std::to_string(static_cast<long>(Number(e, "kept"))) +
                                  " bytes of the new block"});
        return;
    }
    bool error = kind == "image-read-error";
    run->marks.push_back({t, "events", "fault-mark", error ? "read error" : "short read", "fault",
                          std::string(error ? "reading the image " : "a short read of the image ") +
                              Text(e, "name") + " at byte " +
                              std::to_string(static_cast<long>(Number(e, "offset"))) +
                              (error ? " failed" : "")});
}

// A block written to a partition, or a partition closed: the partition's lane and the block last written.
void TakeFlash(double t, const std::string& kind, const json& e, Run* run) {
    // A device that is not in the partition table is passed over.
    const FlashPartition* f = PartitionOfDevice(Text(e, "device"));
    if (!f) return;
    Partition& p = run->parts[f->number];
    if (kind == "flash-close") {
        // The mark has no lane, so it makes a row of the table and nothing on the timeline, where
        // the partition has its own bar. Closing a partition without a write is not worth a row.
        if (p.blocks > 0)
            run->marks.push_back({t, "", "", "", "flash",
                                  std::string(f->device) + " closed, " + std::to_string(p.blocks) +
                                      (p.blocks == 1 ? " block" : " blocks") + " written"});
        return;
    }
    // The first write fixes the start of the bar and each later one moves its end. The write is
    // counted before the test below, so 1 means that it has just begun.
    ++p.blocks;
    if (p.first < 0) p.first = t;
    p.last = t;
    run->writingDevice = f->device;
    run->writingBlock = static_cast<long>(Number(e, "offset")) / static_cast<long>(kFlashBlock);
    if (p.blocks == 1)
        run->marks.push_back(
            {t, "", "", "", "flash", std::string("writing ") + f->device + " (" + f->role + ") begins"});
}

// A line the updater printed: the image folder, the language, or a failure in the partition writer's words.
void TakeConsole(double t, const json& e, Run* run) {
    std::string line = Text(e, "text");
    // The beginnings are matched byte for byte as the updater prints them, odd spelling included.
    // 19 and 16 are their lengths, so text and number have to change together. A later line
    // replaces an earlier one.
    if (line.rfind("Update a partir de ", 0) == 0) run->imageFolder = line.substr(19);
    if (line.rfind("udpate language=", 0) == 0) run->language = line.substr(16);
    for (const FailureLine& f : kFailureLines) {
        if (line.rfind(f.starts, 0) != 0) continue;
        std::string what = f.what;
        // The rest of the line is wanted only where the table's words end in a space. Its own
        // leading ": " is taken off first, so the reason follows "the image could not be read: "
        // without a second colon.
        std::string rest = line.substr(std::strlen(f.starts));
        if (rest.rfind(": ", 0) == 0) rest.erase(0, 2);
        if (what.back() == ' ') what += rest;
        run->marks.push_back(
            {t, "events", "fault-mark", "failed", "fault", what + " (the updater printed \"" + line + "\")"});
        TakeFailure(what, f.atBlock, run);
        break;
    }
}

// One event of the transcript into the run: a mark on a lane, a block of a partition, a console fact.
void TakeEvent(const json& e, Run* run) {
    // `t` and `kind` must be present with the right types: operator[] on a constant json object
    // has no fallback for a missing key, unlike Text and Number.
    double t = e["t"].get<double>();
    std::string kind = e["kind"];
    if (kind == "prompt") {
        ++run->promptCount;
        std::string path = Text(e, "path");
        std::string name = BaseName(path);
        run->marks.push_back({t, "prompts", "prompt-mark", name, "prompt",
                              "heard " + name + ": " + PromptSays(name) + " (" + path + ")"});
    } else if (kind == "update-failed") {
        // The simulator's word that the player said the update failed.
        if (run->failedAt < 0) run->failedAt = t;
    } else if (kind == "key") {
        TakeKey(t, e, run);
    } else if (kind == "signal") {
        TakeSignal(t, e, run);
    } else if (kind == "image-read-error" || kind == "image-short-read" || kind == "flash-torn") {
        TakeDeviceFault(t, kind, e, run);
    } else if (kind == "pic-tx" && Number(e, "byte") == 8) {
        // Of the bytes sent to the co-processor, 8 is the one counted as a heartbeat. Its mark has
        // no words, which keeps it out of the table and makes it a thin line instead of a button.
        ++run->heartbeats;
        run->marks.push_back({t, "heartbeat", "beat-mark", "", "", ""});
    } else if (kind == "flash-write" || kind == "flash-close") {
        TakeFlash(t, kind, e, run);
    } else if (kind == "fired" || kind == "unfired") {
        Injected i;
        // The line number is -1 if the event has none, and then matches no line of the scenario.
        i.line = static_cast<int>(Number(e, "line"));
        i.text = Text(e, "text");
        i.firedAt = kind == "fired" ? t : -1;
        i.unfired = kind == "unfired";
        run->fired.push_back(i);
    } else if (kind == "console") {
        TakeConsole(t, e, run);
    }
    // Stands outside the chain because the final kinds match none of its branches. With several
    // final events, the last one decides the ending.
    if (IsFinal(kind)) TakeFinalEvent(t, kind, e, run);
}

// The identity record before the run (from the snapshot taken at its start) and after it.
void IdentityBeforeAndAfter(const Inputs& in, const std::string& root, std::string* before,
                            std::string* after) {
    *before = "not recorded";
    *after = "unknown";
    // Parsed with exceptions off: a missing or garbled snapshot gives a discarded value, which
    // is_object refuses, and the text stays "not recorded".
    json snapshot = json::parse(ReadFile(in.outDir + "/" + kBeforeFile), nullptr, false);
    if (snapshot.is_object() && snapshot.contains("identity") && snapshot["identity"].is_string() &&
        !snapshot["identity"].get<std::string>().empty()) {
        *before = snapshot["identity"];
    }
    if (!root.empty()) {
        bool ok = false;
        std::string loader = ReadFile(root + kFlashPartitions[kLoaderPartition].device, &ok);
        // An identity too short to read leaves "unknown" in place.
        if (ok && !Identity(loader).empty()) *after = Identity(loader);
    }
}

// Splits at any run of white space, so indentation and double blanks leave no empty words.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The scenario's lines that inject something: faults, signals, power cuts, stops, silent or missing
// devices; with the time each fired when the transcript tells it.
std::vector<Injected> InjectedLines(const std::string& scenarioText, const std::vector<Injected>& fired) {
    std::vector<Injected> injected;
    std::istringstream scenario(scenarioText);
    int number = 0;
    for (std::string line; std::getline(scenario, line);) {
        // Counted before blank and comment lines are skipped, so that it agrees with the line
        // numbers in the file and in the events.
        ++number;
        // Cuts a comment off at the first '#'. Without one, find returns npos and the whole line
        // stays.
        std::vector<std::string> w = Words(line.substr(0, line.find('#')));
        if (w.empty()) continue;
        // These lines happen at a moment and can have a firing time. The other injecting lines, a
        // `fault` or a device marked with one of the words below, are shown as holding from the
        // start.
        bool event = w[0] == "signal" || w[0] == "power-cut" || w[0] == "stop";
        bool inject = event || w[0] == "fault";
        for (const std::string& word : w)
            inject =
                inject || word == "missing" || word == "silent" || word == "never" || word == "stray-byte";
        if (!inject) continue;
        Injected i;
        i.line = number;
        i.setUp = !event;
        for (const std::string& word : w) i.text += (i.text.empty() ? "" : " ") + word;
        // Looks through the whole list, so if a line fired more than once the last event gives the
        // time shown.
        for (const Injected& f : fired) {
            if (f.line != number) continue;
            i.firedAt = f.firedAt;
            i.unfired = f.unfired;
        }
        injected.push_back(i);
    }
    return injected;
}

// The headline: how the run ended, in words, and the look that goes with it.
struct Headline {
    std::string cls, text, detail;
};

// The ending picks the words, then a reported failure changes them. After a restart or a handover
// the failure becomes the headline itself, as the ending alone would look like success; with the
// other endings, the failure is added to the detail.
Headline HeadlineOf(const Run& run) {
    Headline h;
    std::string at = run.endT >= 0 ? " at " + Fixed(run.endT, 1) + " s" : "";
    int written = 0;
    // Adds 1 for each partition with at least one write.
    for (const Partition& p : run.parts) written += p.blocks > 0;
    std::string partitions =
        std::to_string(written) + (written == 1 ? " partition" : " partitions") + " written";
    bool failed = run.failedAt >= 0;
    // Put together in any case and used only when `failed` is set. If no console line gave a
    // reason, the words of the flash-error prompt stand in.
    std::string failure = "Update FAILED: " +
                          (run.failure.empty() ? PromptSays(PromptName(Prompt::kFlashError)) : run.failure) +
                          (run.failedWhere.empty() ? "" : " on " + run.failedWhere);
    switch (run.ending) {
        case Ending::kNone:
            // The transcript held no final event, so there is neither a time nor a cause to tell.
            h = {"cut", "The run left no final event",
                 "The transcript ends without saying how the run ended."};
            break;
        case Ending::kDone:
            if (failed) {
                h = {"failed", failure, "Then the player restarted" + at + "."};
            } else {
                h = {"done",
                     written ? "Update done: " + partitions + ", then restart"
                             : "Restart, no partition written",
                     "The player restarted" + at + "."};
            }
            break;
        case Ending::kHandOver:
            h = {failed ? "failed" : "done", failed ? failure : "Handed over to the player application",
                 (failed ? "Then handed over to the player application " : "Handed over ") + run.endDetail +
                     at + "; " + partitions + "."};
            break;
        case Ending::kPowerCut:
            h = {"cut", "Power cut" + (run.endDetail.empty() ? "" : " " + run.endDetail),
                 "The power went" + at + "; " + partitions + " by then."};
            break;
        case Ending::kStopped:
            h = {"cut", "Stopped " + run.endDetail,
                 "The run was stopped" + at + "; " + partitions + " by then."};
            break;
        case Ending::kTimeLimit:
            h = {"cut", "Time limit reached", "The run had not ended" + at + "; " + partitions + " by then."};
            break;
        case Ending::kExited:
            h = {"failed", "The program " + run.endDetail,
                 "It ended on its own" + at + "; " + partitions + "."};
            break;
    }
    // Done and handed-over runs have named the failure already; repeating it here would say it
    // twice.
    if (failed && run.ending != Ending::kDone && run.ending != Ending::kHandOver)
        h.detail += " " + failure + ".";
    return h;
}

// The look of the page: calm colours, every text at least 4.5:1 against what is behind it.
void WriteHead(std::ostringstream& h, const Headline& headline) {
    // Opens the html, body and main elements that WriteScript closes, so this must be written
    // first and WriteScript last. The styles are part of the page, which then needs no file beside
    // it but the sound.
    h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width\">\n"
      << "<title>Update run: " << Html(headline.text) << "</title>\n<style>\n"
      << "body{font-family:system-ui,'DejaVu Sans',sans-serif;margin:0;background:#f6f5f1;color:#2b2f33}\n"
      << "main{max-width:1200px;margin:0 auto;padding:24px 28px 48px}\n"
      << "h1{font-weight:600;font-size:1.5em;margin:0 0 6px;padding:8px 14px;border-radius:8px;"
         "border-left:8px solid}\n"
      << "h1.done{background:#dfeee2;color:#1f5130}h1.failed{background:#fbe3e0;color:#8b1a10}"
         "h1.cut{background:#f3e6d3;color:#5c3f12}\n"
      << "h2{font-weight:500;font-size:1.15em;margin:32px 0 10px;color:#3d4850}\n"
      << ".sub{color:#4a535b;margin:0 0 18px}\n"
      << ".timeline{margin-left:120px;position:relative}\n"
      << ".lane{position:relative;min-height:34px;border-bottom:1px solid #e2dfd7}\n"
      << ".lane .name{position:absolute;left:-118px;width:110px;text-align:right;top:9px;font-size:.85em;"
         "color:#4a535b}\n"
      << ".mark{position:absolute;top:4px;height:24px;margin:0;padding:0 3px;border:0;border-left:2px solid;"
         "border-radius:0 4px 4px 0;background:transparent;font:inherit;font-size:.72em;line-height:24px;"
         "white-space:nowrap;cursor:pointer;color:#2b2f33}\n"
      << ".mark.bare{width:8px;height:10px;padding:0}.mark.bare .label{display:none}\n"
      << ".mark.flip{transform:translateX(-100%);border-left-width:0;border-right-style:solid;"
         "border-right-width:2px;border-radius:4px 0 0 4px}\n"
      << ".mark.bare:focus .label{display:inline;position:absolute;left:6px;top:0;background:#fff;padding:0 "
         "3px}\n"
      << ".mark:hover,.mark.now{background:#dbe7f3}\n"
      << ".mark:focus{outline:3px solid #1a4d8f;outline-offset:1px;z-index:2}\n"
      << ".prompt-mark{border-color:#4f7cac;color:#1f4266}\n"
      << ".key-mark{border-color:#6a4f92;background:#efe9f6;color:#3f2a60}\n"
      << ".signal-mark{border-color:#9a6a12;background:#f1d9a9}.fault-mark{border-color:#b3261e;"
         "background:#f6d2cc;color:#7a1a12}.final-mark{border-color:#3f7a4f;background:#cfe3d3}"
         ".final-mark.cut{border-color:#9a6a12;background:#f1d9a9}\n"
      << ".key-up{position:absolute;top:8px;height:16px;border-left:1px dotted #6a4f92}\n"
      << ".beat-mark{position:absolute;top:13px;width:2px;height:8px;background:#7e9a83}\n"
      << ".bar{position:absolute;top:9px;height:16px;background:#e2e8ee;border-radius:8px;overflow:hidden}\n"
      << ".bar span{display:block;height:100%;background:#7fa7c9}\n"
      << ".axis{position:relative;height:18px;font-size:.72em;color:#4a535b}\n"
      << ".axis span{position:absolute;transform:translateX(-50%);white-space:nowrap}\n"
      << "svg{display:block;width:100%;height:90px;background:#fff;border:1px solid "
         "#e2dfd7;border-radius:4px}\n"
      << "#cursor{stroke:#c0504d;stroke-width:2}\n"
      << "audio{width:100%;margin-top:8px}\n"
      << "#at{color:#4a535b;min-height:1.2em;margin:4px 0}\n"
      << "table{border-collapse:collapse;width:100%;background:#fff;border:1px solid #e2dfd7}\n"
      << "caption{text-align:left;color:#4a535b;padding:4px 0}\n"
      << "th,td{text-align:left;padding:8px 12px;border-bottom:1px solid #eeece6;font-size:.92em}\n"
      << "th{color:#4a535b;font-weight:500}\n"
      << "#events td{padding:3px 12px}#events td:first-child{white-space:nowrap}\n"
      << ".st{padding:2px 10px;border-radius:10px;font-size:.85em}\n"
      << ".st-untouched{background:#eceae4}.st-equal{background:#dfeee2}.st-partly{background:#f6e2b8}"
         ".st-other{background:#efc1b9}.st-written{background:#dbe7f3}\n"
      << ".failed-row td{color:#8b1a10;font-weight:600}\n"
      << "</style></head><body><main>\n";
}

void WriteHeadline(std::ostringstream& h, const Run& run, const Headline& headline) {
    // The class comes from HeadlineOf's fixed set and is written as it is. The text can hold words
    // from the transcript and is escaped.
    h << "<h1 id=\"outcome\" class=\"" << headline.cls << "\">" << Html(headline.text) << "</h1>\n"
      << "<p class=\"sub\">" << Html(headline.detail) << " " << run.promptCount << " prompts heard in "
      << Fixed(run.end, 1) << " s of simulated time";
    if (!run.language.empty()) h << ", language " << Html(run.language);
    if (!run.imageFolder.empty()) h << ", images from " << Html(run.imageFolder);
    h << ". " << run.heartbeats << " heartbeats sent to the co-processor.";
    if (run.unreadable > 0) h << " " << run.unreadable << " transcript lines could not be read.";
    h << "</p>\n";
}

// The text alternative of the waveform: its length and the stretches of sound in it.
std::string WaveWords(const Wave& wave) {
    if (wave.seconds <= 0) return "No sound was recorded (spoken.wav is missing or empty).";
    int stretches = 0;
    bool in = false;
    for (size_t i = 0; i < wave.high.size(); ++i) {
        // A column counts as sound when its swing exceeds 0.02, and a stretch is counted where
        // sound follows quiet: quiet, loud, loud, quiet, loud makes 2.
        bool loud = wave.high[i] - wave.low[i] > 0.02f;
        stretches += loud && !in;
        in = loud;
    }
    return "Waveform of what the player said: " + Fixed(wave.seconds, 1) + " s of sound and silence, " +
           std::to_string(stretches) + (stretches == 1 ? " stretch" : " stretches") +
           " of sound. The table below lists every prompt heard with its time.";
}

// A path for an HTML attribute: each byte that is not plainly safe in a URL is percent-encoded.
std::string Url(const std::string& path) {
    std::string out;
    // Read as unsigned, as isalnum and %02X need for bytes above 127. A blank becomes %20 and an é
    // in UTF-8 %C3%A9. Slashes are kept, so the folders of the path still separate.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The lanes of marks and of partitions, the time axis, the waveform and the player.
void WriteTimeline(std::ostringstream& h, const Run& run, const Wave& wave, const Inputs& in) {
    double end = run.end;
    // The place of a moment as a share of the run: 15 s of 60 s is 25.000%. Marks, bars and axis
    // use the same scale, so they line up.
    auto left = [end](double t) { return Fixed(100.0 * t / end, 3) + "%"; };
    h << "<h2 id=\"timeline-title\">Timeline</h2>\n"
      << "<p class=\"sub\">Each mark is a button that moves the player to its moment; the table \"What was "
         "heard or done\" below lists the same moments in order.</p>\n"
      << "<div class=\"timeline\" role=\"group\" aria-labelledby=\"timeline-title\">\n";
    // Runs on through the lanes, which keeps the buttons' ids unique on the page.
    int index = 0;
    for (const char* lane : {"prompts", "keys", "events", "heartbeat"}) {
        bool hidden = std::string(lane) == "heartbeat";
        h << "<div class=\"lane\" id=\"lane-" << lane << "\"" << (hidden ? " aria-hidden=\"true\"" : "")
          << "><span class=\"name\" aria-hidden=\"true\">" << lane << "</span>\n";
        for (const Mark& m : run.marks) {
            if (m.lane != lane) continue;
            // Marks without words, the key releases and the heartbeats, are only drawn. They are
            // hidden from screen readers and cannot be pressed.
            if (m.said.empty()) {
                h << "<span class=\"" << m.cls << "\" style=\"left:" << left(m.t)
                  << "\" aria-hidden=\"true\"></span>\n";
                continue;
            }
            std::string words = Fixed(m.t, 2) + " s: " + m.said;
            h << "<button type=\"button\" class=\"mark " << m.cls << "\" id=\"mark-" << index++
              << "\" style=\"left:" << left(m.t) << "\" data-t=\"" << Fixed(m.t, 3) << "\" aria-label=\""
              << Html(words) << "\" title=\"" << Html(words) << "\"><span class=\"label\">" << Html(m.label)
              << "</span></button>\n";
        }
        h << "</div>\n";
    }
    for (const Partition& p : run.parts) {
        if (p.blocks == 0) continue;
        // At least 1, since an empty image would otherwise lead to a division by zero. With no
        // image read, the blocks written count as the whole and the bar is full.
        long wanted = p.imageBytes >= 0
                          ? std::max(1L, static_cast<long>(FlashBlocksFor(static_cast<size_t>(p.imageBytes))))
                          : p.blocks;
        // Capped at 1, because rewritten blocks can bring the count above the size of the image.
        double share = std::min(1.0, static_cast<double>(p.blocks) / static_cast<double>(wanted));
        // A partition with a single write begins and ends at the same time. The least width of
        // 0.4% keeps its bar visible.
        double width = std::max(0.4, 100.0 * (p.last - p.first) / end);
        h << "<div class=\"lane\" aria-hidden=\"true\"><span class=\"name\">"
          << kFlashPartitions[p.index].device << "</span><div class=\"bar\" style=\"left:" << left(p.first)
          << ";width:" << Fixed(width, 3) << "%\" title=\"" << p.blocks << " of " << wanted
          << " blocks\"><span style=\"width:" << Fixed(100 * share, 1) << "%\"></span></div></div>\n";
    }
    h << "<div class=\"axis\" aria-hidden=\"true\">";
    // Eleven ticks at tenths of the run. Below 20 s they get a decimal, since whole seconds would
    // repeat or mislead: a run of 5 s has ticks 0.5 s apart.
    for (int i = 0; i <= 10; ++i)
        h << "<span style=\"left:" << i * 10 << "%\">" << Fixed(end * i / 10, end < 20 ? 1 : 0)
          << " s</span>";
    h << "</div>\n";
    // The waveform of what was heard, and a cursor that follows the player.
    h << "<svg viewBox=\"0 0 " << kWaveColumns
      << " 100\" preserveAspectRatio=\"none\" id=\"wave\" role=\"img\" aria-labelledby=\"wave-words\">"
      << "<title id=\"wave-words\">" << Html(WaveWords(wave)) << "</title><path fill=\"#9db4c8\" d=\"";
    // Squeezes the waveform when the run lasts longer than the sound: 30 s of sound in a run of 60
    // s gives 0.5 and fills the left half, so the sound stays below its marks.
    double scale = wave.seconds > 0 ? wave.seconds / end : 1;
    // Draws the upper edge from left to right; the loop below returns along the lower edge, and
    // together they enclose one filled shape. A value of 1 lies at y 2 and -1 at y 98, which
    // leaves a small margin.
    for (size_t i = 0; i < wave.high.size(); ++i) {
        double x = static_cast<double>(i) * scale;
        h << (i == 0 ? "M" : "L") << Fixed(x, 1) << " " << Fixed(50 - 48 * wave.high[i], 1);
    }
    // Tests before it decrements, so the unsigned index reaches 0 and the loop ends without
    // wrapping. It also does nothing when there are no columns.
    for (size_t i = wave.low.size(); i-- > 0;) {
        h << "L" << Fixed(static_cast<double>(i) * scale, 1) << " " << Fixed(50 - 48 * wave.low[i], 1);
    }
    h << "\"/><line id=\"cursor\" x1=\"0\" x2=\"0\" y1=\"0\" y2=\"100\"/></svg>\n</div>\n";
    h << "<audio id=\"player\" controls preload=\"metadata\" aria-label=\"What the player said "
         "(spoken.wav)\" "
         "src=\""
      << Html(Url(Relative(in.outDir + "/spoken.wav", in.reportPath))) << "\"></audio>\n"
      << "<p id=\"at\" aria-live=\"polite\"></p>\n";
}

// The timeline as a table, in time order, for a screen reader and for reading.
void WriteEventTable(std::ostringstream& h, const Run& run) {
    // Pointers into `run.marks`, which is constant here, so sorting leaves the marks themselves in
    // place.
    std::vector<const Mark*> rows;
    for (const Mark& m : run.marks)
        if (!m.said.empty()) rows.push_back(&m);
    // The sort is stable, so marks with the same time stay in the order of the transcript.
    std::stable_sort(rows.begin(), rows.end(), [](const Mark* a, const Mark* b) { return a->t < b->t; });
    h << "<h2>What was heard or done</h2>\n<table id=\"events\"><caption>What was heard or done, in time "
         "order "
         "(heartbeats left out)</caption>\n<thead><tr><th scope=\"col\">time</th><th scope=\"col\">kind</th>"
         "<th scope=\"col\">what</th></tr></thead>\n<tbody>\n";
    for (const Mark* m : rows) {
        h << "<tr" << (m->cls == "fault-mark" ? " class=\"failed-row\"" : "") << "><td>" << Fixed(m->t, 2)
          << " s</td><td>" << m->kind << "</td><td>" << Html(m->said) << "</td></tr>\n";
    }
    h << "</tbody></table>\n";
}

// The partitions' state, the identity record and what the scenario injected.
void WriteTables(std::ostringstream& h, const Run& run, const std::string& before, const std::string& after,
                 const std::vector<Injected>& injected) {
    h << "<h2>Partitions after the run</h2>\n<table id=\"partitions\"><thead><tr><th "
         "scope=\"col\">partition</th>"
         "<th scope=\"col\">holds</th><th scope=\"col\">state</th><th "
         "scope=\"col\">detail</th></tr></thead>\n";
    for (const Partition& p : run.parts) {
        // Compares with the exact words Classify sets, so both must change together. "written from
        // another image" is the one that falls through to "other".
        std::string cls = p.status == "untouched"            ? "untouched"
                          : p.status == "equal to its image" ? "equal"
                          : p.status == "partly written"     ? "partly"
                          : p.status == "written"            ? "written"
                                                             : "other";
        h << "<tr class=\"partition\"><td>" << kFlashPartitions[p.index].device << "</td><td>"
          << kFlashPartitions[p.index].role << "</td><td><span class=\"st st-" << cls << "\">"
          << Html(p.status) << "</span></td><td>" << Html(p.detail) << "</td></tr>\n";
    }
    h << "</table>\n<h2>Identity record</h2>\n<table id=\"identity\"><thead><tr><th scope=\"col\">before the "
         "run</th><th scope=\"col\">after the run</th></tr></thead><tr><td>"
      << Html(before) << "</td><td>" << Html(after) << "</td></tr></table>\n";
    if (!injected.empty()) {
        h << "<h2>Injected by the scenario</h2>\n<table id=\"faults\"><thead><tr><th scope=\"col\">line</th>"
             "<th scope=\"col\">what</th><th scope=\"col\">fired</th></tr></thead>\n";
        for (const Injected& i : injected) {
            // A set-up line has no firing time and is dealt with first. The last case, an empty
            // cell, is a line about which the transcript says nothing.
            std::string fired = i.setUp          ? "from the start"
                                : i.firedAt >= 0 ? "at " + Fixed(i.firedAt, 2) + " s"
                                : i.unfired      ? "never"
                                                 : "";
            h << "<tr><td>" << i.line << "</td><td>" << Html(i.text) << "</td><td>" << fired << "</td></tr>";
        }
        h << "</table>\n";
    }
}

// The player follows the marks; the labels are laid out in rows so that none covers another, and a
// label with no room at this width is left out (its button stays, with its words for a screen reader).
void WriteScript(std::ostringstream& h, const Run& run) {
    // Each label goes into the first row whose last label ends at least 4 pixels before it; the
    // prompts' lane has three rows, the others two. A label that would cross the right edge is
    // turned to the left: at 980 with a width of 60 in a lane of 1000, it covers 920 to 980. With
    // no free row, the button shrinks to a bare mark along the top. The layout runs again when the
    // window is resized, as it works with measured pixels.
    h << "<script>\n"
         "const player=document.getElementById('player');const end="
      << Fixed(run.end, 3)
      << ";\nconst at=document.getElementById('at');\n"
         "const marks=[...document.querySelectorAll('.mark')];\n"
         "marks.forEach(m=>m.addEventListener('click',()=>{player.currentTime=parseFloat(m.dataset.t);"
         "marks.forEach(o=>o.removeAttribute('aria-current'));m.setAttribute('aria-current','true');"
         "at.textContent='Player at '+m.getAttribute('aria-label');"
         "const p=player.play();if(p)p.catch(()=>{});}));\n"
         "function layout(){for(const lane of document.querySelectorAll('.lane')){"
         "const own=[...lane.querySelectorAll('.mark')];if(!own.length)continue;"
         "const width=lane.clientWidth,rows=lane.id==='lane-prompts'?3:2,ends=new Array(rows).fill(-1e9);"
         "let used=1,bare=false;const row=new Map();"
         "for(const m of own){m.classList.remove('bare','flip');const x=m.offsetLeft,w=m.offsetWidth;"
         "const flip=x+w>width,from=flip?x-w:x;const r=ends.findIndex(e=>e+4<=from);"
         "if(r<0){m.classList.add('bare');bare=true;continue;}"
         "if(flip)m.classList.add('flip');ends[r]=from+w;row.set(m,r);used=Math.max(used,r+1);}"
         "const top=bare?14:4;for(const m of own)m.style.top=row.has(m)?(top+row.get(m)*26)+'px':'2px';"
         "lane.style.height=(top+used*26+4)+'px';}}\n"
         "layout();window.addEventListener('resize',layout);\n"
         "const cursor=document.getElementById('cursor');\n"
         "player.addEventListener('timeupdate',()=>{const x=player.currentTime/end*"
      << kWaveColumns
      << ";cursor.setAttribute('x1',x);cursor.setAttribute('x2',x);"
         "marks.forEach(m=>m.classList.toggle('now',"
         "Math.abs(parseFloat(m.dataset.t)-player.currentTime)<0.5));});\n"
         "</script>\n</main></body></html>\n";
}

}  // namespace

// Gathers everything into `run` first, then writes the page from it. The order counts: the indexes
// are set before the partitions are classified, and Classify needs the image folder and language
// that the events bring. A missing sound is drawn as an empty waveform; a missing transcript ends
// the report with a reason in `why`.
bool WriteReport(const Inputs& in, std::string* why) {
    bool ok = false;
    std::string transcript = ReadFile(in.outDir + "/transcript.jsonl", &ok);
    if (!ok) {
        *why = "cannot read " + in.outDir + "/transcript.jsonl";
        return false;
    }
    Run run;
    // Lines that cannot be read are counted in `unreadable`, and the headline mentions them.
    std::vector<sim::TranscriptEvent> events = sim::ReadEvents(transcript, &run.unreadable);
    Wave wave = ReadWave(in.outDir + "/spoken.wav");
    run.end = wave.seconds;
    for (const sim::TranscriptEvent& e : events) run.end = std::max(run.end, e.t);
    // With neither sound nor a timed event the run would last 0 s, and the positions on the
    // timeline could not be worked out.
    if (run.end <= 0) run.end = 1;
    for (int i = 0; i < kFlashPartitionCount; ++i) run.parts[i].index = i;
    for (const sim::TranscriptEvent& e : events) TakeEvent(e.fields, &run);
    // Trailing slashes go, since paths are joined to the root as text. A root of just "/" becomes
    // empty, which Classify and IdentityBeforeAndAfter take as no root given.
    std::string root = in.root;
    while (!root.empty() && root.back() == '/') root.pop_back();
    for (Partition& p : run.parts) Classify(root, run.imageFolder, run.language, &p);
    std::string before, after;
    IdentityBeforeAndAfter(in, root, &before, &after);
    Headline headline = HeadlineOf(run);

    // The page is put together in memory, in the order in which it is read, and the report is
    // opened once it is complete.
    std::ostringstream h;
    WriteHead(h, headline);
    WriteHeadline(h, run, headline);
    WriteTimeline(h, run, wave, in);
    WriteEventTable(h, run);
    WriteTables(h, run, before, after, InjectedLines(in.scenario, run.fired));
    WriteScript(h, run);

    std::ofstream out(in.reportPath);
    out << h.str();
    // Closed before the test, so that an error while the last bytes are flushed is reported too.
    out.close();
    if (!out) {
        *why = "cannot write " + in.reportPath;
        return false;
    }
    return true;
}

}  // namespace runreport
