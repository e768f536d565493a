// Start-up, the ending paths and the supervisor, run end to end on the simulated player.
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>
#include <vector>

#include "tests/host/sim_run.h"
#include "tests/support/disc_folder.h"

namespace {

using simtest::Event;
using simtest::Options;
using simtest::Result;
using simtest::Root;

const std::vector<std::string> kHandOverWords = {"lpn1", "-noautorun", "-closefds", "-shutdown", "-quenda"};

std::string WordsJson(const std::vector<std::string>& words) {
    std::string out = "[";
    for (size_t i = 0; i < words.size(); ++i) out += (i ? ",\"" : "\"") + words[i] + "\"";
    return out + "]";
}

// "upd026" in gener: half a second of an ADPCM prompt (22050 Hz header, codes of silence).
void WriteGoodbyePrompt(const Root& root) {
    std::string prompt = {'\x22', '\x56', '\0', '\0'};
    prompt += std::string(5512, '\0');
    root.Write(testdisc::InRoot("gener/upd026.m"), prompt);
}

// The hand-over came after "upd026" had been played to its end.
void ExpectGoodbyeHeardBefore(const Result& r) {
    ASSERT_EQ(r.Prompts(), std::vector<std::string>{"upd026"}) << r.console;
    EXPECT_GE(r.Final()->t - r.OfKind("prompt")[0]->t, 0.45);
}

// Every needle appears, in this order, in the console lines.
void ExpectConsoleOrder(const Result& r, const std::vector<std::string>& needles) {
    int at = 0;
    for (const std::string& n : needles) {
        int found = r.FindConsole(n, at);
        ASSERT_GE(found, 0) << "console line '" << n << "' missing or out of order; console:\n" << r.console;
        at = found + 1;
    }
}

TEST(StartUp, EmptyDiscRunsStartUpAndRestarts) {
    Root root;
    Result r = simtest::Run(root, Options{.speed = 1, .extra = {"--", "extra1", "x"}});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    ASSERT_NE(r.Final(), nullptr);
    EXPECT_EQ(r.Final()->kind, "restart");
    EXPECT_EQ(r.Final()->Text("command"), "0x01234567");
    ExpectConsoleOrder(r, {"PicThread=", "Starting program...6", "ScanKeys thread=", "SetKeyboard (",
                           "Update, version 1.12", "-OQ", "-extra1", "-x", "Heart before rebooting"});
    EXPECT_EQ(r.FindConsole("Parent="), -1);
    EXPECT_EQ(r.FindConsole("Main Child="), -1);
    // The keyboard went to raw mode and back to its normal mode before the restart.
    std::vector<const Event*> modes = r.OfKind("kbmode");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0]->Number("mode"), 2);
    EXPECT_EQ(modes[1]->Number("mode"), 1);
    EXPECT_EQ(r.OfKind("sync").size(), 1u);
}

TEST(StartUp, FourHeartbeatsAtTheStartOfTheLink) {
    Root root;
    Result r = simtest::Run(root, Options{.speed = 1});
    std::vector<const Event*> sent = r.OfKind("pic-tx");
    ASSERT_GE(sent.size(), 4u);
    for (const Event* e : sent) EXPECT_EQ(e->Number("byte"), 8);
    // The first four commands go out within about 30 ms of the link starting (the bound leaves room for a
    // loaded machine; the spacing itself is 10 and 20 ms).
    EXPECT_LT(sent[3]->t - sent[0]->t, 0.5);
    // The co-processor's voltage report is answered.
    EXPECT_GE(r.FindConsole("TX_VOLTAGE"), 0);
    EXPECT_EQ(r.OfKind("pic-rx").size(), 2u);
}

TEST(StartUp, InterruptWithoutSupervisorHandsOverItself) {
    Root root;
    WriteGoodbyePrompt(root);
    root.WritePlayerStandIn();
    Result r = simtest::Run(root, Options{.scenario = "signal INT when-console SetKeyboard\n", .speed = 1});
    ASSERT_EQ(r.status, 10) << r.stderrText << r.console;
    const Event* f = r.Final();
    EXPECT_EQ(f->kind, "handover");
    EXPECT_EQ(f->Text("by"), "worker");
    EXPECT_EQ(f->Text("path"), "/lpn/lpn1");
    EXPECT_EQ(f->Text("argv"), WordsJson(kHandOverWords));
    ExpectConsoleOrder(r, {"SetKeyboard", "Heart before rebooting", "reboot with shutdown"});
    ExpectGoodbyeHeardBefore(r);
    ASSERT_EQ(r.OfKind("signal").size(), 1u);
    EXPECT_EQ(r.OfKind("signal")[0]->Number("number"), 2);
}

