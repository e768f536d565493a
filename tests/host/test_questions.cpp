// The questions of the dialogue asked again: a question that has had no key for 20 seconds after it was
// heard is asked again (and again 20 seconds after that), a key then acts as it always did, and the
// disc's "quiet.dat" keeps the silence. The prompts of the questions last seconds here, as on a real disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/sim_run.h"
#include "tests/host/update_disc.h"
#include "tests/support/disc_folder.h"
#include "tests/support/scenario_keys.h"

namespace {
using simtest::Result;
using testkeys::Key;
using testkeys::Press;
using updatetest::Disc;

constexpr double kQuestionSeconds = 1.5;  // every prompt a question says: a question lasts about 3 s
constexpr double kLongSeconds = 2;        // the prompts of the writing and of the run's end
constexpr double kAskAgainSeconds = 20;   // the silence after which a question is asked again
// How far a repeat may come from 20 s after the end of what was heard. Earlier: the sound device's buffer
// (its last block is handed over before it has been played) and the wait's polling. Later: the player's
// own time between prompts, which the estimate of when a prompt ended leaves out, and a loaded machine.
constexpr double kRepeatEarly = 0.2;
constexpr double kRepeatLate = 1;
// Slower than the other scenario runs: the repeat's time is measured, and a run waits about a minute.
constexpr double kSpeed = 10;
constexpr double kPromptRate = 22050;

constexpr const char* kQuestionPrompts[] = {"upd007", "upd008", "upd015", "upd016", "upd017",
                                            "upd039", "upd997", "upd998", "upd999"};

// A language folder whose questions and long prompts last seconds.
void SlowLanguage(Disc* disc, const std::string& name) {
    disc->Language(name, kLongSeconds);
    for (const char* prompt : kQuestionPrompts) disc->LongPrompt(name, prompt, kQuestionSeconds);
}

// A prompt as the listener heard it: when its sound began and ended.
struct Heard {
    std::string name;
    double start = 0;
    double end = 0;
};

// The time of the first key press (a key-down byte) at or after `from`, or -1.
double FirstKeyAfter(const Result& r, double from) {
    for (const simtest::Event* e : r.OfKind("key")) {
        if (e->t >= from && e->Number("byte") < 0x80) return e->t;
    }
    return -1;
}

// The prompts of the run, one after the other: each begins when its file was opened or when the one before
// it ended, whichever is later, and lasts as long as its file on the disc (two samples a byte after a
// four-byte header). A prompt opened after a key press begins when it was opened: the answer to a key cuts
// what was being said.
std::vector<Heard> Hearing(const Disc& disc, const Result& r) {
    std::vector<Heard> out;
    double end = 0;
    double opened = 0;
    for (const simtest::Event* e : r.OfKind("prompt")) {
        double key = FirstKeyAfter(r, opened);
        if (key >= 0 && key <= e->t) {
            end = e->t;
            if (!out.empty()) out.back().end = std::min(out.back().end, e->t);
        }
        opened = e->t;
        std::string path = e->Text("path");
        size_t slash = path.find_last_of('/');
        std::string file = path.substr(slash + 1);
        // Opened relative to the update folder of the disc (where the program works), or by its full path.
        size_t cdrom = path.find("cdrom/");
        std::string bytes =
            disc.Root().Read(cdrom == std::string::npos ? testdisc::InRoot() + path : path.substr(cdrom));
        double seconds = bytes.size() > 4 ? static_cast<double>(bytes.size() - 4) * 2 / kPromptRate : 0;
        Heard h;
        h.name = file.substr(0, file.find_last_of('.'));
        h.start = std::max(e->t, end);
        h.end = end = h.start + seconds;
        out.push_back(h);
    }
    return out;
}

std::string Names(const std::vector<Heard>& heard) {
    std::ostringstream s;
    for (const Heard& h : heard) s << h.name << "@" << h.start << " ";
    return s.str();
}

// When the prompt `name` first began, or -1.
double FirstStart(const std::vector<Heard>& heard, const std::string& name) {
    for (const Heard& h : heard) {
        if (h.name == name) return h.start;
    }
    return -1;
}

// Each repeat of `question` after its first asking, up to `until`: the silence before it (from the end of
// what was heard before to the start of the repeat's first prompt), in order. Checks that each repeat
// says the question's prompts, in order, and nothing else comes between.
std::vector<double> Repeats(const std::vector<Heard>& heard, const std::vector<std::string>& question,
                            double until) {
    std::vector<double> silences;
    size_t at = 0;
    while (at < heard.size() && heard[at].name != question.back()) ++at;
    EXPECT_LT(at, heard.size()) << "the question was never asked: " << Names(heard);
    for (++at; at < heard.size() && heard[at].start < until; at += question.size()) {
        silences.push_back(heard[at].start - heard[at - 1].end);
        for (size_t i = 0; i < question.size(); ++i) {
            EXPECT_TRUE(at + i < heard.size() && heard[at + i].name == question[i])
                << "repeat " << silences.size() << " prompt " << i << ": " << Names(heard);
        }
    }
    return silences;
}

// A run that nobody answers ends as a timeout at `limit`.
Result RunQuestion(const Disc& disc, const std::string& scenario, double limit = 120, double speed = kSpeed) {
    simtest::Options o;
    o.model = disc.Model();
    o.scenario = scenario;
    o.extra = {"--limit", std::to_string(limit)};
    o.speed = speed;
    return simtest::Run(disc.Root(), o);
}

void ExpectRestart(const Result& r) {
    ASSERT_NE(r.Final(), nullptr) << r.stderrText;
    EXPECT_EQ(r.Final()->kind, "restart") << r.console;
}

// A disc asking the older-version question.
void OlderDisc(Disc* disc, bool confirmed) {
    SlowLanguage(disc, "en-gb");
    disc->Image("en-gb", "flh1", 65536);
    disc->InstalledVersion("2.0.0\n");
    if (confirmed) disc->ExpectWritten(1, "flh1");
}

// A disc in erase mode: the erase question.
void EraseDisc(Disc* disc) {
    SlowLanguage(disc, "gener");
    SlowLanguage(disc, "en-gb");
    disc->DiscFile("erase.dat", "");
    disc->DiscFile("serialonly.dat", "12-3456-78901");
    updatetest::Bytes flh3 = disc->Before(3);
    std::fill(flh3.begin(), flh3.begin() + 128, 0);
    disc->ExpectPartition(3, flh3);
}

// A disc of three languages and no preferred one: the language chooser, starting at the first.
void ChooserDisc(Disc* disc) {
    for (const char* language : {"fr-fr", "de-de", "en-gb"}) {
        SlowLanguage(disc, language);
        disc->Image(language, "flh1", 65536);
    }
    SlowLanguage(disc, "gener");
    disc->ExpectWritten(1, "flh1");
}

struct AskedAgainCase {
    const char* what;
    void (*disc)(Disc*);                // a disc that asks the question, with the flash expected after
    std::vector<std::string> question;  // the prompts asked again, in order
    Key answer;                         // the key pressed while the question is asked the second time again
    const char* answered;               // a prompt the answer leads to
};

TEST(Questions, UnansweredQuestionIsAskedAgainEveryTwentySeconds) {
    const AskedAgainCase cases[] = {
        {"older version, then confirmed",
         [](Disc* d) { OlderDisc(d, true); },
         {"upd016", "upd017"},
         "confirm",
         "upd021"},
        {"older version, then cancelled",
         [](Disc* d) { OlderDisc(d, false); },
         {"upd016", "upd017"},
         "cancel",
         "upd019"},
        {"erase question, then confirmed", EraseDisc, {"upd997"}, "key 26", "upd026"},
        {"language chooser, then confirmed", ChooserDisc, {"upd007", "upd008"}, "confirm", "upd021"},
    };
    for (const AskedAgainCase& c : cases) {
        SCOPED_TRACE(c.what);
        Disc disc;
        c.disc(&disc);
        const std::string& last = c.question.back();
        // Nothing until the question has been asked twice again; the key goes down during the second.
        Result r = RunQuestion(disc, "wait when-prompt " + last + "\nwait when-prompt " + last + "\n" +
                                         Press(c.answer) + " when-prompt " + last + "\n");
        ExpectRestart(r);
        disc.CheckFlash();
        std::vector<Heard> heard = Hearing(disc, r);
        double answeredAt = FirstKeyAfter(r, 0);
        ASSERT_GT(answeredAt, 0) << r.console;
        std::vector<double> silences = Repeats(heard, c.question, answeredAt);
        ASSERT_EQ(silences.size(), 2u) << Names(heard);
        for (double s : silences) {
            EXPECT_GE(s, kAskAgainSeconds - kRepeatEarly) << Names(heard);
            EXPECT_LE(s, kAskAgainSeconds + kRepeatLate) << Names(heard);
        }
        // Asked twice again within 45 s of the end of the first asking.
        auto first = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.name == last; });
        auto second = std::find_if(heard.rbegin(), heard.rend(), [&](const Heard& h) {
            return h.name == c.question.front() && h.start < answeredAt;
        });
        EXPECT_LE(second->start - first->end, 45) << Names(heard);
        // The key acts as it did: what it leads to comes after it, and is the next thing said.
        auto after =
            std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.start > answeredAt; });
        ASSERT_NE(after, heard.end()) << Names(heard);
        auto led = std::find_if(after, heard.end(), [&](const Heard& h) { return h.name == c.answered; });
        EXPECT_NE(led, heard.end()) << Names(heard);
        EXPECT_EQ(
            std::count_if(after, heard.end(), [&](const Heard& h) { return h.name == c.question.front(); }),
            0)
            << "asked again after the answer: " << Names(heard);
        printf("%s: silences before the repeats %.3f s, %.3f s\n", c.what, silences[0], silences[1]);
    }
}

