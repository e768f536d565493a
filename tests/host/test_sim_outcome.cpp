// What updater-sim tells of a run's outcome: the summary says first when the update failed and its exit
// status tells it apart from a good restart; the scenario lines that fired and those that never did, a
// power cut and a stop are events of the transcript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_flash.h"
#include "prompts/catalogue.h"
#include "sim/scenario.h"
#include "tests/host/sim_run.h"
#include "tests/host/update_disc.h"
#include "tests/support/scenario_keys.h"

namespace {
using simtest::Result;
using testkeys::Press;
using updatetest::Disc;

// "line N: TEXT" of the events of a kind that tell a scenario line.
std::vector<std::string> ScenarioLines(const Result& r, const char* kind) {
    std::vector<std::string> lines;
    for (const simtest::Event* e : r.OfKind(kind))
        lines.push_back("line " + e->Text("line") + ": " + e->Text("text"));
    return lines;
}

TEST(SimOutcome, SummaryAndTranscriptTellTheOutcome) {
    const PromptInfo& failurePrompt = kPromptCatalogue[static_cast<int>(Prompt::kFlashError)];
    const std::string failed = std::string("updater-sim: update FAILED: the player said \"") +
                               failurePrompt.said + "\" (" + failurePrompt.name + ") at ";
    struct Case {
        const char* what;
        std::string scenario;
        int status;
        std::string firstLine;  // the summary's first line starts so
        std::string partition;  // a partition line of the summary
        std::vector<std::string> fired;
        std::vector<std::string> unfired;
        const char* warning;  // on the error stream before the run
    } cases[] = {
        {"a good update",
         "",
         0,
         "updater-sim: the run ended with \"restart\", exit status 0",
         "partition written: /dev/flh1, 3 blocks, 196608 bytes",
         {},
         {},
         nullptr},
        {"a write that fails",
         "fault flh1 write-error block 1\n",
         6,
         failed,
         "partition /dev/flh1: 2 blocks begun, 131072 bytes (the update failed",
         {},
         {},
         nullptr},
        {"a prompt name with a typo",
         "# the question\n" + Press("confirm") + " when-prompt upd0017\n" + Press("confirm") + " at 0\n",
         0,
         "updater-sim: the run ended with \"restart\", exit status 0",
         "partition written: /dev/flh1, 3 blocks",
         {},
         {"line 2: " + Press("confirm") + " when-prompt upd0017", "line 3: " + Press("confirm") + " at 0"},
         "line 2: 'upd0017' is no prompt the updater says"},
        {"a power cut",
         "power-cut when-writing flh1 block 1\n",
         5,
         "updater-sim: the run ended with \"power-cut\", exit status 5",
         "partition written: /dev/flh1, 2 blocks",
         {"line 1: power-cut when-writing flh1 block 1"},
         {},
         nullptr},
        {"a stop",
         "stop when-prompt upd010\n" + Press("confirm") + " when-prompt upd017\n",
         4,
         "updater-sim: the run ended with \"timeout\", exit status 4",
         "partitions written: none",
         {"line 1: stop when-prompt upd010"},
         {"line 2: " + Press("confirm") + " when-prompt upd017"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb", 1);  // the writing's prompts last a second
        disc.FullImageFolder("en-gb");
        simtest::Options options;
        options.scenario = c.scenario;
        Result r = simtest::Run(disc.Root(), options);
        EXPECT_EQ(r.status, c.status) << r.summary << r.stderrText;
        EXPECT_EQ(r.summary.rfind(c.firstLine, 0), 0u) << r.summary;
        EXPECT_NE(r.summary.find(c.partition), std::string::npos) << r.summary;
        // The failure is an event of its own, once, with what the player said.
        std::vector<const simtest::Event*> failures = r.OfKind("update-failed");
        EXPECT_EQ(failures.size(), c.status == 6 ? 1u : 0u);
        if (!failures.empty()) {
            EXPECT_EQ(failures[0]->Text("prompt"), failurePrompt.name);
            EXPECT_EQ(failures[0]->Text("said"), failurePrompt.said);
            EXPECT_NE(r.summary.find("exit status 6"), std::string::npos) << r.summary;
        }
        EXPECT_EQ(ScenarioLines(r, "fired"), c.fired);
        EXPECT_EQ(ScenarioLines(r, "unfired"), c.unfired);
        std::vector<const simtest::Event*> unfired = r.OfKind("unfired");
        for (size_t i = 0; i < unfired.size(); ++i) {
            EXPECT_EQ(unfired[i]->fields["waited"], i == 0) << "the first held up the others";
            EXPECT_NE(r.summary.find("    " + c.unfired[i] + "\n"), std::string::npos) << r.summary;
        }
        if (!c.unfired.empty()) {
            EXPECT_NE(
                r.summary.find("  scenario lines that never fired: " + std::to_string(c.unfired.size())),
                std::string::npos)
                << r.summary;
        } else {
            EXPECT_EQ(r.summary.find("never fired"), std::string::npos) << r.summary;
        }
        if (c.warning) {
            EXPECT_NE(r.stderrText.find(c.warning), std::string::npos) << r.stderrText;
        } else {
            EXPECT_EQ(r.stderrText, "");
        }
        // A line that fired comes before the final event, which stays the last line.
        ASSERT_NE(r.Final(), nullptr);
        for (const simtest::Event* e : r.OfKind("fired")) EXPECT_LE(e->t, r.Final()->t);
    }
}

// Every prompt name of the catalogue, a language's and a numbered prompt's are names a scenario may wait
// for; anything else is named before the run.
TEST(SimOutcome, WhenPromptNamesAreCheckedAgainstTheCatalogue) {
    std::string text;
    for (const PromptInfo& p : kPromptCatalogue) {
        if (p.id != Prompt::kLanguageName) text += Press("confirm") + " when-prompt " + p.name + "\n";
    }
    text += Press("confirm") + " when-prompt fr-fr\n" + Press("confirm") + " when-prompt P00250\n";
    const char* wrong[] = {"upd0017", "UPD017", "upd017.m", "P0025", "P0025x", "fr_fr"};
    for (const char* name : wrong) text += Press("confirm") + " when-prompt " + name + "\n";
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
    std::vector<std::string> warnings = sim::ScenarioWarnings(scenario);
    ASSERT_EQ(warnings.size(), std::size(wrong));
    for (size_t i = 0; i < warnings.size(); ++i) {
        int line = kPromptCount - 1 + 2 + static_cast<int>(i) + 1;
        EXPECT_EQ(warnings[i].rfind("line " + std::to_string(line) + ": '" + wrong[i] + "' is no prompt", 0),
                  0u)
            << warnings[i];
    }
}

// The scenario reader takes a fault line exactly when the simulated flash takes it: both read the faults
// from the flash's one table, over one table of lines here.
TEST(SimOutcome, FaultLinesAreReadAsTheSimulatedFlashReadsThem) {
    std::vector<std::string> lines = {"fault",
                                      "fault flh1",
                                      "fault image",
                                      "fault image update.img",
                                      "fault flh1 explode block 1",
                                      "fault image update.img explode block 1"};
    for (const sim::FaultWord& f : sim::kFaultWords) {
        for (const char* target : {"flh1 ", "flh6 ", "image update.img ", "image a/b "}) {
            for (const char* tail :
                 {"", " block 3", " block", " block x", " block 0x10", " block -1", " block 2 more"})
                lines.push_back(std::string("fault ") + target + f.word + tail);
        }
    }
    int taken = 0;
    for (const std::string& line : lines) {
        sim::Fault fault;
        std::string why;
        bool flash = sim::ParseFault(line, &fault, &why);
        sim::Scenario scenario;
        std::string error;
        EXPECT_EQ(sim::ParseScenario(line + "\n", &scenario, &error), flash) << line << ": " << why << error;
        if (!flash) {
            EXPECT_NE(error.find("malformed set-up line"), std::string::npos) << line << ": " << error;
        }
        taken += flash;
    }
    // missing and open-error bare, six block faults of a partition, three of an image.
    EXPECT_EQ(taken, 2 + 6 + 3);
}

}  // namespace