TEST(StartUp, AsInitTheSupervisorHandsOver) {
    Root root;
    WriteGoodbyePrompt(root);
    root.WritePlayerStandIn();
    Result r = simtest::Run(
        root,
        Options{.scenario = "signal INT when-console SetKeyboard\n", .speed = 1, .extra = {"--as-init"}});
    ASSERT_EQ(r.status, 10) << r.stderrText << r.console;
    EXPECT_EQ(r.Final()->kind, "handover");
    EXPECT_EQ(r.Final()->Text("by"), "supervisor");
    EXPECT_EQ(r.Final()->Text("argv"), WordsJson(kHandOverWords));
    ExpectConsoleOrder(r, {"Parent=1", "Heart before rebooting", "reboot with shutdown"});
    ExpectGoodbyeHeardBefore(r);
    EXPECT_GE(r.FindConsole("Main Child="), 0);
    // The worker asked for the hand-over with status 10 and did not execute anything itself.
    EXPECT_EQ(r.OfKind("handover").size(), 1u);
}

// Without a player application the exec fails: that is told, and the device restarts at once (the keypad
// and the service threads are gone).
TEST(StartUp, MissingPlayerApplicationIsAFailedExecAndTheDeviceRestarts) {
    Root root;
    WriteGoodbyePrompt(root);
    Result r = simtest::Run(root, Options{.scenario = "signal INT when-console SetKeyboard\n", .speed = 1});
    ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
    EXPECT_EQ(r.Final()->kind, "restart");
    ASSERT_EQ(r.OfKind("exec-failed").size(), 1u);
    EXPECT_EQ(r.OfKind("exec-failed")[0]->Text("path"), "/lpn/lpn1");
    EXPECT_TRUE(r.OfKind("handover").empty());
    ExpectConsoleOrder(r, {"SetKeyboard", "Heart before rebooting", "reboot with shutdown",
                           "/lpn/lpn1: could not be started", "Restart"});
    EXPECT_EQ(r.FindConsole("Heart before rebooting", r.FindConsole("could not be started")), -1);
    EXPECT_LT(r.OfKind("exec-failed")[0]->t, r.Final()->t);
    int finals = 0;
    for (const Event& e : r.events) finals += e.kind == "restart" || e.kind == "handover" || e.kind == "exit";
    EXPECT_EQ(finals, 1);
}

TEST(StartUp, AsInitNormalEndRestarts) {
    Root root;
    Result r = simtest::Run(root, Options{.extra = {"--as-init"}});
    ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
    EXPECT_EQ(r.Final()->kind, "restart");
    ExpectConsoleOrder(r, {"Main Child=", "Starting program...6", "Heart before rebooting"});
    EXPECT_GE(r.FindConsole("Parent=1"), 0);
}

TEST(StartUp, NoKeyboardExitsWithMinusOne) {
    Root root;
    Result r = simtest::Run(root, Options{.scenario = "keyboard missing\n"});
    ASSERT_EQ(r.status, 3) << r.stderrText;
    EXPECT_EQ(r.Final()->kind, "exit");
    EXPECT_EQ(r.Final()->Number("status"), 255);
    ExpectConsoleOrder(r, {"Starting program...6", "Open Keyboard: No such file or directory"});
    EXPECT_EQ(r.FindConsole("Update, version"), -1);
}

