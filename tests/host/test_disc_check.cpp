// disc-check on small discs: complete ones pass, each kind of fault is named and fails the check.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/update_disc.h"
#include "tests/support/disc_folder.h"
#include "tools/disc-check/disc_checker.h"
#include "update/update.h"
#include "tools/prompt-encode/adpcm_encoder.h"
#include "tests/support/shell.h"

namespace {

using updatetest::Disc;

using testshell::Outcome;

// disc-check on a disc; a check that would hang on a file is ended and fails. With `unprivileged`, run as
// "nobody" when the test runs as root, so that a file without read permission cannot be read.
Outcome DiscCheck(const Disc& disc, const std::string& arguments, bool unprivileged = false) {
    // The prefix stays empty unless the test runs as root. An ordinary user is already stopped by
    // mode 0, while root reads a file whatever its permission bits say.
    std::string as;
    if (unprivileged && geteuid() == 0) {
        // A path can be followed only with search permission on each folder above its end. The
        // folder that holds the disc's root, found by cutting the path at its last slash, is
        // therefore opened to other users before the check runs under uid 65534.
        std::string top = disc.Root().Path().substr(0, disc.Root().Path().rfind('/'));
        chmod(top.c_str(), 0755);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    // `arguments` goes to the shell as written, so callers quote their own paths. When the 60
    // seconds are over, timeout gives status 124, which differs from the 0, 1 and 2 the tests
    // expect, so a check that blocks on a FIFO fails its case. The ".err" path lies beside the
    // disc's root, not inside it, and adds nothing to the tree being checked.
    return testshell::ShellSplit("timeout 60 " + as + DISC_CHECK + " " + arguments,
                                 disc.Root().Path() + ".err");
}

// A ".m" prompt of a 440 Hz tone at `level` of full scale that fades out over its last 50 ms (as a
// recording ends), made by the project's encoder.
std::string TonePrompt(double seconds, double level) {
    const int rate = 22050;
    // The count is cut to a whole number: 0.1 s gives 2205 samples, and 0.033 s gives 727, which
    // still lasts 33 ms, the figure that the case of a truncated recording expects.
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * rate));
    // 1102.5 samples. A tone shorter than this is inside its fade from the first sample: one of
    // 727 samples starts at about 0.66 of its level.
    const double fade = 0.05 * rate;
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Counts down from the number of samples to 1, so the gain stays at 1 until the last 50 ms
        // and ends just above zero. Without the fade the prompt would be loud at its very end,
        // which the checker warns about, and a disc of such prompts would not pass with --strict.
        double left = static_cast<double>(pcm.size() - i);
        double v = level * 32767 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate) *
                   std::min(1.0, left / fade);
        // Limited before the cast, because 16 bits cannot hold every value: a level of 1.5 peaks
        // near 49150 and is flattened to 32767, which is what makes a clipped prompt. Level 0
        // gives nothing but zeros, a silent one.
        pcm[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    // The first two bytes of this file hold the sample rate, low byte first; the case with an odd
    // rate overwrites them.
    std::vector<uint8_t> file = EncodePrompt(pcm, rate).file;
    return std::string(file.begin(), file.end());
}

