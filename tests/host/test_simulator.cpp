// updater-sim as a person drives it: roots it refuses, the output folder it makes, its summary, TERM and
// INT in the middle of a run, and the interactive mode at a terminal (driven through tmux).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keypad/keys.h"
#include "platform/disc_layout.h"
#include "sim/live_view.h"
#include "tests/host/sim_run.h"
#include "tests/host/update_disc.h"
#include "tests/support/disc_folder.h"
#include "tests/support/scenario_keys.h"
#include "tests/support/wav_reader.h"
#include "tests/support/shell.h"

namespace {
using simtest::Background;
using simtest::Result;
using updatetest::Disc;

using testshell::Outcome;
using testshell::Quote;
// Standard output and error together.
Outcome Shell(const std::string& command) {
    return testshell::ShellMerged(command);
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string Parent(const simtest::Root& root) {
    return root.Path().substr(0, root.Path().find_last_of('/'));
}

TEST(Simulator, RootsWithoutTheDeviceFoldersAreRefused) {
    struct Case {
        const char* what;
        std::string root;  // relative to a root that has everything
        const char* remove;
        const char* says;
    } cases[] = {
        {"the disc's own folder", testdisc::InRoot(), nullptr, "has neither cdrom/ (the disc) nor dev/"},
        {"no dev folder", ".", "dev", "has no dev/ folder"},
        {"no cdrom folder", ".", "cdrom", "has no cdrom/ folder"},
        {"the partitions' folder", "dev", nullptr, "has neither cdrom/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb");
        disc.FullImageFolder("en-gb");
        const simtest::Root& root = disc.Root();
        if (c.remove) {
            ASSERT_EQ(std::system(("rm -rf " + Quote(root.Path() + "/" + c.remove)).c_str()), 0);
        }
        std::string out = Parent(root) + "/out";
        Outcome r = Shell(Quote(simtest::SimBinary()) + " --model OQ --speed 20 --root " +
                          Quote(root.Path() + "/" + c.root) + " --out " + Quote(out));
        EXPECT_EQ(r.status, 2) << r.out;
        std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].rfind("updater-sim: root '", 0), 0u) << lines[0];
        struct stat st;
        EXPECT_NE(stat((out + "/transcript.jsonl").c_str(), &st), 0) << "no run, no transcript";
        if (std::string(c.remove ? c.remove : "") != "dev") disc.CheckFlash();
    }
}

TEST(Simulator, InteractiveNeedsATerminalAndSpeedOne) {
    Disc disc;
    const std::string sim = Quote(simtest::SimBinary()) + " --model OQ --root " + Quote(disc.Root().Path()) +
                            " --out " + Quote(Parent(disc.Root()) + "/out") + " --interactive";
    const std::pair<std::string, const char*> cases[] = {
        {sim + " </dev/null", "--interactive needs a terminal on standard input"},
        {sim + " --speed 4 </dev/null", "--interactive runs at speed 1"},
    };
    for (const auto& [command, says] : cases) {
        Outcome r = Shell(command);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out, std::string("updater-sim: ") + says + "\n");
    }
}

TEST(Simulator, WithoutAnOutputFolderAFreshOneIsMadeAndNamed) {
    Disc disc;
    disc.Language("en-gb");
    disc.FullImageFolder("en-gb");
    std::string here = Parent(disc.Root()) + "/here";
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    std::string command = "cd " + Quote(here) + " && " + Quote(simtest::SimBinary()) +
                          " --model OQ --speed 20 --root " + Quote(disc.Root().Path());
    Outcome first = Shell(command);
    Outcome second = Shell(command);
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(second.status, 0) << second.out;
    std::vector<std::string> folders;
    for (const Outcome* r : {&first, &second}) {
        std::vector<std::string> lines = Lines(r->out);
        ASSERT_FALSE(lines.empty());
        const std::string intro = "updater-sim: outputs go to ";
        ASSERT_EQ(lines[0].rfind(intro, 0), 0u) << r->out;
        std::string folder = lines[0].substr(intro.size());
        ASSERT_EQ(folder.back(), '/');
        folder.pop_back();
        folders.push_back(folder);
        std::string transcript = Slurp(here + "/" + folder + "/transcript.jsonl");
        EXPECT_NE(transcript.find("\"kind\":\"restart\""), std::string::npos) << folder;
        EXPECT_FALSE(Slurp(here + "/" + folder + "/console.log").empty());
        // The summary: how the run ended, what was heard and written, where the outputs are.
        EXPECT_NE(r->out.find("the run ended with \"restart\", exit status 0"), std::string::npos) << r->out;
        EXPECT_NE(r->out.find("prompts heard: 18 spe001 upd005"), std::string::npos) << r->out;
        // The second run finds the device up to date.
        const char* written =
            r == &first ? "partition written: /dev/flh1, 3 blocks, 196608 bytes" : "partitions written: none";
        EXPECT_NE(r->out.find(written), std::string::npos) << r->out;
        EXPECT_NE(r->out.find("seconds of sound, silences included"), std::string::npos) << r->out;
        EXPECT_NE(r->out.find("outputs: " + folder + "/ (console.log"), std::string::npos) << r->out;
    }
    EXPECT_NE(folders[0], folders[1]) << "each run has a fresh folder";
}

