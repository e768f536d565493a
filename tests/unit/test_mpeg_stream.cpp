// The decoder object, the frame search and header lock, seeking, the frame loop and the bit reader.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "common/va_malloc.h"
#include "mpeg/bit_reader.h"
#include "mpeg/mpeg.h"
#include "tests/support/mpeg_samples.h"
#include "tests/unit/mpeg_test_frames.h"

using namespace mpegtest;

namespace {

// The length is 144 x 128000 / 44100 = 417.96, rounded down. The frame decodes to 1152 samples,
// the 2304 bytes that the block sizes below are built from.
Header Mono128() {
    return Header{};  // Layer II, MPEG-1, 128 kbit/s, 44.1 kHz, single channel: 417-byte frames
}

// A Layer I single-channel frame with sub-bands 0 and 1 coded (a ramp of codes), so that it sounds.
Bytes SoundingLayer1Frame(Header h) {
    BitWriter body;
    // Allocation 3 selects 4-bit codes, which fixes the width used in the sample loop. Sub-bands
    // with allocation 0 take no further bits.
    for (int sb = 0; sb < 32; ++sb) body.Put(sb < 2 ? 3 : 0, 4);
    // Two scale factor indexes, one for each coded sub-band; index 3 stands for 1.0.
    body.Put(3, 6);
    body.Put(5, 6);
    for (int s = 0; s < 12; ++s) {
        body.Put(static_cast<uint32_t>(s), 4);
        body.Put(static_cast<uint32_t>(15 - s), 4);
    }
    return Frame(h, body);
}

// Decodes everything with the prompt player's 512-byte requests; the block sizes in order.
std::vector<int32_t> BlockSizes(MpegDecoder* d, int bytes = 512) {
    // The null that ends the loop may mean the end of the audio or a refused request, so the tests
    // compare the whole list. The blocks are freed here, while the decoder stays the caller's and
    // is left where reading stopped.
    std::vector<int32_t> sizes;
    while (AudioBlock* block = ReadMPEG(bytes, d)) {
        sizes.push_back(block->size);
        va_free(block);
    }
    return sizes;
}

using mpegtest::DecodeAll;

}  // namespace

// Without a decoder the queries answer 0, reading gives null and freeing does nothing.
TEST(MpegStream, NullDecoderAndZeroRequest) {
    EXPECT_EQ(ReadMPEG(512, nullptr), nullptr);
    FreeMPEG(nullptr);
    EXPECT_EQ(MPEGChannels(nullptr), 0);
    EXPECT_EQ(MPEGSampleRate(nullptr), 0);
    EXPECT_EQ(MPEGBitRate(nullptr), 0);
    EXPECT_EQ(MPEGPosition(nullptr), 0);
    EXPECT_EQ(MPEGTimeLeft(nullptr), 0);
    EXPECT_EQ(MPEGLayer(nullptr), 0);
    EXPECT_EQ(MPEGVersion(nullptr), 0);

    TempFile file(Repeat(Frame(Mono128()), 2));
    MpegDecoder* d = NewMPEG(file.path(), 0, -1);
    ASSERT_NE(d, nullptr);
    // A request of zero or fewer bytes gives null and uses up no frame, so the position stays at
    // 0.
    EXPECT_EQ(ReadMPEG(0, d), nullptr);
    EXPECT_EQ(ReadMPEG(-5, d), nullptr);
    EXPECT_EQ(MPEGPosition(d), 0);
    FreeMPEG(d);
}

