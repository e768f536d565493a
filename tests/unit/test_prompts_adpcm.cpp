/*
 * Checks the ADPCM step and index tables, then decodes small byte blocks and compares both the
 * samples and the state left in the decoder. Bytes builds an input block, DecodeADPCM takes it
 * over and returns a block of 16-bit samples, and Samples copies those out and frees them. The
 * predictor and step index live in the decoder, so a stream split into blocks must go through one
 * decoder in order. The last test covers absent input and failing allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/va_malloc.h"
#include "prompts/adpcm.h"

namespace {

AudioBlock* Bytes(const std::vector<uint8_t>& bytes) {
    AudioBlock* b = NewAudioBlock(static_cast<int32_t>(bytes.size()));
    // An empty vector may return a null data pointer, which must not be passed to memcpy.
    if (!bytes.empty()) std::memcpy(BlockSamples(b), bytes.data(), bytes.size());
    return b;
}

std::vector<int> Samples(AudioBlock* b) {
    std::vector<int> out;
    // A null result becomes an empty list, so a failed decode shows up as a plain mismatch.
    if (!b) return out;
    for (int32_t i = 0; i < b->size / 2; ++i) out.push_back(BlockSamples(b)[i]);
    va_free(b);
    return out;
}

TEST(AdpcmTables, StepTableIsTheImaTable) {
    EXPECT_EQ(kAdpcmStepTable[0], 7);
    EXPECT_EQ(kAdpcmStepTable[8], 16);
    EXPECT_EQ(kAdpcmStepTable[9], 17);
    EXPECT_EQ(kAdpcmStepTable[86], 27086);
    EXPECT_EQ(kAdpcmStepTable[88], 32767);
    // The table grows by about 10 % a step, strictly.
    for (int i = 1; i < kAdpcmSteps; ++i) {
        EXPECT_GT(kAdpcmStepTable[i], kAdpcmStepTable[i - 1]) << i;
        EXPECT_LE(kAdpcmStepTable[i], kAdpcmStepTable[i - 1] * 12 / 10 + 1) << i;
    }
    const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    // Bit 3 of a code is its sign, so codes 8 to 15 repeat the adjustments of 0 to 7.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(kAdpcmIndexTable[c], adjust[c & 7]) << c;
}

struct DecodeCase {
    const char* what;
    int32_t predictor, stepIndex;
    std::vector<uint8_t> in;
    std::vector<int> out;
    int32_t endPredictor, endIndex;
};

TEST(Adpcm, DecodesKnownSequences) {
    // Each byte holds two codes, high four bits first. The expected differences fit (code & 7) *
    // step / 4, rounded down: code 7 at step 7 gives 49 / 4 = 12, and code 1 gives 1, so 0x11
    // moves the predictor from 5 to 6 and 7.
    const DecodeCase cases[] = {
        // code 7: step 7, diff 12, index 8; code 0: step 16, diff 0, index 7.
        {"0x70", 0, 0, {0x70}, {12, 12}, 12, 7},
        {"0xF8", 0, 0, {0xF8}, {-12, -12}, -12, 7},
        // code 4 from index 10 (step 19): diff 19, index 12; code 0xC from index 12 (step 23): -23.
        {"0x4C", 100, 10, {0x4C}, {119, 96}, 96, 14},
        // The top of the range: the predictor clips at 32767, the index at 88.
        {"clip high", 32000, 80, {0x77, 0x77}, {32767, 32767, 32767, 32767}, 32767, 88},
        {"clip low", -32000, 88, {0xFF}, {-32768, -32768}, -32768, 88},
        // Index floor: code 0 from index 0 stays at 0.
        {"floor", 5, 0, {0x00, 0x11}, {5, 5, 6, 7}, 7, 0},
    };
    for (const DecodeCase& c : cases) {
        AdpcmDecoder* d = NewADPCM();
        ASSERT_NE(d, nullptr);
        d->predictor = c.predictor;
        d->stepIndex = c.stepIndex;
        EXPECT_EQ(Samples(DecodeADPCM(Bytes(c.in), d)), c.out) << c.what;
        EXPECT_EQ(d->predictor, c.endPredictor) << c.what;
        EXPECT_EQ(d->stepIndex, c.endIndex) << c.what;
        FreeADPCM(d);
    }
}

TEST(Adpcm, StateCarriesFromBlockToBlock) {
    std::vector<uint8_t> data;
    // Since 37 is odd, the first 256 values cover every byte once before the pattern repeats.
    for (int i = 0; i < 300; ++i) data.push_back(static_cast<uint8_t>(i * 37 + 11));
    AdpcmDecoder* whole = NewADPCM();
    std::vector<int> one = Samples(DecodeADPCM(Bytes(data), whole));
    AdpcmDecoder* parts = NewADPCM();
    std::vector<int> pieces;
    // The 300 bytes go in as 128, 128 and 44. A decoder that reset its state per block would
    // diverge after the first piece.
    for (size_t at = 0; at < data.size(); at += 128) {
        std::vector<uint8_t> part(data.begin() + static_cast<long>(at),
                                  data.begin() + static_cast<long>(std::min(at + 128, data.size())));
        std::vector<int> got = Samples(DecodeADPCM(Bytes(part), parts));
        pieces.insert(pieces.end(), got.begin(), got.end());
    }
    EXPECT_EQ(one.size(), 600u);
    EXPECT_EQ(one, pieces);
    FreeADPCM(whole);
    FreeADPCM(parts);
}

TEST(Adpcm, EmptyNullAndOutOfMemory) {
    AdpcmDecoder* d = NewADPCM();
    EXPECT_EQ(DecodeADPCM(nullptr, d), nullptr);
    EXPECT_EQ(DecodeADPCM(Bytes({}), d), nullptr);
    EXPECT_EQ(DecodeADPCM(Bytes({0x12}), nullptr), nullptr);  // the block is freed (ASan checks)
    AudioBlock* in = Bytes({0x70});
    // From here allocations fail until the call with 0, so the input block has to be made
    // beforehand.
    va_fail_after(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecodeADPCM(in, d), nullptr);
    EXPECT_EQ(NewADPCM(), nullptr);
    va_fail_after(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DecodeADPCM: va_malloc error\nNewADPCM(): out of memory\n");
    // Decoding 0x70 would have left 12 here.
    EXPECT_EQ(d->predictor, 0);  // nothing decoded
    FreeADPCM(d);
}

}  // namespace
