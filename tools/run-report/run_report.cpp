// The run report page.
#include "tools/run-report/run_report.h"

#include <sys/stat.h>

#include <algorithm>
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
#include "sim/transcript.h"

namespace runreport {
namespace {

using nlohmann::json;

constexpr int kWaveColumns = 1000;  // min/max pairs drawn for the waveform

// A key by the name people know it by.
std::string KeyName(int number) {
    const PlayerKey* key = PlayerKeyOf(number);
    return key ? key->name : "key " + std::to_string(number);
}

std::string ReadFile(const std::string& path, bool* ok = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (ok) *ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

std::string Fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string BaseName(const std::string& path) {
    std::string file = path.substr(path.find_last_of('/') + 1);
    return file.substr(0, file.find_last_of('.'));
}

// The identity record's three numbers from the loader partition's bytes 16 to 27.
std::string Identity(const std::string& loader) {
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
    char a[4096], b[4096];
    std::string fromDir =
        from.substr(0, from.find_last_of('/') == std::string::npos ? 0 : from.find_last_of('/'));
    if (fromDir.empty()) fromDir = ".";
    if (!realpath(target.c_str(), a) || !realpath(fromDir.c_str(), b)) return target;
    std::string t = a, f = std::string(b) + "/";
    t += "";
    size_t common = 0;
    for (size_t i = 0; i < std::min(t.size(), f.size()); ++i) {
        if (t[i] != f[i]) break;
        if (t[i] == '/') common = i + 1;
    }
    std::string up;
    for (size_t i = common; i < f.size(); ++i) {
        if (f[i] == '/') up += "../";
    }
    return up + t.substr(common);
}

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
    while (at + 8 <= data.size()) {
        uint32_t size = 0;
        for (int j = 0; j < 4; ++j)
            size |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + 4 + j])) << (8 * j);
        std::string id = data.substr(at, 4);
        if (id == "fmt " && at + 24 <= data.size()) {
            channels = static_cast<uint8_t>(data[at + 10]) | static_cast<uint8_t>(data[at + 11]) << 8;
            rate = static_cast<int>(static_cast<uint8_t>(data[at + 12]) |
                                    static_cast<uint8_t>(data[at + 13]) << 8 |
                                    static_cast<uint8_t>(data[at + 14]) << 16);
            bits = static_cast<uint8_t>(data[at + 22]);
        } else if (id == "data") {
            pcm = at + 8;
            pcmBytes = std::min<size_t>(size, data.size() - pcm);
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (channels <= 0 || rate <= 0 || bits != 16 || pcm == 0) return w;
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
        float v = static_cast<float>(sum) / (32768.0f * static_cast<float>(channels));
        size_t col = std::min<size_t>(kWaveColumns - 1, f * kWaveColumns / std::max<size_t>(frames, 1));
        w.low[col] = std::min(w.low[col], v);
        w.high[col] = std::max(w.high[col], v);
    }
    return w;
}

struct Partition {
    int index = 0;
    long blocks = 0;  // blocks written
    double first = -1, last = -1;
    long imageBytes = -1;
    std::string image;   // path inside the root of the image meant for it
    std::string status;  // untouched / equal to its image / partly written / written from another image
    std::string detail;
};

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
    if (p->blocks == 0) {
        p->status = "untouched";
        return;
    }
    p->status = "written";
    p->detail = std::to_string(p->blocks) + (p->blocks == 1 ? " block" : " blocks") + " of 64 KiB";
    if (root.empty() || imageFolder.empty() || !kFlashPartitions[p->index].image) return;
    struct stat st;
    bool plainRoot =
        stat((root + imageFolder + "/" + kFlashPartitions[kRootPartition].image).c_str(), &st) == 0;
    p->image = imageFolder + "/" + ImageFileName(p->index, language, plainRoot);
    bool ok = false;
    std::string image = ReadFile(root + p->image, &ok);
    std::string flash = ReadFile(root + kFlashPartitions[p->index].device);
    if (!ok) return;
    p->imageBytes = static_cast<long>(image.size());
    long wanted = static_cast<long>(FlashBlocksFor(static_cast<size_t>(p->imageBytes)));
    if (SameExceptIdentity(flash, image, p->index == 0) && p->blocks >= wanted) {
        p->status = "equal to its image";
        p->detail = p->image + ", " + std::to_string(p->imageBytes) + " bytes";
        return;
    }
    if (p->blocks < wanted) {
        p->status = "partly written";
        p->detail = std::to_string(p->blocks) + " of " + std::to_string(wanted) + " blocks of " + p->image;
        return;
    }
    p->status = "written from another image";
    p->detail = "does not hold " + p->image;
}

