// The compliance streams of ISO/IEC 11172-4 (and, for Layer III, 13818-4) decoded with NewMPEG/ReadMPEG
// and compared with their reference decodings: per stream the RMS and the largest difference in 16-bit
// steps, and the accuracy class. Each row records the figures measured, so that a regression fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"
#include "tests/support/mpeg_samples.h"

namespace {

// How much of the reference a decoding is compared with.
enum class Compare {
    kDecodedLength,  // the reference may run on past the decoding (zero-padded Layer I/II references)
    kWholeLength,    // the decoding must be exactly as long as the reference
    kOffset,         // the reference lacks the decoding's first `skip` and last `extra` samples
};

struct VectorCase {
    const char* stream;  // name in the vectors folder, without .bit/.pcm
    Compare compare;
    double maxRms;  // recorded RMS bound, in 16-bit steps
    int maxDiff;    // recorded largest difference, in 16-bit steps
    int skip = 0;   // kOffset: samples of the decoding before the reference starts
    int extra = 0;  // kOffset: samples of the decoding after the reference ends
};

// The figures measured when the rows were recorded (RMS rounded up to the next 0.01). The synthesis
// ends in a shift toward minus infinity, which alone costs about 0.7 of a step of RMS against the
// rounded references, with differences of 0 and -1.
const VectorCase kVectors[] = {
    {"l1-fl1", Compare::kDecodedLength, 0.73, 1},
    {"l1-fl2", Compare::kDecodedLength, 0.73, 1},
    {"l1-fl3", Compare::kDecodedLength, 0.73, 1},
    {"l1-fl4", Compare::kDecodedLength, 0.73, 1},
    {"l1-fl5", Compare::kDecodedLength, 0.72, 1},
    {"l1-fl6", Compare::kDecodedLength, 0.73, 1},
    {"l1-fl7", Compare::kDecodedLength, 0.77, 1},
    {"l1-fl8", Compare::kDecodedLength, 0.73, 1},
    {"l2-fl10", Compare::kDecodedLength, 0.75, 1},
    {"l2-fl11", Compare::kDecodedLength, 0.74, 1},
    {"l2-fl12", Compare::kDecodedLength, 0.74, 1},
    {"l2-fl13", Compare::kDecodedLength, 0.73, 1},
    {"l2-fl14", Compare::kDecodedLength, 0.71, 1},
    {"l2-fl15", Compare::kDecodedLength, 0.73, 1},
    {"l2-fl16", Compare::kDecodedLength, 0.73, 1},
    {"l2-test32", Compare::kWholeLength, 0.75, 1},
    // Layer III. The MPEG-1 references lack the last frame (1152 samples per channel); that of
    // l3-sin1k0db also starts two frames after the decoding; l3-he_mode changes its channel count and is
    // compared as raw samples, each frame in its own layout. The LSF intensity-stereo streams l3-test45
    // and l3-test46 follow ISO/IEC 13818-3's intensity rules.
    {"l3-compl", Compare::kWholeLength, 0.73, 1},
    {"l3-he_32khz", Compare::kOffset, 0.72, 1, 0, 1152},
    {"l3-he_44khz", Compare::kOffset, 0.72, 1, 0, 1152},
    {"l3-he_48khz", Compare::kOffset, 0.72, 1, 0, 1152},
    {"l3-he_mode", Compare::kWholeLength, 0.73, 1},
    {"l3-hecommon", Compare::kOffset, 0.73, 1, 0, 2304},
    {"l3-si", Compare::kOffset, 0.71, 1, 0, 1152},
    {"l3-si_block", Compare::kOffset, 0.73, 1, 0, 1152},
    {"l3-si_huff", Compare::kOffset, 0.72, 1, 0, 1152},
    {"l3-sin1k0db", Compare::kOffset, 0.73, 1, 4608, 0},
    {"l3-test45", Compare::kWholeLength, 0.72, 2},
    {"l3-test46", Compare::kWholeLength, 0.73, 2},
    {"M2L3_bitrate_16_all", Compare::kWholeLength, 0.73, 2},
    {"M2L3_bitrate_22_all", Compare::kWholeLength, 0.73, 2},
    {"M2L3_bitrate_24_all", Compare::kWholeLength, 0.73, 2},
    {"M2L3_compl24", Compare::kWholeLength, 0.73, 2},
    {"M2L3_noise", Compare::kWholeLength, 0.73, 2},
};

std::string VectorPath(const std::string& name) {
    return std::string(UPDATER_SHARED_DIR) + "/vectors/" + name;
}

std::vector<int16_t> ReadReference(const std::string& path) {
    std::vector<int16_t> samples;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return samples;
    unsigned char pair[2];
    while (std::fread(pair, 1, 2, file) == 2)
        samples.push_back(static_cast<int16_t>(pair[0] | (pair[1] << 8)));
    std::fclose(file);
    return samples;
}

const char* AccuracyClass(double rms, int maxDiff) {
    if (rms < 1 / std::sqrt(12.0) && maxDiff <= 2) return "full accuracy";
    if (rms < 16 / std::sqrt(12.0)) return "limited accuracy";
    return "not compliant";
}

class MpegVectors : public testing::TestWithParam<VectorCase> {};

TEST_P(MpegVectors, MatchesTheReference) {
    const VectorCase& c = GetParam();
    std::vector<int16_t> reference = ReadReference(VectorPath(std::string(c.stream) + ".pcm"));
    ASSERT_FALSE(reference.empty()) << c.stream;

    std::vector<int16_t> decoded = mpegtest::DecodeAll(VectorPath(std::string(c.stream) + ".bit"));
    ASSERT_FALSE(decoded.empty()) << c.stream;
    if (c.compare == Compare::kWholeLength) {
        EXPECT_EQ(decoded.size(), reference.size());
    } else if (c.compare == Compare::kOffset) {
        EXPECT_EQ(decoded.size(), c.skip + reference.size() + c.extra);
        decoded.erase(decoded.begin(), decoded.begin() + std::min<size_t>(c.skip, decoded.size()));
    } else {
        EXPECT_LE(decoded.size(), reference.size());
    }
    const size_t n = std::min(decoded.size(), reference.size());
    double sum = 0;
    int maxDiff = 0;
    for (size_t i = 0; i < n; ++i) {
        int diff = decoded[i] - reference[i];
        sum += static_cast<double>(diff) * diff;
        maxDiff = std::max(maxDiff, std::abs(diff));
    }
    double rms = std::sqrt(sum / static_cast<double>(n));
    std::printf("%-22s samples %8zu  rms %.3f  max diff %d  %s\n", c.stream, n, rms, maxDiff,
                AccuracyClass(rms, maxDiff));
    EXPECT_LE(rms, c.maxRms) << c.stream;
    EXPECT_LE(maxDiff, c.maxDiff) << c.stream;
    EXPECT_LT(rms, 16 / std::sqrt(12.0)) << c.stream << " is below limited accuracy";
}

INSTANTIATE_TEST_SUITE_P(Compliance, MpegVectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<VectorCase>& info) {
                             std::string name = info.param.stream;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