// NewMPEG searches for a frame at once, so a file with none gives null and not a decoder that
// yields nothing. The bad headers are repeated so that the search meets one refused candidate
// after another.
TEST(MpegStream, FilesWithoutAcceptableFramesGiveNull) {
    EXPECT_EQ(NewMPEG("/nonexistent/prompt.mp3", 0, -1), nullptr);

    Header freeFormat = Mono128();
    // Index 0 means free format: the header gives no bit rate, so no frame length can be worked
    // out from it.
    freeFormat.bitrateIndex = 0;
    Header badRate = Mono128();
    // Index 15 is forbidden by the standard.
    badRate.bitrateIndex = 15;
    Bytes layer4 = HeaderBytes(Mono128());
    layer4[1] &= 0xF9;  // layer bits 00
    Bytes rate3 = HeaderBytes(Mono128());
    // Sets both sampling rate bits; the value 3 is reserved.
    rate3[2] |= 0x0C;
    Bytes mpeg25 = HeaderBytes(Mono128());
    // Clears the last of the twelve sync bits, turning FFF into FFE.
    mpeg25[1] &= 0xEF;  // 11-bit sync of MPEG 2.5

    const std::vector<Bytes> cases = {
        {},
        {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'},
        Repeat(Frame(freeFormat), 3),
        Repeat(HeaderBytes(badRate), 100),
        Repeat(layer4, 100),
        Repeat(rate3, 100),
        Repeat(mpeg25, 100),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TempFile file(cases[i]);
        EXPECT_EQ(NewMPEG(file.path(), 0, -1), nullptr) << "case " << i;
    }
}

TEST(MpegStream, BlockHoldsOneFramePerPromptRequest) {
    struct Case {
        Header header;
        int32_t blockBytes;
        int channels;
        int rate;
        int layer;
        int version;
    };
    Header l2mono = Mono128();
    Header l1stereo{.layer = 1, .bitrateIndex = 12, .rateIndex = 1, .mode = 0};
    Header l2joint{.layer = 2, .bitrateIndex = 11, .rateIndex = 2, .mode = 1, .modeExtension = 2};
    Header l1mono{.layer = 1, .bitrateIndex = 4, .rateIndex = 0};
    Header l3lsfMono{.layer = 3, .lsf = 1, .bitrateIndex = 3, .rateIndex = 0};
    Header l2lsfDual{.layer = 2, .lsf = 1, .bitrateIndex = 8, .rateIndex = 1, .mode = 2};
    const Case cases[] = {
        {l2mono, 2304, 1, 44100, 2, 1}, {l1stereo, 1536, 2, 48000, 1, 1},  {l2joint, 4608, 2, 32000, 2, 1},
        {l1mono, 768, 1, 44100, 1, 1},  {l3lsfMono, 1152, 1, 22050, 3, 2}, {l2lsfDual, 4608, 2, 24000, 2, 2},
    };
    for (const Case& c : cases) {
        TempFile file(Repeat(Frame(c.header), 3));
        MpegDecoder* d = NewMPEG(file.path(), 0, -1);
        ASSERT_NE(d, nullptr) << c.blockBytes;
        EXPECT_EQ(MPEGChannels(d), c.channels);
        EXPECT_EQ(MPEGSampleRate(d), c.rate);
        EXPECT_EQ(MPEGLayer(d), c.layer);
        EXPECT_EQ(MPEGVersion(d), c.version);
        EXPECT_EQ(BlockSizes(d), std::vector<int32_t>(3, c.blockBytes));
        // The end is sticky.
        EXPECT_EQ(ReadMPEG(512, d), nullptr);
        // The position ends exactly behind the third frame, and the extra read at the end does not
        // move it.
        EXPECT_EQ(MPEGPosition(d), 3 * FrameLength(c.header));
        FreeMPEG(d);
    }
}

// The request is 6912 bytes. The first block takes three frames, the second finds only two and is
// cut to 4608 bytes, so its size tells the caller how much PCM is valid.
TEST(MpegStream, LargeRequestTakesSeveralFramesAndShrinksAtTheEnd) {
    TempFile file(Repeat(Frame(Mono128()), 5));
    MpegDecoder* d = NewMPEG(file.path(), 0, -1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(BlockSizes(d, 3 * 2304), (std::vector<int32_t>{3 * 2304, 2 * 2304}));
    FreeMPEG(d);
}

TEST(MpegStream, SearchPassesOverJunkAndRefusedHeaders) {
    Header freeFormat = Mono128();
    freeFormat.bitrateIndex = 0;
    // These bytes hold false starts: FF 12 lacks the sync bits, and FF F0 has them but with the
    // reserved layer value 00. The free-format header that follows passes the sync test too and is
    // refused for its bit rate.
    Bytes content = {0x00, 0xFF, 0x12, 0xFF, 0xF0};
    Append(&content, HeaderBytes(freeFormat));
    const int32_t firstFrame = static_cast<int32_t>(content.size());
    Append(&content, Repeat(Frame(Mono128()), 2));
    TempFile file(content);
    MpegDecoder* d = NewMPEG(file.path(), 0, -1);
    ASSERT_NE(d, nullptr);
    // Five junk bytes and a four-byte header put the first real frame at byte 9, and NewMPEG
    // already stands there before any read.
    EXPECT_EQ(MPEGPosition(d), firstFrame);
    EXPECT_EQ(BlockSizes(d).size(), 2u);
    FreeMPEG(d);
}

TEST(MpegStream, FrameLengthFollowsLayerRateAndPadding) {
    struct Case {
        Header header;
        int32_t length;
    };
    const Case cases[] = {
        {{.layer = 1, .bitrateIndex = 12, .rateIndex = 0}, 4 * (12000 * 384 / 44100)},
        {{.layer = 1, .bitrateIndex = 12, .rateIndex = 0, .padding = 1}, 4 * (12000 * 384 / 44100) + 4},
        {{.layer = 1, .bitrateIndex = 12, .rateIndex = 1}, 384},
        {{.layer = 1, .bitrateIndex = 12, .rateIndex = 1, .padding = 1}, 384},
        {{.layer = 2, .bitrateIndex = 8, .rateIndex = 0}, 417},
        {{.layer = 2, .bitrateIndex = 8, .rateIndex = 0, .padding = 1}, 418},
        {{.layer = 2, .bitrateIndex = 14, .rateIndex = 2, .padding = 1, .mode = 0}, 1729},
        {{.layer = 3, .lsf = 1, .bitrateIndex = 3, .rateIndex = 0}, 78},
        {{.layer = 3, .lsf = 1, .bitrateIndex = 3, .rateIndex = 0, .padding = 1}, 79},
        {{.layer = 3, .bitrateIndex = 9, .rateIndex = 0}, 417},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameLength(c.header), c.length);  // the fixture agrees with the table
        // One frame alone is enough to open the file, as its end stands in for the frames that
        // would confirm it.
        TempFile file(Frame(c.header));
        MpegDecoder* d = NewMPEG(file.path(), 0, -1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->frameLength, c.length);
        EXPECT_EQ(BlockSizes(d).size(), 1u);
        FreeMPEG(d);
    }
}

TEST(MpegStream, Layer3MainDataSize) {
    struct Case {
        Header header;
        int32_t mainData;
    };
    // Main data is what remains of the frame after the 4-byte header, the side information and,
    // with protection 0, a 2-byte check word. Side information takes 32 bytes in stereo and 17 in
    // mono for MPEG-1, 17 and 9 for MPEG-2. The second row leaves 417 - 4 - 17 - 2 = 394.
    const Case cases[] = {
        {{.layer = 3, .bitrateIndex = 9, .rateIndex = 0, .mode = 0}, 417 - 4 - 32},
        {{.layer = 3, .bitrateIndex = 9, .rateIndex = 0, .mode = 3, .protection = 0}, 417 - 4 - 17 - 2},
        {{.layer = 3, .lsf = 1, .bitrateIndex = 3, .rateIndex = 0, .mode = 1}, 78 - 4 - 17},
        {{.layer = 3, .lsf = 1, .bitrateIndex = 3, .rateIndex = 0, .mode = 3}, 78 - 4 - 9},
    };
    for (const Case& c : cases) {
        TempFile file(Frame(c.header));
        MpegDecoder* d = NewMPEG(file.path(), 0, -1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->mainDataSize, c.mainData);
        FreeMPEG(d);
    }
}

// Variable bit rate: every frame decodes, each with its own length.
TEST(MpegStream, BitRateMayChangeFromFrameToFrame) {
    Bytes content;
    // Neighbouring values differ, so a decoder that kept the first frame's length would lose its
    // place at the second frame. Index 14 is 384 kbit/s and index 1 is 32 kbit/s, the two ends of
    // the Layer II table.
    const int indexes[] = {8, 10, 4, 14, 1, 8};
    for (int index : indexes) {
        Header h = Mono128();
        h.bitrateIndex = index;
        Append(&content, Frame(h));
    }
    TempFile file(content);
    MpegDecoder* d = NewMPEG(file.path(), 0, -1);
    ASSERT_NE(d, nullptr);
    std::vector<int> rates;
    while (AudioBlock* block = ReadMPEG(512, d)) {
        // The bit rate changes the bytes read but not the PCM: 1152 samples from every frame.
        EXPECT_EQ(block->size, 2304);
        // Read after each block, because the value follows the frame decoded last.
        rates.push_back(MPEGBitRate(d));
        va_free(block);
    }
    EXPECT_EQ(rates, (std::vector<int>{128, 192, 64, 384, 32, 128}));
    FreeMPEG(d);
}

// Layer, version and sampling rate are locked by the first frame: foreign frames are skipped. A frame
// found after skipped bytes, and the first frame, are believed only when the next two frames confirm
// them: the first frame (followed by a foreign one) and one or two frames between foreign ones are
// skipped too; three are played, and so is the last frame, which the end of the file confirms.
TEST(MpegStream, ForeignFramesAreSkipped) {
    // The three foreign headers each differ from the locked one in a single field: sampling rate,
    // layer or version.
    Header other48k = Mono128();
    other48k.rateIndex = 1;
    Header layer1 = Mono128();
    layer1.layer = 1;
    Header lsf = Mono128();
    lsf.lsf = 1;
    for (int between : {1, 2, 3}) {
        Bytes content = Frame(Mono128());
        Append(&content, Frame(other48k));
        for (int i = 0; i < between; i++) Append(&content, Frame(Mono128()));
        Append(&content, Frame(layer1));
        Append(&content, Frame(lsf));
        Append(&content, Frame(Mono128()));
        TempFile file(content);
        MpegDecoder* d = NewMPEG(file.path(), 0, -1);
        ASSERT_NE(d, nullptr);
        // With one or two frames between, only the last frame of the file is played. With three,
        // the first of them is confirmed by the other two, which then follow without a gap, so 3 +
        // 1 = 4 blocks come out.
        EXPECT_EQ(BlockSizes(d).size(), between < 3 ? 1u : 4u) << between;
        EXPECT_EQ(MPEGSampleRate(d), 44100);
        FreeMPEG(d);
    }
}

// An ID3v2 tag whose UTF-16 text starts with FF FE (which passes as a Layer I header) is skipped whole.
TEST(MpegStream, LeadingId3v2TagIsSkipped) {
    Bytes frame = Frame(Mono128());
    // The leading 0x01 marks the text as UTF-16, and FF FE is its byte order mark.
    Bytes text = {0x01, 0xFF, 0xFE, 'T', 0x00, 'i', 0x00, 't', 0x00};
    Bytes tagFrame = {'T', 'I', 'T', '2', 0, 0, 0, static_cast<uint8_t>(text.size()), 0, 0};
    Append(&tagFrame, text);
    auto tag = [&](uint8_t flags, int padding) {
        // The stored size leaves out the 10-byte header and the footer. It is written seven bits
        // to a byte: 19 bytes of tag frame and 300 of padding make 319, stored as 2 and 63. Only
        // the low two of the four size bytes are filled, so the helper holds for sizes below
        // 16384.
        int size = static_cast<int>(tagFrame.size()) + padding;
        Bytes t = {'I',
                   'D',
                   '3',
                   4,
                   0,
                   flags,
                   0,
                   0,
                   static_cast<uint8_t>(size >> 7),
                   static_cast<uint8_t>(size & 0x7F)};
        Append(&t, tagFrame);
        t.resize(t.size() + static_cast<size_t>(padding), 0);
        // Flag 0x10 announces a footer: 10 more bytes that repeat the header with its letters
        // reversed.
        if (flags & 0x10) Append(&t, {'3', 'D', 'I', 4, 0, flags, 0, 0, t[8], t[9]});
        return t;
    };
    struct Case {
        Bytes prefix;
    };
    // The prefixes are a plain tag, a padded one, one with padding and a footer, and two tags in a
    // row, so the skipping has to repeat until no tag is left.
    const Case cases[] = {{tag(0, 0)}, {tag(0, 300)}, {tag(0x10, 5)}, {[&] {
                              Bytes two = tag(0, 0);
                              Append(&two, tag(0, 20));
                              return two;
                          }()}};
    for (const Case& c : cases) {
        Bytes content = c.prefix;
        Append(&content, Repeat(frame, 3));
        TempFile file(content);
        MpegDecoder* d = NewMPEG(file.path(), 0, -1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(MPEGLayer(d), 2);
        EXPECT_EQ(MPEGPosition(d), static_cast<long>(c.prefix.size()));
        EXPECT_EQ(BlockSizes(d).size(), 3u);
        FreeMPEG(d);
    }

    // A tag that claims more than the file holds leaves no audio.
    Bytes truncated = tag(0, 5000);
    // The tag claims 5019 bytes and the file has 200 + 2 x 417 = 1034, so both real frames lie
    // inside the claimed tag and must not be played.
    truncated.resize(200);
    Append(&truncated, Repeat(frame, 2));
    TempFile file(truncated);
    EXPECT_EQ(NewMPEG(file.path(), 0, -1), nullptr);
}

TEST(MpegStream, StartAndEndPositions) {
    const int32_t length = FrameLength(Mono128());  // 417 bytes at 128 kbit/s: 16 bytes per millisecond
    Bytes content = {'x', 'y', 'z'};                // the first frame is at byte 3
    Append(&content, Repeat(Frame(Mono128()), 60));
    TempFile file(content);
    struct Case {
        long start;
        long end;
        long position;  // after NewMPEG
        long frames;
    };
    // Positive values are milliseconds after the first frame, negative ones byte offsets from the
    // start of the file, and an end of -1 means no limit. Start 1000 is 16000 bytes: 38 whole
    // frames are passed, giving position 3 + 38 x 417 = 15849 and 22 frames to play. End -2000
    // leaves 1997 bytes after the first frame's start, room for 4 whole frames. The LONG_MAX and
    // LONG_MIN rows would show an overflow in the conversion.
    const Case cases[] = {
        {0, -1, 3, 60},
        {1000, -1, 3 + (16000 / length) * length, 60 - 16000 / length},  // 16000 bytes after the first frame
        {-5000, -1, 3 + ((5000 - 3) / length) * length, 60 - (5000 - 3) / length},
        {0, -2000, 3, (2000 - 3) / length},
        {0, 100, 3, 1600 / length},  // 1600 bytes after the first frame
        {0, 0, 3, 0},
        {-100000, -1, 0, 0},  // past the end: no frame at or after the start
        {LONG_MAX, -1, 0, 0},
        {LONG_MIN, -1, 0, 0},
        {0, LONG_MAX, 3, 60},
        {0, LONG_MIN, 3, 60},
    };
    for (const Case& c : cases) {
        MpegDecoder* d = NewMPEG(file.path(), c.start, c.end);
        // Position 0 can serve as the mark for a refused start, because the first frame here is at
        // byte 3.
        if (c.position == 0) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr) << c.start;
        EXPECT_EQ(MPEGPosition(d), c.position) << c.start;
        EXPECT_EQ(static_cast<long>(BlockSizes(d).size()), c.frames) << c.start << " " << c.end;
        FreeMPEG(d);
    }

    // Seeking primes the decoder with the six frames before the target: 36 synthesis calls each.
    MpegDecoder* d = NewMPEG(file.path(), 1000, -1);
    ASSERT_NE(d, nullptr);
    // 6 x 36 = 216 calls from the initial slot 15 give slot 7, and the even count leaves synthHalf
    // at 0. Skipping the priming would leave slot 15.
    EXPECT_EQ(d->synthSlot, (15 + 6 * 36) % 16);
    EXPECT_EQ(d->synthHalf, (6 * 36) % 2);
    // (25023 - 15849) / 16 gives 573 milliseconds, rounded down.
    EXPECT_EQ(MPEGTimeLeft(d), (static_cast<long>(content.size()) - MPEGPosition(d)) / 16);
    FreeMPEG(d);
}

// The channel count, unlike layer, version and sampling rate, may change within a stream. A block
// must not mix layouts, as its size alone could not tell the caller where the change lies.
TEST(MpegStream, BlockKeepsOneChannelLayout) {
    Header stereo = Mono128();
    stereo.mode = 0;
    stereo.bitrateIndex = 12;
    Bytes monoThenStereo = Repeat(Frame(Mono128()), 2);
    Append(&monoThenStereo, Repeat(Frame(stereo), 2));
    Bytes stereoThenMono = Repeat(Frame(stereo), 2);
    Append(&stereoThenMono, Repeat(Frame(Mono128()), 2));
    struct Case {
        Bytes content;
        std::vector<int32_t> sizes;
        std::vector<int> channels;
    };
    const Case cases[] = {
        {monoThenStereo, {2 * 2304, 2 * 4608}, {1, 2}},
        {stereoThenMono, {2 * 4608, 2 * 2304}, {2, 1}},
    };
    for (const Case& c : cases) {
        TempFile file(c.content);
        MpegDecoder* d = NewMPEG(file.path(), 0, -1);
        ASSERT_NE(d, nullptr);
        std::vector<int32_t> sizes;
        std::vector<int> channels;
        // The request could hold all four frames, 13824 bytes, so only the change of layout can
        // end the first block.
        while (AudioBlock* block = ReadMPEG(100000, d)) {
            sizes.push_back(block->size);
            // Must describe the block just returned, even though the next frame has a different
            // layout.
            channels.push_back(MPEGChannels(d));
            va_free(block);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(channels, c.channels);
        FreeMPEG(d);
    }
}

TEST(MpegStream, AllocationFailures) {
    TempFile file(Repeat(Frame(Mono128()), 3));

    // The argument counts allocations: 1 makes the next one fail, 2 lets one through first, and 0
    // switches failing off.
    va_fail_after(1);
    EXPECT_EQ(NewMPEG(file.path(), 0, -1), nullptr);
    // Switched off before the next step, which needs its own allocations to succeed.
    va_fail_after(0);

    MpegDecoder* d = NewMPEG(file.path(), 0, -1);
    ASSERT_NE(d, nullptr);
    va_fail_after(1);  // the block
    EXPECT_EQ(ReadMPEG(512, d), nullptr);
    va_fail_after(0);
    // The failed read used up no frame, so the same decoder can still deliver all three below.
    EXPECT_EQ(MPEGPosition(d), 0);

    va_fail_after(2);  // the block succeeds, shrinking it to the three frames there are fails
    AudioBlock* block = ReadMPEG(10 * 2304, d);
    va_fail_after(0);
    ASSERT_NE(block, nullptr);
    // The full-sized block is returned when it cannot be shrunk, with its size set to the 6912
    // bytes really decoded; the audio is not lost.
    EXPECT_EQ(block->size, 3 * 2304);
    // The frames have empty bodies, so silence is the right PCM and any leftover memory would
    // show.
    for (int i = 0; i < 3 * 1152; ++i) ASSERT_EQ(BlockSamples(block)[i], 0);
    va_free(block);
    FreeMPEG(d);
}

TEST(MpegStream, ReadBitsStaysInsideTheFrameBody) {
    TempFile file(Frame(Mono128()));
    MpegDecoder* d = NewMPEG(file.path(), 0, -1);
    ASSERT_NE(d, nullptr);
    // The whole buffer is filled, beyond this frame's body too, so a read that ran past the body
    // would return A5 bits instead of zeros.
    std::memset(d->frameBody, 0xA5, sizeof d->frameBody);
    const int bodyBits = (d->frameLength - 4) * 8;
    struct Case {
        int32_t pos;
        int n;
        uint32_t value;
    };
    // A5 is 1010 0101, so 16 bits from position 4 read 0101 1010 twice, 0x5A5A. The body has (417
    // - 4) x 8 = 3304 bits; 8 bits from 3300 give 0101 and four zeros, 0x50. The last two rows
    // start near the end of the buffer and far beyond it, where only zeros may come back.
    const Case cases[] = {
        {0, 0, 0},
        {0, 8, 0xA5},
        {4, 16, 0x5A5A},
        {3, 25, 0x5A5A5A},
        {bodyBits - 8, 8, 0xA5},
        {bodyBits - 4, 8, 0x50},  // four bits of the body, then zeros
        {bodyBits, 16, 0},
        {kFrameBodyBytes * 8 - 2, 16, 0},
        {1 << 30, 16, 0},
    };
    for (const Case& c : cases) {
        d->bitPos = c.pos;
        EXPECT_EQ(ReadBits(d, c.n), c.value) << c.pos << " " << c.n;
        // The position moves on by n even past the end, so a caller can tell from it how far it
        // has overrun.
        EXPECT_EQ(d->bitPos, c.pos + c.n);
    }
    FreeMPEG(d);
}

// Protection 0 puts a 16-bit check word between the header and the same body. If it were not
// skipped, its bits would be taken for the first allocations and the PCM would differ.
TEST(MpegStream, CheckWordIsSkipped) {
    Header plain{.layer = 1, .bitrateIndex = 4, .rateIndex = 0};
    Header protectedHeader = plain;
    protectedHeader.protection = 0;
    TempFile a(Repeat(SoundingLayer1Frame(plain), 4));
    TempFile b(Repeat(SoundingLayer1Frame(protectedHeader), 4));
    std::vector<int16_t> pa = DecodeAll(a.path());
    std::vector<int16_t> pb = DecodeAll(b.path());
    ASSERT_EQ(pa.size(), 4u * 384);
    EXPECT_EQ(pa, pb);
    // Two silent decodings would be equal as well, so the comparison counts only if more than 100
    // samples lie beyond 100 in either direction.
    int loud = 0;
    for (int16_t s : pa) loud += s > 100 || s < -100;
    EXPECT_GT(loud, 100);
}
