// The update, end to end on the simulated player: every mode of work, the user's answers, the disc's
// variants, and the flash partitions checked byte for byte afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/sim_run.h"
#include "tests/host/update_disc.h"
#include "tests/support/disc_folder.h"
#include "tests/support/scenario_keys.h"

namespace {
using simtest::Options;
using simtest::Result;
using testkeys::Key;
using testkeys::Press;
using testkeys::Release;
using updatetest::Bytes;
using updatetest::Disc;
using updatetest::Record;

constexpr double kSpeed = 10;
constexpr double kDialogueSpeed = 4;  // runs that answer what they hear: room for the key-up of each press

// Presses keys one after the other, the first when `condition` holds. Each key is released before the
// next goes down, so that every key counts as a press of its own: the next key comes when `after[i]`
// holds for key i (a condition such as "when-prompt upd017": the key was taken and answered), or at once
// when there is none.
std::string Keys(const std::string& condition, const std::vector<Key>& keys,
                 const std::vector<std::string>& after = {}) {
    std::ostringstream s;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i == 0) {
            s << Press(keys[i]) << " " << condition << "\n";
            continue;
        }
        std::string when = i - 1 < after.size() && !after[i - 1].empty() ? after[i - 1] : "at 0";
        s << Release(keys[i - 1]) << " " << when << "\n";
        s << Press(keys[i]) << " at 0\n";
    }
    return s.str();
}

// Keys typed at the two serial number questions: digits, "#" to end an entry, "x" to cancel one. Each
// key waits until the one before has been answered: a digit is spoken, the second question asked.
std::string Typed(const std::string& first, const std::string& second) {
    std::vector<Key> keys;
    std::vector<std::string> after;
    for (const std::string* entry : {&first, &second}) {
        for (size_t i = 0; i < entry->size(); ++i) {
            char c = (*entry)[i];
            bool last = i + 1 == entry->size();
            if (c == '#') {
                keys.push_back("confirm");
            } else if (c == 'x') {
                keys.push_back("cancel");
            } else {
                keys.push_back(testkeys::kTypingKeys[c - '0']);
            }
            if (entry == &first && last) {
                after.push_back("when-prompt upd999");
            } else if (c >= '0' && c <= '9') {
                after.push_back("when-prompt 00000" + std::string(1, c));
            } else {
                after.push_back("");
            }
        }
    }
    return Keys("when-prompt upd998", keys, after);
}

// Keys of the language chooser, each after the chooser has answered the one before.
std::string ChooserKeys(const std::vector<Key>& keys, const std::vector<std::string>& spoken) {
    std::vector<std::string> after;
    for (const std::string& name : spoken) after.push_back("when-prompt " + name);
    return Keys("when-prompt upd008", keys, after);
}

// The prompts opened during the run, in order.
std::string PromptList(const Result& r) {
    std::string out;
    for (const std::string& p : r.Prompts()) out += (out.empty() ? "" : " ") + p;
    return out;
}

// Every name appears, in this order, among the prompts opened.
void ExpectPromptsInOrder(const Result& r, const std::vector<std::string>& names) {
    std::vector<std::string> prompts = r.Prompts();
    size_t at = 0;
    for (const std::string& n : names) {
        while (at < prompts.size() && prompts[at] != n) ++at;
        ASSERT_LT(at, prompts.size())
            << "prompt " << n << " missing or out of order; prompts: " << PromptList(r);
        ++at;
    }
}

void ExpectNoPrompt(const Result& r, const std::string& name) {
    for (const std::string& p : r.Prompts()) EXPECT_NE(p, name) << "prompts: " << PromptList(r);
}

// The folder each prompt came from, as the prompt player opened it ("fr-fr", "gener", ...).
std::vector<std::string> PromptFolders(const Result& r) {
    std::vector<std::string> out;
    for (const simtest::Event* e : r.OfKind("prompt")) {
        std::string path = e->Text("path");
        size_t slash = path.find_last_of('/');
        std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
        out.push_back(folder.substr(folder.find_last_of('/') + 1) + "/" + path.substr(slash + 1));
    }
    return out;
}

