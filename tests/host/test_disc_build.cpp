// disc-build: the demo's manifest gives a disc that passes the disc checker, updates a simulated player
// and whose ISO image holds the same files; each kind of mistake in a manifest has its line and status.
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/disc_layout.h"
#include "platform/flash_layout.h"
#include "prompts/catalogue.h"
#include "tests/host/sim_run.h"
#include "tests/support/scenario_keys.h"
#include "tests/support/shell.h"
#include "update/update.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testshell::Outcome;
using testshell::Quote;

const std::string kUpdateFolder = DISC_UPDATE_FOLDER_NAME;

// A missing file reads as an empty string, so two missing files would compare equal. The demo test
// therefore compares the sets of names as well as the bytes.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders, so a test can name a path in a folder that does not exist yet.
void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lowest byte first, as WAV headers need it: 22050 is 0x5622 and goes out in four bytes as 22 56
// 00 00.
void Put(std::string* b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 16-bit mono WAV of a short tone, a recording for the encoder.
std::string ToneWav(double seconds, double frequency) {
    const int rate = 22050;
    size_t count = static_cast<size_t>(seconds * rate);
    std::string b = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus two
    // bytes per sample. Half a second is 11025 samples, so 22086.
    Put(&b, static_cast<uint32_t>(36 + 2 * count), 4);
    b += "WAVEfmt ";
    // The format chunk's length, 16, takes four bytes; then format 1 (plain PCM) and one channel
    // take two bytes each.
    for (uint32_t v : {16u, 1u, 1u}) Put(&b, v, v == 16u ? 4 : 2);
    Put(&b, rate, 4);
    // Bytes per second, then bytes per sample frame and bits per sample; they have to agree with
    // the rate and the single channel.
    Put(&b, 2 * rate, 4);
    Put(&b, 2, 2);
    Put(&b, 16, 2);
    b += "data";
    Put(&b, static_cast<uint32_t>(2 * count), 4);
    // It fades in and out over 20 ms, as a recording does (one that ends loud is taken as cut short).
    const double fade = 0.02 * rate;
    for (size_t i = 0; i < count; ++i) {
        double gain =
            std::min(1.0, std::min(static_cast<double>(i), static_cast<double>(count - 1 - i)) / fade);
        // The cast to 16 bits keeps the two's complement of negative samples: -9000 goes out as
        // 0xDCD8. The gain is the distance to the nearer end over 441 samples, at most 1, so the
        // first and last samples are 0.
        Put(&b, static_cast<uint16_t>(std::lround(9000 * gain * std::sin(2 * M_PI * frequency * i / rate))),
            2);
    }
    return b;
}

// The files under `folder`, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
    return files;
}

// The arguments are shell text, so callers quote each path themselves. The error stream goes
// through errFile and comes back in err, apart from the standard output.
Outcome DiscBuild(const std::string& arguments, const std::string& errFile) {
    return testshell::ShellSplit(std::string(DISC_BUILD) + " " + arguments, errFile);
}

// A newline at the end adds no empty line: "a\nb\n" gives two. Tests rely on this when they count
// messages.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The prompt names a folder holds when it has every prompt the updater can say from it.
std::vector<std::string> EveryPrompt(const std::string& folder) {
    std::vector<std::string> names;
    // The entry for a language's own name is called after its folder, "fr-fr" in fr-fr; the
    // generic folder takes "en-gb". Other entries have the same name in each folder.
    for (const PromptInfo& p : kPromptCatalogue)
        names.push_back(p.id == Prompt::kLanguageName ? (folder == kGenericPromptFolder ? "en-gb" : folder)
                                                      : p.name);
    return names;
}