struct Mark {
    double t;
    std::string lane, cls, label, title;
};

}  // namespace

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

// What a run's transcript tells, gathered for the page.
struct Run {
    std::vector<Mark> marks;
    Partition parts[kFlashPartitionCount];
    std::string imageFolder, language, finalText = "the run left no final event";
    int heartbeats = 0, promptCount = 0, unreadable = 0;
    double end = 0;  // seconds shown: the sound's length or the last event, whichever is later
};

std::string Text(const json& e, const char* field) {
    return e.contains(field) && e[field].is_string() ? e[field].get<std::string>() : std::string();
}
double Number(const json& e, const char* field) {
    return e.contains(field) && e[field].is_number() ? e[field].get<double>() : -1.0;
}

// One event of the transcript into the run: a mark on a lane, a block of a partition, a console fact.
void TakeEvent(const json& e, Run* run) {
    double t = e["t"].get<double>();
    std::string kind = e["kind"];
    std::vector<Mark>& marks = run->marks;
    if (kind == "prompt") {
        ++run->promptCount;
        std::string path = Text(e, "path");
        marks.push_back({t, "prompts", "prompt-mark", BaseName(path), path});
    } else if (kind == "key") {
        int b = static_cast<int>(Number(e, "byte"));
        bool up = b >= 0x80;
        std::string name = KeyName(b & 0x7F);
        marks.push_back({t, "keys", up ? "key-mark up" : "key-mark", up ? "" : name,
                         name + " (key " + std::to_string(b & 0x7F) + (up ? ") up" : ") down")});
    } else if (kind == "signal") {
        std::string signal = "signal " + std::to_string(static_cast<int>(Number(e, "number")));
        marks.push_back({t, "events", "signal-mark", signal, signal});
    } else if (kind == "image-read-error") {
        marks.push_back({t, "events", "fault-mark", "read error", "image read error " + e.dump()});
    } else if (kind == "pic-tx" && Number(e, "byte") == 8) {
        ++run->heartbeats;
        marks.push_back({t, "heartbeat", "beat-mark", "", "heartbeat"});
    } else if (kind == "flash-write") {
        if (const FlashPartition* f = PartitionOfDevice(Text(e, "device"))) {
            Partition& p = run->parts[f->number];
            ++p.blocks;
            if (p.first < 0) p.first = t;
            p.last = t;
        }
    } else if (kind == "console") {
        std::string line = Text(e, "text");
        if (line.rfind("Update a partir de ", 0) == 0) run->imageFolder = line.substr(19);
        if (line.rfind("udpate language=", 0) == 0) run->language = line.substr(16);
        if (line.find("erreur writing") != std::string::npos ||
            line.find("Write marche pas") != std::string::npos) {
            marks.push_back({t, "events", "fault-mark", "write failed", line});
        }
    }
    if (kind == "restart" || kind == "handover" || kind == "exit" || kind == "timeout") {
        std::string& finalText = run->finalText;
        finalText = kind;
        if (kind == "handover") finalText += " to the player application, by the " + Text(e, "by");
        if (kind == "exit")
            finalText += " with status " + std::to_string(static_cast<int>(Number(e, "status")));
        finalText += " at " + Fixed(t, 1) + " s";
        marks.push_back({t, "events", "final-mark", kind, finalText});
    }
}

// The identity record before the run (from the snapshot taken at its start) and after it.
void IdentityBeforeAndAfter(const Inputs& in, const std::string& root, std::string* before,
                            std::string* after) {
    *before = "not recorded";
    *after = "unknown";
    json snapshot = json::parse(ReadFile(in.outDir + "/" + kBeforeFile), nullptr, false);
    if (snapshot.is_object() && snapshot.contains("identity") && snapshot["identity"].is_string() &&
        !snapshot["identity"].get<std::string>().empty()) {
        *before = snapshot["identity"];
    }
    if (!root.empty()) {
        bool ok = false;
        std::string loader = ReadFile(root + kFlashPartitions[kLoaderPartition].device, &ok);
        if (ok && !Identity(loader).empty()) *after = Identity(loader);
    }
}

