// The ending paths under signals and faults, end to end on the simulated player, on a disc whose prompts
// last seconds: whatever the run was doing, once the ending begins only the prompts already queued and
// the ending's own are heard, no flash block is started (unless the writing is allowed to complete), the
// keyboard is given back, and the run ends once, soon after those prompts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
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
using updatetest::Disc;

constexpr double kSpeed = 10;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer delivers a signal where its own interceptors end; a fault parked there while the main
// thread starts the key reader leaves the sanitizer's thread bookkeeping half done, and the run can hang
// inside the sanitizer. That one row is left to the other builds.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
constexpr double kLongPrompt = 2.0;  // seconds: every prompt of the dialogue
constexpr double kSlack = 2.0;       // what an ending may take beyond its prompts

// An ADPCM prompt of silence (code 0 keeps the decoder at 0) lasting `seconds` at 22050 Hz.
std::string SilentPrompt(double seconds) {
    auto samples = static_cast<size_t>(22050 * seconds);
    return std::string("\x22\x56\0\0", 4) + std::string((samples + 1) / 2, '\0');
}

const char* const kDialogue[] = {"upd007", "upd008", "spe001", "spe002", "upd005", "upd009", "upd010",
                                 "upd016", "upd017", "upd018", "upd019", "upd021", "upd026", "upd027",
                                 "upd029", "upd037", "upd039", "upd998", "upd999", "102370"};

double PromptSeconds(const std::string& name) {
    for (const char* n : kDialogue) {
        if (name == n) return kLongPrompt;
    }
    return 0.01;  // the numbers and language names stay short
}

// A disc on which every phase of a run can be reached: two languages (the chooser runs), an older version
// than the installed one (the question is asked), a serial number file (the two entries are asked for),
// a keyboard that becomes ready only after 15 s (the readiness wait, well past its first "upd009"), and a
// full image folder.
class LongPromptDisc {
   public:
    LongPromptDisc() {
        for (const char* language : {"en-gb", "fr-fr", "gener"}) {
            disc_.Language(language);
            for (const char* name : kDialogue)
                disc_.Root().Write(testdisc::InRoot(language) + "/" + name + ".m", SilentPrompt(kLongPrompt));
        }
        disc_.Image("fr-fr", "flh1", 65536);
        disc_.FullImageFolder("en-gb");
        disc_.InstalledVersion("2.0.0\n");
        disc_.DiscFile("serial.dat", "12-3456-78901");
    }
    Disc& Get() { return disc_; }

   private:
    Disc disc_;
};

// The user's answers through a whole run, in order: confirm the first language, confirm the older
// version, end both serial entries at once.
const std::string kAnswers[] = {
    Press("confirm") + " when-prompt upd008\n", Press("confirm") + " when-prompt upd017\n",
    Press("confirm") + " when-prompt upd998\n", Press("confirm") + " when-prompt upd999\n"};
constexpr char kKeyboard[] = "keyboard ready after 150\n";

struct Phase {
    const char* name;
    const char* condition;                // when the signal is sent
    int answersBefore;                    // answers given before it
    bool writing;                         // the flash writing has begun
    std::set<std::string> alreadyQueued;  // what may still be heard of the interrupted work
};

const Phase kPhases[] = {
    {"BeforeTheKeyboardOpens", "when-console Starting program...6", 0, false, {}},
    {"InTheLanguageChooser", "when-prompt upd008", 0, false, {"upd008"}},
    {"InTheReadinessWait", "when-prompt upd009", 1, false, {"upd009"}},
    {"AtTheVersionQuestion", "when-prompt upd016", 1, false, {"upd016", "upd017"}},
    {"DuringTheSerialEntry", "when-prompt upd998", 2, false, {"upd998"}},
    {"WhileTheLoaderIsWritten", "when-writing flh0 block 1", 4, true, {}},
    {"WhileTheRootImageIsWritten", "when-writing flh2 block 1", 4, true, {}},
    // Success is spoken while the restart already waits for it: the restart's prompts are queued.
    {"WhileSuccessIsSpoken",
     "when-prompt upd021",
     4,
     true,
     {"upd021", "000001", "002210", "000012", "000000", "upd026", "102370"}},
    {"DuringTheRestart", "when-prompt 102370", 4, true, {"102370"}},
};

// Test names and messages show a phase by its name.
void PrintTo(const Phase& p, std::ostream* out) {
    *out << p.name;
}

struct Signal {
    const char* name;
    int number;
};
const Signal kSignals[] = {
    {"INT", SIGINT}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"TERM", SIGTERM}, {"SEGV", SIGSEGV}};