// The demo's manifest on sounds made here (tones instead of speech, one prompt as an MP3 taken as it is)
// and on the demo's own images and device (demo/disc_files.py).
TEST(DiscBuild, DemoManifestBuildsACheckedDiscThatUpdatesAndItsIsoHoldsTheSameFiles) {
    simtest::Root root;
    // The work folder lies beside the device root, not in it, so that manifest, sounds and images
    // are not taken for files of the player.
    std::string work = root.Path() + "-work", src = UPDATER_SOURCE_DIR;
    fs::create_directories(work);
    ASSERT_EQ(testshell::Shell("python3 " + src + "/demo/disc_files.py " + Quote(root.Path()) +
                               " OQ --images " + Quote(work + "/images"))
                  .status,
              0);
    // Copied next to the sounds and images because paths in a manifest are taken from the
    // manifest's own folder.
    fs::copy_file(src + "/demo/disc.json", work + "/disc.json");
    // Filled while the inputs are made and later compared with both the disc folder and the ISO
    // image, so a file too many fails as well as one too few.
    std::set<std::string> wanted;  // the disc's files
    double frequency = 300;
    for (const char* folder : {kGenericPromptFolder, "en-gb", "fr-fr"}) {
        for (const std::string& name : EveryPrompt(folder)) {
            // This one prompt must keep its bytes and its .mp3 extension, while the WAV files are
            // encoded and end in .m.
            bool mp3 = std::string(folder) == "fr-fr" && name == "upd019";
            std::string file = work + "/sounds/" + folder + "/" + name;
            if (mp3)
                WriteFile(file + ".mp3", ReadFile(src + "/tests/host/mpeg_data/tone1k-16k-mono.mp3"));
            else
                WriteFile(file + ".wav", ToneWav(0.12, frequency += 7));
            // Each tone is 7 Hz above the one before, starting at 307, so the recordings differ
            // and a mix-up between disc and image would show in the bytes.
            wanted.insert(kUpdateFolder + "/" + folder + "/" + name + (mp3 ? ".mp3" : ".m"));
        }
    }
    for (const char* language : {"en-gb", "fr-fr"}) {
        std::string folder = kUpdateFolder + "/OQ/" + language + "/";
        wanted.insert(folder + DISC_VERSION_FILE);
        // Each language has a full set of images, one for each partition in kWriteOrder.
        for (int p : kWriteOrder) wanted.insert(folder + ImageFileName(p, language, true));
    }
    wanted.insert(kUpdateFolder + "/" + DISC_SERIAL_FILE);

    // Built inside the device root, so the simulator run further down finds the disc without an
    // argument for it.
    std::string disc = root.Path() + "/cdrom", iso = work + "/disc.iso";
    // An output folder that already holds something is refused, as the CommandLine test shows, so
    // the place is cleared first.
    fs::remove_all(disc);
    Outcome built =
        DiscBuild(Quote(work + "/disc.json") + " " + Quote(disc) + " --iso " + Quote(iso), work + "/err");
    // Everything below reads the disc, so a failed build ends the test here with the program's own
    // message.
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_EQ(built.out, "disc-build: " + disc + "/" + kUpdateFolder + " complete, ISO image " + iso + "\n");
    EXPECT_EQ(FilesUnder(disc), wanted);
    EXPECT_EQ(ReadFile(disc + "/" + kUpdateFolder + "/fr-fr/upd019.mp3"),
              ReadFile(src + "/tests/host/mpeg_data/tone1k-16k-mono.mp3"));
    EXPECT_EQ(ReadFile(disc + "/" + kUpdateFolder + "/OQ/fr-fr/" DISC_VERSION_FILE), "1.12.0\n");
    // Nothing is left beside the disc.
    for (const auto& e : fs::directory_iterator(root.Path()))
        EXPECT_EQ(e.path().filename().string().find(".cdrom"), std::string::npos) << e.path();

    // Given the device root, the checker can look at the disc together with the player it is meant
    // for.
    Outcome check = testshell::ShellMerged(std::string(DISC_CHECK) + " " + Quote(disc) + " --device " +
                                           Quote(root.Path()));
    EXPECT_EQ(check.status, 0) << check.out;

    // The ISO image, listed and taken apart by xorriso: the same files, the same bytes.
    Outcome listing =
        testshell::Shell("xorriso -no_rc -indev " + Quote(iso) + " -find / -type f 2>/dev/null");
    ASSERT_EQ(listing.status, 0);
    std::set<std::string> listed;
    // xorriso prints each path in single quotes with a leading slash. Both are taken off to match
    // the relative paths of FilesUnder; lines that are no path are passed over.
    for (std::string line : Lines(listing.out)) {
        if (line.size() > 2 && line.front() == '\'' && line.back() == '\'')
            line = line.substr(1, line.size() - 2);
        if (!line.empty() && line[0] == '/') listed.insert(line.substr(1));
    }
    EXPECT_EQ(listed, wanted);
    std::string extracted = work + "/extracted";
    // xorriso copies out of an image to the disk only with -osirrox on.
    ASSERT_EQ(testshell::Shell("xorriso -no_rc -osirrox on -indev " + Quote(iso) + " -extract / " +
                               Quote(extracted) + " >/dev/null 2>&1")
                  .status,
              0);
    for (const std::string& f : wanted)
        EXPECT_EQ(ReadFile(extracted + "/" + f), ReadFile(disc + "/" + f)) << f;

    // The disc updates the simulated player: the first language chosen, the older version accepted.
    simtest::Options options;
    options.scenario = testkeys::Lines({
        "keyboard ready after 150",
        testkeys::Press("confirm") + " when-prompt upd008",
        testkeys::Press("confirm") + " when-prompt upd017",
        testkeys::Press("confirm") + " when-prompt upd998",
        testkeys::Press("confirm") + " when-prompt upd999",
    });
    simtest::Result run = simtest::Run(root, options);
    ASSERT_EQ(run.status, 0) << run.console;
    // Final() is null when there are no events, and the next line follows the pointer.
    ASSERT_NE(run.Final(), nullptr);
    EXPECT_EQ(run.Final()->kind, "restart");
    for (int p : kWriteOrder) {
        std::string image = ReadFile(work + "/images/OQ/en-gb/" + ImageFileName(p, "en-gb", true));
        // Only the image's length is compared, as the flash file may be longer. A shorter one
        // still fails.
        std::string flash = root.Read("dev/flh" + std::to_string(p)).substr(0, image.size());
        if (p == kLoaderPartition) {  // the identity record is the device's
            // The same range is cut from both, so the bytes before and after the record are still
            // compared.
            image.erase(kIdentityOffset, kIdentitySize);
            flash.erase(kIdentityOffset, kIdentitySize);
        }
        // A plain truth check keeps whole binary images out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(flash == image) << "partition " << p << " does not hold its image";
    }
    fs::remove_all(work);
}