// The scenario's lines that inject something: faults, signals, a silent or missing device.
std::vector<std::string> InjectedLines(const std::string& scenarioText) {
    std::vector<std::string> faults;
    std::istringstream scenario(scenarioText);
    for (std::string line; std::getline(scenario, line);) {
        std::string trimmed = line.substr(0, line.find('#'));
        if (trimmed.find("fault ") != std::string::npos || trimmed.find("signal ") != std::string::npos ||
            trimmed.find(" silent") != std::string::npos || trimmed.find("missing") != std::string::npos) {
            faults.push_back(trimmed);
        }
    }
    return faults;
}

void WriteHead(std::ostringstream& h, const Run& run) {
    h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<title>Update run: " << Html(run.finalText) << "</title>\n<style>\n"
      << "body{font-family:system-ui,'DejaVu Sans',sans-serif;margin:0;background:#f6f5f1;color:#2b2f33}\n"
      << "main{max-width:1200px;margin:0 auto;padding:24px 28px 48px}\n"
      << "h1{font-weight:500;font-size:1.6em;margin:0 0 4px}h2{font-weight:500;font-size:1.15em;margin:32px "
         "0 10px;"
         "color:#44505a}\n"
      << ".sub{color:#6b747c;margin:0 0 18px}\n"
      << ".final{display:inline-block;padding:6px 14px;border-radius:16px;background:#dfeee2;color:#1f5130}\n"
      << ".final.other{background:#f3e6d3;color:#6b4a16}\n"
      << ".lane{position:relative;height:34px;border-bottom:1px solid #e2dfd7}\n"
      << ".lane .name{position:absolute;left:-118px;width:110px;text-align:right;top:9px;font-size:.85em;"
         "color:#6b747c}\n"
      << ".timeline{margin-left:120px;position:relative}\n"
      << ".prompt-mark{position:absolute;top:4px;height:26px;border-left:2px solid #4f7cac;padding-left:3px;"
         "font-size:.72em;color:#36597f;cursor:pointer;white-space:nowrap;overflow:hidden;max-width:70px}\n"
      << ".prompt-mark:hover,.prompt-mark.now{background:#dbe7f3}\n"
      << ".key-mark{position:absolute;top:8px;width:14px;height:16px;margin-left:-7px;border-radius:3px;"
         "background:#8a6fb0;color:#fff;font-size:.65em;text-align:center;line-height:16px}\n"
      << ".key-mark.up{background:none;width:2px;margin-left:-1px;border-left:1px dotted #8a6fb0}\n"
      << ".signal-mark,.fault-mark,.final-mark{position:absolute;top:5px;padding:2px 6px;border-radius:10px;"
         "font-size:.72em;white-space:nowrap;transform:translateX(-50%)}\n"
      << ".signal-mark{background:#f1d9a9}.fault-mark{background:#efc1b9}.final-mark{background:#cfe3d3}\n"
      << ".beat-mark{position:absolute;top:13px;width:2px;height:8px;background:#9bb59f}\n"
      << ".bar{position:absolute;top:9px;height:16px;background:#e2e8ee;border-radius:8px;overflow:hidden}\n"
      << ".bar span{display:block;height:100%;background:#7fa7c9}\n"
      << ".axis{position:relative;height:18px;font-size:.72em;color:#8a9299}\n"
      << ".axis span{position:absolute;transform:translateX(-50%)}\n"
      << "svg{display:block;width:100%;height:90px;background:#fff;border:1px solid "
         "#e2dfd7;border-radius:4px}\n"
      << "#cursor{stroke:#c0504d;stroke-width:2}\n"
      << "audio{width:100%;margin-top:8px}\n"
      << "table{border-collapse:collapse;width:100%;background:#fff;border:1px solid #e2dfd7}\n"
      << "th,td{text-align:left;padding:8px 12px;border-bottom:1px solid #eeece6;font-size:.92em}\n"
      << "th{color:#6b747c;font-weight:500}\n"
      << ".st{padding:2px 10px;border-radius:10px;font-size:.85em}\n"
      << ".st-untouched{background:#eceae4}.st-equal{background:#dfeee2}.st-partly{background:#f6e2b8}"
         ".st-other{background:#efc1b9}.st-written{background:#dbe7f3}\n"
      << "</style></head><body><main>\n";
}

