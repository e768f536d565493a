// The decoder's host tools: the table generator reproduces the committed tables; mpeg-decode writes what
// the decoder gives (raw PCM or WAV), reports a stream's facts, refuses files without MPEG audio, and
// survives every hostile stream of the vectors folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"
#include "tests/unit/mpeg_test_frames.h"

using namespace mpegtest;

namespace {

const std::string kVectors = std::string(UPDATER_SHARED_DIR) + "/vectors/";
const std::string kData = std::string(UPDATER_SOURCE_DIR) + "/tests/host/mpeg_data/";
const std::string kJoinedVbr = kData + "l2-joined-64k-160k.mp2";
const std::string kLameVbr = kData + "l3-vbr-v2.mp3";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ToolRun {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

ToolRun RunTool(const std::string& binary, const std::string& args) {
    std::string base = std::string(UPDATER_BINARY_DIR) + "/mpeg_tool_" + std::to_string(getpid());
    std::string command = binary + " " + args + " >" + base + ".out 2>" + base + ".err";
    int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    run.out = ReadFile(base + ".out");
    run.err = ReadFile(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

ToolRun Decode(const std::string& args) {
    return RunTool(MPEG_DECODE_BINARY, args);
}

std::string OutPath(const char* name) {
    return std::string(UPDATER_BINARY_DIR) + "/mpeg_tool_" + std::to_string(getpid()) + "_" + name;
}

// The library's blocks, one after the other, with the channel count of each.
struct Decoding {
    std::vector<int16_t> samples;
    std::vector<int> blockChannels;
    std::vector<int32_t> blockSizes;
};
Decoding DecodeWithLibrary(const std::string& path, long start = 0, long end = -1) {
    Decoding out;
    MpegDecoder* d = NewMPEG(path.c_str(), start, end);
    if (!d) return out;
    while (AudioBlock* block = ReadMPEG(512, d)) {
        out.samples.insert(out.samples.end(), BlockSamples(block), BlockSamples(block) + block->size / 2);
        out.blockChannels.push_back(MPEGChannels(d));
        out.blockSizes.push_back(block->size);
        va_free(block);
    }
    FreeMPEG(d);
    return out;
}

std::vector<int16_t> Samples(const std::string& bytes, size_t from = 0) {
    std::vector<int16_t> s;
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        s.push_back(
            static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    return s;
}

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// A sounding Layer I frame (48 kHz, 128 kbit/s): sub-bands 0 and 1 of each channel carry a ramp.
Bytes SoundingFrame(int mode) {
    Header h{.layer = 1, .bitrateIndex = 4, .rateIndex = 1, .mode = mode};
    const int channels = mode == 3 ? 1 : 2;
    BitWriter body;
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) body.Put(sb < 2 ? 3 : 0, 4);
    }
    for (int sb = 0; sb < 2; ++sb) {
        for (int ch = 0; ch < channels; ++ch) body.Put(static_cast<uint32_t>(3 + ch + sb), 6);
    }
    for (int s = 0; s < 12; ++s) {
        for (int sb = 0; sb < 2; ++sb) {
            for (int ch = 0; ch < channels; ++ch)
                body.Put(static_cast<uint32_t>((s * (3 + ch) + sb * 7) % 16), 4);
        }
    }
    return Frame(h, body);
}

}  // namespace

TEST(MpegTools, GeneratedTablesAreUpToDate) {
    ToolRun run = RunTool(MPEG_TABLES_BINARY, std::string(UPDATER_SHARED_DIR) + "/data/synthesis-window.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(std::string(UPDATER_SOURCE_DIR) + "/mpeg/tables.h"));
}

// The whole stream's samples, or the instants from `start` to `end` milliseconds of it (counted in
// samples: every frame of a stream lasts the same, whatever its bit rate).
TEST(MpegTools, RawOutputIsTheDecodersBlocks) {
    const struct {
        std::string in;
        std::string options;
        long start;
        long end;
    } cases[] = {
        {kVectors + "l1-fl4.bit", "", 0, -1},
        {kVectors + "l2-fl13.bit", "", 0, -1},
        {kVectors + "l2-fl16.bit", "--start 200 --end 700", 200, 700},
        {kJoinedVbr, "", 0, -1},
        // Variable bit rate: the first frame's 64 kbit/s says nothing about where 300 ms lie.
        {kJoinedVbr, "--start 300", 300, -1},
        {kJoinedVbr, "--end 250", 0, 250},
        {kLameVbr, "--start 500 --end 1200", 500, 1200},
        // Mixed blocks (long sub-bands 0 and 1, short above) and a channel count that changes.
        {kVectors + "l3-si_block.bit", "", 0, -1},
        {kVectors + "l3-he_mode.bit", "", 0, -1},
    };
    for (const auto& c : cases) {
        std::string out = OutPath("raw.pcm");
        ToolRun run = Decode(c.options + " " + c.in + " " + out);
        ASSERT_EQ(run.status, 0) << c.in << run.err;
        Decoding whole = DecodeWithLibrary(c.in);
        ASSERT_FALSE(whole.samples.empty()) << c.in;
        MpegDecoder* d = NewMPEG(c.in.c_str(), 0, -1);
        ASSERT_NE(d, nullptr);
        const size_t rate = static_cast<size_t>(MPEGSampleRate(d));
        const size_t channels = static_cast<size_t>(MPEGChannels(d));
        FreeMPEG(d);
        size_t from = static_cast<size_t>(c.start) * rate / 1000 * channels;
        size_t to = c.end < 0 ? whole.samples.size() : static_cast<size_t>(c.end) * rate / 1000 * channels;
        ASSERT_LT(to, whole.samples.size() + 1) << c.in;
        std::vector<int16_t> expected(whole.samples.begin() + static_cast<long>(from),
                                      whole.samples.begin() + static_cast<long>(to));
        EXPECT_EQ(Samples(ReadFile(out)), expected) << c.in << " " << c.options;
        std::remove(out.c_str());
    }
}

// lame's first frame ("Info" or "Xing", holding the frame count) is no audio: the output starts with the
// first audio frame, and --info does not count it.
TEST(MpegTools, EncoderInfoFrameGivesNoSamples) {
    std::string out = OutPath("vbr.pcm");
    ToolRun run = Decode(kLameVbr + " " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFile(kLameVbr);
    // The frames, walking the headers (MPEG-1 Layer III, 44.1 kHz); the first carries the tag.
    static const int kRates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    size_t frames = 0;
    for (size_t pos = 0; pos + 4 <= bytes.size(); ++frames) {
        pos += 144000 * kRates[static_cast<uint8_t>(bytes[pos + 2]) >> 4] / 44100 +
               ((static_cast<uint8_t>(bytes[pos + 2]) >> 1) & 1);
    }
    ASSERT_TRUE(bytes.find("Info") < 64 || bytes.find("Xing") < 64);
    EXPECT_EQ(Samples(ReadFile(out)).size(), (frames - 1) * 1152 * 2);
    std::remove(out.c_str());
    run = Decode("--info " + kLameVbr);
    EXPECT_NE(run.out.find("frames: " + std::to_string(frames - 1) + "\n"), std::string::npos) << run.out;
}

TEST(MpegTools, WavOutputKeepsTheFirstFramesLayout) {
    Bytes monoFirst = Repeat(SoundingFrame(3), 2);
    Append(&monoFirst, Repeat(SoundingFrame(0), 2));
    Bytes stereoFirst = Repeat(SoundingFrame(0), 2);
    Append(&stereoFirst, Repeat(SoundingFrame(3), 2));
    const struct {
        Bytes content;
        int channels;
    } cases[] = {{Repeat(SoundingFrame(0), 3), 2}, {monoFirst, 1}, {stereoFirst, 2}};
    for (const auto& c : cases) {
        TempFile in(c.content);
        std::string out = OutPath("out.wav");
        ToolRun run = Decode(std::string(in.path()) + " " + out);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string wav = ReadFile(out);
        std::remove(out.c_str());
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(static_cast<uint8_t>(wav[22]), c.channels);
        EXPECT_EQ(Le32(wav, 24), 48000u);
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8);

        // Each block converted to the first frame's layout: mono doubled, stereo averaged.
        Decoding blocks = DecodeWithLibrary(in.path());
        std::vector<int16_t> expected;
        size_t at = 0;
        for (size_t b = 0; b < blocks.blockSizes.size(); ++b) {
            size_t count = static_cast<size_t>(blocks.blockSizes[b]) / 2;
            for (size_t i = 0; i < count; ++i) {
                int16_t s = blocks.samples[at + i];
                if (blocks.blockChannels[b] == c.channels) {
                    expected.push_back(s);
                } else if (c.channels == 2) {
                    expected.push_back(s);
                    expected.push_back(s);
                } else if (i % 2 == 0) {
                    expected.push_back(static_cast<int16_t>((s + blocks.samples[at + i + 1]) / 2));
                }
            }
            at += count;
        }
        EXPECT_EQ(Samples(wav, 44), expected);
        EXPECT_EQ(expected.size(),
                  4u * 384 * c.channels - (c.content.size() == 3 * SoundingFrame(0).size() ? 384u * 2 : 0));
    }
}

TEST(MpegTools, InfoReportsTheStream) {
    const struct {
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {kVectors + "l2-fl16.bit",
         {"layer: 2", "version: MPEG-1", "sampling rate: 48000 Hz", "channels: 2", "bit rate: 256 kbit/s",
          "frames: 63"}},
        {kJoinedVbr,
         {"layer: 2", "sampling rate: 32000 Hz", "channels: 1", "bit rate: 64 kbit/s (first frame; variable)",
          "frames: 14"}},
        {kVectors + "l1-fl7.bit", {"layer: 1", "sampling rate: 44100 Hz", "frames: 63"}},
    };
    for (const auto& c : cases) {
        ToolRun run = Decode("--info " + c.in);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
}

// Two Layer II streams at 64 and 160 kbit/s (made with twolame) joined end to end: every frame decodes.
TEST(MpegTools, VariableBitRateStreamDecodesEveryFrame) {
    Decoding d = DecodeWithLibrary(kJoinedVbr);
    EXPECT_EQ(d.blockSizes, std::vector<int32_t>(14, 2304));
    int loud = 0;
    for (size_t i = 7 * 1152; i < d.samples.size(); ++i) loud += std::abs(d.samples[i]) > 1000;
    EXPECT_GT(loud, 1000);  // the 160 kbit/s half sounds too
}

TEST(MpegTools, RefusesWhatItCannotDecode) {
    TempFile text(Bytes{'n', 'o', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    // Statuses of docs/tools.md: 1 an input without MPEG audio or an output not written, 2 a bad command
    // line (one line, pointing to --help).
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {std::string(text.path()) + " " + OutPath("x.wav"), 1},
        {"/nonexistent/prompt.mp3 " + OutPath("x.wav"), 1},
        {kVectors + "l2-nonstandard-free_format.bit " + OutPath("x.wav"), 1},
        {"--info " + std::string(text.path()), 1},
        {"", 2},
        {"--start", 2},
        {"--start -5 " + kVectors + "l1-fl4.bit " + OutPath("x.wav"), 2},
        {"--bogus a b", 2},
        {kVectors + "l1-fl4.bit /nonexistent/dir/out.wav", 1},
    };
    for (const auto& c : cases) {
        ToolRun run = Decode(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find("(see --help)") != std::string::npos, c.status == 2)
            << c.args << ": " << run.err;
    }
    std::remove(OutPath("x.wav").c_str());
}

// --help is an answer, not an error: the usage on standard output, status 0; a bad option is named.
TEST(MpegTools, AnswersHelpAndNamesABadOption) {
    ToolRun help = Decode("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: mpeg-decode"), std::string::npos) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
    ToolRun bad = Decode("--bogus a b");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--bogus"), std::string::npos) << bad.err;
}

// What the tool says about files it plays nothing of: an MPEG-2.5 stream is named as such; a WAV file
// named ".mp3" holds no MPEG audio; a start past the end of the stream is an error of its own (and
// leaves no output file behind).
TEST(MpegTools, SaysWhyNothingIsPlayed) {
    const std::string out = OutPath("none.wav");
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"--info " + kData + "l3-mpeg25-8k.mp3", 1,
         "no MPEG audio found (an MPEG-2.5 stream, which the player does not play)\n"},
        {kData + "l3-mpeg25-8k.mp3 " + out, 1, "(an MPEG-2.5 stream"},
        {"--info " + kData + "wav-named-mp3.mp3", 1, "wav-named-mp3.mp3: no MPEG audio found\n"},
        {"--start 5000 " + kData + "l3-voice-44k.mp3 " + out, 1,
         "--start 5000 ms is past the end of the stream (757 ms)\n"},
        {"--start 758 " + kData + "l3-voice-44k.mp3 " + out, 1, "past the end of the stream"},
    };
    for (const auto& c : cases) {
        ToolRun run = Decode(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        FILE* left = std::fopen(out.c_str(), "rb");
        EXPECT_EQ(left, nullptr) << c.args;
        if (left) std::fclose(left);
    }
    // 757 ms is within the stream's 33408 samples (757.5 ms).
    ToolRun run = Decode("--start 757 " + kData + "l3-voice-44k.mp3 " + out);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string wav = ReadFile(out);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(Le32(wav, 40), (33408u - 757u * 44100 / 1000) * 2);
    std::remove(out.c_str());
}

// Every illegal, non-standard and fuzzed stream runs through mpeg-decode (built with the sanitizers in the
// asan preset): it ends with 0 or "no MPEG audio", never with a crash or a sanitizer report.
TEST(MpegTools, SurvivesHostileStreams) {
    std::vector<std::string> streams;
    for (const std::string& folder : {kVectors, kVectors + "fuzz/"}) {
        DIR* dir = opendir(folder.c_str());
        ASSERT_NE(dir, nullptr) << folder;
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            bool hostile = name.rfind("ILL", 0) == 0 || name.find("nonstandard") != std::string::npos ||
                           folder != kVectors;
            bool stream = name.size() > 4 &&
                          (name.substr(name.size() - 4) == ".bit" || name.substr(name.size() - 4) == ".mp3");
            if (hostile && stream) streams.push_back(folder + name);
        }
        closedir(dir);
    }
    ASSERT_GE(streams.size(), 40u);
    for (const std::string& s : streams) {
        std::string out = OutPath("hostile.wav");
        ToolRun run = Decode(s + " " + out);
        EXPECT_TRUE(run.status == 0 || run.status == 1) << s << " status " << run.status << "\n" << run.err;
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << s << "\n" << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << s << "\n" << run.err;
        std::printf("%-50s %s\n", s.substr(kVectors.size()).c_str(),
                    run.status == 0 ? "decoded" : "no MPEG audio");
        std::remove(out.c_str());
    }
}
