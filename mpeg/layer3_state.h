// The Layer III state of the decoder object: side information, scale factors, IMDCT overlap and the bit
// reservoir (ISO/IEC 11172-3 2.4.1.7 and 2.4.3.4; ISO/IEC 13818-3 for the low sampling frequencies).
// It lives inside MpegDecoder as the member `l3` and carries over from frame to frame.
#pragma once

#include <cstdint>

// Side information of one channel in one granule.
struct GranuleInfo {
    uint8_t shortBlocks;  // derived: windowSwitching and blockType 2
    int32_t part23Length;
    int32_t bigValues;
    int32_t globalGain;
    int32_t scalefacCompress;
    int32_t windowSwitching;
    int32_t blockType;  // 0 normal, 1 start, 2 short, 3 stop
    int32_t mixedBlock;
    int32_t tableSelect[3];
    int32_t subblockGain[3];
    int32_t region0Count;
    int32_t region1Count;
    int32_t preflag;
    int32_t scalefacScale;
    int32_t count1TableSelect;
};

// Side information of one channel: the MPEG-1 scale-factor reuse flags and both granules (LSF frames use
// gr[0] only).
struct ChannelSideInfo {
    int32_t scfsi[4];
    GranuleInfo gr[2];
};

// Scale factors of one channel; in the right channel of an intensity-stereo frame, intensity positions.
struct ScaleFactors {
    int32_t longSf[23];      // bands 0 to 20 transmitted, 21 and 22 always 0
    int32_t shortSf[3][13];  // [window][band], bands 0 to 11 transmitted, 12 always 0
};

constexpr int kResvRingBytes = 4096;
constexpr int kResvBufferBytes = 2 * kResvRingBytes;  // the ring, then a mirror of its start

struct Layer3State {
    int32_t resvWritten;            // bytes appended, in the coordinate of resvBitPos / 8
    int32_t part2Start;             // reservoir bit position of the current channel's scale factors
    int32_t overlap[2][2][32][18];  // [channel][half][sub-band][value]
    int32_t overlapHalf;            // half holding the previous granule's values
    int32_t mainDataBegin;
    uint32_t privateBits;
    ChannelSideInfo sideInfo[2];
    ScaleFactors scaleFactors[2];
    // The largest value of each of channel 1's LSF intensity positions ((1 << slen) - 1, in the layout of
    // its scale factors): a position that reaches it marks a band that is not intensity coded.
    ScaleFactors lsfIsLimits;
    uint32_t resvWriteIndex;  // next ring byte to write, below 4096 between frames
    int32_t resvBitPos;       // read position in bits from the start of resvBuffer
    uint8_t resvBuffer[kResvBufferBytes];
};
