// Layer III streams of real encoders, decoded as the prompt player reads them, against Debian's
// libmpg123 (its scalar decoder) as the reference: the same samples within the accuracy that the
// synthesis's truncating shift allows (differences of 0 and -1, RMS about 0.73 of a step).
//
// The shine stream (a fixed-point encoder: long blocks, no reservoir) ends its granules in the middle of
// a count1 quadruple now and then; a decoder that keeps that quadruple is off by up to 100 steps there.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"
#include "tests/support/mpeg_samples.h"

namespace {

const std::string kData = UPDATER_SOURCE_DIR "/tests/host/mpeg_data/";

// Every sample libmpg123 gives, encoder delay and padding included (no gapless trimming).
std::vector<int16_t> DecodeReference(const std::string& path) {
    std::vector<int16_t> samples;
    int error = 0;
    mpg123_handle* h = mpg123_new("generic", &error);
    if (h == nullptr) return samples;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    if (mpg123_open(h, path.c_str()) == MPG123_OK) {
        unsigned char buffer[16384];
        for (;;) {
            size_t bytes = 0;
            int status = mpg123_read(h, buffer, sizeof buffer, &bytes);
            for (size_t i = 0; i + 1 < bytes; i += 2)
                samples.push_back(static_cast<int16_t>(buffer[i] | (buffer[i + 1] << 8)));
            if (status != MPG123_OK && status != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return samples;
}

TEST(Layer3Reference, RealEncodersStreamsMatchTheReferenceDecoder) {
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    const struct {
        const char* file;
        const char* what;
    } cases[] = {
        {"l3-shine-44k-stereo.mp3", "ffmpeg -c:a libshine -b:a 64k, stereo 44.1 kHz"},
        {"l3-voice-44k.mp3", "lame -b 32, mono 44.1 kHz"},
        {"l3-vbr-v2.mp3", "lame -V 2, joint stereo 44.1 kHz"},
        {"tone1k-16k-mono.mp3", "MPEG-2, mono 16 kHz"},
        {"tone1k-48k-stereo.mp3", "stereo 48 kHz"},
    };
    for (const auto& c : cases) {
        const std::string path = kData + c.file;
        std::vector<int16_t> ours = mpegtest::DecodeAll(path);
        std::vector<int16_t> reference = DecodeReference(path);
        ASSERT_GT(reference.size(), 10000u) << c.file;
        ASSERT_EQ(ours.size(), reference.size()) << c.file;
        double sum = 0;
        int maxDiff = 0;
        int peak = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            int diff = ours[i] - reference[i];
            sum += static_cast<double>(diff) * diff;
            maxDiff = std::max(maxDiff, std::abs(diff));
            peak = std::max(peak, std::abs(static_cast<int>(reference[i])));
        }
        double rms = std::sqrt(sum / static_cast<double>(ours.size()));
        std::printf("%-26s %-44s rms %.3f  max diff %d\n", c.file, c.what, rms, maxDiff);
        EXPECT_GT(peak, 1000) << c.file << ": the stream sounds";
        EXPECT_LT(rms, 0.8) << c.file;
        EXPECT_LE(maxDiff, 2) << c.file;
    }
}

}  // namespace