// Reads in binary mode, so the bytes of sound files arrive unchanged. A file that cannot be opened
// gives an empty string and no error here; it shows only in the expectations of the caller.
std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(UPDATER_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A disc that is complete: two languages and "gener" of audible prompts, the images of model OQ for both
// languages, a serial file, and the device's partitions.
void MakeComplete(Disc* disc) {
    // The starting disc must give no finding at all, not even a warning, because each fault case
    // is judged as a change to it. These values keep the prompt clear of the warnings for silence,
    // clipping and shortness: a level of 0.3 peaks near 9830, and 100 ms is well above the 33 ms
    // that is reported as too short.
    std::string prompt = TonePrompt(0.1, 0.3);
    for (const char* folder : {"gener", "en-gb", "fr-fr"}) disc->Prompts(folder, prompt);
    disc->FullImageFolder("en-gb");
    disc->FullImageFolder("fr-fr");
    disc->DiscFile("serial.dat", "12-3456-00000\n");
    // MPEG prompts too: Layer III at a constant and a variable bit rate, Layer II changing its bit rate.
    disc->Root().Write(testdisc::InRoot("en-gb/upd019.mp3"),
                       ReadSource("tests/host/mpeg_data/tone1k-16k-mono.mp3"));
    disc->Root().Write(testdisc::InRoot("fr-fr/upd019.mp3"),
                       ReadSource("tests/host/mpeg_data/l3-vbr-v2.mp3"));
    disc->Root().Write(testdisc::InRoot("gener/upd026.mp2"),
                       ReadSource("tests/host/mpeg_data/l2-joined-64k-160k.mp2"));
    // The ".m" files those come before would never be opened; "gener" has no name of its own to say.
    for (const char* shadowed : {"en-gb/upd019.m", "fr-fr/upd019.m", "gener/upd026.m", "gener/gener.m"})
        disc->Remove(testdisc::InRoot() + shadowed);
}

// Quoted for the shell, which works as long as the path holds no single quote. The disc is the
// "cdrom" folder inside the root, and the root itself stands for the device, so one temporary tree
// serves both as DISC and as the argument of --device.
std::string DiscArg(const Disc& disc) {
    return "'" + disc.Root().Path() + "/cdrom'";
}

// Checks the same disc three times: with a device, with --strict as well, and named by its inner
// update folder. The fault cases rely on what is shown here, that the disc has no findings before
// a fault is made.
TEST(DiscCheck, CompleteDiscPasses) {
    Disc disc;
    MakeComplete(&disc);
    Outcome r = DiscCheck(disc, DiscArg(disc) + " --device '" + disc.Root().Path() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("OQ en-gb: complete"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OQ fr-fr: complete"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The disc is complete."), std::string::npos) << r.out;
    // The line breaks on both sides belong to the text looked for, so "none" must be the whole
    // first line under the heading.
    EXPECT_NE(r.out.find("Findings\n  none\n"), std::string::npos) << r.out;
    // With --strict a warning is enough for status 1, so status 0 shows that the disc gives no
    // warnings either.
    Outcome strict = DiscCheck(disc, DiscArg(disc) + " --strict --device '" + disc.Root().Path() + "'");
    EXPECT_EQ(strict.status, 0) << strict.out;
    // The spaces between the columns are part of the expected text: a change to the widths of the
    // table breaks these expectations even when the verdicts stay the same.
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
    // The folder that holds the update folder and the update folder itself are the same disc.
    Outcome inside = DiscCheck(disc, "'" + disc.Root().Path() + testdisc::OnPlayer() + "'");
    EXPECT_EQ(inside.status, 0) << inside.out;
}

// One fault made on a complete disc, and what the check must then say.
struct FaultCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and must be unique within its group of cases.
    const char* name;
    // Called after MakeComplete, so it only makes the fault. An ASSERT that fails inside it leaves
    // this function alone; the test body still goes on to run the check.
    std::function<void(Disc*)> make;
    // Image sizes can be compared with partitions only when a device is given. An image of 393217
    // bytes, one more than the 6 blocks of 64 KiB in its partition, takes 7 blocks: it is a
    // problem with --device and passes unnoticed with status 0 without it.
    bool withDevice;
    // Expected from both the text run and the JSON run: 0 when the disc is accepted, warnings
    // included, and 1 when it has a problem or when --strict refuses a warning.
    int status;
    std::vector<std::string> said;   // each must be in the output
    std::vector<std::string> codes;  // each must be among the findings of the JSON output
    std::string arguments;           // more arguments ("--strict", "--model OQ")
    bool unprivileged = false;       // run where a file without read permission cannot be read
};

// GoogleTest finds this function through the namespace of FaultCase, so it must stay in the same
// one. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own: each case builds a new disc in the test body. Two groups of cases use
// this suite, and their prefixes must differ to keep the full test names apart.
class DiscCheckFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DiscCheckFaults, NamedInTheOutput) {
    const FaultCase& c = GetParam();
    Disc disc;
    MakeComplete(&disc);
    c.make(&disc);
    // Built once and used for both runs, so the text and the JSON report describe the same disc
    // under the same options.
    std::string arguments = DiscArg(disc) + (c.withDevice ? " --device '" + disc.Root().Path() + "'" : "") +
                            (c.arguments.empty() ? "" : " " + c.arguments);
    Outcome r = DiscCheck(disc, arguments, c.unprivileged);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& s : c.said)
        EXPECT_NE(r.out.find(s), std::string::npos) << "no \"" << s << "\" in\n" << r.out;
    // A disc that fails only because of --strict has warnings and no problem, so the text still
    // calls it complete. "FrenchFromGenerStrict" expects status 1 and that sentence together. A
    // strict case with a real problem would not fit this rule.
    bool strictFailure = c.arguments.find("--strict") != std::string::npos && c.status != 0;
    // Compares two truth values, so it works both ways: the sentence must be there when the disc
    // is complete and must be absent when it has a problem.
    EXPECT_EQ(r.out.find("The disc is complete") != std::string::npos, c.status == 0 || strictFailure)
        << r.out;
    // The same findings for a build pipeline, each with a documented code.
    Outcome j = DiscCheck(disc, arguments + " --json", c.unprivileged);
    EXPECT_EQ(j.status, c.status) << j.out << j.err;
    // With `false` as the last argument a syntax error throws nothing and gives a discarded value
    // instead, so the next line can fail with the output that did not parse.
    nlohmann::json report = nlohmann::json::parse(j.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << j.out << j.err;
    EXPECT_EQ(report["exit_status"], c.status);
    std::vector<std::string> found;
    for (const auto& f : report["findings"]) {
        found.push_back(f["code"]);
        // Null means that the report used a code the checker's own table does not hold. The ASSERT
        // stops the test there, before the level is read through the pointer.
        const disccheck::FindingKind* kind = disccheck::FindingKindOf(f["code"]);
        ASSERT_NE(kind, nullptr) << f.dump();
        EXPECT_EQ(f["level"], disccheck::LevelName(kind->level)) << f.dump();
    }
    // Each expected code must be present, but further findings are allowed, since one fault can
    // cause several. A case without codes still has the code and level of each of its findings
    // checked above.
    for (const std::string& code : c.codes)
        EXPECT_NE(std::find(found.begin(), found.end(), code), found.end())
            << "no finding " << code << " in\n"
            << j.out;
}

