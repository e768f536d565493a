// The prompt encoder: its files decode, with the player's own decoder, to exactly the reconstruction it
// measured; speech comes through with a good signal-to-noise ratio; bad input files are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "prompts/adpcm.h"
#include "tests/support/wav_reader.h"
#include "tools/prompt-encode/adpcm_encoder.h"
#include "tools/prompt-encode/wav_input.h"
#include "tests/support/shell.h"

namespace {

// Each test that needs files makes its own folder, and the destructor removes it with whatever the
// test or the tool left inside, also when an ASSERT returns early. A copy would remove the same
// folder a second time, so helpers such as Base take it by reference.
class TempDir {
   public:
    TempDir() {
        // mkdtemp replaces the six X in place, so the template has to be a writable array and the
        // array itself holds the final path. On failure it returns null and the path stays empty.
        char dir[] = "/tmp/encodeXXXXXX";
        path_ = mkdtemp(dir) ? dir : "";
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

   private:
    std::string path_;
};

using testshell::Outcome;

// The last name of a temporary folder's path.
std::string Base(const TempDir& dir) {
    // The part after the last slash: "/tmp/encodeAb12Cd" gives "encodeAb12Cd". The overwrite test
    // uses it to leave the folder with ".." and come back in, which spells the same file another
    // way.
    return dir.Path().substr(dir.Path().find_last_of('/') + 1);
}
// Both streams together.
Outcome Shell(const std::string& command) {
    return testshell::ShellMerged(command);
}

// A file that cannot be opened gives an empty vector, because the iterator of a failed stream
// equals the end iterator at once. The tests of refused input rely on this: empty there covers
// both a missing and an empty output.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The ADPCM data of a ".m" file through the player's decoder, 128 bytes a block as the player reads it.
std::vector<int16_t> DecodeWithThePlayer(const std::vector<uint8_t>& file) {
    std::vector<int16_t> out;
    // One decoder serves the whole file, so its state carries over from block to block. A fresh
    // one for each block would start again from the initial state after 128 bytes and no longer
    // match the encoder's reconstruction.
    AdpcmDecoder* d = NewADPCM();
    for (size_t at = kPromptHeaderBytes; at < file.size(); at += 128) {
        // The last block is cut to what is left. A file of 4801 data bytes gives 37 blocks of 128
        // and one of 65.
        size_t n = std::min<size_t>(128, file.size() - at);
        AudioBlock* chunk = NewAudioBlock(static_cast<int32_t>(n));
        std::memcpy(BlockSamples(chunk), file.data() + at, n);
        AudioBlock* pcm = DecodeADPCM(chunk, d);
        // The size of a block counts bytes, so half of it is the number of 16-bit samples.
        out.insert(out.end(), BlockSamples(pcm), BlockSamples(pcm) + pcm->size / 2);
        va_free(pcm);
    }
    FreeADPCM(d);
    return out;
}

// Makes `count` samples of a test signal. A kind that matches none of the names leaves v at 0, and
// that is how "silence" works. The amplitudes stay within the 16-bit range, so the rounding cast
// at the end does not overflow.
std::vector<int16_t> Signal(const char* kind, int rate, int count) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    // The fixed seed gives the same noise on each run, so a signal-to-noise bound that holds once
    // keeps holding.
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / rate;
        double v = 0;
        if (!std::strcmp(kind, "tone")) v = 12000 * std::sin(2 * M_PI * 1000 * t);
        // The phase grows with the square of t, so the frequency heard is its derivative, 100 +
        // 4000 t Hz: it starts at 100 Hz and reaches 4100 Hz after one second.
        if (!std::strcmp(kind, "chirp")) v = 20000 * std::sin(2 * M_PI * (100 + 2000 * t) * t);
        // Full-scale jumps every 40 samples, beginning with the low half. At 16000 Hz the period
        // of 80 samples makes a 200 Hz square wave.
        if (!std::strcmp(kind, "square")) v = (i / 40) % 2 ? 32767 : -32768;
        // The remainder is 0 to 20000, and it becomes an int before 10000 is taken off, since the
        // generator's unsigned type would wrap below zero. The noise lies in -10000 to 10000.
        if (!std::strcmp(kind, "noise")) v = static_cast<double>(static_cast<int>(random() % 20001) - 10000);
        s[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v));
    }
    return s;
}