// Types the digits of `typed`, each once the one before has been spoken back, the first when `first` is
// opened; a space stands for a silence until the question has been asked again and the digits held so far
// said back (the last of them is `typed`'s digit before the space).
std::string TypeDigits(const std::string& typed, const std::string& first) {
    std::ostringstream s;
    std::string when = "when-prompt " + first;
    for (size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == ' ') {
            s << "wait when-prompt " << first << "\n";
            continue;
        }
        s << Press(testkeys::kTypingKeys[typed[i] - '0']) << " " << when << "\n";
        when = std::string("when-prompt 00000") + typed[i];
    }
    return s.str();
}

// Only keys pressed once a question has been asked answer it: a key pressed before (during the welcome,
// or in the question before) is dropped when the question starts; the user's answer after it acts.
TEST(Questions, TypeAheadNeverAnswersTheNextQuestion) {
    struct Case {
        const char* question;
        std::string early;  // the key pressed before the question
        std::string answer;
        bool written;  // the update is written (with the record typed after the question)
    } cases[] = {
        // A "next language" key before the chooser would move it to the second language (no loader).
        {"Chooser", Press("8") + " when-console SetKeyboard\n", Press("confirm") + " when-prompt upd008\n",
         true},
        // Enter during the welcome would confirm the older version asked later.
        {"OlderVersion", Press("confirm") + " when-prompt spe001\n",
         Press("cancel") + " when-prompt upd017\n", false},
        // Enter during the welcome would end the four-digit entry at once, the digits then filling the next.
        {"SerialEntries", Press("confirm") + " when-prompt spe001\n",
         TypeDigits("1234", "upd998") + TypeDigits("305070", "upd999"), true},
        // Enter before the erase question would erase.
        {"Erase", Press("confirm") + " when-console SetKeyboard\n", Press("cancel") + " when-prompt upd997\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        std::string question = c.question;
        Disc disc;
        SlowLanguage(&disc, "en-gb");
        if (question == "Chooser") {
            SlowLanguage(&disc, "fr-fr");
            SlowLanguage(&disc, "gener");
            disc.Image("fr-fr", "flh1", 65536);
        }
        disc.FullImageFolder("en-gb");
        if (question == "OlderVersion") disc.InstalledVersion("2.0.0\n");
        if (question == "SerialEntries") disc.DiscFile("serial.dat", "12-3456-78901");
        if (question == "Erase") {
            SlowLanguage(&disc, "gener");  // the erase question is asked before any language is known
            disc.DiscFile("erase.dat", "");
        }
        if (c.written) {
            disc.ExpectWritten(
                0, "flh0",
                question == "SerialEntries" ? updatetest::Record(12, 1234, 305070) : disc.LoaderRecord());
            for (int p : {1, 4, 5}) disc.ExpectWritten(p, "flh" + std::to_string(p));
            disc.ExpectWritten(2, "update.img");
        }
        Result r = RunQuestion(disc, c.early + c.answer);
        ExpectRestart(r);
        std::string all = c.early + c.answer;
        // Every press (key-down and key-up) was made: each line's condition came.
        ASSERT_EQ(r.OfKind("key").size(), 2 * static_cast<size_t>(std::count(all.begin(), all.end(), '\n')))
            << r.console;
        disc.CheckFlash();
        if (!c.written) {
            EXPECT_TRUE(r.OfKind("flash-write").empty());
        }
    }
}

// A serial number asked for is written: on a disc without a loader image, the record alone is written
// into the loader partition (the rest of it untouched), as the serial-number-only mode writes it.
TEST(Questions, SerialNumberWithoutALoaderImageIsWritten) {
    Disc disc;
    SlowLanguage(&disc, "en-gb");
    disc.FullImageFolder("en-gb");
    disc.Remove(disc.ImageFolder("en-gb") + "flh0");
    disc.DiscFile("serial.dat", "12-3456-78901");
    for (int p : {1, 4, 5}) disc.ExpectWritten(p, "flh" + std::to_string(p));
    disc.ExpectWritten(2, "update.img");
    updatetest::Bytes loader = disc.Before(0);
    updatetest::Bytes record = updatetest::Record(12, 1234, 305070);
    std::copy(record.begin(), record.end(), loader.begin() + 16);
    disc.ExpectPartition(0, loader);
    Result r = RunQuestion(disc, TypeDigits("1234", "upd998") + TypeDigits("305070", "upd999"));
    ExpectRestart(r);
    disc.CheckFlash();
    std::vector<std::string> heard = r.Prompts();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "upd021"), 1) << r.console;
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "upd029"), 0) << r.console;
}

