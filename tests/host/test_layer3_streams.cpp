// Layer III streams from Debian's encoders through NewMPEG/ReadMPEG as the prompt player reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"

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

}  // namespace
