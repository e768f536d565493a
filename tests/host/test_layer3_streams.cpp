// Layer III streams from Debian's encoders through NewMPEG/ReadMPEG as the prompt player reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <set>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"
#include "tests/support/mpeg_samples.h"

namespace {

// The frames of a Layer III stream with the bit rate of each, walking the headers from byte 0.
std::vector<int> FrameBitRates(const char* path) {
    static const int kRates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return {};
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    std::vector<int> rates;
    size_t pos = 0;
    while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF && (bytes[pos + 1] & 0xFE) == 0xFA) {
        int kbps = kRates[bytes[pos + 2] >> 4];
        rates.push_back(kbps);
        pos += 144000 * kbps / 44100 + ((bytes[pos + 2] >> 1) & 1);
    }
    EXPECT_EQ(pos, bytes.size()) << "the fixture is a plain MPEG-1 44.1 kHz stream";
    return rates;
}

// lame -V 2 of 0.4 s of silence, 0.5 s of a 440 Hz tone and 0.5 s of pink noise, stereo 44.1 kHz.
TEST(Layer3Streams, VariableBitRateStreamDecodesEveryFrame) {
    const char* path = UPDATER_SOURCE_DIR "/tests/host/mpeg_data/l3-vbr-v2.mp3";
    std::vector<int> rates = FrameBitRates(path);
    ASSERT_GT(rates.size(), 50u);
    EXPECT_GE(std::set<int>(rates.begin(), rates.end()).size(), 4u) << "the bit rate varies";

    MpegDecoder* d = NewMPEG(path, 0, -1);
    ASSERT_NE(d, nullptr);
    std::vector<int16_t> left;
    size_t blocks = 0;
    while (AudioBlock* block = ReadMPEG(512, d)) {
        EXPECT_EQ(block->size, 1152 * 4);
        EXPECT_EQ(MPEGChannels(d), 2);
        for (int i = 0; i < block->size / 2; i += 2) left.push_back(BlockSamples(block)[i]);
        va_free(block);
        blocks++;
    }
    FreeMPEG(d);
    // lame's first frame is its "Info"/"Xing" frame: a frame of the stream that holds no audio.
    EXPECT_EQ(blocks, rates.size() - 1);

    // The tone, between 0.55 s and 0.85 s (lame's delay is well below 0.15 s): 440 Hz by its zero
    // crossings, and loud.
    const size_t from = 44100 * 55 / 100, to = 44100 * 85 / 100;
    ASSERT_GT(left.size(), to);
    int crossings = 0;
    int peak = 0;
    for (size_t i = from + 1; i < to; i++) {
        crossings += (left[i - 1] < 0) != (left[i] < 0);
        peak = std::max(peak, std::abs(static_cast<int>(left[i])));
    }
    double hz = crossings / 2.0 / ((to - from) / 44100.0);
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.005);
    EXPECT_GT(peak, 12000);
}