std::string Scenario(const Phase& p, const std::string& signalLine) {
    std::string s = kKeyboard;
    for (int i = 0; i < p.answersBefore; ++i) s += kAnswers[i];
    s += signalLine;
    for (size_t i = static_cast<size_t>(p.answersBefore); i < std::size(kAnswers); ++i) s += kAnswers[i];
    return s;
}

// What the run must do after the signal: its end, the prompts that end it, and whether the writing
// completes. Once the writing has begun, a termination signal (and, as the writing must never be left
// half done, the other handled signals but the fault) only warns; a signal once the restart has begun
// (success is spoken as it begins) is left to it; a fault always hands over, in place of a restart too.
struct Expected {
    std::string end;
    std::vector<std::string> tail;
    bool writingCompletes = false;
};

Expected ExpectedFor(const Phase& p, const Signal& s) {
    std::string phase = p.name;
    if (phase == "DuringTheRestart") return {"restart", {}};
    if (s.number == SIGSEGV && !p.writing) return {"handover", {"upd026"}};
    if (phase == "WhileSuccessIsSpoken") return {"restart", {"upd026", "102370"}};
    if (!p.writing) return {"handover", {"upd026"}};
    return {"restart",
            {"upd027", "upd021", "000001", "002210", "000012", "002210", "000000", "upd026", "102370"},
            true};
}

std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

// The prompts, signals, flash blocks and the end, with their times: what a failure is explained by.
std::string Timeline(const Result& r) {
    std::ostringstream out;
    for (const Event& e : r.events) {
        if (e.kind == "prompt") {
            out << e.t << " prompt " << e.Text("path") << "\n";
        } else if (e.kind == "signal" || e.kind == "flash-write" || e.kind == "kbmode" || e.kind == "key" ||
                   e.kind == "restart" || e.kind == "handover" || e.kind == "exit" || e.kind == "timeout" ||
                   e.kind == "exec-failed") {
            out << e.t << " " << e.line << "\n";
        } else if (e.kind == "console") {
            out << e.t << " console " << e.Text("text") << "\n";
        }
    }
    return out.str();
}

// The prompts opened after time `at`, and how long they last with the one playing at `at`.
struct Heard {
    std::vector<std::string> names;
    double seconds = kLongPrompt;
};
Heard HeardAfter(const Result& r, double at) {
    Heard h;
    for (const Event* e : r.OfKind("prompt")) {
        if (e->t <= at) continue;
        std::string path = e->Text("path");
        std::string name = path.substr(path.find_last_of('/') + 1);
        name = name.substr(0, name.find('.'));
        h.names.push_back(name);
        h.seconds += PromptSeconds(name);
    }
    return h;
}

int FinalEvents(const Result& r) {
    int n = 0;
    for (const Event& e : r.events)
        n += e.kind == "restart" || e.kind == "handover" || e.kind == "exit" || e.kind == "timeout";
    return n;
}

// The keyboard was left in its normal mode (or never left it).
void ExpectKeyboardNormal(const Result& r) {
    std::vector<const Event*> modes = r.OfKind("kbmode");
    if (!modes.empty()) {
        EXPECT_EQ(modes.back()->Number("mode"), 1) << r.console;
    }
}

Result RunOn(const Disc& disc, const std::string& scenario) {
    Options o;
    o.model = disc.Model();
    o.scenario = scenario;
    o.speed = kSpeed;
    o.extra = {"--limit", "300"};
    return simtest::Run(disc.Root(), o);
}

class EndingSignalMatrix : public ::testing::TestWithParam<Phase> {};