// These cases leave `codes`, `arguments` and `unprivileged` at their defaults, so they are judged
// by exit status and text, and by the check that each reported code is known with its right level.
INSTANTIATE_TEST_SUITE_P(
    DiscCheck, DiscCheckFaults,
    ::testing::Values(
        FaultCase{"LanguageMissingAPromptGenerLacks",
                  [](Disc* d) {
                      // Removed from both folders, because a prompt that a language lacks is taken
                      // from "gener". The English folder keeps its own copy, which is why en-gb
                      // stays complete.
                      d->Remove(testdisc::InRoot("fr-fr/upd010.m"));
                      d->Remove(testdisc::InRoot("gener/upd010.m"));
                  },
                  false,
                  1,
                  {"upd010  problem  missing from fr-fr and gener", "OQ fr-fr: incomplete",
                   "language fr-fr: upd010 missing from fr-fr and gener", "OQ en-gb: complete"}},
        // A prompt that is a FIFO (or anything but a regular file) is missing, told without blocking.
        FaultCase{"PromptThatIsAFifo",
                  [](Disc* d) {
                      d->Remove(testdisc::InRoot("fr-fr/upd010.m"));
                      d->Remove(testdisc::InRoot("gener/upd010.m"));
                      // Opening a FIFO for reading waits until somebody opens it for writing, and
                      // nobody does here. A checker that opened it without looking at its type
                      // would hang until the timeout.
                      ASSERT_EQ(
                          mkfifo((d->Root().Path() + "/" + testdisc::InRoot("fr-fr/upd010.m")).c_str(), 0644),
                          0);
                  },
                  false,
                  1,
                  {"upd010  problem  missing from fr-fr and gener (fr-fr/upd010.m is not a regular file)",
                   "OQ fr-fr: incomplete"}},
        FaultCase{"LanguageMissingAPromptGenerHas",
                  [](Disc* d) { d->Remove(testdisc::InRoot("fr-fr/upd010.m")); },
                  false,
                  0,
                  {"upd010  ok       gener/upd010.m", "OQ fr-fr: complete"}},
        FaultCase{
            "AdpcmHeaderCutShort",
            [](Disc* d) { d->Root().Write(testdisc::InRoot("en-gb/upd016.m"), std::string("\x22", 1)); },
            false,
            1,
            {"upd016  problem  en-gb/upd016.m", "broken ADPCM header: the file holds 1 bytes"}},
        FaultCase{"AdpcmHeaderWithoutARate",
                  [](Disc* d) {
                      // The length is given because the text starts with a zero byte: without it
                      // the string would end there and be empty, which is a different fault from a
                      // header with rate 0.
                      d->Root().Write(testdisc::InRoot("en-gb/upd016.m"), std::string("\0\0\0\0\x77\x77", 6));
                  },
                  false,
                  1,
                  {"broken ADPCM header: rate 0 Hz"}},
        FaultCase{"Mp3ThatIsNoMpegAudio",
                  [](Disc* d) {
                      // The good upd017.m stays in the folder. The ".mp3" comes before it, so the
                      // bad file is the one that gets judged and the ".m" does not stand in for
                      // it.
                      d->Root().Write(testdisc::InRoot("en-gb/upd017.mp3"), "<html>not a prompt</html>\n");
                  },
                  false,
                  1,
                  {"upd017  problem  en-gb/upd017.mp3", "not MPEG audio"}},
        FaultCase{"MpegWithALostFrame",
                  [](Disc* d) {
                      std::string mp3 = ReadSource("tests/host/mpeg_data/tone1k-16k-mono.mp3");
                      // An MPEG frame starts with eleven set bits, and a run of 0x55 bytes never
                      // has two set bits in a row. The decoder therefore has to skip the filler
                      // and find its place again in the good frames behind it, unlike in a file
                      // that simply ends early.
                      mp3.insert(mp3.size() / 2, std::string(300, '\x55'));
                      d->Root().Write(testdisc::InRoot("en-gb/upd018.mp3"), mp3);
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
                      // The image file has to go first, since a folder cannot be made under a name
                      // that is taken.
                      d->Remove(testdisc::InRoot("OQ/en-gb/flh4"));
                      d->Root().MakeDir(testdisc::InRoot("OQ/en-gb/flh4"));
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
                  [](Disc* d) { d->Remove(testdisc::InRoot("OQ/fr-fr/version.dat")); },
                  false,
                  1,
                  {"OQ/fr-fr/version.dat: absent: the updater would announce 0.0.0"}},
        FaultCase{"VersionFileThatIsAFifo",
                  [](Disc* d) {
                      // The name must be free, or mkfifo fails. The expected text says "cannot be
                      // read", while a version file that is not there is reported as "absent", so
                      // the case also shows that the FIFO was really made.
                      d->Remove(testdisc::InRoot("OQ/fr-fr/version.dat"));
                      mkfifo((d->Root().Path() + "/" + testdisc::InRoot("OQ/fr-fr/version.dat")).c_str(),
                             0600);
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
                      // The finding for the chooser names "gener" alone, without a language folder
                      // beside it. The copies of both languages are removed too, so the prompt is
                      // left nowhere on the disc.
                      for (const char* f : {"gener", "en-gb", "fr-fr"})
                          d->Remove(testdisc::InRoot() + f + "/upd007.m");
                  },
                  false,
                  1,
                  {"language chooser: upd007 missing from gener"}},
        FaultCase{"LanguageNameMissing",
                  [](Disc* d) { d->Remove(testdisc::InRoot("fr-fr/fr-fr.m")); },
                  false,
                  1,
                  {"language fr-fr: fr-fr missing from fr-fr and gener"}},
        FaultCase{"SilentClippedAndOddRatePromptsWarn",
                  [](Disc* d) {
                      // Three faults on one disc, each in a different prompt. All of them are
                      // warnings, so the status stays 0 without --strict.
                      d->Root().Write(testdisc::InRoot("en-gb/upd005.m"), TonePrompt(0.1, 0.0));
                      d->Root().Write(testdisc::InRoot("en-gb/upd018.m"), TonePrompt(0.1, 1.5));
                      std::string odd = TonePrompt(0.1, 0.3);
                      // Writes a new rate into the header, low byte first: 5000 is 0x1388, so the
                      // bytes become 0x88 and 0x13. The encoded sound behind it is untouched,
                      // which leaves the rate as the only thing changed.
                      odd[0] = static_cast<char>(5000 & 0xFF);
                      odd[1] = static_cast<char>(5000 >> 8);
                      d->Root().Write(testdisc::InRoot("en-gb/upd037.m"), odd);
                  },
                  false,
                  0,
                  {"upd005  warning", "silent", "upd018  warning", "clipped", "upd037  warning",
                   "rate 5000 Hz is outside what the sound output takes"}},
        FaultCase{"EraseDiscNeedsItsPromptsInGener",
                  [](Disc* d) {
                      d->DiscFile("erase.dat", "");
                      // The images of OQ are still on this disc, and an erase marker beside images
                      // is a problem by itself. Status 1 alone would therefore not show that the
                      // prompt is missed; the expected text does.
                      d->Remove(testdisc::InRoot("gener/upd997.m"));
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
        // An erase disc holds no images; one that does was meant as an update (the next case).
        FaultCase{"EraseDiscComplete",
                  [](Disc* d) {
                      d->DiscFile("erase.dat", "");
                      std::filesystem::remove_all(d->Root().Path() + "/" + testdisc::InRoot("OQ"));
                  },
                  false,
                  0,
                  {"erase mode: complete"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A few frames of MPEG-2.5 Layer III (8000 Hz, 8 kbit/s, mono, 72-byte frames of silence): MPEG audio
// that the player's decoder does not play.
std::string Mpeg25Frames() {
    // The frame length follows from the header: a Layer III frame at this low rate has 72 * bit
    // rate / sample rate bytes, here 72 * 8000 / 8000 = 72, which is the 4 header bytes and 68
    // zeros. With another length the next header would not be where a reader looks for it.
    std::string frame = std::string("\xFF\xE3\x18\xC0", 4) + std::string(68, '\0');
    std::string out;
    // Each frame carries 576 samples, 72 ms at 8000 Hz, so 20 of them last 1.44 s.
    for (int i = 0; i < 20; ++i) out += frame;
    return out;
}

// A WAV file of 48 kHz stereo silence.
std::string Wav48k() {
    // Writes the lowest `bytes` bytes of a number, low byte first, as WAV needs them: le(48000, 4)
    // gives 80 BB 00 00, since 48000 is 0xBB80.
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
        return s;
    };
    // A tenth of a second: 48000 frames a second of 4 bytes each (two channels of 16 bits) make
    // 192000 bytes, and a tenth of that is 19200.
    const uint32_t data = 48000 * 4 / 10;
    // The size after "RIFF" counts all that follows it: 4 bytes for "WAVE", 24 for the format
    // chunk and 8 for the head of the data chunk make 36, plus 19200 of sound, 19236 in all. The
    // header must agree with itself, because the case expects the checker to read the rate and the
    // channels from it.
    return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(48000, 4) +
           le(48000 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

void MakeFifo(const Disc& d, const std::string& relative) {
    // mkfifo fails on a name that exists, so the name is cleared first. This is also called for a
    // name that the complete disc does not have, gener/upd005.wav.
    d.Remove(relative);
    ASSERT_EQ(mkfifo((d.Root().Path() + "/" + relative).c_str(), 0644), 0) << relative;
}

void NoPermission(const Disc& d, const std::string& relative) {
    // Mode 0 does not stop root, so a case that uses this also sets `unprivileged`. On a folder it
    // blocks both listing the names and reaching the files inside.
    ASSERT_EQ(chmod((d.Root().Path() + "/" + relative).c_str(), 0), 0) << relative;
}

// A French folder holding only its own name: the French user hears gener's (English) voice.
void FrenchOnlyItsName(Disc* d) {
    std::filesystem::remove_all(d->Root().Path() + "/" + testdisc::InRoot("fr-fr"));
    // "gener" has no prompt with the language's name, so without this file the disc would have a
    // problem instead of a warning. It is the one prompt of 130 that is still the folder's own,
    // hence the 129 in the expected text.
    d->Root().Write(testdisc::InRoot("fr-fr/fr-fr.m"), TonePrompt(0.1, 0.3));
}

// The model's folder as "oq" where the player's model code is "OQ".
void ModelFolderInLowerCase(Disc* d) {
    // Afterwards only "oq" exists. The cases using this give three results for one disc: a warning
    // with status 0, status 1 with --strict, and a problem when --model OQ asks for the folder by
    // its exact name. It needs a file system that tells upper from lower case.
    std::filesystem::rename(d->Root().Path() + "/" + testdisc::InRoot("OQ"),
                            d->Root().Path() + "/" + testdisc::InRoot("oq"));
}

// The mistakes disc makers make, each with what the check says and its exit status.
INSTANTIATE_TEST_SUITE_P(
    BrokenDiscs, DiscCheckFaults,
    ::testing::Values(
        FaultCase{"FrenchFromGener",
                  FrenchOnlyItsName,
                  false,
                  0,
                  {"prompts-from-gener: 129 of 130 prompts in fr-fr come from gener/", "OQ fr-fr: complete"},
                  {"prompts-from-gener"}},
        FaultCase{"FrenchFromGenerStrict",
                  FrenchOnlyItsName,
                  false,
                  1,
                  {"129 of 130 prompts in fr-fr come from gener/", "NOT accepted"},
                  {"prompts-from-gener"},
                  "--strict"},
        FaultCase{
            "FilesNeverOpened",
            [](Disc* d) {
                // The contents of these files do not matter, since their names alone decide that
                // they are never opened: an ending that is not looked for, a digit too few, and a
                // spare copy beside an image.
                d->Root().Write(testdisc::InRoot("en-gb/upd017.wav"), "RIFF");
                d->Root().Write(testdisc::InRoot("en-gb/upd17.mp3"), "x");
                d->Root().Write(testdisc::InRoot("OQ/en-gb/flh0.bak"), "x");
                d->Root().Write(testdisc::InRoot("fr-fr/upd019.m"),
                                TonePrompt(0.1, 0.3));               // after upd019.mp3
                MakeFifo(*d, testdisc::InRoot("gener/upd005.wav"));  // never opened, never read
            },
            false,
            0,
            {"en-gb/upd017.wav is never opened", "en-gb/upd17.mp3 is never opened",
             "OQ/en-gb/flh0.bak is never opened", "fr-fr/upd019.m is never opened: upd019.mp3 comes first",
             "gener/upd005.wav is never opened"},
            {"file-never-opened"}},
        FaultCase{"NameInTheWrongCase",
                  [](Disc* d) {
                      // The ".m" file has to go, or fr-fr would still have a upd017 of its own.
                      // With it gone the prompt comes from "gener", so the misnamed file is only a
                      // warning and the status stays 0.
                      d->Remove(testdisc::InRoot("fr-fr/upd017.m"));
                      d->Root().Write(testdisc::InRoot("fr-fr/UPD017.MP3"),
                                      ReadSource("tests/host/mpeg_data/tone1k-16k-mono.mp3"));
                  },
                  false,
                  0,
                  {"fr-fr/UPD017.MP3 is never opened: the updater opens fr-fr/upd017.mp3 (names match case "
                   "and all)",
                   "upd017  ok       gener/upd017.m"},
                  {"name-case"}},
        FaultCase{"ModelFolderInLowerCase",
                  ModelFolderInLowerCase,
                  false,
                  0,
                  {"model folder oq/ has lower-case letters"},
                  {"model-folder-lower-case"}},
        FaultCase{"ModelFolderInLowerCaseStrict",
                  ModelFolderInLowerCase,
                  false,
                  1,
                  {"model folder oq/ has lower-case letters"},
                  {"model-folder-lower-case"},
                  "--strict"},
        FaultCase{"ModelFolderInLowerCaseForTheModel",
                  ModelFolderInLowerCase,
                  false,
                  1,
                  {"model OQ: no folder OQ/; oq/ differs only in case and is never opened: the updater "
                   "writes nothing"},
                  {"model-folder-case"},
                  "--model OQ"},
        FaultCase{"ModelFoldersThatDifferOnlyInCase",
                  [](Disc* d) {
                      // Without the recursive option the language folders inside OQ would not be
                      // copied with their images. OQ itself stays in place, so --model OQ still
                      // finds its folder and the look-alike is only a warning.
                      std::filesystem::copy(d->Root().Path() + "/" + testdisc::InRoot("OQ"),
                                            d->Root().Path() + "/" + testdisc::InRoot("oq"),
                                            std::filesystem::copy_options::recursive);
                  },
                  false,
                  0,
                  {"model folders OQ/ and oq/ differ only in case"},
                  {"model-folders-differ-in-case"},
                  "--model OQ"},
        FaultCase{"LeftoverEraseMarker",
                  [](Disc* d) { d->DiscFile("erase.dat", ""); },
                  false,
                  1,
                  {"erase.dat asks for the erase mode: the images of OQ/ are never written"},
                  {"marker-hides-images"}},
        FaultCase{
            "LeftoverSerialOnlyMarker",
            [](Disc* d) { d->DiscFile("serialonly.dat", "12-3456-00001\n"); },
            false,
            1,
            {"serialonly.dat asks for the serial number only mode: the images of OQ/ are never written"},
            {"marker-hides-images"}},
        // A 3.5 s prompt cut in the middle: the decoder meets the end of the file inside a frame.
        FaultCase{"MpegCutInTheMiddle",
                  [](Disc* d) {
                      std::string mp3 = ReadSource("tests/host/mpeg_data/tone1k-16k-mono.mp3");
                      // The cut must fall inside a frame. At the border between two frames the
                      // file would just be a shorter prompt made of whole frames, so the offset
                      // has to be checked again if the sound file is replaced.
                      d->Root().Write(testdisc::InRoot("en-gb/upd018.mp3"),
                                      mp3.substr(0, mp3.size() / 2 + 7));
                  },
                  false,
                  1,
                  {"upd018  problem", "cut short: the file ends"},
                  {"mpeg-truncated"}},
        FaultCase{"AdpcmCutInTheMiddle",
                  [](Disc* d) {
                      // Half of the file keeps about 0.25 s, which ends long before the fade in
                      // the last 50 ms and so stops at full level. That loud end is only a
                      // warning; --strict turns it into status 1.
                      std::string m = TonePrompt(0.5, 0.3);
                      d->Root().Write(testdisc::InRoot("en-gb/upd018.m"), m.substr(0, m.size() / 2));
                  },
                  false,
                  1,
                  {"upd018  warning", "still loud at its very end: cut short?"},
                  {"prompt-ends-abruptly"},
                  "--strict"},
        // A WAV cut to 3000 bytes, encoded: 33 ms of sound.
        FaultCase{
            "AdpcmOfATruncatedRecording",
            [](Disc* d) { d->Root().Write(testdisc::InRoot("en-gb/upd018.m"), TonePrompt(0.033, 0.3)); },
            false,
            1,
            {"upd018  warning", "lasts 33 ms: too short for a word"},
            {"prompt-too-short"},
            "--strict"},
        FaultCase{"WavRenamedMp3",
                  [](Disc* d) { d->Root().Write(testdisc::InRoot("en-gb/upd017.mp3"), Wav48k()); },
                  false,
                  1,
                  {"upd017  problem",
                   "a WAV file (48000 Hz, 2 channels), not MPEG audio: the player cannot play it"},
                  {"wav-named-as-prompt"}},
        FaultCase{"EmptyPromptFile",
                  [](Disc* d) { d->Root().Write(testdisc::InRoot("en-gb/upd017.mp3"), ""); },
                  false,
                  1,
                  {"upd017  problem", "empty (0 bytes): the updater finds it and says nothing"},
                  {"prompt-empty"}},
        FaultCase{"UnreadablePromptFile",
                  [](Disc* d) { NoPermission(*d, testdisc::InRoot("en-gb/upd016.m")); },
                  false,
                  1,
                  {"upd016  problem",
                   "cannot be opened (Permission denied): the updater finds it and says nothing"},
                  {"prompt-unreadable"},
                  "",
                  true},
        FaultCase{"Mpeg25Prompt",
                  [](Disc* d) { d->Root().Write(testdisc::InRoot("en-gb/upd017.mp3"), Mpeg25Frames()); },
                  false,
                  1,
                  {"upd017  problem", "MPEG-2.5 audio at 8000 Hz: the player plays MPEG-1 and MPEG-2 only"},
                  {"mpeg-2.5"}},
        FaultCase{
            "UnreadableSerialFile",
            [](Disc* d) { NoPermission(*d, testdisc::InRoot("serial.dat")); },
            false,
            1,
            {"serial.dat: cannot be read (Permission denied): the updater keeps the device's serial number"},
            {"serial-unreadable"},
            "",
            true},
        FaultCase{"SerialFileThatIsAFifo",
                  [](Disc* d) { MakeFifo(*d, testdisc::InRoot("serial.dat")); },
                  false,
                  1,
                  {"serial.dat: cannot be read (not a regular file)"},
                  {"serial-unreadable"}},
        FaultCase{"UnreadableLanguageFolder",
                  [](Disc* d) { NoPermission(*d, testdisc::InRoot("fr-fr")); },
                  false,
                  1,
                  {"language folder fr-fr cannot be read: every prompt of fr-fr comes from gener/",
                   "prompts in fr-fr come from gener/"},
                  {"language-folder-unreadable", "prompts-from-gener"},
                  "",
                  true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The codes of docs/disc-check.md are the checker's codes, with the same levels, and the JSON shape's
// version there is the one the checker writes.
TEST(DiscCheck, DocumentedCodesAreTheCheckersCodes) {
    std::string doc = ReadSource("docs/disc-check.md");
    std::vector<std::pair<std::string, std::string>> documented;
    size_t at = 0;
    // Looks for table rows whose first cell is in backticks. In a row such as "| `prompt-empty` |
    // problem |" the match starts at the line break before it, so the code begins 4 characters
    // further on and runs to the next backtick; the level is the word after the following bar.
    while ((at = doc.find("\n| `", at)) != std::string::npos) {
        size_t codeEnd = doc.find('`', at + 4);
        size_t levelStart = doc.find("| ", codeEnd) + 2;
        size_t levelEnd = doc.find(' ', levelStart);
        documented.emplace_back(doc.substr(at + 4, codeEnd - at - 4),
                                doc.substr(levelStart, levelEnd - levelStart));
        // Goes on from the closing backtick, not from the end of the row: the line break before
        // the next row is still ahead, so rows that follow each other directly are all found.
        at = codeEnd;
    }
    std::vector<std::pair<std::string, std::string>> table;
    for (size_t i = 0; i < disccheck::kFindingKindCount; ++i)
        table.emplace_back(disccheck::kFindingKinds[i].code,
                           disccheck::LevelName(disccheck::kFindingKinds[i].level));
    // The document's other tables name JSON fields, not codes: only rows with a level count.
    std::vector<std::pair<std::string, std::string>> codes;
    for (const auto& d : documented)
        if (d.second == "warning" || d.second == "problem") codes.push_back(d);
    // Compares order and number as well as content, so a new code must be added to the document at
    // the same place as in kFindingKinds, and a code listed twice fails.
    EXPECT_EQ(codes, table);
    // The document gives the version twice, in the heading and in the field table. Both must be
    // changed together with kJsonFormatVersion.
    EXPECT_NE(doc.find("## JSON (`--json`), format version " + std::to_string(disccheck::kJsonFormatVersion)),
              std::string::npos);
    EXPECT_NE(
        doc.find("| `format_version` | number | " + std::to_string(disccheck::kJsonFormatVersion) + " |"),
        std::string::npos);
    Disc disc;
    MakeComplete(&disc);
    Outcome r = DiscCheck(disc, DiscArg(disc) + " --json");
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["format_version"], disccheck::kJsonFormatVersion);
    // This fixed list must be in the document whatever the report holds; the loop below goes the
    // other way and takes the keys from a real report. A new top-level field therefore fails the
    // test until it is documented. Fields inside nested objects are not looked at.
    for (const char* field :
         {"update_folder", "mode", "languages", "complete", "strict", "exit_status", "problems", "warnings",
          "findings", "missing", "disc_files", "prompt_groups", "updates"})
        EXPECT_NE(doc.find("`" + std::string(field) + "`"), std::string::npos)
            << field << " is not documented";
    for (const auto& [key, value] : j.items())
        EXPECT_NE(doc.find("`" + key + "`"), std::string::npos) << key << " is not documented";
}

// The checker takes a serial file as the updater does: one table of texts, both verdicts.
TEST(DiscCheck, SerialTextsJudgedAsTheUpdaterJudgesThem) {
    struct Case {
        std::string text;
        bool usable;  // what the updater does with it
    };
    // The table holds what the updater accepts, not what a tidy serial number looks like: a slash
    // in place of the first dash, a space in place of a digit and a text without a line break are
    // all usable.
    const std::vector<Case> cases = {
        {"12-3456-78901\n", true}, {"12-3456", true},
        {"12-345 -78901", true},   {"12-3456-00000\r\n", true},
        {"12/3456-7", true},       {"12/34x6-7\n", false},
        {"1-23456", false},        {"", false},
        {"ab-cdef-ghijk", false},  {std::string("12-3\0456", 7), false},
    };
    for (const Case& c : cases) {
        // The updater's own function is asked first, with no more than the kSerialFileBytes it
        // would take. If its verdict differs from the table the test stops here, so the checker is
        // only ever compared with what the updater really does.
        ASSERT_EQ(SerialFileUsable(c.text.data(), std::min(c.text.size(), kSerialFileBytes)), c.usable)
            << "the updater's verdict on \"" << c.text << "\"";
        // A new complete disc for each text, so the serial file alone decides the exit status.
        Disc disc;
        MakeComplete(&disc);
        disc.DiscFile("serial.dat", c.text);
        Outcome r = DiscCheck(disc, DiscArg(disc) + " --json");
        nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
        // Stays empty when the report does not list serial.dat, and an empty level matches neither
        // "ok" nor "problem".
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
    disc.Remove(testdisc::InRoot("fr-fr/upd010.m"));
    disc.Remove(testdisc::InRoot("gener/upd010.m"));
    Outcome r = DiscCheck(disc, DiscArg(disc) + " --json");
    EXPECT_EQ(r.status, 1);
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["complete"], false);
    // One entry for each language of the one model. The size is checked first because the loop
    // below would pass without checking anything on an empty list.
    ASSERT_EQ(j["updates"].size(), 2u);
    for (const auto& u : j["updates"]) {
        // Compares two truth values: en-gb must be complete, and fr-fr, which finds upd010 neither
        // in its own folder nor in "gener", must not be.
        EXPECT_EQ(u["complete"], u["language"] == "en-gb") << u.dump();
        EXPECT_GT(u["spoken_seconds"].get<double>(), 1.0);
    }
    // Becomes true only if the group for fr-fr lists upd010 as a problem. The title is compared
    // too, because the en-gb group can hold a prompt of the same name that is fine.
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
    // --model can be given more than once, and each named model must be there: OQ is complete, but
    // QX has no folder, which is enough for status 1.
    Outcome r = DiscCheck(disc, DiscArg(disc) + " --model OQ --model QX");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("model QX: no folder QX/"), std::string::npos) << r.out;
}

TEST(DiscCheck, HelpAndBadArguments) {
    // Left without MakeComplete, since none of the runs below gets as far as judging a disc: each
    // ends with the help, the version or a complaint about its arguments.
    Disc disc;
    Outcome help = DiscCheck(disc, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--device"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--strict"), std::string::npos) << help.out;
    Outcome version = DiscCheck(disc, "--version");
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // output begins with the program's name.
    EXPECT_EQ(version.out.rfind("disc-check ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
    EXPECT_EQ(version.err, "");
    struct Bad {
        std::string arguments;
        std::string why;
    };
    // The last three mix up the two folders: the device's root given as DISC, and a disc given as
    // --device, once by its outer folder and once by the update folder inside it. Each must be
    // told apart from a path that does not exist.
    for (const Bad& b : std::vector<Bad>{
             {"", "DISC is required"},
             {DiscArg(disc) + " --colour", "--colour"},
             {"'" + disc.Root().Path() + "/nowhere'", "is not a folder"},
             {DiscArg(disc) + " --device", "--device"},
             {DiscArg(disc) + " --model ../x", "no model code"},
             {"'" + disc.Root().Path() + "'", "is a device root"},
             {DiscArg(disc) + " --device " + DiscArg(disc), "is an update disc, not a device root"},
             {DiscArg(disc) + " --device '" + disc.Root().Path() + testdisc::OnPlayer() + "'",
              "is an update disc"}}) {
        Outcome r = DiscCheck(disc, b.arguments);
        // Status 2 keeps a wrong call apart from a disc with problems, which gives 1. Standard
        // output stays empty, so a script that reads the report gets nothing it could take for
        // one, and the reason is a single line on standard error.
        EXPECT_EQ(r.status, 2) << b.arguments;
        EXPECT_EQ(r.out, "") << b.arguments;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << b.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(b.why), std::string::npos) << b.arguments << ": " << r.err;
    }
}

}  // namespace