TEST(PromptEncoder, FilesDecodeExactlyToTheReconstruction) {
    struct Case {
        const char* kind;
        int rate;
        int count;
        int lookahead;
        // The least signal-to-noise ratio in dB, set per signal: a tone is easier to follow than a
        // square wave or noise. Silence has no signal to compare with, so its bound of -1000 asks
        // for practically nothing.
        double minSnr;
    } cases[] = {
        {"tone", 8000, 8000, 2, 20},    {"tone", 48000, 9601, 1, 20}, {"chirp", 22050, 22050, 2, 15},
        {"square", 16000, 3000, 3, 10}, {"noise", 32000, 5000, 2, 5}, {"silence", 65535, 1, 2, -1000},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> in = Signal(c.kind, c.rate, c.count);
        EncodedPrompt p = EncodePrompt(in, c.rate, c.lookahead);
        SCOPED_TRACE(c.kind);
        // Two samples share a byte and an odd count is rounded up: 9601 samples take 4801 bytes
        // after the header, and the single sample of the silence case takes one.
        ASSERT_EQ(p.file.size(), kPromptHeaderBytes + (in.size() + 1) / 2);
        // The rate is stored low byte first in two bytes, so 65535, the rate of the silence case,
        // is the largest that fits. The next two bytes of the header stay zero.
        EXPECT_EQ(p.file[0] | p.file[1] << 8, c.rate);
        EXPECT_EQ(p.file[2] | p.file[3], 0);
        // The reconstruction also covers the padding code that fills the last byte, so 9601
        // samples come back as 9602. The player decodes that extra sample too, and the comparison
        // below needs equal lengths.
        ASSERT_EQ(p.reconstruction.size(), (in.size() + 1) / 2 * 2);
        // Exact equality, with no tolerance: each decoded sample builds on the state left by the
        // ones before, so a small difference between the tool's arithmetic and the player's could
        // grow along the prompt.
        EXPECT_EQ(DecodeWithThePlayer(p.file), p.reconstruction);
        EXPECT_GT(SnrDb(in, p.reconstruction), c.minSnr) << SnrDb(in, p.reconstruction);
    }
}

// With a lookahead of 1 the encoder weighs only the current sample, so its choice can be checked
// by brute force: from the same decoder state, none of the 16 codes may come closer to the input.
// Equal distances are accepted.
TEST(PromptEncoder, WithoutLookaheadEachCodeIsTheClosest) {
    std::vector<int16_t> in = Signal("chirp", 22050, 4000);
    EncodedPrompt p = EncodePrompt(in, 22050, 1);
    // Follows the state the player's decoder has before sample i. It starts at zero, as the
    // prompt's first code expects.
    AdpcmDecoder d{0, 0};
    for (size_t i = 0; i < in.size(); ++i) {
        // The first sample of a pair is in the high four bits: a byte 0x3A holds code 3 for the
        // even sample and code 10 for the odd one.
        int code = (p.file[kPromptHeaderBytes + i / 2] >> (i % 2 ? 0 : 4)) & 15;
        int chosen = std::abs(p.reconstruction[i] - in[i]);
        for (int other = 0; other < 16; ++other) {
            // Decoding a code changes the state, so each candidate is tried on a copy and all 16
            // start from the same point.
            AdpcmDecoder trial = d;
            ASSERT_LE(chosen, std::abs(AdpcmDecodeCode(&trial, other) - in[i])) << i << " code " << other;
        }
        // Moves on with the code the file really holds. The next sample's candidates are then
        // judged from the state a player would have reached.
        AdpcmDecodeCode(&d, code);
    }
}