Result RunDisc(const Disc& disc, const std::string& scenario, double speed = kSpeed) {
    Options o;
    o.model = disc.Model();
    o.scenario = scenario;
    o.speed = speed;
    o.extra = {"--limit", "300"};  // a run that waits for a key nobody presses ends as a timeout
    return simtest::Run(disc.Root(), o);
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

void ExpectNoConsole(const Result& r, const std::string& text) {
    EXPECT_EQ(r.FindConsole(text), -1) << "console line '" << text << "' not expected; console:\n"
                                       << r.console;
}

// Each partition opened during the run was closed again.
void ExpectFlashClosed(const Result& r) {
    EXPECT_EQ(r.OfKind("flash-open").size(), r.OfKind("flash-close").size());
}

// The partitions written, in order, by device name, one entry per block.
std::vector<std::string> BlocksWritten(const Result& r) {
    std::vector<std::string> out;
    for (const simtest::Event* e : r.OfKind("flash-write")) {
        out.push_back(e->Text("device").substr(5) + ":" + std::to_string(e->Number("offset") / 65536));
    }
    return out;
}

void ExpectEnd(const Result& r, const char* kind) {
    ASSERT_NE(r.Final(), nullptr) << r.stderrText;
    EXPECT_EQ(r.Final()->kind, kind) << r.console;
}

TEST(UpdateScenario, NormalUpdateOfEveryPartition) {
    Disc disc;
    disc.Language("en-gb");
    disc.FullImageFolder("en-gb");
    disc.ExpectEveryImageWritten();  // no serial file: the identity is carried
    Result r = RunDisc(disc, "");
    ExpectEnd(r, "restart");
    disc.CheckFlash();
    ExpectConsoleOrder(
        r, {"udpate language=en-gb", "Update version...", "Pic Initialised",
            "Update a partir de " + testdisc::OnPlayer("OQ/en-gb"), "No Serial.Dat", "Loader: 0x00000000",
            "Loader: 0x00010000", "Block updated", "loader done", "UIMAGE 1", "Kernel: 0x00030000", "kernel",
            "Image: 0x00020000", "FS: Audio Bookmarks", "Flh4: 0x00000000", "FS: Internal Notes",
            "Flh5: 0x00010000", "Heart before rebooting"});
    EXPECT_EQ(BlocksWritten(r),
              (std::vector<std::string>{"flh0:0", "flh0:1", "flh1:0", "flh1:1", "flh1:2", "flh2:0", "flh2:1",
                                        "flh2:2", "flh4:0", "flh5:0", "flh5:1"}));
    std::vector<const simtest::Event*> unmounts = r.OfKind("unmount");
    ASSERT_EQ(unmounts.size(), 2u);
    EXPECT_EQ(unmounts[0]->Text("path"), "/mnt/Bookmarks");
    EXPECT_EQ(unmounts[1]->Text("path"), "/mnt/internal");
    ExpectFlashClosed(r);
    EXPECT_EQ(PromptList(r),
              "spe001 upd005 upd010 000001 002210 000012 002210 000000 upd018 upd037 "
              "upd021 000001 002210 000012 002210 000000 upd026 102370");
    for (const std::string& p : PromptFolders(r)) EXPECT_EQ(p.substr(0, 6), "en-gb/");
}

TEST(UpdateScenario, OnlyTheKernelImage) {
    Disc disc;
    disc.Language("en-gb");
    disc.Image("en-gb", "flh1", 2 * 65536 + 1);
    disc.Remove(disc.ImageFolder("en-gb") + "version.dat");
    disc.Remove("lpn/version.dat");  // so no question is asked about the disc's 0.0.0
    disc.ExpectWritten(1, "flh1");
    Result r = RunDisc(disc, "");
    ExpectEnd(r, "restart");
    disc.CheckFlash();
    ExpectConsoleOrder(
        r, {"Pas de version!", "Pas de loader a updater", "UIMAGE 1", "Kernel: 0x00020000", "kernel",
            "Pas d'image a updater", "FS: Audio Bookmarks", "Pas de recorder filesystem a updater",
            "FS: Internal Notes", "Pas de internal notes filesystem a updater", "Heart before rebooting"});
    EXPECT_TRUE(r.OfKind("unmount").empty());
    EXPECT_EQ(PromptList(r),
              "spe001 upd005 upd010 000000 002210 000000 002210 000000 upd018 upd037 "
              "upd021 000000 002210 000000 002210 000000 upd026 102370");
}

TEST(UpdateScenario, RootImageNamedAfterTheLanguage) {
    // "update.img" wins over the language's image; without it the language's image is written.
    for (bool both : {true, false}) {
        SCOPED_TRACE(both ? "both images" : "language image only");
        Disc disc;
        disc.Language("fr-fr");
        disc.Image("fr-fr", "fr-fr.img", 65536 + 3);
        if (both) disc.Image("fr-fr", "update.img", 2 * 65536);
        disc.ExpectWritten(2, both ? "update.img" : "fr-fr.img");
        Result r = RunDisc(disc, "");
        ExpectEnd(r, "restart");
        disc.CheckFlash();
    }
}

struct OlderDiscCase {
    const char* what;
    std::vector<Key> keys;
    bool written;
    std::vector<std::string> prompts;  // in this order
};

TEST(UpdateScenario, OlderDiscAsksForConfirmation) {
    const OlderDiscCase cases[] = {
        {"confirmed",
         {"confirm"},
         true,
         {"upd010", "upd039", "upd016", "upd017", "upd018", "upd037", "upd021"}},
        {"confirmed with the other key",
         {"key 26"},
         true,
         {"upd039", "upd016", "upd017", "upd018", "upd021"}},
        {"cancelled",
         {"cancel"},
         false,
         {"upd039", "upd016", "upd017", "upd019", "spe002", "upd026", "102370"}},
        {"cancelled with the 0 key", {"0"}, false, {"upd017", "upd019", "spe002", "upd026"}},
        // The wrong key and then its release each ask again.
        {"a wrong key repeats the question",
         {"2", "confirm"},
         true,
         {"upd039", "upd016", "upd017", "upd015", "upd015", "upd016", "upd017", "upd018", "upd021"}},
        // 8 is no key of the table.
        {"two wrong keys, then cancel",
         {"2", Key::Unlisted(8), "key 29"},
         false,
         {"upd017", "upd015", "upd015", "upd016", "upd017", "upd015", "upd015", "upd016", "upd017",
          "upd019"}},
    };
    for (const OlderDiscCase& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb");
        disc.Image("en-gb", "flh1", 65536);
        disc.InstalledVersion("2.0.0\n");
        if (c.written) disc.ExpectWritten(1, "flh1");
        Result r =
            RunDisc(disc, Keys("when-prompt upd017", c.keys, {"when-prompt upd017", "when-prompt upd017"}),
                    kDialogueSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectPromptsInOrder(r, c.prompts);
        if (!c.written) ExpectNoPrompt(r, "upd021");
        if (!c.written) {
            EXPECT_TRUE(r.OfKind("flash-open").empty());
            ExpectNoConsole(r, "No Serial.Dat");
        }
    }
}

TEST(UpdateScenario, NewerOrEqualDiscAsksNothing) {
    for (const char* installed : {"1.12.0\n", "1.9.9", "0.0.1"}) {
        SCOPED_TRACE(installed);
        Disc disc;
        disc.Language("en-gb");
        disc.Image("en-gb", "flh1", 65536);
        disc.InstalledVersion(installed);
        disc.ExpectWritten(1, "flh1");
        Result r = RunDisc(disc, "");
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        EXPECT_TRUE(r.OfKind("key").empty());
        ExpectNoPrompt(r, "upd039");
        ExpectPromptsInOrder(r, {"upd010", "upd018", "upd037", "upd021"});
    }
}

struct SerialCase {
    const char* what;
    const char* entry1;  // typed at the four-digit question
    const char* entry2;  // typed at the six-digit question
    bool fromFile;       // false: the loader keeps its identity
    int32_t second, third;
    const char* console;
};

TEST(UpdateScenario, SerialFileAndKeypadEntries) {
    // Digits are typed with testkeys::kTypingKeys; "#" ends an entry (confirm), "x" cancels it (cancel).
    const SerialCase cases[] = {
        {"0000 then 305070", "0000", "305070", true, 3456, 305070, "AchNumber=305070"},
        {"4321 then 7 ended early", "4321", "7#", true, 4321, 7, "AchNumber=7"},
        {"cancelled six-digit entry", "0000", "x", false, 0, 0, "AchNumber=0000"},
        {"cancelled first entry keeps the file's second number", "x", "305070", true, 3456, 305070,
         "AchNumber=305070"},
        {"12 ended early, then 99", "12#", "99#", true, 12, 99, "AchNumber=99"},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb");
        disc.FullImageFolder("en-gb");
        disc.DiscFile("serial.dat", "12-3456-78901");
        disc.ExpectEveryImageWritten();
        disc.ExpectWritten(0, "flh0", c.fromFile ? Record(12, c.second, c.third) : disc.LoaderRecord());
        Result r = RunDisc(disc, Typed(c.entry1, c.entry2), kDialogueSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectConsoleOrder(r, {"Serial.dat present", c.console, "Loader: 0x00000000"});
        // Each digit is spoken as it is typed.
        std::vector<std::string> spoken = {"upd998"};
        for (const char* entry : {c.entry1, c.entry2}) {
            for (const char* d = entry; *d; ++d) {
                if (*d >= '0' && *d <= '9') spoken.push_back(std::string("00000") + *d);
            }
            if (entry == c.entry1) spoken.push_back("upd999");
        }
        for (const char* tail : {"upd018", "upd037", "upd021"}) spoken.push_back(tail);
        ExpectPromptsInOrder(r, spoken);
    }
}

TEST(UpdateScenario, EraseMode) {
    struct Case {
        const char* what;
        std::vector<Key> keys;
        bool erased;
    } cases[] = {
        {"confirmed after a wrong key", {"2", "confirm"}, true},
        {"confirmed", {"key 26"}, true},
        {"cancelled", {"cancel"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb");
        disc.Language("gener");
        disc.FullImageFolder("en-gb");
        disc.DiscFile("erase.dat", "");
        disc.DiscFile("serialonly.dat", "12-3456-78901");
        if (c.erased) {
            Bytes flh3 = disc.Before(3);
            std::fill(flh3.begin(), flh3.begin() + 128, 0);
            disc.ExpectPartition(3, flh3);
        }
        Result r = RunDisc(disc, Keys("when-prompt upd997", c.keys, {"when-prompt upd997"}), kDialogueSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectNoConsole(r, "udpate language");
        ExpectNoConsole(r, "Update a partir de");
        EXPECT_EQ(r.OfKind("flash-open").size(), c.erased ? 1u : 0u);
        ExpectFlashClosed(r);
        // No language is chosen in this mode: the prompts come from gener.
        for (const std::string& p : PromptFolders(r)) EXPECT_EQ(p.substr(0, 6), "gener/");
        if (c.erased) {
            ExpectPromptsInOrder(r, {"upd997", "upd026", "102370"});
            ExpectNoPrompt(r, "upd019");
        } else {
            EXPECT_EQ(PromptList(r), "upd997 upd019 upd026 102370");
        }
    }
}

TEST(UpdateScenario, SerialOnlyMode) {
    struct Case {
        const char* what;
        bool serialFile;
        int32_t first, second;
    } cases[] = {
        {"serial.dat is the source", true, 12, 3456},
        {"serialonly.dat alone", false, 22, 7777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb");
        disc.FullImageFolder("en-gb");
        disc.Language("gener");
        disc.DiscFile("serialonly.dat", "22-7777-11111");
        if (c.serialFile) disc.DiscFile("serial.dat", "12-3456-78901");
        Bytes flh0 = disc.Before(0);
        Bytes record = Record(c.first, c.second, 305070);
        std::copy(record.begin(), record.end(), flh0.begin() + 16);
        disc.ExpectPartition(0, flh0);
        Result r = RunDisc(disc, Typed("0000", "305070"), kDialogueSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectConsoleOrder(r, {"SerialOnly", "Pic Initialised", "Update a partir de ", "Serial.dat present",
                               "AchNumber=0000", "AchNumber=305070", "Heart before rebooting"});
        ExpectNoConsole(r, "udpate language");
        EXPECT_EQ(BlocksWritten(r), std::vector<std::string>{"flh0:0"});
        EXPECT_EQ(PromptList(r),
                  "upd998 000000 000000 000000 000000 upd999 000003 000000 000005 000000 000007 000000 "
                  "upd018 upd037 upd026 102370");
        ExpectFlashClosed(r);
    }
}

TEST(UpdateScenario, FlushMarkerWritesTheProfileBlock) {
    for (const char* model : {"OQ", "PX"}) {
        SCOPED_TRACE(model);
        Disc disc(model);
        disc.Language("en-gb");
        disc.Image("en-gb", "flh1", 65536);
        disc.DiscFile("flushbkm.dat", "");
        disc.ExpectWritten(1, "flh1");
        Bytes flh3 = disc.Before(3);
        std::fill(flh3.begin(), flh3.begin() + 65536, 0);
        flh3[0] = 24;
        flh3[92] = std::string(model) == "OQ" ? 8 : 4;
        flh3[96] = 5;
        flh3[112] = 72;
        disc.ExpectPartition(3, flh3);
        Result r = RunDisc(disc, "");
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectConsoleOrder(r, {"FlushBkm", "Flushing Bookmarks/Profile"});
        if (std::string(model) == "OQ") {
            ExpectConsoleOrder(
                r, {"Flushing Bookmarks/Profile", "Using speed setting for OldQuenda", "UIMAGE 1"});
        } else {
            ExpectNoConsole(r, "Using speed setting");
        }
        // The profile block goes before the first partition.
        EXPECT_EQ(BlocksWritten(r), (std::vector<std::string>{"flh3:0", "flh1:0"}));
    }
}

struct ChooserCase {
    const char* what;
    const char* preferred;  // language.dat of the disc, or null
    std::vector<Key> keys;
    const char* chosen;  // null: the user left
    std::vector<std::string> console;
    std::vector<std::string> spoken;   // what each key makes the chooser say last (all keys but the last)
    std::vector<std::string> prompts;  // the first prompts of the run, with their folders
};

TEST(UpdateScenario, LanguageChooser) {
    // Keys: "2" and "4" previous, "6" and "8" next, confirm and key 26 confirm, key 60 leaves; 8 is no key
    // of the table, a wrong key.
    const ChooserCase cases[] = {
        {"moves both ways with wrap-around",
         "EN-GB\n",
         {"2", "2", "8", "6", "6", Key::Unlisted(8), "confirm"},
         "fr-fr",
         {"Update language...", "key 2 or 4", "key 2 or 4", "key 6 or 8", "key 6 or 8", "key 6 or 8",
          "mauvaise touche", "key Confirm", "udpate language=fr-fr"},
         {"de-de", "fr-fr", "de-de", "en-gb", "fr-fr", "upd008"},
         {"gener/upd007.m", "gener/upd008.m", "de-de/upd011.m", "de-de/de-de.m", "fr-fr/upd011.m",
          "fr-fr/fr-fr.m", "de-de/upd011.m", "de-de/de-de.m", "en-gb/upd011.m", "en-gb/en-gb.m",
          "fr-fr/upd011.m", "fr-fr/fr-fr.m", "gener/upd007.m", "gener/upd008.m", "fr-fr/spe001.m"}},
        {"confirm at the start language",
         "fr-fr",
         {"key 26"},
         "fr-fr",
         {"key Confirm", "udpate language=fr-fr"},
         {},
         {"fr-fr/upd007.m", "fr-fr/upd008.m", "fr-fr/spe001.m"}},
        {"no language.dat starts at the first",
         nullptr,
         {"4", "confirm"},
         "fr-fr",
         {"key 2 or 4", "udpate language=fr-fr"},
         {"fr-fr"},
         {"gener/upd007.m", "gener/upd008.m", "fr-fr/upd011.m", "fr-fr/fr-fr.m", "fr-fr/spe001.m"}},
        {"exit",
         "en-gb",
         {"8", "key 60"},
         nullptr,
         {"key 6 or 8", "Exit"},
         {"fr-fr"},
         {"en-gb/upd007.m", "en-gb/upd008.m", "fr-fr/upd011.m", "fr-fr/fr-fr.m", "en-gb/upd019.m",
          "en-gb/upd026.m", "en-gb/102370.m"}},
    };
    for (const ChooserCase& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        for (const char* l : {"fr-fr", "de-de", "en-gb"}) {
            disc.Language(l);
            disc.Image(l, "flh1", 65536);
        }
        disc.Language("gener");
        if (c.preferred) disc.DiscFile("language.dat", c.preferred);
        if (c.chosen) disc.ExpectWritten(1, "flh1");
        Result r = RunDisc(disc, ChooserKeys(c.keys, c.spoken), kDialogueSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectConsoleOrder(r, c.console);
        std::vector<std::string> folders = PromptFolders(r);
        if (folders.size() > c.prompts.size()) folders.resize(c.prompts.size());
        EXPECT_EQ(folders, c.prompts);
        if (c.chosen) {
            ExpectConsoleOrder(r, {"Update a partir de " + testdisc::OnPlayer("OQ/") + c.chosen});
        } else {
            ExpectNoConsole(r, "Update version...");
            EXPECT_TRUE(r.OfKind("flash-open").empty());
        }
    }
}

TEST(UpdateScenario, CoProcessorThatNeverReports) {
    Disc disc;
    disc.Language("en-gb");
    disc.FullImageFolder("en-gb");
    Result r = RunDisc(disc, "pic silent\n", 20);
    ExpectEnd(r, "restart");
    disc.CheckFlash();
    int polls = 0;
    for (const std::string& line : r.ConsoleLines()) polls += line == "Wait for pic";
    EXPECT_EQ(polls, 10);
    ExpectNoConsole(r, "Pic Initialised");
    ExpectNoConsole(r, "Update a partir de");
    EXPECT_TRUE(r.OfKind("flash-open").empty());
    EXPECT_EQ(PromptList(r), "spe001 upd005 spe002 upd026 102370");  // the wait itself says nothing
}

TEST(UpdateScenario, ReadinessWaitCancelled) {
    Disc disc;
    disc.Language("en-gb");
    disc.FullImageFolder("en-gb");
    Result r = RunDisc(disc, "keyboard ready never\n" + Press("0") + " when-prompt upd009\n", kDialogueSpeed);
    ExpectEnd(r, "restart");
    disc.CheckFlash();
    ExpectNoConsole(r, "Update version...");
    EXPECT_TRUE(r.OfKind("flash-open").empty());
    EXPECT_EQ(PromptList(r), "spe001 upd005 upd009 upd019 upd026 102370");
}

TEST(UpdateScenario, ReadinessAfterSomePolls) {
    Disc disc;
    disc.Language("en-gb");
    disc.Image("en-gb", "flh1", 65536);
    disc.ExpectWritten(1, "flh1");
    Result r = RunDisc(disc, "keyboard ready after 5\n");
    ExpectEnd(r, "restart");
    disc.CheckFlash();
}

TEST(UpdateScenario, NoImageFolderForThisModel) {
    // A disc made for another model: nothing to write, so no version, no question, no success.
    Disc disc("PX");
    disc.Language("en-gb");
    disc.InstalledVersion("9.0.0\n");
    Result r = RunDisc(disc, "");
    ExpectEnd(r, "restart");
    disc.CheckFlash();
    ExpectConsoleOrder(
        r, {"Update a partir de " + testdisc::OnPlayer("PX/en-gb"),
            "Pas de dossier d'images " + testdisc::OnPlayer("PX/en-gb"), "Heart before rebooting"});
    ExpectNoConsole(r, "Pas de version!");
    ExpectNoConsole(r, "Serial");
    EXPECT_TRUE(r.OfKind("flash-open").empty());
    EXPECT_EQ(PromptList(r), "spe001 upd005 spe002 upd026 102370");
}

TEST(UpdateScenario, NoLanguageFolderOnTheDisc) {
    Disc disc;
    disc.Language("gener");
    disc.Image("en-gb", "flh1", 65536);
    Result r = RunDisc(disc, "");
    ExpectEnd(r, "restart");
    disc.CheckFlash();
    ExpectConsoleOrder(r, {"InitCD: no language folder on the disc", "Heart before rebooting"});
    ExpectNoConsole(r, "Update version...");
    EXPECT_EQ(PromptList(r), "upd026 102370");
}

constexpr double kPromptSeconds = 2;  // the prompts a fault or a signal meets last this long

// How a run with a fault ends.
enum class Outcome {
    kWritten,  // every partition written, the fault overcome
    kSkipped,  // the faulty partition skipped, the others written, success announced
    kStops,    // the update stops at the faulty partition
    kRefused   // found before the first write: nothing written at all
};
// What the failing block left on its partition when the update stops.
enum class Left { kNothing, kHalf, kWhole, kFlipped };

struct FaultCase {
    const char* fault;
    int partition;  // the partition the fault concerns
    Outcome outcome;
    const char* line;     // a console line that tells the fault
    long blocksOfFaulty;  // kStops: image blocks that reached the faulty partition whole
    Left left;
};

TEST(UpdateFault, EachFaultAtTheLoaderAndALaterPartition) {
    const std::string image = "Update impossible: " + testdisc::OnPlayer("OQ/en-gb/");
    const FaultCase cases[] = {
        {"fault flh0 write-error block 0", 0, Outcome::kStops, "erreur writing", 0, Left::kNothing},
        {"fault flh0 write-error block 1", 0, Outcome::kStops, "erreur writing", 1, Left::kNothing},
        {"fault flh4 write-error block 0", 4, Outcome::kStops, "erreur writing", 0, Left::kNothing},
        {"fault flh0 short-write block 0", 0, Outcome::kStops, "erreur writing", 0, Left::kHalf},
        {"fault flh5 short-write block 1", 5, Outcome::kStops, "erreur writing", 1, Left::kHalf},
        {"fault flh0 zero-write block 0", 0, Outcome::kStops, "Write marche pas", 0, Left::kNothing},
        {"fault flh2 zero-write block 2", 2, Outcome::kStops, "Write marche pas", 2, Left::kNothing},
        {"fault flh1 corrupt block 1", 1, Outcome::kStops, "Relecture differente: Kernel 0x00010000", 1,
         Left::kFlipped},
        {"fault flh0 corrupt block 0", 0, Outcome::kStops, "Relecture differente: Loader 0x00000000", 0,
         Left::kFlipped},
        {"fault flh1 read-error block 2", 1, Outcome::kStops, "erreur writing", 2, Left::kWhole},
        {"fault flh0 corrupt-once block 0", 0, Outcome::kWritten, "loader done", 0, Left::kNothing},
        {"fault flh2 corrupt-once block 1", 2, Outcome::kWritten, "Image: 0x00030000", 0, Left::kNothing},
        {"fault image flh0 short-read block 0", 0, Outcome::kWritten, "loader done", 0, Left::kNothing},
        {"fault image flh1 short-read block 1", 1, Outcome::kWritten, "kernel", 0, Left::kNothing},
        {"fault image flh0 read-error block 1", 0, Outcome::kRefused, "flh0: Input/output error", 0,
         Left::kNothing},
        {"fault image flh1 read-error block 2", 1, Outcome::kRefused, "flh1: Input/output error", 0,
         Left::kNothing},
        {"fault image flh4 read-error block 0", 4, Outcome::kRefused, "flh4: Input/output error", 0,
         Left::kNothing},
        {"fault flh0 missing", 0, Outcome::kRefused,
         "Update impossible: /dev/flh0: No such file or directory", 0, Left::kNothing},
        {"fault flh0 open-error", 0, Outcome::kRefused, "Update impossible: /dev/flh0: Input/output error", 0,
         Left::kNothing},
        {"fault flh1 missing", 1, Outcome::kRefused,
         "Update impossible: /dev/flh1: No such file or directory", 0, Left::kNothing},
        {"fault flh2 open-error", 2, Outcome::kRefused, "Update impossible: /dev/flh2: Input/output error", 0,
         Left::kNothing},
        {"fault flh4 missing", 4, Outcome::kSkipped, "Pas de device flh4", 0, Left::kNothing},
        {"fault flh5 open-error", 5, Outcome::kSkipped, "Pas de device /dev/flh5", 0, Left::kNothing},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        Disc disc;
        disc.Language("en-gb", kPromptSeconds);
        disc.FullImageFolder("en-gb");
        // A fault at the loader meets a record from the serial file and the keypad; elsewhere the loader
        // carries its identity over.
        bool serial = c.partition == 0;
        if (serial) disc.DiscFile("serial.dat", "12-3456-78901");
        Bytes record = serial ? Record(12, 3456, 305070) : disc.LoaderRecord();
        for (int p : {0, 1, 2, 4, 5}) {
            const char* name = updatetest::kPartitionImages[p];
            Bytes stamp = p == 0 ? record : Bytes();
            if (c.outcome == Outcome::kRefused) continue;  // nothing written
            if (p != c.partition || c.outcome == Outcome::kWritten) {
                if (c.outcome != Outcome::kStops || p < c.partition) disc.ExpectWritten(p, name, stamp);
                continue;
            }
            if (c.outcome == Outcome::kSkipped) continue;
            disc.ExpectWritten(p, name, stamp, c.blocksOfFaulty);
            if (c.left != Left::kNothing) {
                Bytes next = updatetest::ExpectedCopy(disc.ImageBytes(name), disc.Before(p), stamp,
                                                      c.blocksOfFaulty + 1);
                Bytes part = disc.Wanted(p);
                size_t at = static_cast<size_t>(c.blocksOfFaulty) * 65536;
                size_t n = c.left == Left::kHalf ? 32768 : 65536;
                std::copy(next.begin() + static_cast<long>(at), next.begin() + static_cast<long>(at + n),
                          part.begin() + static_cast<long>(at));
                if (c.left == Left::kFlipped) part[at + 32768] ^= 0x10;
                disc.ExpectPartition(p, part);
            }
        }
        std::string scenario = c.fault + std::string("\n") + (serial ? Typed("0000", "305070") : "");
        Result r = RunDisc(disc, scenario, serial ? kDialogueSpeed : kSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectConsoleOrder(r, {c.line});
        if (c.outcome == Outcome::kStops && c.partition == 0)
            ExpectConsoleOrder(r, {c.line, "Return 0 Loader"});
        ExpectFlashClosed(r);
        switch (c.outcome) {
            case Outcome::kWritten:
                ExpectNoPrompt(r, "upd029");
                ExpectPromptsInOrder(r, {"upd037", "upd021", "upd026", "102370"});
                break;
            case Outcome::kSkipped:
                ExpectPromptsInOrder(r, {"upd037", "upd029", "upd021", "upd026", "102370"});
                ExpectNoPrompt(r, "spe002");
                break;
            case Outcome::kRefused:
                EXPECT_TRUE(r.OfKind("flash-write").empty());
                if (c.line[0] != 'U') ExpectConsoleOrder(r, {image + c.line});
                [[fallthrough]];
            case Outcome::kStops:
                // Stopped: spoken, and nothing announced as success.
                ExpectPromptsInOrder(r, {"upd037", "upd029", "spe002", "upd026", "102370"});
                ExpectNoPrompt(r, "upd021");
                break;
        }
        if (c.outcome != Outcome::kStops) ExpectNoConsole(r, "erreur writing");
        // The identity record on the loader is the old one or the new one, never zeros or a mix.
        Bytes now = disc.LoaderRecordNow();
        EXPECT_TRUE(now == record || now == disc.LoaderRecord());
    }
}

TEST(UpdateSignal, TerminationWhileWritingOnlyWarns) {
    // From the first flash write on, every signal that would hand the device over only warns: the
    // writing completes and the update ends as a complete one.
    const std::pair<const char*, int> signals[] = {{"TERM", 15}, {"INT", 2}, {"HUP", 1}, {"QUIT", 3}};
    for (const auto& [name, number] : signals) {
        SCOPED_TRACE(name);
        Disc disc;
        disc.Language("en-gb", kPromptSeconds);
        disc.FullImageFolder("en-gb");
        disc.ExpectEveryImageWritten();
        Result r = RunDisc(disc, std::string("signal ") + name + " when-writing flh1 block 1\n");
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ASSERT_EQ(r.OfKind("signal").size(), 1u);
        EXPECT_EQ(r.OfKind("signal")[0]->Number("number"), number);
        ExpectPromptsInOrder(r, {"upd037", "upd027", "upd021", "upd026", "102370"});
        EXPECT_EQ(BlocksWritten(r).size(), 11u);
    }
}

TEST(UpdateSignal, InterruptBeforeWritingHandsOver) {
    // Before the first write the other signals still hand over, and nothing is written.
    for (const char* name : {"INT", "HUP", "QUIT"}) {
        SCOPED_TRACE(name);
        Disc disc;
        disc.Language("en-gb", kPromptSeconds);
        disc.FullImageFolder("en-gb");
        Result r = RunDisc(disc, std::string("signal ") + name + " when-prompt upd037\n");
        ExpectEnd(r, "handover");
        disc.CheckFlash();
        EXPECT_TRUE(r.OfKind("flash-write").empty());
        ExpectPromptsInOrder(r, {"upd037", "upd026"});
        ExpectNoPrompt(r, "upd027");
        ExpectNoPrompt(r, "upd021");
    }
}

struct SerialOnlyRefusal {
    const char* what;
    const char* file;  // serialonly.dat
    const char* typed1;
    const char* typed2;  // null: no question is asked
    std::vector<std::string> prompts;
    const char* line;
};

TEST(UpdateScenario, SerialOnlyModeWritesNothingWithoutANumber) {
    const SerialOnlyRefusal cases[] = {
        {"cancelled six-digit entry",
         "22-7777-11111",
         "0000",
         "x",
         {"upd998", "upd999", "upd019", "upd026", "102370"},
         "AchNumber=0000"},
        {"empty marker file", "", nullptr, nullptr, {"upd029", "upd026", "102370"}, "Serial.dat invalide"},
        {"no digits",
         "serial number",
         nullptr,
         nullptr,
         {"upd029", "upd026"},
         "Pas de numero de serie a ecrire"},
        {"binary", "\x01\x02\x03\xff", nullptr, nullptr, {"upd029", "upd026"}, "Serial.dat invalide"},
        {"a sign in the first field",
         "-1-0042-00305",
         nullptr,
         nullptr,
         {"upd029", "upd026"},
         "Pas de numero de serie a ecrire"},
    };
    for (const SerialOnlyRefusal& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("gener", kPromptSeconds);
        disc.DiscFile("serialonly.dat", c.file);
        Result r = RunDisc(disc, c.typed2 ? Typed(c.typed1, c.typed2) : "", kDialogueSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();  // the record stays the old one
        EXPECT_TRUE(r.OfKind("flash-write").empty());
        ExpectConsoleOrder(r, {"SerialOnly", c.line, "Heart before rebooting"});
        ExpectPromptsInOrder(r, c.prompts);
        if (!c.typed2) ExpectNoPrompt(r, "upd998");
        ExpectNoPrompt(r, "upd018");
    }
}

TEST(UpdateScenario, SerialFileThatDoesNotHoldTheNumbersIsNoSerialFile) {
    for (const char* text : {"", "ab-cdef-ghijk", "\x7f\x45\x4c\x46\x02\x01"}) {
        SCOPED_TRACE(text);
        Disc disc;
        disc.Language("en-gb");
        disc.FullImageFolder("en-gb");
        disc.DiscFile("serial.dat", text);
        disc.ExpectEveryImageWritten();  // the device keeps its identity
        Result r = RunDisc(disc, "");
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        ExpectConsoleOrder(r, {"Serial.dat invalide", "No Serial.Dat", "loader done"});
        ExpectNoPrompt(r, "upd998");
        ExpectPromptsInOrder(r, {"upd018", "upd037", "upd021"});
    }
}

TEST(UpdateFault, LoaderRecordThatCannotBeReadKeepsTheDevice) {
    // Without a serial file the identity comes from the loader; when it cannot be read the update is not
    // made, rather than a loader written without the device's serial number.
    Disc disc;
    disc.Language("en-gb", kPromptSeconds);
    disc.FullImageFolder("en-gb");
    Result r = RunDisc(disc, "fault flh0 read-error block 0\n");
    ExpectEnd(r, "restart");
    disc.CheckFlash();
    EXPECT_TRUE(r.OfKind("flash-write").empty());
    ExpectConsoleOrder(r,
                       {"Erreur acces flash", "Update impossible: /dev/flh0: identity record not readable"});
    ExpectPromptsInOrder(r, {"upd037", "upd029", "spe002", "upd026"});
    ExpectNoPrompt(r, "upd021");
}

struct UnusableImage {
    const char* what;
    std::string line;
};

TEST(UpdateFault, ImagesCheckedBeforeTheFirstWrite) {
    // Each disc is made unusable in one way; the profile block of the flush marker would be the first
    // write: nothing at all reaches the flash, and nothing waits on the disc for ever.
    const UnusableImage cases[] = {
        {"kernel image larger than its partition",
         "Update impossible: " + testdisc::OnPlayer("OQ/en-gb/flh1") +
             ": 196608 bytes, larger than /dev/flh1 (131072 bytes)"},
        {"root image a FIFO",
         "Update impossible: " + testdisc::OnPlayer("OQ/en-gb/update.img") + ": not a regular file"},
        {"flh5 image a folder",
         "Update impossible: " + testdisc::OnPlayer("OQ/en-gb/flh5") + ": not a regular file"},
    };
    for (const UnusableImage& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        disc.Language("en-gb", kPromptSeconds);
        disc.FullImageFolder("en-gb");
        disc.DiscFile("flushbkm.dat", "");
        std::string folder = disc.Root().Path() + "/" + disc.ImageFolder("en-gb");
        if (std::string(c.what).find("kernel") == 0) disc.PartitionSize(1, 2);
        if (std::string(c.what).find("FIFO") != std::string::npos) {
            disc.Remove(disc.ImageFolder("en-gb") + "update.img");
            ASSERT_EQ(mkfifo((folder + "update.img").c_str(), 0644), 0);
        }
        if (std::string(c.what).find("folder") != std::string::npos) {
            disc.Remove(disc.ImageFolder("en-gb") + "flh5");
            disc.Root().MakeDir(disc.ImageFolder("en-gb") + "flh5");
        }
        Result r = RunDisc(disc, "");
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        EXPECT_TRUE(r.OfKind("flash-write").empty());
        ExpectConsoleOrder(r, {"Update a partir de", c.line, "Heart before rebooting"});
        ExpectNoConsole(r, "Flushing Bookmarks/Profile");
        ExpectPromptsInOrder(r, {"upd037", "upd029", "spe002", "upd026"});
        ExpectNoPrompt(r, "upd021");
        ExpectFlashClosed(r);
    }
}

TEST(UpdateFault, ShortWriteOfTheProfileOrEraseBlockIsTold) {
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erase block" : "profile block");
        Disc disc;
        disc.Language("en-gb", kPromptSeconds);
        disc.Language("gener", kPromptSeconds);
        disc.Image("en-gb", "flh1", 65536);
        disc.DiscFile(erase ? "erase.dat" : "flushbkm.dat", "");
        Bytes flh3 = disc.Before(3);
        if (erase) {
            std::fill(flh3.begin(), flh3.begin() + 64, 0);  // half of the 128 bytes
        } else {
            std::fill(flh3.begin(), flh3.begin() + 32768, 0);  // half of the profile block
            flh3[0] = 24;
            flh3[92] = 8;
            flh3[96] = 5;
            flh3[112] = 72;
            disc.ExpectWritten(1, "flh1");  // the update goes on
        }
        disc.ExpectPartition(3, flh3);
        std::string scenario = "fault flh3 short-write block 0\n";
        if (erase) scenario += Press("confirm") + " when-prompt upd997\n";
        Result r = RunDisc(disc, scenario, kDialogueSpeed);
        ExpectEnd(r, "restart");
        disc.CheckFlash();
        if (erase) {
            ExpectConsoleOrder(r, {"Error erasing Device /dev/flh3, short write (64 bytes)"});
            ExpectPromptsInOrder(r, {"upd997", "upd029", "upd026"});
        } else {
            ExpectConsoleOrder(
                r, {"Error writing zeros to Device /dev/flh3, short write (32768 bytes)", "kernel"});
            ExpectPromptsInOrder(r, {"upd037", "upd029", "upd021", "upd026"});
        }
    }
}

TEST(UpdatePowerCut, CutBeforeEveryBlockThenUpdateAgain) {
    // A small disc: loader 2 blocks, kernel 3, root image 4, flh4 and flh5 1 each. The power is cut as
    // each block is about to be written; the next boot from the same disc completes the update, writing
    // only the blocks that differ.
    const std::vector<std::pair<std::string, int>> blocks = {
        {"flh0", 2}, {"flh1", 3}, {"flh2", 4}, {"flh4", 1}, {"flh5", 1}};
    int before = 0;
    for (const auto& [device, count] : blocks) {
        for (int k = 0; k < count; ++k, ++before) {
            SCOPED_TRACE(device + " block " + std::to_string(k));
            Disc disc;
            disc.Language("en-gb", kPromptSeconds);
            disc.Image("en-gb", "flh0", 65536 + 3000);
            disc.Image("en-gb", "flh1", 3 * 65536);
            disc.Image("en-gb", "update.img", 3 * 65536 + 17);
            disc.Image("en-gb", "flh4", 65536);
            disc.Image("en-gb", "flh5", 40000);
            Result cut =
                RunDisc(disc, "power-cut when-writing " + device + " block " + std::to_string(k) + "\n");
            ASSERT_NE(cut.Final(), nullptr);
            EXPECT_EQ(cut.Final()->kind, "power-cut");
            EXPECT_EQ(cut.status, 5);
            ExpectNoPrompt(cut, "upd026");
            EXPECT_EQ(static_cast<int>(BlocksWritten(cut).size()), before + 1);  // the last one is torn

            disc.ExpectEveryImageWritten();
            Result again = RunDisc(disc, "");
            ExpectEnd(again, "restart");
            disc.CheckFlash();
            EXPECT_EQ(disc.LoaderRecordNow(), disc.LoaderRecord());
            // Only the blocks from the cut one on are written again.
            EXPECT_EQ(static_cast<int>(BlocksWritten(again).size()), 11 - before);
            ExpectPromptsInOrder(again, {"upd037", "upd021", "upd026", "102370"});
        }
    }
}

// The flash as it is when the power goes: the block being written is torn (half of it new, the rest old),
// and with the write cache on, what was not synced is lost. At every block of every partition, in the
// normal update and in the serial-number-only mode, then a second boot from the same disc: every partition
// right, the identity intact, and nothing announced that is not on the flash.
TEST(UpdatePowerCut, TornBlocksAndTheWriteCacheAtEveryBlockThenBootAgain) {
    const std::vector<std::pair<std::string, int>> normal = {
        {"flh0", 2}, {"flh1", 3}, {"flh2", 3}, {"flh4", 1}, {"flh5", 2}};
    const std::vector<std::pair<std::string, int>> serialOnly = {{"flh0", 1}};
    for (bool cache : {false, true}) {
        for (bool serial : {false, true}) {
            for (const auto& [device, count] : serial ? serialOnly : normal) {
                for (int k = 0; k < count; ++k) {
                    SCOPED_TRACE(std::string(cache ? "cache on, " : "") + (serial ? "serial only, " : "") +
                                 device + " block " + std::to_string(k));
                    Disc disc;
                    disc.Language("en-gb", kPromptSeconds);
                    disc.Language("gener", kPromptSeconds);
                    disc.FullImageFolder("en-gb");
                    Bytes record = Record(22, 7777, 305070);
                    if (serial) {
                        disc.DiscFile("serialonly.dat", "22-7777-11111");
                        Bytes flh0 = disc.Before(0);
                        std::copy(record.begin(), record.end(), flh0.begin() + 16);
                        disc.ExpectPartition(0, flh0);
                    } else {
                        disc.ExpectWritten(0, "flh0", disc.LoaderRecord());
                        for (int p : {1, 4, 5}) disc.ExpectWritten(p, "flh" + std::to_string(p));
                        disc.ExpectWritten(2, "update.img");
                    }
                    std::string setup = cache ? "flash cache on\n" : "";
                    std::string typed = serial ? Typed("0000", "305070") : "";
                    Result cut = RunDisc(disc,
                                         setup + typed + "power-cut when-writing " + device + " block " +
                                             std::to_string(k) + "\n",
                                         serial ? kDialogueSpeed : kSpeed);
                    ASSERT_NE(cut.Final(), nullptr) << cut.stderrText;
                    EXPECT_EQ(cut.Final()->kind, "power-cut") << cut.console;
                    std::vector<const simtest::Event*> torn = cut.OfKind("flash-torn");
                    ASSERT_EQ(torn.size(), 1u) << cut.console;
                    EXPECT_EQ(torn[0]->Text("device"), "/dev/" + device);
                    EXPECT_EQ(torn[0]->Number("offset"), 65536L * k);
                    EXPECT_EQ(torn[0]->Number("kept"), cache ? 0 : 32768);
                    ExpectNoPrompt(cut, "upd021");
                    // Each partition finished before the cut one is on the flash already: its sync held.
                    for (const auto& [earlier, blocks] : normal) {
                        if (serial || earlier == device) break;
                        int p = earlier[3] - '0';
                        EXPECT_TRUE(updatetest::AsBytes(disc.Root().Read("dev/" + earlier)) == disc.Wanted(p))
                            << earlier << " is not whole on the flash";
                    }
                    // The cut partition: the blocks before the cut one new (each block is written out to
                    // the flash before it is read back), the cut one new for its first half only, or with
                    // the cache not at all (its write never left the cache).
                    if (!serial) {
                        int p = device[3] - '0';
                        Bytes flash = updatetest::AsBytes(disc.Root().Read("dev/" + device));
                        size_t torn = 65536 * static_cast<size_t>(k) + (cache ? 0 : 32768);
                        size_t end = 65536 * static_cast<size_t>(k + 1);
                        Bytes want(disc.Wanted(p).begin(), disc.Wanted(p).begin() + static_cast<long>(torn));
                        want.insert(want.end(), disc.Before(p).begin() + static_cast<long>(torn),
                                    disc.Before(p).begin() + static_cast<long>(end));
                        EXPECT_TRUE(Bytes(flash.begin(), flash.begin() + static_cast<long>(end)) == want)
                            << device << " does not hold what the cut leaves";
                    }
                    // The identity is whole: the one the device had, or (serial only) the one typed.
                    Bytes now = disc.LoaderRecordNow();
                    EXPECT_TRUE(now == disc.LoaderRecord() || (serial && now == record));

                    Result again = RunDisc(disc, setup + typed, serial ? kDialogueSpeed : kSpeed);
                    ExpectEnd(again, "restart");
                    disc.CheckFlash();
                    EXPECT_EQ(disc.LoaderRecordNow(), serial ? record : disc.LoaderRecord());
                    if (!serial) ExpectPromptsInOrder(again, {"upd037", "upd021", "upd026", "102370"});
                    ExpectNoPrompt(again, "upd029");
                }
            }
        }
    }
}

TEST(UpdateSignal, TerminationBeforeWritingHandsOver) {
    Disc disc;
    disc.Language("en-gb");
    disc.FullImageFolder("en-gb");
    disc.InstalledVersion("2.0.0\n");
    Result r = RunDisc(disc, "signal TERM when-prompt upd017\n");
    ExpectEnd(r, "handover");
    disc.CheckFlash();
    EXPECT_TRUE(r.OfKind("flash-open").empty());
    ExpectPromptsInOrder(r, {"upd017", "upd026"});
    ExpectNoPrompt(r, "upd027");
    ExpectNoPrompt(r, "102370");
}

}  // namespace