TEST_P(EndingSignalMatrix, EachSignalEndsTheRunOnceWithOnlyTheQueuedAndTheEndingPrompts) {
    const Phase& p = GetParam();
    for (const Signal& s : kSignals) {
        if (kThreadSanitizer && s.number == SIGSEGV && std::string(p.name) == "BeforeTheKeyboardOpens")
            continue;
        SCOPED_TRACE(std::string(s.name) + " " + p.name);
        LongPromptDisc long_disc;
        Disc& disc = long_disc.Get();
        Result r = RunOn(disc, Scenario(p, std::string("signal ") + s.name + " " + p.condition + "\n"));
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        std::vector<const Event*> sent = r.OfKind("signal");
        ASSERT_EQ(sent.size(), 1u) << "the phase was never reached; console:\n" << r.console;
        double at = sent[0]->t;
        Expected want = ExpectedFor(p, s);
        // A fault while writing: the thread that took it tells what follows. The writer's own stops the
        // writing and tells the failure; another thread's lets the writing complete.
        if (s.number == SIGSEGV && std::string(p.name).rfind("While", 0) == 0) {
            if (r.FindConsole("Fault: the writing stopped") >= 0) {
                want.tail = {"upd029", "upd026", "102370"};
                want.writingCompletes = false;
            } else if (r.FindConsole("Fault: the writing goes on") < 0) {
                want.tail = {"upd026", "102370"};  // success was being spoken: the restart is finished
            }
        }

        EXPECT_EQ(r.Final()->kind, want.end) << r.console;
        EXPECT_EQ(FinalEvents(r), 1);
        ExpectKeyboardNormal(r);
        // A signal left to an ending under way says so.
        if (want.end == "restart" && !want.writingCompletes && s.number != SIGSEGV) {
            EXPECT_GE(r.FindConsole("Signal " + std::to_string(s.number) + ": the run is already ending"), 0)
                << r.console;
        }

        // The prompts opened after the signal: what was queued, then the ending's own.
        Heard heard = HeardAfter(r, at);
        const std::vector<std::string>& after = heard.names;
        ASSERT_GE(after.size(), want.tail.size()) << "after the signal: " << Join(after);
        std::vector<std::string> tail(after.end() - static_cast<long>(want.tail.size()), after.end());
        EXPECT_EQ(Join(tail), Join(want.tail)) << "after the signal: " << Join(after);
        for (size_t i = 0; i + want.tail.size() < after.size(); ++i) {
            EXPECT_TRUE(p.alreadyQueued.count(after[i])) << after[i] << " was queued after the signal; "
                                                         << "after the signal: " << Join(after);
        }

        // Flash: nothing before the writing; once it began, either it completes or no block is started
        // after the signal (the block being written as it came may still finish).
        int blocksAfter = 0;
        double lastBlock = at;
        for (const Event* e : r.OfKind("flash-write")) {
            if (e->t > at) ++blocksAfter;
            lastBlock = std::max(lastBlock, e->t);
        }
        if (!p.writing) {
            EXPECT_TRUE(r.OfKind("flash-write").empty());
        }
        if (want.writingCompletes) {
            disc.ExpectEveryImageWritten();
            disc.CheckFlash();
        } else {
            EXPECT_LE(blocksAfter, 1) << "flash blocks written after the signal";
        }

        // The end comes within the prompts heard after the signal, the writing allowed to complete, and
        // a little more.
        double bound = heard.seconds + (want.writingCompletes ? lastBlock - at : 0) + kSlack;
        EXPECT_LE(r.Final()->t - at, bound) << "after the signal: " << Join(after) << "\n" << Timeline(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, EndingSignalMatrix, ::testing::ValuesIn(kPhases),
                         [](const ::testing::TestParamInfo<Phase>& info) {
                             return std::string(info.param.name);
                         });

// A fault on any thread of the worker, whatever it was doing, still ends in the hand-over with the
// keyboard given back, soon.
TEST(EndingFault, SegvOnEachThreadHandsOverWithTheKeyboardRestored) {
    for (const char* thread : {"main", "keys", "prompts", "audio", "pic", "signals"}) {
        SCOPED_TRACE(thread);
        LongPromptDisc long_disc;
        Disc& disc = long_disc.Get();
        std::string scenario =
            std::string(kKeyboard) + kAnswers[0] + "signal SEGV thread " + thread + " when-prompt upd009\n";
        Result r = RunOn(disc, scenario);
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        std::vector<const Event*> sent = r.OfKind("signal");
        ASSERT_EQ(sent.size(), 1u) << r.console;
        EXPECT_EQ(sent[0]->Text("thread"), thread);
        EXPECT_EQ(sent[0]->Text("sent"), "") << "that thread was never seen";
        EXPECT_EQ(r.Final()->kind, "handover") << r.console;
        EXPECT_EQ(FinalEvents(r), 1);
        ExpectKeyboardNormal(r);
        EXPECT_TRUE(r.OfKind("flash-write").empty());
        // What was queued and the goodbye, while the sound still plays; the wait for them gives up when
        // a fault stopped the sound.
        Heard heard = HeardAfter(r, sent[0]->t);
        bool soundStopped = std::string(thread) == "prompts" || std::string(thread) == "audio";
        if (!soundStopped) {
            ASSERT_FALSE(heard.names.empty()) << Timeline(r);
            EXPECT_EQ(heard.names.back(), "upd026") << Timeline(r);
        }
        for (const std::string& name : heard.names) EXPECT_TRUE(name == "upd009" || name == "upd026") << name;
        EXPECT_LE(r.Final()->t - sent[0]->t, heard.seconds + kSlack) << Timeline(r);
    }
}

// A hand-over whose player application cannot be started (the device an update disc repairs may have
// none) ends in the restart, with nothing more said: never back into a question, never on to the writing
// without voice and keys, and never by the exit of process 1.
TEST(FailedHandOver, EachPhaseEndsInTheRestartSayingNothingMore) {
    struct Case {
        const char* phase;
        const char* signal;
        bool asInit;
    } cases[] = {
        {"AtTheVersionQuestion", "signal INT when-prompt upd017\n", false},
        {"InTheReadinessWaitWithoutAQuestion", "signal TERM when-prompt upd009\n", false},
        {"AfterAFaultOfTheMainThread", "signal SEGV thread main when-prompt upd017\n", false},
        {"UnderTheSupervisor", "signal QUIT when-prompt upd017\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        LongPromptDisc long_disc;
        Disc& disc = long_disc.Get();
        disc.Remove("lpn/lpn1");
        Options o;
        o.model = disc.Model();
        o.scenario =
            std::string(kKeyboard) + kAnswers[0] + c.signal + kAnswers[1] + kAnswers[2] + kAnswers[3];
        o.speed = kSpeed;
        o.extra = {"--limit", "300"};
        if (c.asInit) o.extra.push_back("--as-init");
        Result r = simtest::Run(disc.Root(), o);
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        std::vector<const Event*> sent = r.OfKind("signal");
        ASSERT_EQ(sent.size(), 1u) << r.console;
        EXPECT_EQ(r.Final()->kind, "restart") << Timeline(r);
        EXPECT_EQ(FinalEvents(r), 1);
        ASSERT_EQ(r.OfKind("exec-failed").size(), 1u) << Timeline(r);
        EXPECT_TRUE(r.OfKind("handover").empty());
        EXPECT_TRUE(r.OfKind("flash-write").empty()) << Timeline(r);
        ExpectKeyboardNormal(r);
        double failed = r.OfKind("exec-failed")[0]->t;
        for (const Event* e : r.OfKind("prompt")) EXPECT_LE(e->t, failed) << "said after the failed exec";
        EXPECT_LE(r.Final()->t - failed, kSlack) << Timeline(r);
        EXPECT_LE(r.Final()->t - sent[0]->t, HeardAfter(r, sent[0]->t).seconds + kSlack) << Timeline(r);
    }
}

// A fault on any thread while the partitions are written never hands over onto them: a fault of another
// thread lets the writing complete (told with "upd027" while the voice works), a fault of the writer
// stops it ("upd029"); either way the device restarts. A fault of the thread finishing the restart leaves
// the restart to another thread, without its prompts said twice.
TEST(EndingFault, SegvOnEachThreadWhileWritingNeverHandsOverOntoCutPartitions) {
    const char* const threads[] = {"main", "keys", "prompts", "audio", "pic", "signals"};
    const char* const blocks[] = {"flh0 block 1", "flh1 block 1", "flh2 block 1", "flh4 block 0",
                                  "flh5 block 1"};
    for (const char* thread : threads) {
        for (const char* block : blocks) {
            SCOPED_TRACE(std::string(thread) + " at " + block);
            Disc disc;
            disc.Language("en-gb", kLongPrompt);
            disc.FullImageFolder("en-gb");
            // Each block takes a while to write, as on the player: the fault comes while it is written.
            Result r = RunOn(disc, std::string("flash write-time 50\nsignal SEGV thread ") + thread +
                                       " when-writing " + block + "\n");
            ASSERT_NE(r.Final(), nullptr) << r.stderrText;
            std::vector<const Event*> sent = r.OfKind("signal");
            ASSERT_EQ(sent.size(), 1u) << r.console;
            ASSERT_EQ(sent[0]->Text("sent"), "") << "that thread was never seen";
            EXPECT_EQ(r.Final()->kind, "restart") << Timeline(r);
            EXPECT_EQ(FinalEvents(r), 1);
            ExpectKeyboardNormal(r);
            std::vector<std::string> after = HeardAfter(r, sent[0]->t).names;
            bool writer = std::string(thread) == "main";
            bool voice = std::string(thread) != "prompts" && std::string(thread) != "audio";
            int blocksAfter = 0;
            for (const Event* e : r.OfKind("flash-write")) blocksAfter += e->t > sent[0]->t;
            if (writer) {
                EXPECT_LE(blocksAfter, 1) << Timeline(r);
                EXPECT_EQ(std::count(after.begin(), after.end(), "upd021"), 0) << Join(after);
                EXPECT_EQ(Join(after), "upd029 upd026 102370") << Timeline(r);
            } else {
                disc.ExpectEveryImageWritten();
                disc.CheckFlash();
                if (voice) {
                    ASSERT_FALSE(after.empty()) << Timeline(r);
                    EXPECT_EQ(after.front(), "upd027") << Join(after);
                    EXPECT_EQ(std::count(after.begin(), after.end(), "upd021"), 1) << Join(after);
                    EXPECT_EQ(after.back(), "102370") << Join(after);
                }
            }
            EXPECT_LE(std::count(after.begin(), after.end(), "upd026"), 1) << Join(after);
            // Bounded: the prompts, the writing, and the waits that give up on a stopped voice.
            EXPECT_LE(r.Final()->t - sent[0]->t, voice ? 20.0 : 40.0) << Timeline(r);
        }
    }
}

TEST(EndingFault, AFaultOfTheThreadFinishingTheRestartLeavesItToAnother) {
    for (const char* when : {"when-prompt upd021", "when-prompt upd026", "when-prompt 102370"}) {
        SCOPED_TRACE(when);
        Disc disc;
        disc.Language("en-gb", kLongPrompt);
        disc.FullImageFolder("en-gb");
        disc.ExpectEveryImageWritten();
        Result r = RunOn(disc, std::string("signal SEGV thread main ") + when + "\n");
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        EXPECT_EQ(r.Final()->kind, "restart") << Timeline(r);
        EXPECT_TRUE(r.OfKind("handover").empty());
        disc.CheckFlash();
        std::vector<std::string> prompts = r.Prompts();
        EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "upd026"), 1) << Join(prompts);
        EXPECT_EQ(prompts.back(), "102370") << Join(prompts);
        EXPECT_LE(r.Final()->t - r.OfKind("signal")[0]->t, 3 * kLongPrompt + kSlack) << Timeline(r);
    }
}

// Tone prompt made by the project's encoder (".m") or by twolame (".mp2"), after `lead` seconds of
// silence.
void TonePrompt(const simtest::Root& root, const std::string& relative, int rate, double hz, double seconds,
                double lead = 0) {
    auto silent = static_cast<size_t>(rate * lead);
    std::vector<int16_t> s(silent + static_cast<size_t>(rate * seconds));
    for (size_t i = silent; i < s.size(); ++i) {
        double t = static_cast<double>(i - silent) / rate;
        s[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * t)));
    }
    std::string wav = root.Path() + "/../tone.wav";
    testwav::Write(wav, rate, 1, s);
    root.Write(relative, "");
    std::string out = root.Path() + "/" + relative;
    std::string cmd = relative.size() > 4 && relative.substr(relative.size() - 4) == ".mp2"
                          ? "twolame --quiet --mode mono -b 32 '" + wav + "' '" + out + "'"
                          : std::string(PROMPT_ENCODE) + " '" + wav + "' '" + out + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Runs of samples louder than `level` on the left channel, as [begin, end) pairs (gaps below 100 samples
// are bridged: the zero crossings of a tone).
std::vector<std::pair<size_t, size_t>> LoudRuns(const testwav::Wav& w, int level) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t frames = w.samples.size() / 2;
    for (size_t i = 0; i < frames; ++i) {
        if (std::abs(w.samples[2 * i]) < level) continue;
        if (!runs.empty() && i - runs.back().second < 100) {
            runs.back().second = i + 1;
        } else {
            runs.push_back({i, i + 1});
        }
    }
    return runs;
}

