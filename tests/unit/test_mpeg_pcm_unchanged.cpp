// The decoder's PCM, bit for bit, on every stream of the vectors folder: a checksum of each stream's
// whole decoding, recorded from the decoder as it stood before its speed work, so that no change of
// arithmetic order, instruction form or table layout may alter a single sample. It runs on the host and on
// the board build alike, so the two builds are held to the same recorded PCM.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/mpeg_samples.h"

namespace {

// Count and checksum are both kept: the count shows at once that frames were gained or lost, the
// checksum that sample values moved.
struct RecordedPcm {
    const char* stream;  // name in the vectors folder, without .bit
    // A stereo frame of 1152 samples per channel adds 2304, a single-channel one 1152.
    uint64_t samples;    // 16-bit samples of the whole decoding (both channels)
    // Rows may share a value when their streams decode to the same samples, as ILL2_dual and
    // ILL2_samples do. The sampling rate is not hashed, so l3-he_32khz and l3-he_48khz can match
    // too.
    uint64_t checksum;   // FNV-1a 64 over the samples' little-endian bytes
};

// Recorded from the decoder of commit 5845aef. A stream that decodes to nothing (free format, a tag
// without frames) is recorded as such.
const RecordedPcm kRecorded[] = {
    {"ILL2_center2", 2304, 0xfeb60806725184d1ull},
    {"ILL2_dual", 2304, 0xfeb60806725184d1ull},
    {"ILL2_dynx22", 2304, 0xabe5fb800cea567eull},
    {"ILL2_dynx31", 2304, 0x3a61872dd9b53c83ull},
    {"ILL2_dynx32", 2304, 0x9df006460fd0fa10ull},
    {"ILL2_ext_switching", 20736, 0xeb68897458147c95ull},
    {"ILL2_layer1", 2304, 0xed7a0b1b7fee6294ull},
    {"ILL2_layer3", 23040, 0x2c1ea50a311027f1ull},
    {"ILL2_mono", 1152, 0x8633eadd5153050aull},
    {"ILL2_multilingual", 2304, 0x7a7ffb81a7cbd54dull},
    {"ILL2_overalloc1", 2304, 0x8e554f2069318ef1ull},
    {"ILL2_overalloc2", 0, 0xcbf29ce484222325ull},
    {"ILL2_prediction", 2304, 0x405284089ec3aa65ull},
    {"ILL2_samples", 2304, 0xfeb60806725184d1ull},
    {"ILL2_scf63", 2304, 0xfeb60806725184d1ull},
    {"ILL2_tca21", 2304, 0x454401706fe49c3bull},
    {"ILL2_tca30", 2304, 0x454401706fe49c3bull},
    {"ILL2_tca30_PC", 2304, 0x2a65ca36deb2e459ull},
    {"ILL2_tca31_PC", 2304, 0x297e72d1691bcd12ull},
    {"ILL2_tca31_mtx0", 2304, 0xeaaadda9eb5f6e0bull},
    {"ILL2_tca31_mtx2", 2304, 0xed0c75ee5016b1dbull},
    {"ILL2_tca32_PC", 2304, 0xb9d726e0877fa5f2ull},
    {"ILL2_wrongcrc", 2304, 0xfeb60806725184d1ull},
    {"ILL4_ext_id1", 2304, 0xfeb60806725184d1ull},
    {"ILL4_sync", 2304, 0xbf855ddfa91b113dull},
    {"ILL4_wrong_length1", 2304, 0x9b5fa140e68536aaull},
    {"ILL4_wrong_length2", 2304, 0x5e578bba659372cdull},
    {"ILL4_wrongcrc", 2304, 0xbf855ddfa91b113dull},
    {"M2L3_bitrate_16_all", 274176, 0x2abba74426ef5c2eull},
    {"M2L3_bitrate_22_all", 274176, 0x5487c370ee04a0deull},
    {"M2L3_bitrate_24_all", 274176, 0xc18aefdc8bdef4abull},
    {"M2L3_compl24", 122112, 0xc32c12c85b60a716ull},
    {"M2L3_noise", 444672, 0x8a780def7bb3b974ull},
    {"l1-fl1", 37632, 0xda639601975a80ceull},
    {"l1-fl2", 37632, 0x97eadd55b9229634ull},
    {"l1-fl3", 37632, 0xadbc329aa517a09cull},
    {"l1-fl4", 18816, 0x3e13f310da4ed64eull},
    {"l1-fl5", 37632, 0xa57b922b8323718cull},
    {"l1-fl6", 37632, 0x50bb680b9c593f3eull},
    {"l1-fl7", 48384, 0x10c0aafe8a68de7dull},
    {"l1-fl8", 37632, 0xac392740b054598cull},
    {"l2-fl10", 112896, 0xefbf7b6f12ab8990ull},
    {"l2-fl11", 112896, 0x8a5814d19dab2959ull},
    {"l2-fl12", 112896, 0x651cc0ecabe3e2c9ull},
    {"l2-fl13", 56448, 0x39694a87180c9f5full},
    {"l2-fl14", 36864, 0x0388c49a9f44c746ull},
    {"l2-fl15", 36864, 0x1f92615233cc1f29ull},
    {"l2-fl16", 145152, 0xa403fe74a4566b1dull},
    {"l2-nonstandard-fl1_fl2_ff", 0, 0xcbf29ce484222325ull},
    {"l2-nonstandard-free_format", 0, 0xcbf29ce484222325ull},
    {"l2-nonstandard-test32-size", 145152, 0x61bfe600cc376427ull},
    {"l2-test32", 145152, 0xe8525749420d87feull},
    {"l3-compl", 248832, 0x7e67246cc518e28dull},
    {"l3-he_32khz", 172800, 0x359176b974b47372ull},
    {"l3-he_44khz", 472320, 0x9e6163e406c02d22ull},
    {"l3-he_48khz", 172800, 0x359176b974b47372ull},
    {"l3-he_free", 0, 0xcbf29ce484222325ull},
    {"l3-he_mode", 262656, 0xb25d0a40311956f2ull},
    {"l3-hecommon", 69120, 0xd4994e68f60d99bdull},
    {"l3-nonstandard-apetag", 1152, 0x5a24d58aedc2b621ull},
    {"l3-nonstandard-big-iscf", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-compl-sideinfo-bigvalues", 248832, 0xa1919093d89a2081ull},
    {"l3-nonstandard-compl-sideinfo-blocktype", 248832, 0x3ce87f1800c60d2full},
    {"l3-nonstandard-compl-sideinfo-size", 249984, 0xa32e898d8d194510ull},
    {"l3-nonstandard-he_44_48khz", 472320, 0x9e6163e406c02d22ull},
    {"l3-nonstandard-id3v1", 1152, 0x5a24d58aedc2b621ull},
    {"l3-nonstandard-id3v1-apetag", 1152, 0x5a24d58aedc2b621ull},
    {"l3-nonstandard-id3v2", 1152, 0x5a24d58aedc2b621ull},
    {"l3-nonstandard-id3v2-only", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-sideinfo-size", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-sin1k0db_lame_vbrtag", 728064, 0xf271951650f48b00ull},
    {"l3-nonstandard-small", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-vbrtag-corrupted", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-vbrtag-empty", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-vbrtag-noframes", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-vbrtag-only", 0, 0xcbf29ce484222325ull},
    {"l3-nonstandard-vbrtag-oob-read", 0, 0xcbf29ce484222325ull},
    {"l3-si", 135936, 0xb7aca8e01c7823ebull},
    {"l3-si_block", 73728, 0xf6de78797078da2full},
    {"l3-si_huff", 86400, 0xcf33ddde5f745fceull},
    {"l3-sin1k0db", 730368, 0x52227cf81f814a77ull},
    {"l3-test45", 946944, 0x5a3740131477cab5ull},
    {"l3-test46", 288000, 0x7f5657ecba48be12ull},
};

// For each byte the hash is XORed first and multiplied second; swapping the two steps gives a
// different hash and breaks the recorded values. The result depends on sample order, so moved
// samples are noticed as well as changed ones.
uint64_t Fnv1a64(const std::vector<int16_t>& samples) {
    // The 64-bit FNV offset basis, 0xcbf29ce484222325 in hexadecimal. With no samples the loop
    // does not run and this value is returned, which is why the rows with 0 samples carry it.
    uint64_t h = 14695981039346656037ull;
    for (int16_t s : samples) {
        // Going through the unsigned type gives negative samples a plain bit pattern to split: -2
        // becomes 0xFFFE, hashed as 0xFE and then 0xFF.
        const uint16_t u = static_cast<uint16_t>(s);
        // The low byte is taken by arithmetic and not read from memory, so a machine of either
        // byte order gets the same checksum.
        for (uint8_t byte : {static_cast<uint8_t>(u & 0xff), static_cast<uint8_t>(u >> 8)}) {
            h ^= byte;
            // The 64-bit FNV prime. The product is meant to wrap modulo 2^64, which unsigned
            // arithmetic defines.
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Taking the row as a parameter makes every stream a test of its own, so one that changed fails
// under its own name and the others still run.
class PcmUnchanged : public testing::TestWithParam<RecordedPcm> {};

// The whole stream is decoded before anything is compared. Both comparisons are EXPECT, so a wrong
// count does not hide the checksum.
TEST_P(PcmUnchanged, SameSamplesAsRecorded) {
    const RecordedPcm& r = GetParam();
    const std::vector<int16_t> pcm =
        mpegtest::DecodeAll(std::string(UPDATER_SHARED_DIR) + "/vectors/" + r.stream + ".bit");
    const uint64_t checksum = Fnv1a64(pcm);
    // The longest stream name has 39 characters and the rest of the row at most 50, so 160 leaves
    // room; a longer row would be cut by snprintf, not written past the end.
    char row[160];
    // Laid out like a line of kRecorded, so that a failure prints a row ready to paste when a
    // change of PCM is intended. PRIx64 fits uint64_t whatever type it stands for on the host or
    // the board, and %016 keeps leading zeros, as in 0x0388c49a9f44c746.
    std::snprintf(row, sizeof row, "{\"%s\", %zu, 0x%016" PRIx64 "ull},", r.stream, pcm.size(), checksum);
    EXPECT_EQ(pcm.size(), r.samples) << "decoded now: " << row;
    EXPECT_EQ(checksum, r.checksum) << "decoded now: " << row;
}

// Adding a row to kRecorded is enough to add its test, provided that the vectors folder holds the
// stream.
INSTANTIATE_TEST_SUITE_P(Vectors, PcmUnchanged, testing::ValuesIn(kRecorded),
                         [](const testing::TestParamInfo<RecordedPcm>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "l3-si_block" becomes "l3_si_block". Names must
                             // stay distinct after this: two streams differing only in '-' and '_'
                             // would collide.
                             std::string name = info.param.stream;
                             for (char& ch : name) {
                                 // The cast matters where char is signed, because isalnum is
                                 // undefined for negative values other than EOF.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