// A small manifest that builds a complete disc; the cases below each put one mistake into it.
class BadManifest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = root_.Path();
        // One folder of recordings serves both gener and en-gb, because EveryPrompt gives the same
        // names for the two.
        for (const std::string& name : EveryPrompt("en-gb"))
            WriteFile(dir_ + "/all/" + name + ".wav", Prompt());
        WriteFile(dir_ + "/flh1.img", std::string(70000, 'k'));
        // nlohmann's json takes a brace list as an object when each element is a pair that starts
        // with a string, which is why the braces nest so deep.
        manifest_ = {
            {"format", 1},
            {"version", "1.12.0"},
            {"prompts", {{"gener", "all"}, {"en-gb", "all"}}},
            {"models", {{"OQ", {{"languages", {{"en-gb", {{"images", {{"flh1", "flh1.img"}}}}}}}}}}}};
    }
    // A recording of a tenth of a second, for the encoder.
    static std::string Prompt() { return ToneWav(0.1, 440); }
    // Overwrites disc.json at each call and always builds to the same out folder, so a build that
    // succeeds would be in the way of the next one. When raw is given, the manifest argument is
    // not used.
    Outcome Build(const Json& manifest, const char* raw = nullptr) {
        WriteFile(dir_ + "/disc.json", raw ? raw : manifest.dump());
        return DiscBuild(Quote(dir_ + "/disc.json") + " " + Quote(dir_ + "/out"), dir_ + "/err");
    }
    // GoogleTest makes a new fixture for each test, so each has its own folder and an unspoilt
    // manifest.
    simtest::Root root_;
    std::string dir_;
    Json manifest_;
};

// The control for the tests below: it shows that the unchanged manifest builds, so a refusal there
// comes from the mistake put in.
TEST_F(BadManifest, TheGoodOneBuilds) {
    Outcome r = Build(manifest_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ + "/out/" + kUpdateFolder + "/OQ/en-gb/flh1"));
}