// A 30 s prompt before the restart is heard to its end, then the goodbye to its very last sample, and
// only then does the device restart.
TEST(EndingPrompts, ALongPromptAndTheLastOneAreHeardToTheirEndBeforeTheRestart) {
    struct Case {
        const char* what;
        const char* file;
        int rate;
    } cases[] = {{"ADPCM 22050 Hz", "upd026.m", 22050}, {"MPEG Layer II 16 kHz", "upd026.mp2", 16000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::Root root;  // no disc: the run goes straight to its restart, "upd026" then "102370"
        TonePrompt(root, testdisc::InRoot("gener/") + c.file, c.rate, 440, 30);
        TonePrompt(root, testdisc::InRoot("gener/102370.m"), 22050, 1000, 0.3, 0.2);
        // At a speed the prompt player keeps well ahead of on a loaded machine.
        Result r = simtest::Run(root, Options{.speed = 5});
        ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
        EXPECT_EQ(r.Prompts(), (std::vector<std::string>{"upd026", "102370"}));
        EXPECT_EQ(r.FindConsole("Prompts not played out"), -1) << r.console;
        testwav::Wav w = testwav::Read(r.outDir + "/spoken.wav");
        ASSERT_TRUE(w.ok);
        std::vector<std::pair<size_t, size_t>> runs = LoudRuns(w, 3000);
        std::ostringstream found;
        for (const auto& run : runs)
            found << static_cast<double>(run.first) / 44100 << "+"
                  << static_cast<double>(run.second - run.first) / 44100 << " s; ";
        found << "recording " << static_cast<double>(w.samples.size() / 2) / 44100 << " s";
        ASSERT_EQ(runs.size(), 2u) << found.str();
        double first = static_cast<double>(runs[0].second - runs[0].first) / 44100;
        EXPECT_NEAR(first, 30.0, 0.1) << "the long prompt is heard to its end; " << found.str();
        // The goodbye's tone starts where its silent lead ends (ADPCM takes a few milliseconds to reach
        // the level of a sudden tone, so its loud part starts later), and its last sample was played before
        // the restart: the recording holds the whole 0.3 s from there (a cut would lose ~20 ms). What
        // follows it (the slide of the junction back to silence) may or may not have been played by then.
        size_t frames = w.samples.size() / 2;
        size_t onset = runs[1].first;
        while (onset > runs[0].second && w.samples[2 * (onset - 1)] != 0) --onset;
        double heard = static_cast<double>(frames - onset) / 44100;
        double loud = static_cast<double>(runs[1].second - runs[1].first) / 44100;
        EXPECT_GE(heard, 0.3 - 0.002) << "the last prompt is heard to its end; " << found.str();
        EXPECT_NEAR(loud, 0.3, 0.03) << found.str();
    }
}

// The waits for prompts to be heard measure the sound the device takes: a prompt longer than the time
// after which a wait gives up plays to its end before the writing starts.
TEST(EndingPrompts, AWaitForALongPromptIsNotTakenForAStall) {
    Disc disc;
    disc.Language("en-gb");
    disc.Image("en-gb", "flh1", 65536);
    disc.ExpectWritten(1, "flh1");
    disc.Root().Write(testdisc::InRoot("en-gb/upd037.m"), SilentPrompt(12));
    Result r = RunOn(disc, "");
    ASSERT_NE(r.Final(), nullptr);
    EXPECT_EQ(r.Final()->kind, "restart") << r.console;
    disc.CheckFlash();
    EXPECT_EQ(r.FindConsole("Sound output stalled"), -1) << r.console;
    const Event* opened = nullptr;
    for (const Event* e : r.OfKind("prompt")) {
        if (e->Text("path").find("upd037") != std::string::npos) opened = e;
    }
    ASSERT_NE(opened, nullptr);
    ASSERT_FALSE(r.OfKind("flash-write").empty());
    EXPECT_GE(r.OfKind("flash-write")[0]->t - opened->t, 12.0) << Timeline(r);
}

// Nothing clears the outcome: keys pressed while flash is written (nobody reads them, the queue fills)
// and while the outcome is told are dropped without a word, and a termination signal once the writing is
// over changes nothing that is said. The outcome prompt is heard whole.
TEST(EndingOutcome, NeitherKeysNorALateSignalCutWhatIsSaid) {
    std::string keysWhileWriting;
    for (const char* block :
         {"flh0 block 0", "flh0 block 1", "flh1 block 0", "flh1 block 1", "flh1 block 2", "flh2 block 0",
          "flh2 block 1", "flh2 block 2", "flh4 block 0", "flh5 block 0", "flh5 block 1"})
        keysWhileWriting += Press("4") + " when-writing " + block + "\n";
    struct Case {
        const char* what;
        std::string scenario;
        const char* outcome;  // the prompt heard whole
        bool written;
    } cases[] = {
        {"KeysWhileWritingAndAtSuccess",
         "flash write-time 100\n" + keysWhileWriting +
             Lines({
                 Press("4") + " when-prompt upd021",
                 Press("5") + " when-prompt upd026",
                 Press("6") + " when-prompt 102370",
             }),
         "upd021", true},
        {"KeysWhileWritingAndAtAFailure",
         "flash write-time 100\nfault flh4 write-error block 0\n" +
             keysWhileWriting.substr(0, keysWhileWriting.find(Press("4") + " when-writing flh5")) +
             Lines({
                 Press("4") + " when-prompt upd029",
                 Press("5") + " when-prompt upd026",
                 Press("6") + " when-prompt 102370",
             }),
         "upd029", false},
        // "upd029" for a missing last partition is said as the writing ends; the signal comes after.
        {"TerminationOnceTheWritingIsOver", "fault flh5 missing\nsignal INT when-prompt upd029\n", "upd029",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb", kLongPrompt);
        disc.FullImageFolder("en-gb");
        if (c.written) {
            for (int p : {1, 4}) disc.ExpectWritten(p, "flh" + std::to_string(p));
            disc.ExpectWritten(0, "flh0", disc.LoaderRecord());
            disc.ExpectWritten(2, "update.img");
            if (std::string(c.what) != "TerminationOnceTheWritingIsOver") disc.ExpectWritten(5, "flh5");
        }
        Result r = RunOn(disc, c.scenario);
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        EXPECT_EQ(r.Final()->kind, "restart") << Timeline(r);
        if (c.written) disc.CheckFlash();
        std::vector<const Event*> opened = r.OfKind("prompt");
        std::vector<std::string> heard = r.Prompts();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "101165"), 0) << Join(heard);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "upd027"), 0) << Join(heard);
        auto outcome = std::find(heard.begin(), heard.end(), c.outcome);
        ASSERT_NE(outcome, heard.end()) << Join(heard);
        size_t at = static_cast<size_t>(outcome - heard.begin());
        ASSERT_LT(at + 1, opened.size()) << Join(heard);
        // The player opens the next prompt once the outcome's sound is queued, a little before it has
        // been heard to its end; a clear would open it within a tenth of a second of the key.
        EXPECT_GE(opened[at + 1]->t - opened[at]->t, kLongPrompt / 2) << "cut: " << Timeline(r);
        EXPECT_EQ(heard.back(), "102370") << Join(heard);
        std::string all = c.scenario;
        size_t presses = 0;
        for (size_t p = all.find("press"); p != std::string::npos; p = all.find("press", p + 1)) ++presses;
        EXPECT_EQ(r.OfKind("key").size(), 2 * presses) << "every key was pressed: " << Timeline(r);
    }
}

