// The prompt catalogue against the dialogue itself: runs of every mode on discs that hold exactly the
// catalogue's prompts. A name the dialogue says that the catalogue lacks is not on such a disc (the
// player reports it "can't find"), and every prompt heard must come from a folder its entry allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "prompts/catalogue.h"
#include "tests/host/sim_run.h"
#include "tests/host/update_disc.h"
#include "tests/support/scenario_keys.h"
#include "tools/disc-check/disc_checker.h"

namespace {

using simtest::Result;
using testkeys::Key;
using testkeys::Lines;
using testkeys::Press;
using updatetest::Disc;

constexpr double kSpeed = 4;  // the runs answer what they hear

enum class Mode { kNormal, kErase, kSerialOnly };

struct CatalogueCase {
    const char* name;
    Mode mode;
    std::function<void(Disc*)> disc;
    std::string scenario;
    std::string preferred;           // the language of "language.dat", if any
    std::vector<std::string> heard;  // names the run must have said (so it took the paths it was meant to)
};

void PrintTo(const CatalogueCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = path.substr(0, slash);
    return folder.substr(folder.find_last_of('/') + 1);
}

std::string Name(const std::string& path) {
    std::string file = path.substr(path.find_last_of('/') + 1);
    return file.substr(0, file.find_last_of('.'));
}

// Each prompt heard is in the catalogue and came from a folder its entry allows at that point of the run.
void CheckAgainstCatalogue(const Result& r, const CatalogueCase& c) {
    EXPECT_EQ(r.console.find("can't find message"), std::string::npos)
        << "the dialogue said a name the catalogue lacks:\n"
        << r.console;
    bool chosen = false;  // a language has been chosen ("udpate language=" printed)
    std::string language;
    std::vector<std::string> heard;
    for (const simtest::Event& e : r.events) {
        if (e.kind == "console" && e.Text("text").rfind("udpate language=", 0) == 0) {
            chosen = true;
            language = e.Text("text").substr(std::string("udpate language=").size());
        }
        if (e.kind != "prompt") continue;
        std::string path = e.Text("path"), name = Name(path), folder = Folder(path);
        heard.push_back(name);
        const PromptInfo* p = FindPrompt(name.c_str());
        ASSERT_NE(p, nullptr) << name << " is not in the catalogue";
        if (c.mode == Mode::kErase) {
            EXPECT_TRUE(p->uses & kSaidInErase) << name << " said in the erase mode";
            EXPECT_EQ(folder, "gener") << path;
        } else if (c.mode == Mode::kSerialOnly) {
            EXPECT_TRUE(p->uses & kSaidInSerialOnly) << name << " said in the serial-number mode";
            EXPECT_EQ(folder, "gener") << path;
        } else if (chosen) {
            EXPECT_TRUE(p->uses & kSaidInUpdate) << name << " said in the update";
            EXPECT_EQ(folder, language) << path;
        } else if (folder == "gener" || folder == c.preferred) {
            EXPECT_TRUE(p->uses & kSaidBeforeLanguage) << name << " said before a language was chosen";
        } else {
            EXPECT_TRUE(p->uses & kSaidPerLanguage) << name << " said from " << folder << " by the chooser";
        }
    }
    for (const std::string& want : c.heard) {
        EXPECT_NE(std::find(heard.begin(), heard.end(), want), heard.end()) << want << " not heard";
    }
}

class PromptsCatalogue : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(PromptsCatalogue, DialogueSaysOnlyCataloguedPrompts) {
    const CatalogueCase& c = GetParam();
    Disc disc;
    c.disc(&disc);
    simtest::Options o;
    o.model = disc.Model();
    o.scenario = c.scenario;
    o.speed = kSpeed;
    o.extra = {"--limit", "300"};
    Result r = simtest::Run(disc.Root(), o);
    ASSERT_NE(r.Final(), nullptr) << r.stderrText;
    EXPECT_NE(r.Final()->kind, "timeout") << r.console;
    CheckAgainstCatalogue(r, c);
}

// The prompts met by the signals and faults of these runs last seconds, as a real disc's do.
constexpr double kLongPrompts = 2;

void TwoLanguages(Disc* d) {
    for (const char* f : {"gener", "en-gb", "fr-fr"}) d->Language(f, kLongPrompts);
    d->FullImageFolder("en-gb", "1.9.0\n");
    d->FullImageFolder("fr-fr", "1.9.0\n");
}

INSTANTIATE_TEST_SUITE_P(
    PromptsCatalogue, PromptsCatalogue,
    ::testing::Values(
        // The chooser (a refused key, a wrong key, a move), the older-version
        // question with a wrong key, both serial number questions, the readiness wait
        // and a termination signal while writing.
        CatalogueCase{"UpdateWithEveryQuestion",
                      Mode::kNormal,
                      [](Disc* d) {
                          TwoLanguages(d);
                          d->DiscFile("serial.dat", "12-3456-00000\n");
                      },
                      Lines({
                          "keyboard ready after 3",
                          Press("refused key") + " when-prompt upd008",
                          Press(Key::Unlisted(8)) + " when-prompt 101165",  // no key: the chooser's wrong key
                          Press("2") + " when-prompt upd008",
                          Press("confirm") + " when-prompt fr-fr",
                          Press("2") + " when-prompt upd017",
                          Press("confirm") + " when-prompt upd017",
                          Press("2") + " when-prompt upd998",
                          Press("confirm") + " when-prompt 000002",
                          Press("cancel") + " when-prompt upd999",
                          "signal TERM when-writing flh1 block 1",
                      }),
                      "",
                      {"101165", "upd011", "fr-fr", "upd015", "upd998", "upd999", "upd009", "upd027",
                       "upd021", "102370"}},
        CatalogueCase{"ChooserLeftWithAPreferredLanguage",
                      Mode::kNormal,
                      [](Disc* d) {
                          TwoLanguages(d);
                          d->DiscFile("language.dat", "fr-fr\n");
                      },
                      Press("6") + " when-prompt upd008\n" + Press("0") + " when-prompt en-gb\n",
                      "fr-fr",
                      {"upd007", "upd011", "en-gb", "upd019", "upd026"}},
        CatalogueCase{"WriteErrorAndTheNumberWords",
                      Mode::kNormal,
                      [](Disc* d) {
                          d->Language("gener");
                          d->Language("en-gb");
                          d->FullImageFolder("en-gb", "-1.2000.1999\n");
                      },
                      "fault flh1 write-error block 1\n" + Press("confirm") + " when-prompt upd017\n",
                      "",
                      {"001010", "001340", "001330", "001310", "upd029", "spe002"}},
        CatalogueCase{"EraseMode",
                      Mode::kErase,
                      [](Disc* d) {
                          d->Language("gener");
                          d->DiscFile("erase.dat", "");
                      },
                      Press("2") + " when-prompt upd997\n" + Press("0") + " when-prompt upd997\n",
                      "",
                      {"upd997", "upd019", "upd026"}},
        CatalogueCase{"EraseModeWithoutAFlash",
                      Mode::kErase,
                      [](Disc* d) {
                          d->Language("gener", kLongPrompts);
                          d->DiscFile("erase.dat", "");
                      },
                      "fault flh3 missing\n" + Press("confirm") + " when-prompt upd997\n",
                      "",
                      {"upd029"}},
        CatalogueCase{"SerialNumberOnly",
                      Mode::kSerialOnly,
                      [](Disc* d) {
                          d->Language("gener");
                          d->DiscFile("serialonly.dat", "12-3456-00000\n");
                      },
                      // The readiness wait repeats upd009 every five seconds: the volume
                      // is turned down to its limit meanwhile.
                      Lines({
                          "keyboard ready after 300",
                          Press("4") + " when-prompt upd998",
                          Press("confirm") + " when-prompt 000004",
                          Press("9") + " when-prompt upd999",
                          Press("9") + " when-prompt 000009",
                          Press("9") + " when-prompt 000009",
                          Press("9") + " when-prompt 000009",
                          Press("9") + " when-prompt 000009",
                          Press("9") + " when-prompt 000009",
                          Press("volume down") + " when-prompt upd009",
                          Press("volume down") + " when-prompt upd009",
                          Press("volume down") + " when-prompt upd009",
                          Press("volume down") + " when-prompt upd009",
                          "signal TERM when-writing flh0 block 0",
                      }),
                      "",
                      {"upd998", "000004", "upd999", "000009", "upd018", "upd037", "upd009", "101160",
                       "upd027", "102370"}}),
    [](const ::testing::TestParamInfo<CatalogueCase>& info) { return std::string(info.param.name); });

// The disc checker's spoken length of a normal update follows the prompts of a straight update; they are
// exactly what the dialogue says.
TEST(PromptsCatalogue, StraightUpdateIsWhatTheCheckerCounts) {
    Disc disc;
    disc.Language("gener");
    disc.Language("en-gb");
    disc.FullImageFolder("en-gb", "1.12.1300\n");
    simtest::Options o;
    o.speed = kSpeed;
    Result r = simtest::Run(disc.Root(), o);
    ASSERT_NE(r.Final(), nullptr);
    EXPECT_EQ(r.Final()->kind, "restart") << r.console;
    std::vector<std::string> expected;
    for (Prompt p : disccheck::StraightUpdateSpeech(1, 12, 1300)) expected.push_back(PromptName(p));
    EXPECT_EQ(r.Prompts(), expected);
}

// Every name of the catalogue is one the prompt player can queue and find.
TEST(PromptsCatalogue, NamesAreUniqueAndFitTheQueue) {
    for (const PromptInfo& p : kPromptCatalogue) {
        EXPECT_LE(std::string(p.name).size(), 9u) << p.name;
        EXPECT_NE(p.name[0], 'P') << p.name << " would be heard as a pause";
        EXPECT_EQ(FindPrompt(p.name), &p) << p.name << " is in the catalogue twice";
    }
    EXPECT_EQ(FindPrompt("upd000"), nullptr);
    EXPECT_EQ(FindPrompt("de-de")->id, Prompt::kLanguageName);
}

}  // namespace
