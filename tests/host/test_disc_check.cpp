// disc-check on small discs: complete ones pass, each kind of fault is named and fails the check.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/update_disc.h"
#include "update/update.h"
#include "tools/prompt-encode/adpcm_encoder.h"
#include "tests/support/shell.h"

namespace {

using updatetest::Disc;

using testshell::Outcome;

Outcome DiscCheck(const Disc& disc, const std::string& arguments) {
    return testshell::ShellSplit(std::string(DISC_CHECK) + " " + arguments, disc.Root().Path() + ".err");
}

// A ".m" prompt of a 440 Hz tone at `level` of full scale, made by the project's encoder.
std::string TonePrompt(double seconds, double level) {
    const int rate = 22050;
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < pcm.size(); ++i) {
        double v = level * 32767 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate);
        pcm[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    std::vector<uint8_t> file = EncodePrompt(pcm, rate).file;
    return std::string(file.begin(), file.end());
}

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(UPDATER_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A disc that is complete: two languages and "gener" of audible prompts, the images of model OQ for both
// languages, a serial file, and the device's partitions.
void MakeComplete(Disc* disc) {
    std::string prompt = TonePrompt(0.1, 0.3);
    for (const char* folder : {"gener", "en-gb", "fr-fr"}) disc->Prompts(folder, prompt);
    disc->FullImageFolder("en-gb");
    disc->FullImageFolder("fr-fr");
    disc->DiscFile("serial.dat", "12-3456-00000\n");
    // MPEG prompts too: Layer III at a constant and a variable bit rate, Layer II changing its bit rate.
    disc->Root().Write("cdrom/TavoUpdate/en-gb/upd019.mp3",
                       ReadSource("tests/host/mpeg_data/tone1k-16k-mono.mp3"));
    disc->Root().Write("cdrom/TavoUpdate/fr-fr/upd019.mp3", ReadSource("tests/host/mpeg_data/l3-vbr-v2.mp3"));
    disc->Root().Write("cdrom/TavoUpdate/gener/upd026.mp2",
                       ReadSource("tests/host/mpeg_data/l2-joined-64k-160k.mp2"));
}

std::string DiscArg(const Disc& disc) {
    return "'" + disc.Root().Path() + "/cdrom'";
}

TEST(DiscCheck, CompleteDiscPasses) {
    Disc disc;
    MakeComplete(&disc);
    Outcome r = DiscCheck(disc, DiscArg(disc) + " --device '" + disc.Root().Path() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("OQ en-gb: complete"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OQ fr-fr: complete"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The disc is complete."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("upd019  ok       en-gb/upd019.mp3       MPEG-2 Layer III   16000 Hz mono"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("upd019  ok       fr-fr/upd019.mp3       MPEG-1 Layer III"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("upd026  ok       gener/upd026.mp2       MPEG-1 Layer II"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("000000..000099  ok"), std::string::npos) << r.out;
    // Each prompt is listed with its file, format, rate and length.
    EXPECT_NE(r.out.find("upd010  ok       en-gb/upd010.m         ADPCM              22050 Hz mono    0.1 s"),
              std::string::npos)
        << r.out;
    // The folder that holds TavoUpdate/ and TavoUpdate/ itself are the same disc.
    Outcome inside = DiscCheck(disc, "'" + disc.Root().Path() + "/cdrom/TavoUpdate'");
    EXPECT_EQ(inside.status, 0) << inside.out;
}

// One fault made on a complete disc, and what the check must then say.
struct FaultCase {
    const char* name;
    std::function<void(Disc*)> make;
    bool withDevice;
    int status;
    std::vector<std::string> said;  // each must be in the output
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscCheckFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DiscCheckFaults, NamedInTheOutput) {
    const FaultCase& c = GetParam();
    Disc disc;
    MakeComplete(&disc);
    c.make(&disc);
    std::string device = c.withDevice ? " --device '" + disc.Root().Path() + "'" : "";
    Outcome r = DiscCheck(disc, DiscArg(disc) + device);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& s : c.said)
        EXPECT_NE(r.out.find(s), std::string::npos) << "no \"" << s << "\" in\n" << r.out;
    EXPECT_EQ(r.out.find("The disc is complete.") != std::string::npos, c.status == 0) << r.out;
}

const std::string kTavo = "cdrom/TavoUpdate/";

INSTANTIATE_TEST_SUITE_P(
    DiscCheck, DiscCheckFaults,
    ::testing::Values(
        FaultCase{"LanguageMissingAPromptGenerLacks",
                  [](Disc* d) {
                      d->Remove(kTavo + "fr-fr/upd010.m");
                      d->Remove(kTavo + "gener/upd010.m");
                  },
                  false,
                  1,
                  {"upd010  problem  missing from fr-fr and gener", "OQ fr-fr: incomplete",
                   "language fr-fr: upd010 missing from fr-fr and gener", "OQ en-gb: complete"}},
        // A prompt that is a FIFO (or anything but a regular file) is missing, told without blocking.
        FaultCase{"PromptThatIsAFifo",
                  [](Disc* d) {
                      d->Remove(kTavo + "fr-fr/upd010.m");
                      d->Remove(kTavo + "gener/upd010.m");
                      ASSERT_EQ(mkfifo((d->Root().Path() + "/" + kTavo + "fr-fr/upd010.m").c_str(), 0644), 0);
                  },
                  false,
                  1,
                  {"upd010  problem  missing from fr-fr and gener (fr-fr/upd010.m is not a regular file)",
                   "OQ fr-fr: incomplete"}},
        FaultCase{"LanguageMissingAPromptGenerHas",
                  [](Disc* d) { d->Remove(kTavo + "fr-fr/upd010.m"); },
                  false,
                  0,
                  {"upd010  ok       gener/upd010.m", "OQ fr-fr: complete"}},
        FaultCase{"AdpcmHeaderCutShort",
                  [](Disc* d) { d->Root().Write(kTavo + "en-gb/upd016.m", std::string("\x22", 1)); },
                  false,
                  1,
                  {"upd016  problem  en-gb/upd016.m", "broken ADPCM header: the file holds 1 bytes"}},
        FaultCase{
            "AdpcmHeaderWithoutARate",
            [](Disc* d) { d->Root().Write(kTavo + "en-gb/upd016.m", std::string("\0\0\0\0\x77\x77", 6)); },
            false,
            1,
            {"broken ADPCM header: rate 0 Hz"}},
        FaultCase{"Mp3ThatIsNoMpegAudio",
                  [](Disc* d) { d->Root().Write(kTavo + "en-gb/upd017.mp3", "<html>not a prompt</html>\n"); },
                  false,
                  1,
                  {"upd017  problem  en-gb/upd017.mp3", "not MPEG audio"}},
        FaultCase{"MpegWithALostFrame",
                  [](Disc* d) {
                      std::string mp3 = ReadSource("tests/host/mpeg_data/tone1k-16k-mono.mp3");
                      mp3.insert(mp3.size() / 2, std::string(300, '\x55'));
                      d->Root().Write(kTavo + "en-gb/upd018.mp3", mp3);
                  },
                  false,
                  1,
                  {"upd018  problem", "lost frames"}},
        FaultCase{
            "ImageLargerThanItsPartition",
            [](Disc* d) { d->Image("fr-fr", "flh1", updatetest::kPartitionBytes + 1); },
            true,
            1,
            {"fr-fr/flh1: larger than its partition: 393217 bytes (7 blocks of 64 KiB) for 393216 bytes "
             "of /dev/flh1"}},
        FaultCase{"ImageLargerThanItsPartitionUnseenWithoutDevice",
                  [](Disc* d) { d->Image("fr-fr", "flh1", updatetest::kPartitionBytes + 1); },
                  false,
                  0,
                  {}},
        FaultCase{"ImageThatIsAFolder",
                  [](Disc* d) {
                      d->Remove(kTavo + "OQ/en-gb/flh4");
                      d->Root().MakeDir(kTavo + "OQ/en-gb/flh4");
                  },
                  false,
                  1,
                  {"OQ/en-gb/flh4: not a regular file"}},
        FaultCase{"VersionThatDoesNotParse",
                  [](Disc* d) { d->DiscVersion("en-gb", "1.x\n"); },
                  false,
                  1,
                  {"OQ/en-gb/version.dat: \"1.x\\n\" does not read as a.b.c: the updater would use 1.0.0"}},
        FaultCase{"VersionMissing",
                  [](Disc* d) { d->Remove(kTavo + "OQ/fr-fr/version.dat"); },
                  false,
                  1,
                  {"OQ/fr-fr/version.dat: absent: the updater would announce 0.0.0"}},
        FaultCase{"VersionFileThatIsAFifo",
                  [](Disc* d) {
                      d->Remove(kTavo + "OQ/fr-fr/version.dat");
                      mkfifo((d->Root().Path() + "/" + kTavo + "OQ/fr-fr/version.dat").c_str(), 0600);
                  },
                  false,
                  1,
                  {"OQ/fr-fr/version.dat: cannot be read: the updater would announce 0.0.0"}},
        FaultCase{"SerialThatDoesNotParse",
                  [](Disc* d) { d->DiscFile("serial.dat", "12/34x6-7\n"); },
                  false,
                  1,
                  {"serial.dat: \"12/34x6-7\\n\" does not read as NN-NNNN or NN-NNNN-NNNNN: the updater "
                   "ignores it"}},
        FaultCase{"LanguageWithoutImageFolder",
                  [](Disc* d) { d->Prompts("de-de", TonePrompt(0.1, 0.3)); },
                  false,
                  1,
                  {"no image folder OQ/de-de: choosing de-de would write nothing"}},
        FaultCase{"ChooserPromptMissing",
                  [](Disc* d) {
                      for (const char* f : {"gener", "en-gb", "fr-fr"}) d->Remove(kTavo + f + "/upd007.m");
                  },
                  false,
                  1,
                  {"language chooser: upd007 missing from gener"}},
        FaultCase{"LanguageNameMissing",
                  [](Disc* d) { d->Remove(kTavo + "fr-fr/fr-fr.m"); },
                  false,
                  1,
                  {"language fr-fr: fr-fr missing from fr-fr and gener"}},
        FaultCase{"SilentClippedAndOddRatePromptsWarn",
                  [](Disc* d) {
                      d->Root().Write(kTavo + "en-gb/upd005.m", TonePrompt(0.1, 0.0));
                      d->Root().Write(kTavo + "en-gb/upd018.m", TonePrompt(0.1, 1.5));
                      std::string odd = TonePrompt(0.1, 0.3);
                      odd[0] = static_cast<char>(5000 & 0xFF);
                      odd[1] = static_cast<char>(5000 >> 8);
                      d->Root().Write(kTavo + "en-gb/upd037.m", odd);
                  },
                  false,
                  0,
                  {"upd005  warning", "silent", "upd018  warning", "clipped", "upd037  warning",
                   "rate 5000 Hz is outside what the sound output takes"}},
        FaultCase{"EraseDiscNeedsItsPromptsInGener",
                  [](Disc* d) {
                      d->DiscFile("erase.dat", "");
                      d->Remove(kTavo + "gener/upd997.m");
                  },
                  false,
                  1,
                  {"mode: erase", "erase mode: upd997 missing from gener"}},
        FaultCase{"QuietMarkerForTheWholeDisc",
                  [](Disc* d) { d->DiscFile("quiet.dat", ""); },
                  false,
                  0,
                  {"quiet.dat", "no tick while writing, no question asked again"}},
        FaultCase{
            "QuietMarkerOfOneModel",
            [](Disc* d) { d->DiscFile("OQ/quiet.dat", ""); },
            false,
            0,
            {"Model OQ, language en-gb\n  quiet.dat", "no tick while writing, no question asked again"}},
        FaultCase{"EraseDiscComplete",
                  [](Disc* d) { d->DiscFile("erase.dat", ""); },
                  false,
                  0,
                  {"erase mode: complete"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The checker takes a serial file as the updater does: one table of texts, both verdicts.
TEST(DiscCheck, SerialTextsJudgedAsTheUpdaterJudgesThem) {
    struct Case {
        std::string text;
        bool usable;  // what the updater does with it
    };
    const std::vector<Case> cases = {
        {"12-3456-78901\n", true}, {"12-3456", true},
        {"12-345 -78901", true},   {"12-3456-00000\r\n", true},
        {"12/3456-7", true},       {"12/34x6-7\n", false},
        {"1-23456", false},        {"", false},
        {"ab-cdef-ghijk", false},  {std::string("12-3\0456", 7), false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SerialFileUsable(c.text.data(), std::min(c.text.size(), kSerialFileBytes)), c.usable)
            << "the updater's verdict on \"" << c.text << "\"";
        Disc disc;
        MakeComplete(&disc);
        disc.DiscFile("serial.dat", c.text);
        Outcome r = DiscCheck(disc, DiscArg(disc) + " --json");
        nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
        std::string level;
        for (const auto& f : j["disc_files"])
            if (f["name"] == "serial.dat") level = f["level"];
        EXPECT_EQ(level, c.usable ? "ok" : "problem") << "\"" << c.text << "\": " << r.out;
        EXPECT_EQ(r.status, c.usable ? 0 : 1) << "\"" << c.text << "\"";
    }
}

TEST(DiscCheck, JsonForABuildPipeline) {
    Disc disc;
    MakeComplete(&disc);
    disc.Remove(kTavo + "fr-fr/upd010.m");
    disc.Remove(kTavo + "gener/upd010.m");
    Outcome r = DiscCheck(disc, DiscArg(disc) + " --json");
    EXPECT_EQ(r.status, 1);
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["complete"], false);
    ASSERT_EQ(j["updates"].size(), 2u);
    for (const auto& u : j["updates"]) {
        EXPECT_EQ(u["complete"], u["language"] == "en-gb") << u.dump();
        EXPECT_GT(u["spoken_seconds"].get<double>(), 1.0);
    }
    bool named = false;
    for (const auto& g : j["prompt_groups"]) {
        for (const auto& p : g["prompts"]) {
            if (g["title"] == "language fr-fr" && p["name"] == "upd010") named = p["level"] == "problem";
        }
    }
    EXPECT_TRUE(named) << r.out;
}

TEST(DiscCheck, OnlyTheNamedModels) {
    Disc disc;
    MakeComplete(&disc);
    Outcome r = DiscCheck(disc, DiscArg(disc) + " --model OQ --model QX");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("model QX: no folder QX/"), std::string::npos) << r.out;
}

TEST(DiscCheck, HelpAndBadArguments) {
    Disc disc;
    Outcome help = DiscCheck(disc, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--device"), std::string::npos) << help.out;
    struct Bad {
        std::string arguments;
        std::string why;
    };
    for (const Bad& b : std::vector<Bad>{{"", "DISC is required"},
                                         {DiscArg(disc) + " --colour", "--colour"},
                                         {"'" + disc.Root().Path() + "/nowhere'", "is not a folder"},
                                         {DiscArg(disc) + " --device", "--device"},
                                         {DiscArg(disc) + " --model ../x", "no model code"}}) {
        Outcome r = DiscCheck(disc, b.arguments);
        EXPECT_EQ(r.status, 2) << b.arguments;
        EXPECT_EQ(r.out, "") << b.arguments;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << b.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(b.why), std::string::npos) << b.arguments << ": " << r.err;
    }
}

}  // namespace