// An image that ends before the length measured by the check before writing (cut while the program held
// it open) is a failed write: told with "upd029", never announced as success with the partition short.
TEST(EndingOutcome, AnImageThatShrinksAfterTheCheckIsAFailedWrite) {
    struct Case {
        const char* image;
        int partition;
        long block;  // where it now ends
    } cases[] = {{"flh1", 1, 1}, {"flh1", 1, 0}, {"update.img", 2, 2}, {"flh5", 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " ending at block " + std::to_string(c.block));
        Disc disc;
        disc.Language("en-gb", kLongPrompt);
        disc.FullImageFolder("en-gb");
        // What came before the shrunk image is written whole.
        disc.ExpectWritten(0, "flh0", disc.LoaderRecord());
        if (c.partition > 1) disc.ExpectWritten(1, "flh1");
        if (c.partition > 2) {
            disc.ExpectWritten(2, "update.img");
            disc.ExpectWritten(4, "flh4");
        }
        Result r = RunOn(
            disc, std::string("fault image ") + c.image + " shrink block " + std::to_string(c.block) + "\n");
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        EXPECT_EQ(r.Final()->kind, "restart") << Timeline(r);
        std::vector<std::string> heard = r.Prompts();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "upd021"), 0) << Join(heard);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "upd029"), 1) << Join(heard);
        EXPECT_GE(r.FindConsole("octets au lieu de"), 0) << r.console;
        // Nothing after the shrunk partition is written, and the earlier ones are whole.
        for (const Event* e : r.OfKind("flash-write")) {
            std::string device = e->Text("device");
            EXPECT_LE(device.back() - '0', c.partition) << device;
        }
        auto now = updatetest::AsBytes(disc.Root().Read("dev/flh" + std::to_string(c.partition)));
        disc.ExpectPartition(c.partition, now);  // the shrunk one is what the failure left
        disc.CheckFlash();
    }
}