TEST(Simulator, TermOrIntEndsTheRunWithCompleteOutputs) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Disc disc;
        disc.Language("en-gb", 2);  // the writing's prompts last seconds
        disc.FullImageFolder("en-gb");
        std::string out = Parent(disc.Root()) + "/out";
        Background sim({simtest::SimBinary(), "--root", disc.Root().Path(), "--model", "OQ", "--speed", "5",
                        "--out", out, "--echo"});
        ASSERT_GT(sim.Pid(), 0);
        ASSERT_TRUE(sim.WaitForLine("Loader: 0x00000000"));
        kill(sim.Pid(), sig);
        EXPECT_EQ(sim.Wait(), 4);

        std::vector<std::string> transcript = Lines(Slurp(out + "/transcript.jsonl"));
        ASSERT_FALSE(transcript.empty());
        EXPECT_NE(transcript.back().find("\"kind\":\"stopped\",\"signal\":" + std::to_string(sig)),
                  std::string::npos)
            << transcript.back();
        // Every line the program printed is in the console log and in the transcript, up to the stop.
        std::string console = Slurp(out + "/console.log");
        EXPECT_NE(console.find("Loader: 0x00000000\n"), std::string::npos) << console;
        size_t consoleEvents = 0;
        for (const std::string& line : transcript)
            consoleEvents += line.find("\"kind\":\"console\"") != std::string::npos;
        EXPECT_EQ(consoleEvents, Lines(console).size());
        // The recording is a valid file holding what was played before the stop.
        testwav::Wav wav = testwav::Read(out + "/spoken.wav");
        ASSERT_TRUE(wav.ok);
        EXPECT_GT(wav.samples.size(), 0u);
        struct stat st;
        ASSERT_EQ(stat((out + "/spoken.wav").c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), 44 + 2 * wav.samples.size());
        // Nothing after the stop: the partitions being written are not complete.
        EXPECT_EQ(Slurp(out + "/transcript.jsonl").find("\"kind\":\"restart\""), std::string::npos);
    }
}

// A terminal of its own, made by tmux, that the test types into and reads.
class Tmux {
   public:
    Tmux() : socket_("updater-test-" + std::to_string(getpid())) {}
    ~Tmux() { Run("kill-server"); }
    Outcome Run(const std::string& words) const { return Shell("tmux -L " + socket_ + " " + words); }
    std::string Screen() const { return Run("capture-pane -p -J -S -200 -t sim").out; }
    // Waits until the screen shows `text`; false after `seconds` (the run is broken, not slow).
    bool WaitFor(const std::string& text, double seconds = 60) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

   private:
    std::string socket_;
};