// Process 1 never exits: whatever ends its worker, the supervisor restarts the device.
TEST(StartUp, AsInitTheSupervisorRestartsWhereItWouldExit) {
    struct Case {
        const char* what;
        const char* scenario;
        bool player;
    } cases[] = {
        {"the worker exits (no keyboard)", "keyboard missing\n", true},
        {"the player application cannot be started", "signal INT when-console SetKeyboard\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Root root;
        WriteGoodbyePrompt(root);
        if (c.player) root.WritePlayerStandIn();
        Result r = simtest::Run(root, Options{.scenario = c.scenario, .speed = 1, .extra = {"--as-init"}});
        ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
        EXPECT_EQ(r.Final()->kind, "restart");
        EXPECT_GE(r.FindConsole("Parent=1"), 0);
        EXPECT_TRUE(r.OfKind("handover").empty());
        EXPECT_EQ(r.OfKind("exec-failed").size(), c.player ? 0u : 1u);
    }
}

// A fault at start-up, before the worker's signal handling may run (just after the fork), still ends the
// run soon: the supervisor restarts the device.
TEST(StartUp, AsInitAFaultAtTheStartOfTheWorkerEndsInTheRestart) {
    Root root;
    WriteGoodbyePrompt(root);
    Result r = simtest::Run(root, Options{.scenario = "signal SEGV when-console Main Child=\n",
                                          .speed = 1,
                                          .extra = {"--as-init", "--limit", "30"}});
    ASSERT_EQ(r.status, 0) << r.stderrText << r.console;
    EXPECT_EQ(r.Final()->kind, "restart");
    ASSERT_EQ(r.OfKind("signal").size(), 1u);
    EXPECT_LT(r.Final()->t - r.OfKind("signal")[0]->t, 5.0) << r.console;
}

TEST(StartUp, NoSerialLineStillRuns) {
    Root root;
    Result r = simtest::Run(root, Options{.scenario = "pic missing\n"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    ExpectConsoleOrder(
        r, {"/dev/ttyS1: No such file or directory", "Pic:InitSerial error", "Starting program...6"});
    EXPECT_TRUE(r.OfKind("pic-tx").empty());
    EXPECT_EQ(r.Final()->kind, "restart");
}

TEST(StartUp, StraySerialByteShiftsThePairs) {
    Root root;
    Result r = simtest::Run(root, Options{.scenario = "pic stray-byte 0x33\n", .speed = 1});
    // The stray byte becomes a function code and the voltage report's 10 its value.
    EXPECT_GE(r.FindConsole("Fonction non traitee 51 10"), 0) << r.console;
    EXPECT_EQ(r.FindConsole("TX_VOLTAGE"), -1);
}

// The real supervisor: the program is process 1 of a pid namespace and, on the worker's status 10,
// really executes the player application found under the root (a harmless script here).
TEST(StartUp, RealProcessOneExecutesThePlayer) {
    if (geteuid() != 0) GTEST_SKIP() << "a pid namespace needs root";
    Root root;
    root.Write("lpn/lpn1", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/handover.txt\"\n");
    ASSERT_EQ(chmod((root.Path() + "/lpn/lpn1").c_str(), 0755), 0);
    Result r = simtest::Run(root, Options{.scenario = "signal INT when-console SetKeyboard\n",
                                          .speed = 1,
                                          .extra = {"--pid-namespace"}});
    ASSERT_EQ(r.status, 10) << r.stderrText << r.console;
    EXPECT_EQ(r.Final()->Text("by"), "supervisor");
    EXPECT_GE(r.FindConsole("Parent=1"), 0);
    EXPECT_EQ(root.Read("lpn/handover.txt"), "-noautorun -closefds -shutdown -quenda\n");
}

// A signal aimed at one thread reaches it inside a pid namespace too (the program knows its threads by the
// namespace's ids): a fault aimed at each thread before the writing starts the hand-over, soon, even when
// it stops the main thread inside a console print (the worker's exit must not wait for its stream).
TEST(StartUp, ThreadAimedSignalsReachTheirThreadInAPidNamespace) {
    for (const char* mode : {"--as-init", "--pid-namespace"})
        for (const char* thread : {"main", "keys", "pic"}) {
            SCOPED_TRACE(std::string(mode) + " " + thread);
            if (std::string(mode) == "--pid-namespace" && geteuid() != 0)
                GTEST_SKIP() << "a pid namespace needs root";
            Root root;
            WriteGoodbyePrompt(root);
            root.WritePlayerStandIn();
            // The run then waits for the silent co-processor, so that its own end does not come before the
            // fault's (a slow build reached the restart of a disc without a language first).
            root.MakeDir(testdisc::InRoot("en-gb"));
            Result r = simtest::Run(root, Options{.scenario = std::string("pic silent\nsignal SEGV thread ") +
                                                              thread + " when-console SetKeyboard\n",
                                                  .speed = 1,
                                                  .extra = {mode, "--limit", "30"}});
            ASSERT_EQ(r.status, 10) << r.stderrText << r.console;
            EXPECT_EQ(r.Final()->Text("by"), "supervisor");
            ASSERT_EQ(r.OfKind("signal").size(), 1u);
            EXPECT_EQ(r.OfKind("signal")[0]->Text("sent"), "") << "the thread was not found";
        }
}

TEST(Simulator, BadArgumentsAndRootsAreRefused) {
    struct Case {
        std::string args;
        std::string message;
    };
    Root root;
    root.Write("bad-scenario.txt", "press 300 at 1\n");  // beyond the key bytes (0 to 127)
    root.Write("a-file", "x");
    root.Write("bad-signal.txt", "signal KILL at 1\n");
    root.Write("bad-thread.txt", "signal SEGV thread heartbeat at 1\n");
    root.Write("no-condition.txt", "signal SEGV thread keys\n");
    root.Write("bad-write-time.txt", "flash write-time soon\n");
    root.Write("bad-cache.txt", "flash cache maybe\n");
    const std::vector<Case> cases = {
        {"--model OQ", "--root is required"},
        {"--root " + root.Path(), "--model is required"},
        {"--root " + root.Path() + "/nowhere --model OQ", "is not a usable folder"},
        {"--root " + root.Path() + "/a-file --model OQ", "is not a usable folder"},
        {"--root " + root.Path() + " --model OQ --speed 0", "--speed needs a number"},
        {"--root " + root.Path() + " --model OQ --scenario " + root.Path() + "/bad-scenario.txt",
         "scenario line 1: key number must be 0 to 127"},
        {"--root " + root.Path() + " --model OQ --scenario " + root.Path() + "/bad-signal.txt",
         "scenario line 1: signal must be TERM, INT, HUP, QUIT or SEGV"},
        {"--root " + root.Path() + " --model OQ --scenario " + root.Path() + "/bad-thread.txt",
         "scenario line 1: thread must be main, keys, prompts, audio, pic or signals"},
        {"--root " + root.Path() + " --model OQ --scenario " + root.Path() + "/no-condition.txt",
         "scenario line 1: event needs one condition"},
        {"--root " + root.Path() + " --model OQ --scenario " + root.Path() + "/bad-write-time.txt",
         "scenario line 1: malformed set-up line"},
        {"--root " + root.Path() + " --model OQ --scenario " + root.Path() + "/bad-cache.txt",
         "scenario line 1: malformed set-up line"},
        {"--root " + root.Path() + " --model OQ --bogus", "unknown argument '--bogus'"},
    };
    for (const Case& c : cases) {
        std::string cmd = simtest::SimBinary() + " " + c.args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << " said: " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line expected: " << out;
    }
}

}  // namespace

namespace {

// Process 1 never exits: a worker that ends otherwise than by the hand-over restarts the device.
TEST(Supervisor, OtherWorkerStatusMeansRestart) {
    Root root;
    Result r = simtest::Run(root, Options{.scenario = "keyboard missing\n", .extra = {"--as-init"}});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    EXPECT_EQ(r.Final()->kind, "restart");
    EXPECT_GE(r.FindConsole("Open Keyboard:"), 0);
    EXPECT_EQ(r.FindConsole("reboot with shutdown"), -1);
}

}  // namespace

namespace {

// A disc with two languages makes the program wait in the chooser; the heartbeat goes on once a second.
TEST(StartUp, HeartbeatOnceASecondWhileWaitingAndStopEndsTheRun) {
    Root root;
    root.MakeDir(testdisc::InRoot("aa-aa"));
    root.MakeDir(testdisc::InRoot("bb-bb"));
    Result r = simtest::Run(root, Options{.scenario = "stop at 6.5\n", .speed = 4});
    ASSERT_EQ(r.status, 4) << r.stderrText << r.console;
    EXPECT_EQ(r.Final()->kind, "timeout");
    std::vector<double> late;
    for (const Event* e : r.OfKind("pic-tx")) {
        EXPECT_EQ(e->Number("byte"), 8);
        if (e->t > 0.5) late.push_back(e->t);
    }
    // Heartbeats near 1, 2, 3, 4, 5 and 6 s: one a second on average (a loaded machine may delay one).
    ASSERT_GE(late.size(), 4u);
    ASSERT_LE(late.size(), 7u);
    EXPECT_NEAR((late.back() - late.front()) / static_cast<double>(late.size() - 1), 1.0, 0.25);
}

}  // namespace