// Every flash write is read back, the flush and the erase too, and the check before writing reads the
// first block of each partition to be written: a device that cannot do that is refused before anything is
// written, and a write that reads back otherwise is told.
TEST(EndingOutcome, EveryFlashWriteIsReadBackAndEveryTargetReadFirst) {
    struct Case {
        const char* what;
        const char* marker;  // a disc file
        const char* fault;
        const char* said;
        bool anyWrite;  // some partition is written
    } cases[] = {
        {"RootImageDeviceUnreadable", "", "fault flh2 read-error block 0", "first block not readable", false},
        {"FileSystemDeviceUnreadable", "", "fault flh5 read-error block 0", "first block not readable",
         false},
        {"FlushReadsBackOtherwise", "flushbkm.dat", "fault flh3 corrupt block 0",
         "Error writing zeros to Device /dev/flh3, reads back otherwise", true},
        {"EraseReadsBackOtherwise", "erase.dat", "fault flh3 corrupt block 0",
         "Error erasing Device /dev/flh3, reads back otherwise", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb", kLongPrompt);
        disc.Language("gener", kLongPrompt);
        disc.FullImageFolder("en-gb");
        if (*c.marker) disc.DiscFile(c.marker, "");
        std::string scenario = std::string(c.fault) + "\n";
        if (std::string(c.marker) == "erase.dat") scenario += Press("confirm") + " when-prompt upd997\n";
        Result r = RunOn(disc, scenario);
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        EXPECT_EQ(r.Final()->kind, "restart") << Timeline(r);
        EXPECT_GE(r.FindConsole(c.said), 0) << r.console;
        std::vector<std::string> heard = r.Prompts();
        EXPECT_GE(std::count(heard.begin(), heard.end(), "upd029"), 1) << Join(heard);
        EXPECT_EQ(r.OfKind("flash-write").empty(), !c.anyWrite) << Timeline(r);
        if (!c.anyWrite) {
            EXPECT_EQ(std::count(heard.begin(), heard.end(), "upd021"), 0) << Join(heard);
        }
    }
}

// A prompt that is not a regular file (a FIFO here, which would block whoever opens it) counts as
// missing: the rest of the run is heard.
TEST(EndingPrompts, APromptThatIsAFifoIsPassedOver) {
    for (const char* prompt : {"upd037", "upd021"}) {
        SCOPED_TRACE(prompt);
        Disc disc;
        disc.Language("en-gb", kLongPrompt);
        disc.FullImageFolder("en-gb");
        for (int p : {1, 4, 5}) disc.ExpectWritten(p, "flh" + std::to_string(p));
        disc.ExpectWritten(0, "flh0", disc.LoaderRecord());
        disc.ExpectWritten(2, "update.img");
        std::string fifo = testdisc::InRoot("en-gb/") + prompt + ".m";
        disc.Remove(fifo);
        ASSERT_EQ(mkfifo((disc.Root().Path() + "/" + fifo).c_str(), 0644), 0);
        Result r = RunOn(disc, "");
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        EXPECT_EQ(r.Final()->kind, "restart") << Timeline(r);
        disc.CheckFlash();
        std::vector<std::string> heard = r.Prompts();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), prompt), 0) << Join(heard);
        // What follows it is heard: the version, the outcome, the goodbye.
        for (const char* later : {"000012", "upd026", "102370"})
            EXPECT_EQ(std::count(heard.begin(), heard.end(), later), later == std::string("000012") ? 2 : 1)
                << later << ": " << Join(heard);
        EXPECT_EQ(r.FindConsole("Prompts not played out"), -1) << r.console;
    }
}