void WriteHeadline(std::ostringstream& h, const Run& run) {
    h << "<h1>Update run</h1>\n<p class=\"sub\">" << run.promptCount << " prompts heard in "
      << Fixed(run.end, 1) << " s of simulated time";
    if (!run.language.empty()) h << ", language " << Html(run.language);
    if (!run.imageFolder.empty()) h << ", images from " << Html(run.imageFolder);
    h << ". " << run.heartbeats << " heartbeats sent to the co-processor.";
    if (run.unreadable > 0) h << " " << run.unreadable << " transcript lines could not be read.";
    h << "</p>\n<p><span id=\"final\" class=\"final"
      << (run.finalText.rfind("restart", 0) == 0 ? "" : " other") << "\">Ended: " << Html(run.finalText)
      << "</span></p>\n";
}

// The lanes of marks and of partitions, the time axis, the waveform and the player.
void WriteTimeline(std::ostringstream& h, const Run& run, const Wave& wave, const Inputs& in) {
    double end = run.end;
    auto left = [end](double t) { return Fixed(100.0 * t / end, 3) + "%"; };
    h << "<h2>Timeline</h2>\n<div class=\"timeline\">\n";
    for (const char* lane : {"prompts", "keys", "events", "heartbeat"}) {
        h << "<div class=\"lane\" id=\"lane-" << lane << "\"><span class=\"name\">" << lane << "</span>\n";
        for (const Mark& m : run.marks) {
            if (m.lane != lane) continue;
            h << "<span class=\"" << m.cls << "\" style=\"left:" << left(m.t) << "\" data-t=\""
              << Fixed(m.t, 3) << "\" title=\"" << Html(m.title) << " at " << Fixed(m.t, 2) << " s\">"
              << Html(m.label) << "</span>\n";
        }
        h << "</div>\n";
    }
    for (const Partition& p : run.parts) {
        if (p.blocks == 0) continue;
        long wanted = p.imageBytes >= 0
                          ? std::max(1L, static_cast<long>(FlashBlocksFor(static_cast<size_t>(p.imageBytes))))
                          : p.blocks;
        double share = std::min(1.0, static_cast<double>(p.blocks) / static_cast<double>(wanted));
        double width = std::max(0.4, 100.0 * (p.last - p.first) / end);
        h << "<div class=\"lane\"><span class=\"name\">" << kFlashPartitions[p.index].device
          << "</span><div class=\"bar\" style=\"left:" << left(p.first) << ";width:" << Fixed(width, 3)
          << "%\" title=\"" << p.blocks << " of " << wanted
          << " blocks\"><span style=\"width:" << Fixed(100 * share, 1) << "%\"></span></div></div>\n";
    }
    h << "<div class=\"axis\">";
    for (int i = 0; i <= 10; ++i)
        h << "<span style=\"left:" << i * 10 << "%\">" << Fixed(end * i / 10, 0) << " s</span>";
    h << "</div>\n";
    // The waveform of what was heard, and a cursor that follows the player.
    h << "<svg viewBox=\"0 0 " << kWaveColumns
      << " 100\" preserveAspectRatio=\"none\" id=\"wave\"><path fill=\"#9db4c8\" "
      << "d=\"";
    double scale = wave.seconds > 0 ? wave.seconds / end : 1;
    for (size_t i = 0; i < wave.high.size(); ++i) {
        double x = static_cast<double>(i) * scale;
        h << (i == 0 ? "M" : "L") << Fixed(x, 1) << " " << Fixed(50 - 48 * wave.high[i], 1);
    }
    for (size_t i = wave.low.size(); i-- > 0;) {
        h << "L" << Fixed(static_cast<double>(i) * scale, 1) << " " << Fixed(50 - 48 * wave.low[i], 1);
    }
    h << "\"/><line id=\"cursor\" x1=\"0\" x2=\"0\" y1=\"0\" y2=\"100\"/></svg>\n</div>\n";
    h << "<audio id=\"player\" controls preload=\"metadata\" src=\""
      << Html(Relative(in.outDir + "/spoken.wav", in.reportPath)) << "\"></audio>\n";
}

