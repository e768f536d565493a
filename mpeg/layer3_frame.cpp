// The Layer III frame driver and the bit reservoir (ISO/IEC 11172-3 2.4.3.4.1 and 2.4.3.4.2): the main
// data of each frame goes into a ring; a frame's main data starts main_data_begin bytes before its own
// and may lie in earlier frames. Each granule then runs through the stages in the standard's order and
// its 18 time slots go to the polyphase synthesis.
#include <cstring>
#include <mutex>

#include "mpeg/layer3.h"

namespace {

int32_t pow43Storage[2 * kPow43Max + 1];

// Appends the frame's main data to the ring and brings the read position to the frame's boundary.
// Returns the bytes between the read position and the first byte of this frame's main data: negative
// when that byte is no longer held (or never was).
int32_t AppendMainData(MpegDecoder* d) {
    Layer3State& l3 = d->l3;
    const int32_t bodyBytes = d->frameLength - 4;
    int32_t size = d->mainDataSize;
    if (size < 0) size = 0;
    if (size > bodyBytes) size = bodyBytes;
    // The main data is the tail of the frame body, after the check word and the side information.
    const uint8_t* data = d->frameBody + (bodyBytes - size);

    uint32_t index = l3.resvWriteIndex % kResvRingBytes;
    int32_t first = kResvRingBytes - static_cast<int32_t>(index);
    if (first > size) first = size;
    std::memcpy(l3.resvBuffer + index, data, static_cast<size_t>(first));
    std::memcpy(l3.resvBuffer, data + first, static_cast<size_t>(size - first));
    l3.resvWriteIndex = index + static_cast<uint32_t>(size);

    l3.resvBitPos = (l3.resvBitPos + 7) & ~7;
    int32_t p = l3.resvBitPos / 8;
    // More unread bytes than the ring holds: the reservoir has lost data (only a damaged stream gets
    // here). Start again from an empty reservoir at the write position.
    if (l3.resvWritten - p > kResvRingBytes) {
        l3.resvWritten = static_cast<int32_t>(index);
        l3.resvBitPos = l3.resvWritten * 8;
        p = l3.resvWritten;
    }
    int32_t skip = l3.resvWritten - p - l3.mainDataBegin;
    // Linear positions are pulled back by the ring's size together; a read position run far ahead by a
    // damaged stream takes as many steps as it needs.
    while (p > kResvRingBytes) {
        l3.resvWritten -= kResvRingBytes;
        l3.resvBitPos -= 8 * kResvRingBytes;
        p -= kResvRingBytes;
    }
    l3.resvWritten += size;
    l3.resvWriteIndex %= kResvRingBytes;
    // The mirror: when the ring has wrapped behind the read position, its start is copied after its end
    // so that reads run on linearly; the first four bytes always, for reads that straddle the end.
    const int32_t written = static_cast<int32_t>(l3.resvWriteIndex);
    if (written <= l3.resvBitPos / 8 && written > 4) {
        std::memcpy(l3.resvBuffer + kResvRingBytes + 4, l3.resvBuffer + 4, static_cast<size_t>(written - 4));
    }
    std::memcpy(l3.resvBuffer + kResvRingBytes, l3.resvBuffer, 4);
    return skip;
}

// One granule of channels 0 and (for two-channel streams) 1, from scale factors to PCM.
void DecodeGranule(MpegDecoder* d, int gr) {
    Layer3State& l3 = d->l3;
    const int channels = d->stereo ? 2 : 1;
    int32_t quantized[kGranuleLines];
    q24 spectrum[2][kGranuleLines];
    q24 reordered[kGranuleLines];

    int bound[2] = {0, 0};  // lines from here on are 0
    for (int ch = 0; ch < channels; ch++) {
        l3.part2Start = l3.resvBitPos;
        if (d->lsf) {
            ReadScaleFactorsLsf(d, ch);
        } else {
            ReadScaleFactors(d, ch, gr);
        }
        bound[ch] = DecodeHuffman(d, ch, gr, quantized);
        Requantize(d, ch, gr, quantized, spectrum[ch], bound[ch]);
    }
    if (d->stereo) {
        // Joint stereo mixes the channels: their bounds become one.
        int both = bound[0] > bound[1] ? bound[0] : bound[1];
        // `quantized` holds the right channel's Huffman values, decoded last.
        ProcessStereo(d, gr, spectrum[0], spectrum[1], quantized, both);
        if (d->mode == 1 && d->modeExtension != 0) bound[0] = bound[1] = both;
    }

    l3.overlapHalf = 1 - l3.overlapHalf;
    // Each channel's sub-band samples take the place of its spectral values, which only the reordering
    // reads.
    q24(*subbands[2])[kSubbands];
    for (int ch = 0; ch < channels; ch++) {
        int reorderedBound = ReorderAntialias(d, ch, gr, spectrum[ch], reordered, bound[ch]);
        subbands[ch] = reinterpret_cast<q24(*)[kSubbands]>(spectrum[ch]);
        HybridSynthesis(d, ch, gr, reordered, subbands[ch], reorderedBound);
        FrequencyInversion(subbands[ch]);
    }
    if (channels == 1) subbands[1] = subbands[0];
    for (int t = 0; t < kSlots; t++) SynthesizeSubbands(d, subbands[0][t], subbands[1][t]);
}

void DecodeLayer3Frame(MpegDecoder* d) {
    const int sideInfo = d->lsf ? ReadSideInfoLsf(d) : ReadSideInfo(d);
    const int32_t skip = AppendMainData(d);
    // A frame whose main data is not held (the stream started in the middle, or a damaged frame came
    // before), or whose side information stopped at the forbidden block type, yields no samples; its
    // main data stays for the frames that follow.
    if (skip < 0 || sideInfo != kSideInfoRead) return;
    d->l3.resvBitPos += 8 * skip;
    const int granules = d->lsf ? 1 : 2;
    for (int gr = 0; gr < granules; gr++) DecodeGranule(d, gr);
}

}  // namespace

const int32_t* const pow43 = pow43Storage + kPow43Max;

// Fills the signed pow43 table from the generated non-negative entries, once per process.
void FillPow43Table() {
    static std::once_flag filled;
    std::call_once(filled, [] {
        for (int i = 0; i <= kPow43Max; i++) {
            pow43Storage[kPow43Max + i] = pow43Positive[i];
            pow43Storage[kPow43Max - i] = -pow43Positive[i];
        }
    });
}

void ResetLayer3State(MpegDecoder* d) {
    Layer3State& l3 = d->l3;
    l3.resvWritten = 0;
    std::memset(l3.overlap, 0, sizeof l3.overlap);
    l3.overlapHalf = 0;
    l3.resvWriteIndex = 0;
    l3.resvBitPos = 0;
    FillPow43Table();
}

void DecodeLayer3(MpegDecoder* d) {
    if (d->lsf) {
        DecodeLayer3Lsf(d);
        return;
    }
    DecodeLayer3Frame(d);
}

void DecodeLayer3Lsf(MpegDecoder* d) {
    DecodeLayer3Frame(d);
}