// A ".m" prompt whose header states an implausible rate is refused at once: the next prompt is heard and
// the user's keys still work.
TEST(EndingPrompts, ImplausibleAdpcmRateIsRefusedAndTheKeysStillWork) {
    for (int rate : {1, 300}) {
        SCOPED_TRACE(rate);
        Disc disc;
        for (const char* language : {"en-gb", "fr-fr", "gener"}) disc.Language(language);
        disc.Image("en-gb", "flh1", 65536);
        disc.Image("fr-fr", "flh1", 65536);
        std::string bad = {static_cast<char>(rate & 0xFF), static_cast<char>(rate >> 8), 0, 0};
        disc.Root().Write(testdisc::InRoot("gener/upd007.m"), bad + std::string(128, '\x11'));
        Result r = RunOn(disc, Press("key 60") + " when-prompt upd008\n");
        ASSERT_NE(r.Final(), nullptr);
        EXPECT_EQ(r.Final()->kind, "restart") << r.console;
        EXPECT_GE(r.FindConsole("gener/upd007.m: sampling rate " + std::to_string(rate)), 0) << r.console;
        std::vector<std::string> prompts = r.Prompts();
        ASSERT_GE(prompts.size(), 2u);
        EXPECT_EQ(prompts[1], "upd008");
        EXPECT_GE(r.FindConsole("Exit"), 0) << r.console;
        EXPECT_TRUE(r.OfKind("flash-write").empty());
        EXPECT_LT(r.Final()->t, 30) << r.console;
    }
}

}  // namespace