// Every run ends: a question with no key for ten minutes takes its safe answer, the cancel key, and the
// run goes on as after a cancel; a device that never gets ready ends the readiness wait the same way.
TEST(Questions, TenMinutesWithoutAKeyIsACancel) {
    struct Case {
        const char* question;
        std::string scenario;
        const char* said;  // the console line of the silence
        bool written;
        long second;  // the record's second number when written
        long third;
    } cases[] = {
        {"Chooser", "", "No key for 600 s", false, 0, 0},
        {"OlderVersion", "", "No key for 600 s", false, 0, 0},
        {"Erase", "", "No key for 600 s", false, 0, 0},
        // The four-digit entry left: the file's number is kept, the six digits typed are written.
        {"FourDigitEntry", TypeDigits("305070", "upd999"), "No key for 600 s", true, 3456, 305070},
        // The six-digit entry left: the loader keeps the identity it has.
        {"SixDigitEntry", TypeDigits("1234", "upd998"), "No key for 600 s", true, -1, -1},
        {"ReadinessWait", "keyboard ready never\n", "Not ready after 600 s", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        std::string question = c.question;
        Disc disc;
        SlowLanguage(&disc, "en-gb");
        disc.FullImageFolder("en-gb");
        if (question == "Chooser") {
            SlowLanguage(&disc, "fr-fr");
            SlowLanguage(&disc, "gener");
        }
        if (question == "OlderVersion") disc.InstalledVersion("2.0.0\n");
        if (question == "FourDigitEntry" || question == "SixDigitEntry")
            disc.DiscFile("serial.dat", "12-3456-78901");
        if (question == "Erase") {
            SlowLanguage(&disc, "gener");
            disc.DiscFile("erase.dat", "");
        }
        if (c.written) {
            disc.ExpectWritten(
                0, "flh0", c.second < 0 ? disc.LoaderRecord() : updatetest::Record(12, c.second, c.third));
            for (int p : {1, 4, 5}) disc.ExpectWritten(p, "flh" + std::to_string(p));
            disc.ExpectWritten(2, "update.img");
        }
        Result r = RunQuestion(disc, c.scenario, 900, 50);
        ExpectRestart(r);
        int line = r.FindConsole(c.said);
        ASSERT_GE(line, 0) << r.console;
        disc.CheckFlash();
        if (!c.written) {
            EXPECT_TRUE(r.OfKind("flash-write").empty());
        }
        // Not before ten minutes, and not much after.
        double at = 0;
        for (const simtest::Event* e : r.OfKind("console")) {
            if (e->Text("text").find(c.said) != std::string::npos) at = e->t;
        }
        EXPECT_GE(at, 600) << r.console;
        EXPECT_LE(at, 660) << r.console;
    }
}

TEST(Questions, SerialEntryAskedAgainKeepsTheDigitsTyped) {
    Disc disc;
    SlowLanguage(&disc, "en-gb");
    disc.FullImageFolder("en-gb");
    disc.DiscFile("serial.dat", "12-3456-78901");
    for (int p : {1, 4, 5}) disc.ExpectWritten(p, p == 1 ? "flh1" : "flh" + std::to_string(p));
    disc.ExpectWritten(2, "update.img");
    disc.ExpectWritten(0, "flh0", updatetest::Record(12, 1234, 305070));
    // A silence after "12" in the first entry, and after "305" in the second.
    Result r = RunQuestion(disc, TypeDigits("12 34", "upd998") + TypeDigits("305 070", "upd999"));
    ExpectRestart(r);
    disc.CheckFlash();
    EXPECT_EQ(disc.LoaderRecordNow(), updatetest::Record(12, 1234, 305070));
    std::vector<Heard> heard = Hearing(disc, r);
    struct Entry {
        const char* what;
        std::vector<std::string> question;  // the question, then the digits said back
        double from;
    } entries[] = {
        {"four digits", {"upd998", "000001", "000002"}, FirstStart(heard, "upd998")},
        {"six digits", {"upd999", "000003", "000000", "000005"}, FirstStart(heard, "upd999")},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.what);
        std::vector<Heard> after(
            std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.start >= e.from; }),
            heard.end());
        // From the last digit typed before the silence: one repeat, 20 s later.
        auto typed = std::find_if(after.begin(), after.end(),
                                  [&](const Heard& h) { return h.name == e.question.back(); });
        ASSERT_NE(typed, after.end()) << Names(heard);
        std::vector<Heard> fromTyped(typed, after.end());
        double nextKey = FirstKeyAfter(r, typed->end);
        std::vector<double> silences = Repeats(fromTyped, e.question, nextKey);
        ASSERT_EQ(silences.size(), 1u) << Names(heard);
        EXPECT_GE(silences[0], kAskAgainSeconds - kRepeatEarly) << Names(heard);
        EXPECT_LE(silences[0], kAskAgainSeconds + kRepeatLate) << Names(heard);
        printf("%s: silence before the repeat %.3f s\n", e.what, silences[0]);
    }
    EXPECT_NE(r.FindConsole("AchNumber=1234"), -1) << r.console;
    EXPECT_NE(r.FindConsole("AchNumber=305070"), -1) << r.console;
}

TEST(Questions, QuietMarkerKeepsTheSilence) {
    for (const char* marker : {"quiet.dat", "OQ/quiet.dat"}) {
        SCOPED_TRACE(marker);
        Disc disc;
        OlderDisc(&disc, false);
        disc.DiscFile(marker, "");
        Result r = RunQuestion(disc, "", 60, 20);  // nothing is timed here
        ASSERT_NE(r.Final(), nullptr) << r.stderrText;
        EXPECT_EQ(r.Final()->kind, "timeout") << r.console;
        std::vector<Heard> heard = Hearing(disc, r);
        auto asked =
            std::find_if(heard.begin(), heard.end(), [](const Heard& h) { return h.name == "upd017"; });
        ASSERT_NE(asked, heard.end()) << Names(heard);
        EXPECT_EQ(asked + 1, heard.end()) << "said after the question: " << Names(heard);
        EXPECT_GE(r.Final()->t - asked->end, 45) << "the run did not wait long enough to tell";
    }
}

}  // namespace