// The partitions' state, the identity record and what the scenario injected.
void WriteTables(std::ostringstream& h, const Run& run, const std::string& before, const std::string& after,
                 const std::vector<std::string>& faults) {
    h << "<h2>Partitions after the run</h2>\n<table id=\"partitions\"><tr><th>partition</th><th>holds</th>"
         "<th>state</th><th>detail</th></tr>\n";
    for (const Partition& p : run.parts) {
        std::string cls = p.status == "untouched"            ? "untouched"
                          : p.status == "equal to its image" ? "equal"
                          : p.status == "partly written"     ? "partly"
                          : p.status == "written"            ? "written"
                                                             : "other";
        h << "<tr class=\"partition\"><td>" << kFlashPartitions[p.index].device << "</td><td>"
          << kFlashPartitions[p.index].role << "</td><td><span class=\"st st-" << cls << "\">"
          << Html(p.status) << "</span></td><td>" << Html(p.detail) << "</td></tr>\n";
    }
    h << "</table>\n<h2>Identity record</h2>\n<table id=\"identity\"><tr><th>before the run</th><th>after "
         "the run</th>"
         "</tr><tr><td>"
      << Html(before) << "</td><td>" << Html(after) << "</td></tr></table>\n";
    if (!faults.empty()) {
        h << "<h2>Injected by the scenario</h2>\n<table id=\"faults\">";
        for (const std::string& f : faults) h << "<tr><td>" << Html(f) << "</td></tr>";
        h << "</table>\n";
    }
}

void WriteScript(std::ostringstream& h, const Run& run) {
    h << "<script>\n"
         "const player=document.getElementById('player');const end="
      << Fixed(run.end, 3)
      << ";\n"
         "document.querySelectorAll('.prompt-mark').forEach(m=>m.addEventListener('click',()=>{"
         "player.currentTime=parseFloat(m.dataset.t);player.play();}));\n"
         "const cursor=document.getElementById('cursor');\n"
         "player.addEventListener('timeupdate',()=>{const x=player.currentTime/end*"
      << kWaveColumns
      << ";cursor.setAttribute('x1',x);cursor.setAttribute('x2',x);"
         "document.querySelectorAll('.prompt-mark').forEach(m=>m.classList.toggle('now',"
         "Math.abs(parseFloat(m.dataset.t)-player.currentTime)<0.5));});\n"
         "</script>\n</main></body></html>\n";
}

}  // namespace

bool WriteReport(const Inputs& in, std::string* why) {
    bool ok = false;
    std::string transcript = ReadFile(in.outDir + "/transcript.jsonl", &ok);
    if (!ok) {
        *why = "cannot read " + in.outDir + "/transcript.jsonl";
        return false;
    }
    Run run;
    std::vector<sim::TranscriptEvent> events = sim::ReadEvents(transcript, &run.unreadable);
    Wave wave = ReadWave(in.outDir + "/spoken.wav");
    run.end = wave.seconds;
    for (const sim::TranscriptEvent& e : events) run.end = std::max(run.end, e.t);
    if (run.end <= 0) run.end = 1;
    for (int i = 0; i < kFlashPartitionCount; ++i) run.parts[i].index = i;
    for (const sim::TranscriptEvent& e : events) TakeEvent(e.fields, &run);
    std::string root = in.root;
    while (!root.empty() && root.back() == '/') root.pop_back();
    for (Partition& p : run.parts) Classify(root, run.imageFolder, run.language, &p);
    std::string before, after;
    IdentityBeforeAndAfter(in, root, &before, &after);

    std::ostringstream h;
    WriteHead(h, run);
    WriteHeadline(h, run);
    WriteTimeline(h, run, wave, in);
    WriteTables(h, run, before, after, InjectedLines(in.scenario));
    WriteScript(h, run);

    std::ofstream out(in.reportPath);
    out << h.str();
    out.close();
    if (!out) {
        *why = "cannot write " + in.reportPath;
        return false;
    }
    return true;
}

}  // namespace runreport