// A stream cut in the middle: its first frames' main data lies in frames that are gone. They come out as
// silence of their full length, and the frames after them decode as in the whole stream.
TEST(Layer3Streams, StreamStartingInTheMiddleOfTheReservoir) {
    const std::string whole = UPDATER_SHARED_DIR "/vectors/l3-sin1k0db.bit";
    std::vector<char> bytes;
    {
        FILE* f = std::fopen(whole.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    // Frame 20 of the 128 kbit/s stream, found by its header.
    std::vector<size_t> starts;
    for (size_t pos = 0; pos + 4 <= bytes.size() && starts.size() < 21;) {
        starts.push_back(pos);
        pos += 144000 * 128 / 44100 + ((static_cast<uint8_t>(bytes[pos + 2]) >> 1) & 1);
    }
    ASSERT_EQ(starts.size(), 21u);
    const std::string cutPath = testing::TempDir() + "layer3-cut.bit";
    FILE* out = std::fopen(cutPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data() + starts[20], 1, bytes.size() - starts[20], out);
    std::fclose(out);

    auto decode = [](const std::string& path) {
        std::vector<std::vector<int16_t>> blocks;
        MpegDecoder* d = NewMPEG(path.c_str(), 0, -1);
        while (AudioBlock* block = d ? ReadMPEG(512, d) : nullptr) {
            blocks.emplace_back(BlockSamples(block), BlockSamples(block) + block->size / 2);
            va_free(block);
        }
        FreeMPEG(d);
        return blocks;
    };
    std::vector<std::vector<int16_t>> parts = decode(cutPath);
    std::vector<std::vector<int16_t>> all = decode(whole);
    std::remove(cutPath.c_str());
    ASSERT_EQ(parts.size() + 20, all.size());
    size_t silent = 0;
    while (silent < parts.size() && parts[silent] == std::vector<int16_t>(2304, 0)) silent++;
    EXPECT_GE(silent, 1u) << "the first frame's main data is not held";
    EXPECT_LE(silent, 3u);
    for (const auto& block : parts) EXPECT_EQ(block.size(), 2304u);
    // A few frames on, the synthesis and overlap have forgotten the start: the same samples as the whole.
    for (size_t i = silent + 3; i < parts.size(); i++) ASSERT_EQ(parts[i], all[i + 20]) << "frame " << i;
}

using mpegtest::DecodeAll;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

const std::string kData = UPDATER_SOURCE_DIR "/tests/host/mpeg_data/";

// A lame stream (the spoken word "five", mono 44.1 kHz, 32 kbit/s) with something else before or after
// it: the stream plays exactly as it does alone, and nothing of the rest is heard. The tag's picture and
// the junk each hold a frame-header lookalike; the junk's is followed by another header where its frame
// would end.
TEST(Layer3Streams, ForeignBytesAroundAStreamAreNeverPlayed) {
    const std::string alone = kData + "l3-voice-44k.mp3";
    const std::vector<uint8_t> stream = ReadBytes(alone);
    const std::vector<int16_t> expected = DecodeAll(alone);
    ASSERT_GT(expected.size(), 20000u);
    ASSERT_GT(Peak(expected), 5000);
    const struct {
        const char* file;
        bool streamFirst;  // the stream, then the foreign bytes; else the other way round
    } cases[] = {
        {"l3-voice-44k-ape-picture.mp3", true},  // an APE tag with a cover picture
        {"l3-voice-44k-junk-in-front.mp3", false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = ReadBytes(kData + c.file);
        ASSERT_GT(bytes.size(), stream.size()) << c.file;
        const size_t at = c.streamFirst ? 0 : bytes.size() - stream.size();
        ASSERT_TRUE(std::equal(stream.begin(), stream.end(), bytes.begin() + static_cast<long>(at)))
            << c.file;
        std::vector<int16_t> got = DecodeAll(kData + c.file);
        EXPECT_LE(Peak(got), Peak(expected)) << c.file;
        EXPECT_EQ(got, expected) << c.file;
    }
}

// Two lame streams of the same words, 44.1 and 48 kHz, joined end to end: the first plays as it does
// alone; none of the second (whose data holds lookalikes of 44.1 kHz headers) is heard.
TEST(Layer3Streams, SecondStreamOfAnotherRateIsNotPlayed) {
    const std::string joined = kData + "l3-joined-44k-48k.mp3";
    const std::vector<uint8_t> bytes = ReadBytes(joined);
    // The first stream: MPEG-1 Layer III 44.1 kHz headers, each where the frame before ends.
    size_t end = 0;
    while (end + 4 <= bytes.size() && bytes[end] == 0xFF && (bytes[end + 1] & 0xFE) == 0xFA &&
           ((bytes[end + 2] >> 2) & 3) == 0) {
        static const int kRates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
        end += 144000 * kRates[bytes[end + 2] >> 4] / 44100 + ((bytes[end + 2] >> 1) & 1);
    }
    ASSERT_GT(end, 1000u);
    ASSERT_LT(end + 1000, bytes.size());
    const std::string firstPath = testing::TempDir() + "layer3-first-stream.mp3";
    FILE* out = std::fopen(firstPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, end, out);
    std::fclose(out);
    const std::vector<int16_t> expected = DecodeAll(firstPath);
    std::remove(firstPath.c_str());
    ASSERT_GT(expected.size(), 40000u);
    std::vector<int16_t> got = DecodeAll(joined);
    EXPECT_LE(Peak(got), Peak(expected));
    EXPECT_EQ(got, expected);
}

// Files that hold no stream the player plays give no decoder: an MPEG-2.5 stream (lame --resample 8, the
// words "the disc holds" at 8 kbit/s; its 11-bit sync is refused and its data holds lookalikes) and a WAV
// file of quiet noise named ".mp3" (sox).
TEST(Layer3Streams, FilesWithoutPlayableMpegAudioGiveNoDecoder) {
    for (const char* file : {"l3-mpeg25-8k.mp3", "wav-named-mp3.mp3"}) {
        const std::string path = kData + file;
        ASSERT_GT(ReadBytes(path).size(), 1000u) << file;
        MpegDecoder* d = NewMPEG(path.c_str(), 0, -1);
        EXPECT_EQ(d, nullptr) << file;
        FreeMPEG(d);
    }
}

}  // namespace