TEST(PromptEncoder, SpeechRoundTrip) {
    TempDir dir;
    Outcome speak = Shell("espeak-ng -w " + (dir / "speech.wav") +
                          " 'The update is complete. Your player will now restart. Please wait.'");
    // A missing synthesizer fails the test instead of skipping it, and the message tells how to
    // get it.
    ASSERT_EQ(speak.status, 0) << "espeak-ng is needed (scripts/setup installs it): " << speak.out;
    Outcome r = Shell(std::string(PROMPT_ENCODE) + " " + (dir / "speech.wav") + " " + (dir / "speech.m") +
                      " --decoded " + (dir / "decoded.wav"));
    ASSERT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("SNR ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Skips the four characters of "SNR "; atof then reads the number and stops at the first
    // character that does not belong to it.
    double snr = std::atof(r.out.c_str() + at + 4);
    std::printf("speech round trip: %s", r.out.c_str());
    EXPECT_GT(snr, 24.0);

    testwav::Wav original = testwav::Read(dir / "speech.wav");
    testwav::Wav decoded = testwav::Read(dir / "decoded.wav");
    ASSERT_TRUE(original.ok && decoded.ok);
    std::vector<uint8_t> file = ReadBytes(dir / "speech.m");
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(file[0] | file[1] << 8, original.rate);
    std::vector<int16_t> player = DecodeWithThePlayer(file);
    // The tool's own decoded WAV must be sample for sample what the player makes of the prompt, so
    // listening to that WAV tells how the prompt will sound.
    EXPECT_EQ(player, decoded.samples);
    // The ratio is computed again from the files and compared with the printed one. The 0.01
    // leaves room for the rounding of the printed number.
    EXPECT_NEAR(SnrDb(original.samples, player), snr, 0.01);
}

TEST(PromptEncoder, StereoIsMixedDown) {
    TempDir dir;
    std::vector<int16_t> mono = Signal("tone", 16000, 1600), stereo;
    for (int16_t s : mono) {
        // The two channels are moved apart by the same amount, so their mean is the mono sample
        // again: 500 becomes 1500 and -500, whose mean is 500. Taking only one channel would be
        // off by 1000 and change the prompt's bytes. The tone peaks at 12000, so the shift cannot
        // overflow.
        stereo.push_back(static_cast<int16_t>(s + 1000));
        stereo.push_back(static_cast<int16_t>(s - 1000));
    }
    testwav::Write(dir / "mono.wav", 16000, 1, mono);
    testwav::Write(dir / "stereo.wav", 16000, 2, stereo);
    Outcome a = Shell(std::string(PROMPT_ENCODE) + " " + (dir / "mono.wav") + " " + (dir / "mono.m"));
    Outcome b = Shell(std::string(PROMPT_ENCODE) + " " + (dir / "stereo.wav") + " " + (dir / "stereo.m"));
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_NE(b.out.find("stereo mixed down"), std::string::npos) << b.out;
    EXPECT_EQ(ReadBytes(dir / "mono.m"), ReadBytes(dir / "stereo.m"));
}

// The lowest `bytes` bytes of v, low byte first as WAV files store numbers: Le(1000, 4) gives E8
// 03 00 00. Zero bytes are kept because the string is built byte by byte and not from a C string.
std::string Le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A "fmt " chunk with a body of 16 bytes. Tag 1 is integer PCM and 3 is floating point. The byte
// rate and frame size are derived from the other values: mono, 8000 Hz and 16 bits give 16000 and
// 2. Nothing is checked, so a test can ask for a rate of 0.
std::string Fmt(int tag, int channels, int rate, int bits) {
    return "fmt " + Le(16, 4) + Le(static_cast<uint32_t>(tag), 2) + Le(static_cast<uint32_t>(channels), 2) +
           Le(static_cast<uint32_t>(rate), 4) + Le(static_cast<uint32_t>(rate * channels * bits / 8), 4) +
           Le(static_cast<uint32_t>(channels * bits / 8), 2) + Le(static_cast<uint32_t>(bits), 2);
}

// The size field counts "WAVE" and the chunks but not the first eight bytes, hence the 4. It is
// right even when a chunk inside announces a wrong length, so only that chunk is at fault.
std::string Riff(const std::string& chunks) {
    return "RIFF" + Le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

TEST(PromptEncoder, BadInputFilesAreRefusedWithAReason) {
    // Eight data bytes serve all formats: eight samples at 8 bits, four at 16, two as 32-bit
    // floats, and with three 16-bit channels one frame of six bytes with two left over.
    const std::string data = "data" + Le(8, 4) + std::string(8, '\x01');
    const char* unreadable = "not a recording libsndfile can read";
    struct Case {
        const char* what;
        std::string bytes;  // "" with missing: no file at all
        bool missing;
        const char* reason;  // null: the recording is read and encoded
    } cases[] = {
        {"no file", "", true, "No such file or directory"},
        {"empty file", "", false, "Format not recognised"},
        {"text file", "hello, this is not a recording\n", false, "Format not recognised"},
        {"8-bit", Riff(Fmt(1, 1, 8000, 8) + data), false, nullptr},
        {"float", Riff(Fmt(3, 1, 8000, 32) + data), false, nullptr},
        {"three channels", Riff(Fmt(1, 3, 8000, 16) + data), false, nullptr},
        {"too fast for a prompt: resampled", Riff(Fmt(1, 1, 96000, 16) + data), false, nullptr},
        {"rate 0", Riff(Fmt(1, 1, 0, 16) + data), false, unreadable},
        {"no data", Riff(Fmt(1, 1, 8000, 16)), false, "No 'data' chunk"},
        {"no format", Riff(data), false, unreadable},
        {"rate 1 Hz: resampled", Riff(Fmt(1, 1, 1, 16) + data), false, nullptr},
        {"rate 300 Hz: resampled", Riff(Fmt(1, 1, 300, 16) + data), false, nullptr},
        {"just below 4000 Hz: resampled", Riff(Fmt(1, 1, 3999, 16) + data), false, nullptr},
        {"just above 48000 Hz: resampled", Riff(Fmt(1, 1, 48001, 16) + data), false, nullptr},
        {"empty data", Riff(Fmt(1, 1, 8000, 16) + "data" + Le(0, 4)), false, "no samples"},
        {"short format", Riff("fmt " + Le(8, 4) + std::string(8, '\0')), false, "Short 'fmt ' chunk"},
        {"chunk past the end", Riff("LIST" + Le(1000000, 4) + "abc"), false, unreadable},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir / "in.wav";
        // The cases share both file names. A recording left from the case before would spoil "no
        // file", and an old prompt would look like output of a refused input.
        std::remove(path.c_str());
        std::remove((dir / "out.m").c_str());
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the tool starts.
        if (!c.missing) std::ofstream(path, std::ios::binary) << c.bytes;
        Outcome r = Shell(std::string(PROMPT_ENCODE) + " " + path + " " + (dir / "out.m"));
        if (!c.reason) {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.out;
            // More than the four header bytes: the prompt holds at least one byte of samples, even
            // when the recording was resampled from an extreme rate.
            EXPECT_GT(ReadBytes(dir / "out.m").size(), 4u) << c.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;  // an input that cannot be used (docs/tools.md)
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << ": " << r.out;
        EXPECT_TRUE(ReadBytes(dir / "out.m").empty()) << c.what << ": nothing is written";
    }
    // Status 2 stands for a wrong command line, here no arguments and then a lookahead of 9, while
    // 1 above stands for an input that cannot be used.
    EXPECT_EQ(Shell(PROMPT_ENCODE).status, 2);
    EXPECT_EQ(Shell(std::string(PROMPT_ENCODE) + " a.wav b.m --lookahead 9").status, 2);
}

// Sign changes of a signal: twice its frequency times its length, for a tone.
int SignChanges(const std::vector<int16_t>& s) {
    // Zero counts as positive, so touching zero from above is no change. A tone crosses twice a
    // period: 1000 Hz for one second gives about 2000. Fewer than two samples give 0.
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return n;
}

TEST(PromptEncoder, RecordingsOfOtherFormatsAndRates) {
    // One second of a 1000 Hz tone at 16000 Hz, 16-bit, as the reference; the same recording as FLAC and
    // as 32-bit float WAV gives the very same prompt; a rate asked or one a prompt cannot hold resamples.
    TempDir dir;
    const int rate = 16000;
    std::vector<int16_t> tone = Signal("tone", rate, rate);
    testwav::Write(dir / "tone.wav", rate, 1, tone);
    std::string floats;
    for (int16_t v : tone) {
        // Dividing by a power of two is exact and a float holds any 16-bit value, so the float
        // recording carries the same samples without loss. The demand for identical prompt bytes
        // depends on it.
        float f = static_cast<float>(v) / 32768.0f;
        uint32_t bits;
        // Copies the bit pattern of the float; a cast would convert its value to an integer
        // instead.
        std::memcpy(&bits, &f, 4);
        floats += Le(bits, 4);
    }
    std::ofstream(dir / "float.wav", std::ios::binary)
        << Riff(Fmt(3, 1, rate, 32) + "data" + Le(static_cast<uint32_t>(floats.size()), 4) + floats);
    ASSERT_EQ(Shell("sox " + (dir / "tone.wav") + " " + (dir / "tone.flac")).status, 0)
        << "sox (scripts/setup)";
    ASSERT_EQ(Shell("sox " + (dir / "tone.wav") + " -r 96000 " + (dir / "tone96k.wav")).status, 0);
    Outcome reference = Shell(std::string(PROMPT_ENCODE) + " " + (dir / "tone.wav") + " " + (dir / "tone.m"));
    ASSERT_EQ(reference.status, 0) << reference.out;
    struct Case {
        const char* what;
        std::string input;
        std::string options;
        int rate;           // of the prompt
        bool sameAsWav;     // the very bytes of the 16-bit WAV's prompt
        const char* tells;  // in the tool's line
    } cases[] = {
        {"FLAC", dir / "tone.flac", "", rate, true, "FLAC"},
        {"32-bit float WAV", dir / "float.wav", "", rate, true, "32 bit float"},
        {"--rate down", dir / "tone.wav", "--rate 8000", 8000, false, "resampled from 16000 Hz"},
        {"--rate up", dir / "tone.flac", "--rate 22050", 22050, false, "resampled from 16000 Hz"},
        {"a rate the player does not play", dir / "tone96k.wav", "", 48000, false, "resampled from 96000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r =
            Shell(std::string(PROMPT_ENCODE) + " " + c.input + " " + (dir / "out.m") + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.tells), std::string::npos) << r.out;
        std::vector<uint8_t> file = ReadBytes(dir / "out.m");
        ASSERT_GT(file.size(), 4u);
        EXPECT_EQ(file[0] | file[1] << 8, c.rate);
        if (c.sameAsWav) {
            EXPECT_EQ(file, ReadBytes(dir / "tone.m"));
            continue;
        }
        // One second at the new rate, still the 1000 Hz tone: 2000 sign changes.
        std::vector<int16_t> played = DecodeWithThePlayer(file);
        // Resampling may add or drop a few samples at the ends, so the length has 1 % of room: 80
        // samples at 8000 Hz.
        EXPECT_NEAR(static_cast<double>(played.size()), c.rate, c.rate * 0.01);
        // Checks that the pitch survived. Had only the rate in the header been changed, the
        // samples would still number 16000 and the length above would fail.
        EXPECT_NEAR(SignChanges(played), 2000, 20);
    }
    // As an option, 3999 is refused as a wrong command line, whereas a recording that has this
    // rate is accepted and resampled.
    Outcome bad =
        Shell(std::string(PROMPT_ENCODE) + " " + (dir / "tone.wav") + " " + (dir / "x.m") + " --rate 3999");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("--rate takes 4000 to 48000"), std::string::npos) << bad.out;
}

// The names of a folder's entries, sorted.
std::vector<std::string> Entries(const std::string& folder) {
    // The -A lists names that begin with a dot too, so a hidden temporary file left behind would
    // show up.
    Outcome r = testshell::Shell("ls -A " + testshell::Quote(folder));
    std::vector<std::string> names;
    std::istringstream in(r.out);
    std::string name;
    while (std::getline(in, name)) names.push_back(name);
    return names;
}

// The recording is never lost: an output that is the input, by any name, is refused and the input kept;
// an output is whole or not there at all, never half-written.
TEST(PromptEncoder, NeverWritesOverItsInputOrLeavesHalfAFile) {
    TempDir dir;
    std::vector<int16_t> tone = Signal("tone", 16000, 1600);
    testwav::Write(dir / "in.wav", 16000, 1, tone);
    // A hard link and a symbolic link give the input names that differ as text, so comparing paths
    // alone would not recognise it. The symbolic link's target is relative to the folder it lies
    // in.
    ASSERT_EQ(link((dir / "in.wav").c_str(), (dir / "linked.wav").c_str()), 0);
    ASSERT_EQ(symlink("in.wav", (dir / "symlink.wav").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder.m").c_str(), 0755), 0);
    const std::vector<uint8_t> original = ReadBytes(dir / "in.wav");
    struct Case {
        const char* what;
        std::string args;
        int status;
        const char* says;  // on the error stream
    } cases[] = {
        {"the same name", (dir / "in.wav") + " " + (dir / "in.wav"), 2, "is the input"},
        {"another path to it", (dir / "in.wav") + " " + dir.Path() + "/./../" + Base(dir) + "/in.wav", 2,
         "is the input"},
        {"a hard link", (dir / "in.wav") + " " + (dir / "linked.wav"), 2, "is the input"},
        {"a symbolic link", (dir / "symlink.wav") + " " + (dir / "in.wav"), 2, "is the input"},
        {"--decoded over the input",
         (dir / "in.wav") + " " + (dir / "out.m") + " --decoded " + (dir / "in.wav"), 2, "--decoded"},
        {"--decoded over the output",
         (dir / "in.wav") + " " + (dir / "out.m") + " --decoded " + (dir / "out.m"), 2, "is the output"},
        {"a folder where the output goes", (dir / "in.wav") + " " + (dir / "folder.m"), 1, "folder.m: "},
        {"a folder that is not there", (dir / "in.wav") + " " + (dir / "nowhere/out.m"), 1,
         "nowhere/out.m: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The error stream goes through a file in the same folder. The listing below does not
        // include that file, so it has to be gone by the time the folder is read.
        Outcome r = testshell::ShellSplit(std::string(PROMPT_ENCODE) + " " + c.args, dir / "stderr");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // Exactly one line on the error stream and nothing on standard output: a refusal is a
        // single message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Checked after each case, because all of them share this one recording and damage by one
        // would mislead the next.
        EXPECT_EQ(ReadBytes(dir / "in.wav"), original);
        EXPECT_EQ(Entries(dir.Path()),
                  (std::vector<std::string>{"folder.m", "in.wav", "linked.wav", "symlink.wav"}))
            << "nothing written, no temporary file left";
    }
    // Written through a temporary file: the folder then holds the prompt and nothing else new.
    Outcome r = Shell(std::string(PROMPT_ENCODE) + " " + (dir / "in.wav") + " " + (dir / "out.m") +
                      " --decoded " + (dir / "decoded.wav"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"decoded.wav", "folder.m", "in.wav",
                                                             "linked.wav", "out.m", "symlink.wav"}));
    struct stat st;
    ASSERT_EQ(stat((dir / "out.m").c_str(), &st), 0);
    // mkstemp creates files with mode 0600, so an output that starts as such a temporary file
    // needs its permissions widened. All three read bits, for owner, group and others, must be
    // set.
    EXPECT_EQ(st.st_mode & 0444, 0444u) << "readable like any new file";
    EXPECT_EQ(ReadBytes(dir / "in.wav"), original);
}

// What the tool tells beside the prompt: its length in seconds, and a warning (the prompt is still made)
// for a name the player would not play as ADPCM, a recording cut short and channels that cancel.
TEST(PromptEncoder, TellsTheLengthAndWarns) {
    TempDir dir;
    const int rate = 16000;
    std::vector<int16_t> tone = Signal("tone", rate, rate);  // one second
    // The left channel is the tone and the right one is the tone times `right`: 1 gives equal
    // channels, 0 silence on the right and -1 the exact opposite.
    auto stereo = [&](double right) {
        std::vector<int16_t> s;
        for (int16_t v : tone) {
            s.push_back(v);
            s.push_back(static_cast<int16_t>(std::lround(v * right)));
        }
        return s;
    };
    testwav::Write(dir / "tone.wav", rate, 1, tone);
    testwav::Write(dir / "same.wav", rate, 2, stereo(1));
    // Mixed with silence the tone is halved, about 6 dB lower. That is an ordinary recording, and
    // the case expects no warning.
    testwav::Write(dir / "one-side.wav", rate, 2, stereo(0));
    testwav::Write(dir / "anti.wav", rate, 2, stereo(-1));
    // The mix is (v - 0.9 v) / 2 = 0.05 v, and 20 log10(0.05) is -26.0 dB, the figure the warning
    // has to name.
    testwav::Write(dir / "nearly-anti.wav", rate, 2, stereo(-0.9));
    // A copy cut after 3000 bytes: its header still announces the whole second.
    std::vector<uint8_t> whole = ReadBytes(dir / "tone.wav");
    // After a 44-byte header 2956 bytes remain, which are 1478 samples or 0.092 s at 16000 Hz, as
    // the case below expects.
    std::ofstream(dir / "cut.wav", std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), 3000);
    struct Case {
        const char* what;
        std::string in;
        std::string out;
        const char* length;                 // on standard output
        std::vector<std::string> warnings;  // the error stream's lines contain these, in order
    } cases[] = {
        {"a whole mono recording", "tone.wav", "tone.m", "16000 samples at 16000 Hz, 1.000 s", {}},
        {"equal channels", "same.wav", "same.m", "1.000 s", {}},
        {"one channel over silence", "one-side.wav", "one-side.m", "1.000 s", {}},
        {"anti-phase channels",
         "anti.wav",
         "anti.m",
         "1.000 s",
         {"anti.wav: the channels cancel when mixed down: the mix is silence"}},
        {"nearly anti-phase channels",
         "nearly-anti.wav",
         "nearly-anti.m",
         "1.000 s",
         {"the channels cancel when mixed down: the mix is 26.0 dB below the loudest channel"}},
        {"a recording cut short",
         "cut.wav",
         "cut.m",
         "1478 samples at 16000 Hz, 0.092 s",
         {"cut.wav: the recording is cut short: its header announces 1.000 s, the file holds 0.092 s"}},
        {"a WAV name",
         "tone.wav",
         "tone-prompt.wav",
         "1.000 s",
         {"tone-prompt.wav does not end in .m: the player only plays an ADPCM prompt named NAME.m"}},
        {"an MPEG name",
         "tone.wav",
         "upd017.mp3",
         "1.000 s",
         {"upd017.mp3 is named .mp3: the player would read this ADPCM prompt as MPEG audio"}},
        {"a name without extension", "tone.wav", "upd017", "1.000 s", {"upd017 does not end in .m"}},
        {"a capital extension", "tone.wav", "upd017.M", "1.000 s", {"upd017.M does not end in .m"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = testshell::ShellSplit(
            std::string(PROMPT_ENCODE) + " " + (dir / c.in) + " " + (dir / c.out), dir / "stderr");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.length), std::string::npos) << r.out;
        EXPECT_GT(ReadBytes(dir / c.out).size(), 4u);
        // One line for each expected warning, so a case with an empty list also proves that the
        // error stream stayed silent.
        EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), c.warnings.size())
            << r.err;
        size_t at = 0;
        for (const std::string& w : c.warnings) {
            // Searching on from the last match makes the order of the warnings count.
            at = r.err.find(w, at);
            EXPECT_NE(at, std::string::npos) << "no \"" << w << "\" in\n" << r.err;
            // Without a match there is no position to look back from, and the check of the prefix
            // would only add a second, misleading failure.
            if (at == std::string::npos) break;
            // The last prefix at or before the match must begin exactly where the match's line
            // begins. On the first line no newline is found, and npos + 1 wraps to 0, the start of
            // the text.
            EXPECT_EQ(r.err.rfind("prompt-encode: warning: ", at), r.err.rfind('\n', at) + 1) << r.err;
        }
    }
}

TEST(PromptEncoder, TruncatedRecordingsKeepWhatIsThere) {
    // A writer that stopped early: the data chunk claims more than the file holds.
    std::string bytes =
        Riff(Fmt(1, 1, 8000, 16) + "data" + Le(1000, 4) + Le(0x1234, 2) + Le(0x0042, 2) + "\x07");
    WavInput wav;
    std::string error;
    // Calls the reader directly on bytes in memory. The data chunk announces 1000 bytes but holds
    // five, and the reading must still succeed.
    ASSERT_TRUE(ParseWav(std::vector<uint8_t>(bytes.begin(), bytes.end()), &wav, &error)) << error;
    // The two whole samples are kept, read low byte first, and the single byte 0x07 after them is
    // dropped as half a sample.
    EXPECT_EQ(wav.samples, (std::vector<int16_t>{0x1234, 0x42}));
}

}  // namespace