// Each case spoils a copy of the good manifest, builds it and compares the first error line. Then
// the loop checks that nothing was left behind and puts the folder back in order for the next
// case.
TEST_F(BadManifest, EachMistakeHasItsLineAndStatus) {
    struct Case {
        const char* what;
        // Gets the folder too, since some mistakes lie in the files and not in the manifest's
        // text.
        std::function<void(Json&, const std::string& dir)> spoil;
        int status;
        const char* line;           // the one line on the error stream, after "disc-build: "
        const char* raw = nullptr;  // the manifest's text instead of the spoilt manifest
    };
    // MANIFEST and DIR stand for paths that change with each temporary folder and are filled in by
    // the loop. A null line means that only the file's name is looked for in the message.
    const Case cases[] = {
        {"not JSON", [](Json&, const std::string&) {}, 1,
         "MANIFEST: not JSON: at line 1, column 2: syntax error while parsing object key - unexpected end of "
         "input; expected string "
         "literal",
         "{"},
        {"JSON, but no object", [](Json& j, const std::string&) { j = "{"; }, 1,
         "MANIFEST: an object is needed, not string"},
        {"unknown key", [](Json& j, const std::string&) { j["vesion"] = "1.12.0"; }, 1,
         "MANIFEST: vesion: unknown key (known here: format, version, serial, language, markers, prompts, "
         "models)"},
        {"a number for the version", [](Json& j, const std::string&) { j["version"] = 12; }, 1,
         "MANIFEST: version: a string is needed, not number"},
        {"a version the updater cannot read", [](Json& j, const std::string&) { j["version"] = "1.12"; }, 1,
         "MANIFEST: version: '1.12' is no version a.b.c"},
        {"no format", [](Json& j, const std::string&) { j.erase("format"); }, 1,
         "MANIFEST: format: missing: the manifest's format, 1"},
        {"a later format", [](Json& j, const std::string&) { j["format"] = 2; }, 1,
         "MANIFEST: format: this disc-build reads format 1 only, not 2"},
        {"a missing image",
         [](Json& j, const std::string&) {
             j["models"]["OQ"]["languages"]["en-gb"]["images"]["flh1"] = "gone.img";
         },
         1, "MANIFEST: models.OQ.languages.en-gb.images.flh1: DIR/gone.img: No such file or directory"},
        {"a partition not in the flash layout",
         [](Json& j, const std::string&) {
             // The image itself exists and is good, so the partition's name is the only thing to
             // complain about.
             j["models"]["OQ"]["languages"]["en-gb"]["images"]["flh9"] = "flh1.img";
         },
         1,
         "MANIFEST: models.OQ.languages.en-gb.images.flh9: not a partition of the flash layout (flh0, flh1, "
         "flh2, "
         "flh4, flh5)"},
        {"an image for the bookmark partition",
         [](Json& j, const std::string&) {
             j["models"]["OQ"]["languages"]["en-gb"]["images"]["flh3"] = "flh1.img";
         },
         1,
         "MANIFEST: models.OQ.languages.en-gb.images.flh3: the bookmarks/profile partition takes no image "
         "from a "
         "disc"},
        {"an image that is a FIFO",
         [](Json& j, const std::string& dir) {
             // Opening a FIFO to read blocks until a writer comes. A program that opened the image
             // before looking at its type would hang here instead of failing.
             mkfifo((dir + "/fifo.img").c_str(), 0600);
             j["models"]["OQ"]["languages"]["en-gb"]["images"]["flh1"] = "fifo.img";
         },
         1, "MANIFEST: models.OQ.languages.en-gb.images.flh1: DIR/fifo.img: not a regular file"},
        {"a prompt the updater never says",
         [](Json& j, const std::string&) {
             // upd017 is a prompt the updater does say and both recordings exist, so only upd400
             // may be reported.
             j["prompts"]["fr-fr"] = {{"upd017", "all/upd017.wav"}, {"upd400", "all/upd017.wav"}};
         },
         1, "MANIFEST: prompts.fr-fr.upd400: 'upd400' is no prompt the updater says (prompts/catalogue.h)"},
        {"another language's name in a language folder",
         [](Json& j, const std::string&) {
             // all/en-gb.wav exists, so it is the name that is refused here and not a missing
             // recording.
             j["prompts"]["fr-fr"] = {{"en-gb", "all/en-gb.wav"}};
         },
         1,
         "MANIFEST: prompts.fr-fr.en-gb: 'en-gb' is another language's name: the updater says it from en-gb/ "
         "only"},
        {"a prompt folder that is no language",
         [](Json& j, const std::string&) { j["prompts"]["english"] = "all"; }, 1,
         "MANIFEST: prompts.english: not a prompt folder: a language (xx-yy) or gener"},
        {"a language without prompts",
         [](Json& j, const std::string&) {
             // de-de gets the good images of en-gb, which leaves the missing prompts as its only
             // fault.
             j["models"]["OQ"]["languages"]["de-de"] = j["models"]["OQ"]["languages"]["en-gb"];
         },
         1,
         "MANIFEST: models.OQ.languages.de-de: the disc has no prompts for de-de (prompts.de-de), so the "
         "updater "
         "would never offer it"},
        {"an unknown marker", [](Json& j, const std::string&) { j["markers"] = {"erasee"}; }, 1,
         "MANIFEST: markers[0]: 'erasee' is no marker (known: quiet, erase, serial-only, flush-bookmarks)"},
        {"a disc-wide marker in a model",
         [](Json& j, const std::string&) { j["models"]["OQ"]["markers"] = {"erase"}; }, 1,
         "MANIFEST: models.OQ.markers[0]: 'erase' is no marker of a model (known: quiet)"},
        {"a model code too long",
         [](Json& j, const std::string&) { j["models"]["ABCDEFGHIJ"] = j["models"]["OQ"]; }, 1,
         "MANIFEST: models.ABCDEFGHIJ: a model code has at most 9 characters"},
        {"a model named like a language",
         [](Json& j, const std::string&) { j["models"]["en-us"] = j["models"]["OQ"]; }, 1,
         "MANIFEST: models.en-us: named like a language folder, which the chooser would offer"},
        {"a serial number the updater refuses", [](Json& j, const std::string&) { j["serial"] = "A2-3456"; },
         1, "MANIFEST: serial: 'A2-3456' is no serial number the updater takes (12-3456-78901)"},
        {"a recording the encoder cannot read",
         [](Json& j, const std::string& dir) {
             // The path is right and only the content is bad, so this gets past the manifest and
             // fails in the encoder.
             WriteFile(dir + "/text.wav", "not a recording");
             j["prompts"]["en-gb"] = {{"upd017", "text.wav"}};
         },
         1, nullptr},
        {"a disc that fails its check: no upd017 anywhere",
         [](Json& j, const std::string& dir) {
             // Both prompt folders draw on "all", so one removal takes the prompt from the whole
             // disc. The manifest stays correct, and the fault comes out only in the check of the
             // finished disc.
             fs::remove(dir + "/all/upd017.wav");
             j["prompts"]["gener"] = "all";
         },
         1, "the disc fails its check; nothing was written to DIR/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that mistakes do not pile up.
        Json j = manifest_;
        c.spoil(j, dir_);
        Outcome r = c.raw ? Build(Json(), c.raw) : Build(j);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        if (c.line) {
            std::string want = "disc-build: " + std::string(c.line);
            for (auto [from, to] :
                 {std::pair<std::string, std::string>{"MANIFEST", dir_ + "/disc.json"}, {"DIR", dir_}}) {
                // Looks from the front again after each replacement until the word is gone, so a
                // line may hold it more than once. "DIR/gone.img" ends as the path of gone.img in
                // the test's folder.
                for (size_t at; (at = want.find(from)) != std::string::npos;)
                    want.replace(at, from.size(), to);
            }
            EXPECT_EQ(lines[0], want);
            // A mistake in the manifest gives one line and no more. A disc that fails its check
            // has further lines with the findings, so the count is not fixed there.
            if (std::string(c.line).rfind("MANIFEST", 0) == 0) {
                EXPECT_EQ(lines.size(), 1u) << r.err;
            }
        } else {
            EXPECT_NE(lines[0].find("text.wav"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out, "");
        // A refused manifest must leave neither the output folder nor a work folder, whose name
        // starts with .out.
        EXPECT_FALSE(fs::exists(dir_ + "/out"));
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_NE(e.path().filename().string().rfind(".out", 0), 0u) << "left behind: " << e.path();
        // Undoes what a case did to the folder. Removing a file that is not there is no error, so
        // both lines can run after each case.
        fs::remove(dir_ + "/fifo.img");
        WriteFile(dir_ + "/all/upd017.wav", Prompt());
    }
}

// A recording cut short is warned of by the encoder, and the prompt it makes, which ends loud, fails the
// disc's check: nothing is built.
TEST_F(BadManifest, ARecordingCutShortIsWarnedOfAndRefused) {
    std::string wav = ToneWav(0.5, 440);
    // The header still promises 22050 bytes of sound, but half of the 22094-byte file leaves
    // 11003. The fade-out is lost as well, so the sound stops at full loudness.
    WriteFile(dir_ + "/cut.wav", wav.substr(0, wav.size() / 2));
    manifest_["prompts"]["en-gb"] = {{"upd017", "cut.wav"}};
    Outcome r = Build(manifest_);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    // The order is part of the test: the encoder's warning, the refusal, then the finding of the
    // check.
    ASSERT_EQ(lines.size(), 3u) << r.err;
    // rfind from position 0 can only match at the start, so this tests the beginning of the line
    // and leaves the rest open.
    EXPECT_EQ(lines[0].rfind(
                  "disc-build: warning: en-gb/upd017: " + dir_ + "/cut.wav: the recording is cut short", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "disc-build: the disc fails its check; nothing was written to " + dir_ + "/out");
    EXPECT_EQ(lines[2].rfind("disc-build: check: prompt-ends-abruptly: en-gb/upd017.m: ", 0), 0u) << lines[2];
    EXPECT_FALSE(fs::exists(dir_ + "/out"));
}

// A wrong type, an unknown key and an unknown partition, at different depths. Three lines show
// that reading goes on after a mistake.
TEST_F(BadManifest, MistakesAreAllToldAtOnce) {
    manifest_["version"] = 3;
    manifest_["colour"] = "blue";
    manifest_["models"]["OQ"]["languages"]["en-gb"]["images"]["flh7"] = "flh1.img";
    Outcome r = Build(manifest_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).size(), 3u) << r.err;
}

TEST_F(BadManifest, CommandLine) {
    struct Case {
        std::string arguments;
        int status;
        bool outLine;  // one line on standard output
        bool errLine;  // one line on the error stream
    };
    // An output folder with something in it, which the program must refuse; its content is
    // compared again after all the cases.
    WriteFile(dir_ + "/out/keep", "a disc of its own");
    WriteFile(dir_ + "/disc.json", manifest_.dump());
    const std::string manifest = Quote(dir_ + "/disc.json");
    // Status 2 is for a wrong call, which includes an output or ISO path that cannot be used; a
    // manifest that cannot be read gives 1. Each case has its one line on exactly one of the two
    // streams.
    const Case cases[] = {
        {"", 2, false, true},
        {"--version", 0, true, false},
        {"--colour", 2, false, true},
        {manifest + " " + Quote(dir_ + "/out"), 2, false, true},
        {manifest + " " + Quote(dir_ + "/nowhere/out"), 2, false, true},
        {Quote(dir_ + "/none.json") + " " + Quote(dir_ + "/new"), 1, false, true},
        {manifest + " " + Quote(dir_ + "/new") + " --iso " + Quote(dir_ + "/nowhere/disc.iso"), 2, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome r = DiscBuild(c.arguments, dir_ + "/err");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Lines(r.out).size(), c.outLine ? 1u : 0u) << r.out;
        EXPECT_EQ(Lines(r.err).size(), c.errLine ? 1u : 0u) << r.err;
    }
    EXPECT_EQ(ReadFile(dir_ + "/out/keep"), "a disc of its own");
    Outcome help = DiscBuild("--help", dir_ + "/err");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

// A stop signal while the prompts are encoded: the program ends by that signal and leaves nothing, neither
// OUT nor its work folder.
TEST_F(BadManifest, AStopSignalLeavesNothing) {
    // Four seconds each instead of a tenth, so that encoding lasts long enough for the loop below
    // to catch it at work.
    for (const std::string& name : EveryPrompt("en-gb"))
        WriteFile(dir_ + "/long/" + name + ".wav", ToneWav(4, 440));
    manifest_["prompts"]["en-gb"] = "long";
    WriteFile(dir_ + "/disc.json", manifest_.dump());
    std::string manifest = dir_ + "/disc.json", out = dir_ + "/out";
    // Started directly and not through a shell, so that pid is disc-build itself: the signal
    // reaches it, and the wait status is its own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(DISC_BUILD, DISC_BUILD, manifest.c_str(), out.c_str(), static_cast<char*>(nullptr));
        // If the exec fails, the child must not go on as a second copy of the test program.
        _exit(127);
    }
    // As soon as the work folder holds the first encoded prompt of en-gb.
    bool working = false;
    int status = 0;
    // Once working is set, waitpid is no longer called here, so the child is not yet reaped and
    // pid is still its own when the signal is sent. If it ends first, the loop stops and the
    // assertion below fails before the kill.
    while (!working && waitpid(pid, &status, WNOHANG) == 0) {
        usleep(2000);  // pacing of the look, not a deadline
        for (const auto& e : fs::directory_iterator(dir_)) {
            // The folder may not exist yet, or may vanish during the look. is_empty then returns
            // false and sets ec, which alone would pass for a filled folder; hence the test of ec
            // after it.
            std::error_code ec;
            std::string prompts = e.path().string() + "/disc/" + kUpdateFolder + "/en-gb";
            working = working || (e.path().filename().string().rfind(".out.", 0) == 0 &&
                                  !fs::is_empty(prompts, ec) && !ec);
        }
    }
    ASSERT_TRUE(working) << "disc-build ended before it encoded";
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program must die of the signal itself; an exit with some status of its own would not
    // tell its caller that it was stopped.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string().rfind(".out", 0), 0u) << "left behind: " << e.path();
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