void InteractiveRun(const std::string& device) {
    Disc disc;
    for (const char* l : {"fr-fr", "de-de", "en-gb"}) {
        disc.Language(l);
        disc.Image(l, "flh1", 65536);
    }
    disc.Language("gener");
    // Prompts long enough to be seen on the status line while they are heard.
    disc.LongPrompt("gener", "upd008", 2);
    disc.LongPrompt("en-gb", "en-gb", 2);
    disc.ExpectWritten(1, "flh1");
    std::string out = Parent(disc.Root()) + "/out";
    std::string command = Quote(simtest::SimBinary()) + " --interactive --sound-device " + device +
                          " --model OQ --root " + Quote(disc.Root().Path()) + " --out " + Quote(out) +
                          "; echo updater-sim status $?; sleep 600";
    Tmux tmux;
    ASSERT_EQ(tmux.Run("new-session -d -s sim -x 150 -y 50 " + Quote(command)).status, 0);
    // The key map first, then the language chooser's question on the status line.
    ASSERT_TRUE(tmux.WaitFor("Enter   key " + std::to_string(KeyNamed("confirm")) + "  confirm"))
        << tmux.Screen();
    // What the prompt says, from the catalogue.
    ASSERT_TRUE(tmux.WaitFor("saying upd008 \"the chooser's keys\"")) << tmux.Screen();
    // Once the question has been heard, nothing is said, and the chooser waits for its keys.
    ASSERT_TRUE(
        tmux.WaitFor("saying - | waiting for a key: yes (Enter), back (2 4 Left Up), next (6 8 Right "
                     "Down), leave (0 Escape) | writing -"))
        << tmux.Screen();
    // The first language is de-de; the right arrow moves to the next one, which is named.
    tmux.Run("send-keys -t sim Right");
    ASSERT_TRUE(tmux.WaitFor("saying en-gb \"the language's own name")) << tmux.Screen();
    tmux.Run("send-keys -t sim Enter");
    ASSERT_TRUE(tmux.WaitFor("updater-sim status 0", 120)) << tmux.Screen();
    std::string screen = tmux.Screen();
    EXPECT_NE(screen.find("saying - | blocks written: flh1 1 | writing flh1 block 0 (16% of the partition) | "
                          "ended: restart"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("the run ended with \"restart\", exit status 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("partition written: /dev/flh1, 1 blocks, 65536 bytes"), std::string::npos)
        << screen;
    EXPECT_NE(Slurp(out + "/console.log").find("udpate language=en-gb"), std::string::npos);
    std::string transcript = Slurp(out + "/transcript.jsonl");
    // The right arrow is the chooser's next language ("6"), Enter the confirm key.
    for (const char* key : {"6", "confirm"}) {
        EXPECT_NE(transcript.find("\"kind\":\"key\",\"byte\":" + std::to_string(KeyNamed(key))),
                  std::string::npos)
            << key;
    }
    disc.CheckFlash();
    // The sound library's own messages never reach the terminal: one line says there is no sound.
    EXPECT_EQ(screen.find("ALSA lib"), std::string::npos) << screen;
    size_t told = screen.find("no sound output");
    EXPECT_EQ(told != std::string::npos, device != "null") << screen;
    if (told != std::string::npos) {
        EXPECT_EQ(screen.find("no sound output", told + 1), std::string::npos);
    }
    EXPECT_GT(testwav::Read(out + "/spoken.wav").samples.size(), 0u);
}

TEST(Simulator, InteractiveRunAtATerminal) {
    if (Shell("command -v tmux").status != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup)";
    // ALSA's null device plays nowhere; a device that does not exist is told once and the run goes on.
    for (const char* device : {"null", "no-such-device"}) {
        SCOPED_TRACE(device);
        InteractiveRun(device);
    }
}

// The status line names a prompt with what the catalogue says it says.
TEST(Simulator, PromptsOnTheStatusLine) {
    EXPECT_EQ(sim::PromptShown(testdisc::OnPlayer("en-gb/upd017.m")),
              "upd017 \"confirm to continue, or cancel\"");
    EXPECT_EQ(sim::PromptShown(testdisc::OnPlayer("gener/000017.mp3")), "000017 \"a number from 0 to 99\"");
    EXPECT_EQ(sim::PromptShown(testdisc::OnPlayer("fr-fr/fr-fr.m")),
              "fr-fr \"the language's own name, named like its folder\"");
    EXPECT_EQ(sim::PromptShown(testdisc::OnPlayer("gener/P00250.m")), "P00250");
}

// A key of the player by its name; a name the key table does not know does not build.
int Key(testkeys::Key key) {
    return key.Number();
}

std::string EventLine(const std::string& kind, const std::string& fields = "") {
    return "{\"t\":1.0,\"kind\":\"" + kind + "\"" + (fields.empty() ? "" : "," + fields) + "}";
}

std::string PromptEvent(const char* kind, const char* name) {
    return EventLine(kind, "\"path\":\"/cdrom/x/" + std::string(name) + ".m\"");
}

std::string Write(const char* device, long block) {
    return EventLine("flash-write", "\"device\":\"/dev/" + std::string(device) + "\",\"offset\":" +
                                        std::to_string(block * 65536) + ",\"length\":65536");
}

// The status line from the run's events: what is heard until it has been played out, the waits for a key
// with the terminal's keys, the blocks written to each partition, the end.
TEST(Simulator, StatusLineFollowsTheEvents) {
    const std::string said = "upd017 \"confirm to continue, or cancel\"";
    const std::string roles = "\"roles\":" + std::to_string(kRoleYes | kRoleNo);
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // kind first, then the line
        std::string shown;
    } cases[] = {
        {"nothing yet", {}, "saying - | writing - | running"},
        {"a prompt opened", {PromptEvent("prompt", "upd017")}, "saying " + said + " | writing - | running"},
        {"played out",
         {PromptEvent("prompt", "upd017"), PromptEvent("prompt-played", "upd017")},
         "saying - | writing - | running"},
        {"the one heard is the oldest not played out",
         {PromptEvent("prompt", "upd017"), PromptEvent("prompt", "upd008"),
          PromptEvent("prompt-played", "upd017")},
         "saying upd008 \"the chooser's keys\" | writing - | running"},
        {"the next one opened before the first was heard",
         {PromptEvent("prompt", "upd017"), PromptEvent("prompt", "upd008")},
         "saying " + said + " | writing - | running"},
        {"a wait for yes or no",
         {EventLine("key-wait", roles)},
         "saying - | waiting for a key: yes (Enter), no (0 Escape) | writing - | running"},
        {"a number entry",
         {EventLine("key-wait", "\"roles\":" + std::to_string(kRoleDigit | kRoleEndEntry))},
         "saying - | waiting for a key: digit (0-9), end entry (Enter) | writing - | running"},
        {"the wait ended",
         {EventLine("key-wait", roles), EventLine("key-wait-end")},
         "saying - | writing - | running"},
        {"blocks per partition",
         {Write("flh1", 0), Write("flh1", 1), Write("flh1", 2), Write("flh2", 0)},
         "saying - | blocks written: flh1 3, flh2 1 | writing flh2 block 0 | running"},
        {"a block written again counts again",
         {Write("flh1", 0), Write("flh1", 0)},
         "saying - | blocks written: flh1 2 | writing flh1 block 0 | running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::StatusLine status;
        for (const std::string& line : c.lines) {
            sim::TranscriptEvent event;
            ASSERT_TRUE(sim::ReadEvent(line, &event)) << line;
            status.OnEvent(event.kind, line);
        }
        EXPECT_EQ(status.Text(), c.shown);
    }
    // At the end nothing is said or awaited any more.
    sim::StatusLine status;
    status.OnEvent("prompt", PromptEvent("prompt", "upd017"));
    status.OnEvent("key-wait", EventLine("key-wait", roles));
    status.OnEnd(EventLine("restart"));
    EXPECT_EQ(status.Text(), "saying - | writing - | ended: restart");
    EXPECT_EQ(sim::AwaitedText(kRoleCancelWait, false), "cancel wait");
}

// The transcript tells each wait for a key, with the roles it takes, and when each prompt has been played
// out by the sound device: a prompt no key cut short no sooner than its length after it was opened, one
// cut by a key soon after that key.
TEST(Simulator, KeyWaitsAndPlayedPromptsInTheTranscript) {
    Disc disc;
    for (const char* l : {"fr-fr", "de-de", "en-gb"}) {
        disc.Language(l);
        disc.Image(l, "flh1", 65536);
    }
    disc.Language("en-gb", 1.5);  // the prompts of the writing and of the end last 1.5 s
    disc.Language("gener");
    disc.LongPrompt("gener", "upd008", 1.5);  // cut by the first key
    disc.ExpectWritten(1, "flh1");
    simtest::Options options;
    options.speed = 5;  // a loaded machine's delays, times the speed, must not look like a late prompt
    options.scenario =
        testkeys::Press("6") + " when-prompt upd008\n" + testkeys::Press("confirm") + " when-prompt en-gb\n";
    Result r = simtest::Run(disc.Root(), options);
    ASSERT_EQ(r.status, 0) << r.summary;
    disc.CheckFlash();
    // Every wait ends before the next begins; the chooser's and the readiness wait are among them.
    std::vector<std::string> awaited;
    bool inWait = false;
    for (const simtest::Event& e : r.events) {
        if (e.kind == "key-wait") {
            EXPECT_FALSE(inWait) << "a wait began inside another";
            inWait = true;
            awaited.push_back(e.Text("awaited"));
            EXPECT_EQ(e.Number("roles") >= 0
                          ? sim::AwaitedText(static_cast<unsigned>(e.Number("roles")), false)
                          : std::string("?"),
                      awaited.back());
        } else if (e.kind == "key-wait-end") {
            EXPECT_TRUE(inWait) << "a wait ended that never began";
            inWait = false;
        }
    }
    EXPECT_FALSE(inWait);
    EXPECT_NE(std::find(awaited.begin(), awaited.end(), "yes, back, next, leave"), awaited.end());
    EXPECT_NE(std::find(awaited.begin(), awaited.end(), "cancel wait"), awaited.end());
    // Each prompt opened is played out once, in the order they were opened.
    std::vector<const simtest::Event*> opened = r.OfKind("prompt"), played = r.OfKind("prompt-played");
    ASSERT_EQ(played.size(), opened.size());
    std::vector<const simtest::Event*> keys = r.OfKind("key");
    ASSERT_FALSE(keys.empty());
    double heardWhole = 0;  // the longest prompt checked as heard whole
    for (size_t i = 0; i < opened.size(); ++i) {
        std::string path = opened[i]->Text("path");
        SCOPED_TRACE(path);
        EXPECT_EQ(played[i]->Text("path"), path);
        EXPECT_GE(played[i]->t, opened[i]->t);
        // An ADPCM prompt of the disc: 22050 samples a second, two a byte after its 4-byte header.
        struct stat st;
        std::string file = path[0] == '/' ? path : DISC_MOUNT_POINT DISC_UPDATE_FOLDER_NAME "/" + path;
        ASSERT_EQ(stat((disc.Root().Path() + file).c_str(), &st), 0);
        double seconds = static_cast<double>(st.st_size - 4) * 2 / 22050;
        auto key = std::find_if(keys.begin(), keys.end(), [&](const simtest::Event* k) {
            return k->t >= opened[i]->t && k->t <= played[i]->t;
        });
        if (key == keys.end()) {
            EXPECT_GE(played[i]->t - opened[i]->t, seconds - 0.001);
            EXPECT_LT(played[i]->t - opened[i]->t, seconds + 2);
            heardWhole = std::max(heardWhole, seconds);
        } else if (path.find("upd008") != std::string::npos) {
            EXPECT_LT(played[i]->t - opened[i]->t, seconds);  // the chooser's first key cut it short
            EXPECT_LT(played[i]->t - (*key)->t, 1.0);
        }
    }
    EXPECT_GE(heardWhole, 1.49);
    // Without a sound device nothing is played: each prompt ends once the player is done with it, before it
    // opens the next (a long prompt is still heard whole above).
    options.scenario = "sound missing\n" + options.scenario;
    r = simtest::Run(disc.Root(), options);
    opened = r.OfKind("prompt");
    played = r.OfKind("prompt-played");
    ASSERT_EQ(played.size(), opened.size());
    ASSERT_FALSE(opened.empty());
    for (size_t i = 0; i < opened.size(); ++i) {
        EXPECT_EQ(played[i]->Text("path"), opened[i]->Text("path"));
        EXPECT_GE(played[i]->t, opened[i]->t);
        if (i + 1 < opened.size()) {
            EXPECT_LE(played[i]->t, opened[i + 1]->t);
        }
    }
}

TEST(Simulator, KeysOfTheTerminal) {
    struct Case {
        const char* what;
        std::string typed;
        std::vector<int> keys;
        bool interrupt;
    } cases[] = {
        {"digits",
         "0123456789",
         {Key("0"), Key("1"), Key("2"), Key("3"), Key("4"), Key("5"), Key("6"), Key("7"), Key("8"), Key("9")},
         false},
        {"arrows",
         "\x1b[D\x1b[A\x1b[C\x1b[B\x1bOC",
         {Key("4"), Key("2"), Key("6"), Key("8"), Key("6")},
         false},
        {"enter, escape last", "\r\n\x1b", {Key("confirm"), Key("confirm"), Key("cancel")}, false},
        {"volume", "+-=", {Key("volume up"), Key("volume down"), Key("volume up")}, false},
        {"unknown keys and sequences skipped", "a\x1b[15~5\x1b[1;5C", {Key("5")}, false},
        {"ctrl-c", "1\x03", {Key("1")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool interrupt = false;
        EXPECT_EQ(sim::KeysFromTerminal(c.typed, &interrupt), c.keys);
        EXPECT_EQ(interrupt, c.interrupt);
    }
    // The key map names every key once.
    std::string map = sim::KeyMapText();
    for (const char* name : {"Left ", "Right ", "Up ", "Down ", "Enter ", "Escape ", "+ ", "- ", "Ctrl-C"}) {
        EXPECT_NE(map.find("  " + std::string(name)), std::string::npos) << name;
    }
    EXPECT_EQ(map.find("  Left ", map.find("  Left ") + 1), std::string::npos) << map;
}

}  // namespace
