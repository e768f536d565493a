// The still-working tick, end to end on the simulated player: while the partitions are written (each block
// takes its time), a soft tick every 2 s of sound in the silence, never inside a prompt, stopped before
// the success or the failure is spoken, and none on a disc that asks for silence.
//
// Everything is read from what was played (spoken.wav) and from the transcript's order of events; the
// prompts around the writing are tones, so that their samples can be told from the ticks'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/sim_run.h"
#include "tests/host/update_disc.h"
#include "tests/support/disc_folder.h"
#include "tests/support/scenario_keys.h"
#include "tests/support/wav_reader.h"

namespace {

using simtest::Event;
using simtest::Options;
using simtest::Result;
using testkeys::Lines;
using testkeys::Press;
using testkeys::Release;
using updatetest::Disc;

constexpr double kRate = 44100;
constexpr double kTone = 1.5;      // seconds: the prompts around the writing
constexpr double kLongTone = 3.0;  // the warning spoken during the writing: it spans a tick's instant
constexpr int kToneLevel = 12000;  // their amplitude
constexpr int kClickLevel = 2560;  // the key click's amplitude and length, which a tick stays below
constexpr double kClickSeconds = 512 / 22050.0;
constexpr double kPeriod = 2.0;
constexpr double kTolerance = 0.1;

// A 440 Hz tone prompt made by the project's encoder.
std::string TonePrompt(double seconds) {
    std::string prompt;
    std::vector<int16_t> s(static_cast<size_t>(22050 * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(
            std::lround(kToneLevel * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 22050)));
    char dir[] = "/tmp/tickpromptXXXXXX";
    if (!mkdtemp(dir)) return prompt;
    std::string wav = std::string(dir) + "/tone.wav", out = std::string(dir) + "/tone.m";
    testwav::Write(wav, 22050, 1, s);
    std::string cmd = std::string(PROMPT_ENCODE) + " '" + wav + "' '" + out + "' >/dev/null";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        prompt.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
    return prompt;
}

// A run of sound in the recording, in frames [begin, end).
struct Span {
    size_t begin = 0, end = 0;
    double Start() const { return static_cast<double>(begin) / kRate; }
    double Stop() const { return static_cast<double>(end) / kRate; }
    double Seconds() const { return static_cast<double>(end - begin) / kRate; }
};

// The tones: runs of frames louder than a third of their level (the zero crossings bridged).
std::vector<Span> Tones(const testwav::Wav& w) {
    std::vector<Span> runs;
    for (size_t i = 0; 2 * i + 1 < w.samples.size(); ++i) {
        if (std::abs(w.samples[2 * i]) < kToneLevel / 3) continue;
        if (!runs.empty() && i - runs.back().end < 100) {
            runs.back().end = i + 1;
        } else {
            runs.push_back({i, i + 1});
        }
    }
    return runs;
}

// The ticks: runs of at least 2 ms of frames that all hold one level (either sign, both channels alike)
// softer than the click and well above the last bits of a quiet sound: a square wave of constant amplitude,
// which neither a tone nor the ramps into and out of the silence make.
std::vector<Span> Ticks(const testwav::Wav& w) {
    std::vector<Span> ticks;
    size_t frames = w.samples.size() / 2;
    auto level = [&](size_t i) {
        return w.samples[2 * i] == w.samples[2 * i + 1] ? std::abs(static_cast<int>(w.samples[2 * i])) : -1;
    };
    size_t i = 0;
    while (i < frames) {
        int a = level(i);
        size_t j = i + 1;
        while (j < frames && level(j) == a) ++j;
        if (a >= 64 && a < kClickLevel && j - i >= static_cast<size_t>(kRate * 0.002))
            ticks.push_back({i, j});
        i = j;
    }
    return ticks;
}

// The openings of the tone prompts, in order: the n-th tone heard is the n-th of them.
std::vector<std::string> ToneOrder(const Result& r, const std::vector<std::string>& tones) {
    std::vector<std::string> order;
    for (const std::string& p : r.Prompts()) {
        if (std::find(tones.begin(), tones.end(), p) != tones.end()) order.push_back(p);
    }
    return order;
}

std::string Describe(const std::vector<Span>& ticks, const std::vector<Span>& tones,
                     const std::vector<std::string>& names) {
    std::ostringstream s;
    s << "ticks at";
    for (const Span& t : ticks) s << " " << t.Start();
    s << "; tones";
    for (size_t i = 0; i < tones.size(); ++i)
        s << " " << (i < names.size() ? names[i] : "?") << "@" << tones[i].Start() << "+"
          << tones[i].Seconds();
    return s.str();
}

struct Case {
    const char* name;
    int writeMs;                // each block write
    std::string scenario;       // beside the write time
    bool quiet;                 // the disc holds "quiet.dat"
    bool serialOnly;            // the disc asks for the serial number only (one block written)
    const char* duringWriting;  // a tone heard while the writing goes on ("" none)
    const char* after;          // the tone that follows the writing: success, failure, or the restart
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"FullUpdate", 800, "", false, false, "", "upd021"},
    {"WarningSpokenWhileWriting", 800, "signal TERM when-writing flh2 block 0\n", false, false, "upd027",
     "upd021"},
    {"QuietDisc", 800, "", true, false, "", "upd021"},
    {"FailedWrite", 1000, "fault flh1 write-error block 1\n", false, false, "", "upd029"},
    // The first entry ended at once (the file's number kept), the second one "1".
    {"SerialNumberOnly", 5000,
     Lines({
         Press("confirm") + " when-prompt upd998",
         Press("key 5") + " when-prompt upd999",
         Release("key 5") + " when-prompt 000001",
         Press("confirm") + " at 0",
     }),
     false, true, "", "upd026"},
};

class StillWorkingTick : public ::testing::TestWithParam<Case> {};

TEST_P(StillWorkingTick, TicksEveryTwoSecondsOfTheWritingOutsideThePrompts) {
    const Case& c = GetParam();
    static const std::string shortTone = TonePrompt(kTone), longTone = TonePrompt(kLongTone);
    ASSERT_FALSE(shortTone.empty() || longTone.empty()) << "the encoder made no prompt";
    Disc disc;
    disc.Language("en-gb", 2.0);  // the prompts of the writing and of the end last seconds
    // The last prompt before the writing, and those that can be heard during it and after it, are tones.
    const std::vector<std::string> tones = {"upd037", "upd027", "upd021", "upd029", "upd026"};
    auto length = [](const std::string& name) { return name == "upd027" ? kLongTone : kTone; };
    if (c.serialOnly) disc.Language("gener", 2.0);  // no language is chosen: the generic prompts
    for (const char* folder : {"en-gb", "gener"}) {
        if (!disc.Root().Exists(testdisc::InRoot(folder))) continue;
        for (const std::string& name : tones)
            disc.Root().Write(testdisc::InRoot(folder) + "/" + name + ".m",
                              name == "upd027" ? longTone : shortTone);
        // The prompt before "upd037" is short: "upd037" is opened as it starts to be played, which ties
        // the transcript's clock to the recording.
        disc.Root().Write(testdisc::InRoot(folder) + "/upd018.m",
                          std::string("\x22\x56\0\0", 4) + std::string(64, '\0'));
    }
    disc.FullImageFolder("en-gb");
    if (c.quiet) disc.DiscFile("quiet.dat", "");
    if (c.serialOnly) {
        disc.DiscFile("serialonly.dat", "22-7777-11111");
        disc.DiscFile("serial.dat", "12-3456-78901");
    }
    Options o;
    o.model = disc.Model();
    o.scenario = "flash write-time " + std::to_string(c.writeMs) + "\n" + c.scenario;
    o.speed = 10;
    o.extra = {"--limit", "300"};
    Result r = simtest::Run(disc.Root(), o);
    ASSERT_NE(r.Final(), nullptr) << r.stderrText;
    std::vector<const Event*> writes = r.OfKind("flash-write");
    ASSERT_GE(writes.size(), 1u) << r.console;

    testwav::Wav w = testwav::Read(r.outDir + "/spoken.wav");
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.rate, 44100);
    ASSERT_EQ(w.channels, 2);
    std::vector<Span> ticks = Ticks(w);
    std::vector<Span> heard = Tones(w);
    std::vector<std::string> names = ToneOrder(r, tones);
    std::string found = Describe(ticks, heard, names);
    std::printf("%s: %s\n", c.name, found.c_str());
    // Every tone was heard whole, once per opening: nothing cut into a prompt or split it.
    ASSERT_EQ(heard.size(), names.size()) << found;
    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR(heard[i].Seconds(), length(names[i]), 0.02) << found;
    auto tone = [&](const std::string& name) -> const Span* {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &heard[i];
        }
        return nullptr;
    };
    const Span* before = tone("upd037");
    const Span* after = tone(c.after);
    ASSERT_NE(before, nullptr) << found;
    ASSERT_NE(after, nullptr) << found;
    for (const char* other : {"upd021", "upd029"}) {
        if (other != std::string(c.after)) {
            EXPECT_EQ(tone(other), nullptr) << other << ": " << found;
        }
    }

    if (c.quiet) {
        EXPECT_TRUE(ticks.empty()) << found;
        return;
    }
    ASSERT_FALSE(ticks.empty()) << found;
    // Softer and shorter than the key click.
    for (const Span& t : ticks) EXPECT_LT(t.Seconds(), kClickSeconds) << found;
    // The writing starts once "upd037" has been handed to the sound device, after the partitions have been
    // opened (the first `flash-open` after "upd037" was opened marks the end of that wait): the first tick
    // comes 2 s after the first write, so at least 2 s after "upd037"'s end, and at most the transcript's
    // time from that wait's end to the first write later (the recording never runs ahead of the
    // simulation clock by more than the device's buffer; it falls behind when the output is late).
    const Event* opened = nullptr;
    const Event* prepared = nullptr;
    for (const Event& e : r.events) {
        if (!opened && e.kind == "prompt" && e.Text("path").find("upd037") != std::string::npos) opened = &e;
        if (opened && !prepared && e.kind == "flash-open") prepared = &e;
    }
    ASSERT_NE(prepared, nullptr);
    double preparing = writes.front()->t - prepared->t;
    double first = ticks[0].Start() - before->Stop();
    std::printf("%s: first tick %.3f s after \"upd037\", which the first write followed by %.3f s\n", c.name,
                first, preparing);
    EXPECT_GE(first, kPeriod - 0.01) << found;
    EXPECT_LE(first, kPeriod + preparing + kTolerance) << found;
    // None before the writing, none inside a tone, none once the success or the failure is spoken.
    for (const Span& t : ticks) {
        EXPECT_GT(t.begin, before->end) << found;
        for (const Span& h : heard)
            EXPECT_TRUE(t.end <= h.begin || t.begin >= h.end) << t.Start() << ": " << found;
        EXPECT_LT(t.end, after->begin) << found;
    }
    // 2 s apart; a tone heard across an instant skips that tick only, and the next lies on the grid.
    for (size_t i = 1; i < ticks.size(); ++i) {
        double gap = ticks[i].Start() - ticks[i - 1].Start();
        bool toneBetween = false;
        for (const Span& h : heard)
            toneBetween = toneBetween || (h.begin > ticks[i - 1].end && h.end < ticks[i].begin);
        double periods = std::round(gap / kPeriod);
        EXPECT_NEAR(gap, periods * kPeriod, kTolerance) << "tick " << i << ": " << found;
        EXPECT_TRUE(periods == 1 || (toneBetween && periods >= 1)) << "tick " << i << ": " << found;
    }
    // They go on to the end of the writing: the last one at most 2 s before what follows it is heard.
    EXPECT_LT(after->Start() - ticks.back().Start(), kPeriod + kTolerance) << found;
    if (*c.duringWriting) {
        const Span* during = tone(c.duringWriting);
        ASSERT_NE(during, nullptr) << found;
        EXPECT_GT(during->begin, ticks[0].end) << found;
        EXPECT_LT(during->end, ticks.back().begin) << "the ticks go on after it: " << found;
    }
}

INSTANTIATE_TEST_SUITE_P(Writing, StillWorkingTick, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
