// The decoder object and the internal operations that the stream, the layer decoders and the synthesis
// share. Only the decoder's own sources include this header; everything else uses mpeg.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/types.h"
#include "mpeg/layer3_state.h"
#include "mpeg/mpeg.h"
#include "mpeg/q24.h"

// Bytes of `frameBody`: the longest valid frame body is 1725 bytes (a padded 1729-byte Layer II frame at
// 384 kbit/s and 32 kHz, less its 4-byte header).
constexpr int kFrameBodyBytes = 2048;

// Synthesis history: per channel two halves of 32 blocks of 16 ring slots.
constexpr int kSynthBlocks = 32;
constexpr int kSynthSlots = 16;

struct MpegDecoder {
    int32_t bitPos;        // ReadBits position in bits within frameBody
    FILE* file;            // the input stream; null once closed
    int32_t filePos;       // where the next frame search starts; while decoding, the byte after the header
    int32_t endPos;        // where decoding stops; -1 marks a failed construction
    uint8_t headerLocked;  // 0 while the first header is sought
    uint8_t frameBody[kFrameBodyBytes];  // the current frame after its 4-byte header

    // Header fields of the frame parsed last, and what follows from them.
    int32_t layer;            // 1, 2 or 3
    int32_t protectionBit;    // 0: a 16-bit check word follows the header
    int32_t bitrateIndex;     // 1..14
    int32_t paddingBit;       //
    int32_t modeExtension;    // 0..3
    int32_t emphasis;         // 0..3, not applied
    int32_t allocTable;       // Layer II: 0 low-rate tables, 1 high-rate tables, 2 low sampling frequencies
    int32_t jsBound;          // first sub-band coded jointly (Layers I and II)
    int32_t sbLimit;          // sub-bands that carry data (Layers I and II)
    int32_t stereo;           // 1: two channels are decoded and written
    int32_t frameLength;      // bytes, header included
    int32_t mainDataSize;     // Layer III: bytes of main data in this frame
    int32_t lsf;              // 0 MPEG-1, 1 MPEG-2 low sampling frequencies
    int32_t mode;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t sampleRateIndex;  // 0..2

    Layer3State l3;  // overlap buffers, bit reservoir, granule state

    int32_t synthRing[2][2][kSynthBlocks][kSynthSlots];  // [channel][half][block][slot], Q24
    int32_t synthHalf;                                   // current half, 0 or 1
    int32_t synthSlot;                                   // slot written by the next synthesis call
    int32_t outIndex;      // next PCM sample, in 16-bit units from the start of outBlock
    AudioBlock* outBlock;  // the block being filled by the current ReadMPEG call

    int32_t streamStart;    // first byte after a leading ID3v2 tag (0 without one); no frame is sought before
    int32_t fileCursor;     // where the file is positioned, so that a read in sequence needs no seek
    int32_t lastFrame;      // first byte of the header accepted last (-1 before any)
    int32_t nextFrame;      // where the frame after it starts: a header found there needs no confirmation
    int32_t firstFrame;     // first byte of the stream's first frame (-1 while it is sought)
    int32_t fileLength;     // bytes of the whole file
    int32_t skippedBytes;   // bytes passed over where a frame was due, before the next frame found
    int32_t cutFrameBytes;  // bytes of a last frame that the end of the file cuts short (0: none met)
};

// Sampling rate in Hz, bit rate in kbit/s and samples per frame for a header's fields.
int SampleRateOf(int lsf, int sampleRateIndex);
int BitRateOf(int lsf, int layer, int bitrateIndex);
int SamplesPerFrame(int lsf, int layer);

// Stream and frame header (stream.cpp).
bool FindFrame(MpegDecoder* d);
bool SeekFrame(MpegDecoder* d, int32_t target);
AudioBlock* DecodeFrames(MpegDecoder* d, int32_t bytes);

// Polyphase synthesis (synthesis.cpp): 32 sub-band samples per channel (ch1 ignored when stereo is 0)
// become 32 PCM samples per channel at outIndex. The only place where the decoder writes PCM.
void SynthesizeSubbands(MpegDecoder* d, const q24* ch0, const q24* ch1);

// Layer decoders: called once per frame by DecodeFrames with frameBody and bitPos set (bitPos past the
// check word). They produce output only through SynthesizeSubbands: 12 calls per Layer I frame, 36 per
// Layer II frame, 18 per Layer III granule. A Layer III frame that cannot be decoded (its main data
// reaches back further than the reservoir holds) makes no call at all: DecodeFrames then fills its share
// of the block with silence.
void DecodeLayer1(MpegDecoder* d);
void DecodeLayer2(MpegDecoder* d);
void DecodeLayer3(MpegDecoder* d);
void DecodeLayer3Lsf(MpegDecoder* d);

// Clears the Layer III state; called once by the constructor.
void ResetLayer3State(MpegDecoder* d);
