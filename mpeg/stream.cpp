// The decoder object, the input stream and the frame header (ISO/IEC 11172-3 2.4.1.3 and 2.4.2.3,
// ISO/IEC 13818-3 2.4.2.3): construction, the frame search, seeking, the frame loop and the bit reader.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/va_malloc.h"
#include "mpeg/decoder.h"

namespace {

constexpr int kHeaderBytes = 4;
constexpr int kSeekBack = 4096;    // how far before a seek target the frame walk starts
constexpr int kPrimingFrames = 6;  // frames decoded before a seek target to fill the decoder's history
constexpr int kId3HeaderBytes = 10;

constexpr int kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// kbit/s by [lsf][layer - 1][bitrateIndex].
constexpr int kBitRates[2][3][15] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
};

constexpr int kSamplesPerFrame[2][3] = {{384, 1152, 1152}, {384, 1152, 576}};

int32_t ClampToInt32(long long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Positions the file at `pos` unless it is there already.
bool PositionFile(MpegDecoder* d, int32_t pos) {
    if (d->fileCursor == pos) return true;
    if (std::fseek(d->file, pos, SEEK_SET) != 0) {
        d->fileCursor = -1;
        return false;
    }
    d->fileCursor = pos;
    return true;
}

// Reads `count` bytes at the current file position.
bool ReadExactly(MpegDecoder* d, uint8_t* to, int count) {
    if (std::fread(to, 1, static_cast<size_t>(count), d->file) != static_cast<size_t>(count)) {
        d->fileCursor = -1;
        return false;
    }
    d->fileCursor += count;
    return true;
}

// Frame length in bytes, header included.
int32_t FrameLengthOf(int layer, int lsf, int sampleRateIndex, int bitrateIndex, int padding) {
    int rate = kSampleRates[lsf][sampleRateIndex];
    int kbps = kBitRates[lsf][layer - 1][bitrateIndex];
    if (layer == 1) {
        // Padding adds a slot at 44.1 and 22.05 kHz only.
        int slots = 12000 * kbps / rate + ((padding && sampleRateIndex == 0) ? 1 : 0);
        return 4 * slots;
    }
    if (layer == 2) return 144000 * kbps / rate + padding;
    return 144000 * kbps / (rate << lsf) + padding;
}

// Tests a 4-byte window as a frame header and, when it is acceptable, takes its fields into the decoder
// with everything that follows from them. Once the first header is locked, a frame must keep its layer,
// version and sampling rate; the bit rate may change from frame to frame (variable bit rate streams), and
// the frame length follows each header.
bool AcceptHeader(MpegDecoder* d, const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;  // 12-bit sync only (no MPEG 2.5)
    int layer = 4 - ((h[1] >> 1) & 3);
    int lsf = 1 - ((h[1] >> 3) & 1);
    int sampleRateIndex = (h[2] >> 2) & 3;
    int bitrateIndex = h[2] >> 4;
    if (layer == 4 || sampleRateIndex == 3) return false;
    if (bitrateIndex == 0 || bitrateIndex == 15) return false;  // free format is refused
    if (d->headerLocked && (layer != d->layer || lsf != d->lsf || sampleRateIndex != d->sampleRateIndex)) {
        return false;
    }

    d->layer = layer;
    d->lsf = lsf;
    d->sampleRateIndex = sampleRateIndex;
    d->bitrateIndex = bitrateIndex;
    d->protectionBit = h[1] & 1;
    d->paddingBit = (h[2] >> 1) & 1;
    d->emphasis = h[3] & 3;
    d->modeExtension = (h[3] >> 4) & 3;
    d->mode = h[3] >> 6;
    d->stereo = d->mode != 3;

    // Layer II allocation table: chosen by the bit rate per channel (ISO/IEC 11172-3 Annex B, Tables
    // 3-B.2a to 3-B.2d; ISO/IEC 13818-3 Table B.1).
    int perChannel = bitrateIndex;
    if (d->stereo) perChannel = bitrateIndex == 4 ? 1 : bitrateIndex - 4;
    d->allocTable = (perChannel == 1 || perChannel == 2) ? 0 : 1;
    if (layer == 1) {
        d->sbLimit = 32;
    } else if (layer == 2 && lsf) {
        d->sbLimit = 30;
        d->allocTable = 2;
    } else if (d->allocTable == 0) {
        d->sbLimit = sampleRateIndex == 2 ? 12 : 8;
    } else {
        d->sbLimit = (sampleRateIndex == 1 || (perChannel >= 3 && perChannel <= 5)) ? 27 : 30;
    }

    if (d->mode == 3) {
        d->jsBound = 0;
    } else if (d->mode == 1) {
        d->jsBound = 4 * (d->modeExtension + 1);
    } else {
        d->jsBound = d->sbLimit;
    }
    if (d->jsBound > d->sbLimit) d->jsBound = d->sbLimit;

    d->frameLength = FrameLengthOf(layer, lsf, sampleRateIndex, bitrateIndex, d->paddingBit);
    if (layer == 3) {
        int sideInfo = lsf ? (d->stereo ? 17 : 9) : (d->stereo ? 32 : 17);
        d->mainDataSize = d->frameLength - kHeaderBytes - sideInfo - (d->protectionBit ? 0 : 2);
    }
    return true;
}

// A header found anywhere but where the previous frame ended (the first frame, or a frame after bytes that
// were skipped) is believed only when what follows confirms it: the next two frames' headers of the same
// layer, version and sampling rate, each where the frame before it ends; a tag or the end of the stream
// (within four bytes) may take the place of either. Bytes that merely look like a header (inside a
// picture of a tag, a WAV file, an MPEG-2.5 stream, a free-format stream, junk in front of the audio or a
// second stream of another rate) are passed over instead of being played as noise: in such data one
// lookalike in a few thousand lands on another by chance, two in a row practically never. A first frame
// cut short by the end of the file is not taken for a stream.
bool ConfirmedByNextFrames(MpegDecoder* d) {
    constexpr int kConfirmingFrames = 2;
    int32_t next = d->filePos - kHeaderBytes + d->frameLength;
    for (int k = 0; k < kConfirmingFrames; k++) {
        if (next > d->endPos) return false;
        if (next > d->endPos - kHeaderBytes) return true;
        uint8_t n[kHeaderBytes];
        if (!PositionFile(d, next) || !ReadExactly(d, n, kHeaderBytes)) return false;
        if (std::memcmp(n, "TAG", 3) == 0 || std::memcmp(n, "APET", 4) == 0 ||
            std::memcmp(n, "ID3", 3) == 0) {
            return true;  // a tag after the frame: ID3v1, APE, ID3v2
        }
        if (n[0] != 0xFF || (n[1] & 0xF0) != 0xF0) return false;
        int layer = 4 - ((n[1] >> 1) & 3);
        int lsf = 1 - ((n[1] >> 3) & 1);
        int sampleRateIndex = (n[2] >> 2) & 3;
        int bitrateIndex = n[2] >> 4;
        if (layer != d->layer || lsf != d->lsf || sampleRateIndex != d->sampleRateIndex ||
            bitrateIndex == 0 || bitrateIndex == 15) {
            return false;
        }
        next += FrameLengthOf(layer, lsf, sampleRateIndex, bitrateIndex, (n[2] >> 1) & 1);
    }
    return true;
}

// The header fields and what follows from them, layer to sampleRateIndex in the object.
struct HeaderFields {
    int32_t values[15];
};
static_assert(offsetof(MpegDecoder, sampleRateIndex) - offsetof(MpegDecoder, layer) ==
              sizeof(HeaderFields) - sizeof(int32_t));

void SaveHeader(const MpegDecoder* d, HeaderFields* to) {
    std::memcpy(to->values, &d->layer, sizeof to->values);
}
void RestoreHeader(MpegDecoder* d, const HeaderFields& from) {
    std::memcpy(&d->layer, from.values, sizeof from.values);
}

// The first frame of a Layer III stream can be an encoder's information frame instead of audio: a valid
// frame whose side information is replaced by a "Xing" or "Info" tag (or that carries a "VBRI" tag 32
// bytes after its header) holding the frame count and a seek table. It gives no samples.
bool IsStreamInfoFrame(const MpegDecoder* d) {
    if (d->layer != 3 || d->filePos - kHeaderBytes != d->firstFrame) return false;
    const int bodyBytes = d->frameLength - kHeaderBytes;
    const int sideInfo = d->lsf ? (d->stereo ? 17 : 9) : (d->stereo ? 32 : 17);
    const int xing = (d->protectionBit ? 0 : 2) + sideInfo;
    const uint8_t* b = d->frameBody;
    if (xing + 4 <= bodyBytes &&
        (std::memcmp(b + xing, "Xing", 4) == 0 || std::memcmp(b + xing, "Info", 4) == 0)) {
        return true;
    }
    constexpr int kVbriOffset = 32;
    return kVbriOffset + 4 <= bodyBytes && std::memcmp(b + kVbriOffset, "VBRI", 4) == 0;
}

// Bytes of PCM one frame gives with the header parsed last.
int32_t FrameBytes(const MpegDecoder* d) {
    return SamplesPerFrame(d->lsf, d->layer) * (d->stereo ? 4 : 2);
}

// The size of a leading ID3v2 tag (header, body and footer), or 0. Such a tag is skipped before the frame
// search: its text can hold bytes that pass as a frame header (UTF-16 text starting with FF FE looks like
// a Layer I header), and locking onto them would silence the whole file.
int32_t Id3v2TagBytes(const uint8_t* h) {
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF) return 0;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;  // the size is a 28-bit "synchsafe" integer
    int32_t size = (h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
    bool footer = (h[5] & 0x10) != 0;
    return kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
}

// Finds where the audio starts: after any leading ID3v2 tags.
int32_t SkipLeadingTags(MpegDecoder* d) {
    int32_t pos = 0;
    uint8_t h[kId3HeaderBytes];
    while (pos <= d->endPos - kId3HeaderBytes && PositionFile(d, pos) && ReadExactly(d, h, kId3HeaderBytes)) {
        int32_t tag = Id3v2TagBytes(h);
        if (tag == 0) break;
        if (tag > d->endPos - pos) return d->endPos;
        pos += tag;
    }
    return pos;
}

// A byte position for a time in milliseconds after `origin` at the current bit rate (kbit/s are bits per
// millisecond).
int32_t PositionAfter(const MpegDecoder* d, int32_t origin, long ms) {
    const long long kMaxMs = 1LL << 40;  // far beyond any file; keeps the product in range
    long long bitsPerMs = BitRateOf(d->lsf, d->layer, d->bitrateIndex);
    long long time = ms < kMaxMs ? ms : kMaxMs;
    return ClampToInt32(origin + time * bitsPerMs / 8);
}

// The byte position -v of a negative start or end argument.
int32_t AbsolutePosition(long v) {
    return v < -static_cast<long>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(-v);
}

MpegDecoder* FailConstruction(MpegDecoder* d) {
    d->endPos = -1;
    d->filePos = 0;
    FreeMPEG(d);
    return nullptr;
}

}  // namespace

int SampleRateOf(int lsf, int sampleRateIndex) {
    return kSampleRates[lsf & 1][sampleRateIndex % 3];
}
int BitRateOf(int lsf, int layer, int bitrateIndex) {
    if (layer < 1 || layer > 3 || bitrateIndex < 0 || bitrateIndex > 14) return 0;
    return kBitRates[lsf & 1][layer - 1][bitrateIndex];
}
int SamplesPerFrame(int lsf, int layer) {
    if (layer < 1 || layer > 3) return 0;
    return kSamplesPerFrame[lsf & 1][layer - 1];
}

namespace {

MpegDecoder* AllocateDecoder() {
    auto* d = static_cast<MpegDecoder*>(va_calloc(1, sizeof(MpegDecoder)));
    if (!d)
        std::fprintf(stderr, "%s: Unable to allocate new object\n",
                     "void * NewMPEG(char *, long int, long int)");
    return d;
}

// Construction on an open stream: the ring and the Layer III state cleared, the first frame found and
// locked, then the start and end positions applied. Frees the decoder and returns null on failure.
MpegDecoder* OpenDecoder(MpegDecoder* d, FILE* file, long start, long end) {
    d->synthSlot = 15;
    d->synthHalf = 0;
    std::memset(d->synthRing, 0, sizeof(d->synthRing));
    ResetLayer3State(d);
    d->headerLocked = 0;
    d->file = file;
    d->fileCursor = -1;
    d->lastFrame = -1;
    d->nextFrame = -1;
    d->firstFrame = -1;
    if (!file) return FailConstruction(d);

    if (std::fseek(file, 0, SEEK_END) != 0) return FailConstruction(d);
    long length = std::ftell(file);
    if (length < 0) return FailConstruction(d);
    d->endPos = ClampToInt32(length);
    d->fileLength = d->endPos;

    d->streamStart = SkipLeadingTags(d);
    d->filePos = d->streamStart;
    if (!SeekFrame(d, d->streamStart)) return FailConstruction(d);
    d->headerLocked = 1;
    const int32_t firstFrame = d->filePos;
    d->firstFrame = firstFrame;

    int32_t startPos = start >= 0 ? PositionAfter(d, firstFrame, start) : AbsolutePosition(start);
    if (startPos != d->filePos && !SeekFrame(d, startPos)) return FailConstruction(d);

    if (end != -1) {
        int32_t endPos = end >= 0 ? PositionAfter(d, firstFrame, end) : AbsolutePosition(end);
        if (endPos < d->endPos) d->endPos = endPos;
    }
    if (d->endPos < d->filePos) d->filePos = d->endPos;
    return d;
}

}  // namespace

MpegDecoder* NewMPEG(const char* path, long start, long end) {
    MpegDecoder* d = AllocateDecoder();
    if (!d) return nullptr;
    FILE* file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        va_free(d);
        return nullptr;
    }
    return OpenDecoder(d, file, start, end);
}

MpegDecoder* NewMPEGFromStream(FILE* file, long start, long end) {
    MpegDecoder* d = AllocateDecoder();
    if (!d) {
        if (file) std::fclose(file);
        return nullptr;
    }
    return OpenDecoder(d, file, start, end);
}

AudioBlock* ReadMPEG(int bytes, MpegDecoder* decoder) {
    if (!decoder || bytes <= 0) return nullptr;
    return DecodeFrames(decoder, bytes);
}

void FreeMPEG(MpegDecoder* decoder) {
    if (!decoder) return;
    if (decoder->file) std::fclose(decoder->file);
    decoder->file = nullptr;
    va_free(decoder);
}

int MPEGChannels(const MpegDecoder* d) {
    if (!d) return 0;
    return d->mode == 3 ? 1 : 2;
}
int MPEGSampleRate(const MpegDecoder* d) {
    return d ? SampleRateOf(d->lsf, d->sampleRateIndex) : 0;
}
int MPEGBitRate(const MpegDecoder* d) {
    return d ? BitRateOf(d->lsf, d->layer, d->bitrateIndex) : 0;
}
long MPEGPosition(const MpegDecoder* d) {
    return d ? d->filePos : 0;
}
long MPEGTimeLeft(const MpegDecoder* d) {
    if (!d) return 0;
    int bytesPerMs = MPEGBitRate(d) / 8;
    if (bytesPerMs <= 0) return 0;
    return (static_cast<long>(d->endPos) - d->filePos) / bytesPerMs;
}
long MPEGSkippedBytes(const MpegDecoder* d) {
    return d ? d->skippedBytes : 0;
}
long MPEGCutFrameBytes(const MpegDecoder* d) {
    return d ? d->cutFrameBytes : 0;
}
int MPEGLayer(const MpegDecoder* d) {
    return d ? d->layer : 0;
}
int MPEGVersion(const MpegDecoder* d) {
    return d ? d->lsf + 1 : 0;
}

// Finds and parses the next acceptable frame header from filePos, sliding over anything else byte by
// byte. A header where the frame accepted last ends (or that frame's own header again) is taken as it is;
// any other must be confirmed by the frame after it. On success filePos is the byte after the header.
namespace {
bool SearchFrame(MpegDecoder* d) {
    if (d->filePos > d->endPos - kHeaderBytes) return false;
    uint8_t h[kHeaderBytes];
    if (!PositionFile(d, d->filePos) || !ReadExactly(d, h, kHeaderBytes)) return false;
    const int32_t due = d->filePos;
    d->filePos += kHeaderBytes;
    for (;;) {
        if (AcceptHeader(d, h)) {
            int32_t at = d->filePos - kHeaderBytes;
            bool chained = d->headerLocked && (at == d->nextFrame || at == d->lastFrame);
            if (chained || ConfirmedByNextFrames(d)) {
                if (d->headerLocked && due == d->nextFrame && at > due) d->skippedBytes += at - due;
                d->lastFrame = at;
                d->nextFrame = at + d->frameLength;
                return true;
            }
        }
        if (d->filePos >= INT32_MAX - 1) return false;  // positions are 32-bit
        if (!PositionFile(d, d->filePos)) return false;
        int c = std::getc(d->file);
        if (c == EOF) {
            d->fileCursor = -1;
            return false;
        }
        d->fileCursor += 1;
        h[0] = h[1];
        h[1] = h[2];
        h[2] = h[3];
        h[3] = static_cast<uint8_t>(c);
        d->filePos += 1;
    }
}
}  // namespace

// A search that fails leaves the header fields of the frame accepted last: the candidates it refused
// describe nothing.
bool FindFrame(MpegDecoder* d) {
    HeaderFields saved;
    SaveHeader(d, &saved);
    if (SearchFrame(d)) return true;
    RestoreHeader(d, saved);
    return false;
}

// Makes the frame that contains `target` the next to decode. The frames walked over just before it (up to
// six) are decoded and thrown away, which fills the synthesis history and the Layer III reservoir and
// overlap as if the stream had been played up to there.
bool SeekFrame(MpegDecoder* d, int32_t target) {
    int32_t history[kPrimingFrames];
    int count = 0;
    d->filePos = static_cast<int64_t>(target) > static_cast<int64_t>(d->streamStart) + kSeekBack
                     ? target - kSeekBack
                     : d->streamStart;
    int32_t start;
    for (;;) {
        if (!FindFrame(d)) return false;
        start = d->filePos - kHeaderBytes;
        d->filePos = start;
        if (static_cast<int64_t>(start) + d->frameLength > target) break;
        if (count == kPrimingFrames) {
            std::memmove(history, history + 1, sizeof(history[0]) * (kPrimingFrames - 1));
            --count;
        }
        history[count++] = start;
        d->filePos = start + d->frameLength;
    }
    for (int i = 0; i < count; ++i) {
        d->filePos = history[i];
        va_free(DecodeFrames(d, 1));
    }
    d->filePos = start;
    // The priming may have parsed other headers: the one of the target frame is the one to report.
    int32_t keep = d->filePos;
    if (count > 0 && FindFrame(d)) d->filePos = keep;
    return true;
}

// The frame loop: decodes whole frames until at least `bytes` bytes of PCM are in the block. The block is
// sized from the first frame of the call and holds one channel layout only: a frame whose channel count
// differs is left for the next call. A frame that gives fewer samples than its share (a Layer III frame
// whose main data is not held) leaves silence in its place.
AudioBlock* DecodeFrames(MpegDecoder* d, int32_t bytes) {
    d->outBlock = nullptr;
    if (bytes <= 0) return nullptr;
    if (!FindFrame(d)) return nullptr;
    int32_t frameBytes = FrameBytes(d);
    int32_t stereo = d->stereo;
    int64_t wanted = (static_cast<int64_t>(bytes) + frameBytes - 1) / frameBytes;
    int64_t maxFrames = (INT32_MAX - static_cast<int64_t>(sizeof(AudioBlock))) / frameBytes;
    int32_t n = static_cast<int32_t>(wanted < maxFrames ? wanted : maxFrames);

    auto* block =
        static_cast<AudioBlock*>(va_malloc(sizeof(AudioBlock) + static_cast<size_t>(n) * frameBytes));
    if (!block) {
        d->filePos -= kHeaderBytes;
        return nullptr;
    }
    block->size = n * frameBytes;
    d->outBlock = block;
    d->outIndex = 2;

    int32_t decoded = 0;
    bool found = true;  // the first frame's header is parsed already
    HeaderFields decodedHeader;
    while (decoded < n) {
        if (!found) {
            SaveHeader(d, &decodedHeader);
            if (!FindFrame(d)) break;
        }
        found = false;
        int32_t bodyBytes = d->frameLength - kHeaderBytes;
        bool cut = static_cast<int64_t>(d->filePos) + bodyBytes > d->endPos;
        if (cut && d->endPos == d->fileLength) d->cutFrameBytes = d->endPos - (d->filePos - kHeaderBytes);
        if (d->stereo != stereo || cut || !PositionFile(d, d->filePos) ||
            !ReadExactly(d, d->frameBody, bodyBytes)) {
            // Left for the next call; the accessors go on describing the frames of this block.
            d->filePos -= kHeaderBytes;
            if (decoded > 0) RestoreHeader(d, decodedHeader);
            break;
        }
        if (IsStreamInfoFrame(d)) {
            d->filePos += bodyBytes;
            continue;
        }
        d->bitPos = d->protectionBit ? 0 : 16;
        int32_t frameEnd = 2 + (decoded + 1) * (frameBytes / 2);
        if (d->layer == 1) {
            DecodeLayer1(d);
        } else if (d->layer == 2) {
            DecodeLayer2(d);
        } else {
            DecodeLayer3(d);
        }
        if (d->outIndex < frameEnd && block->size != 0) {
            int16_t* pcm = reinterpret_cast<int16_t*>(block);
            std::memset(pcm + d->outIndex, 0, sizeof(int16_t) * static_cast<size_t>(frameEnd - d->outIndex));
        }
        d->outIndex = frameEnd;
        d->filePos += bodyBytes;
        ++decoded;
    }

    d->outBlock = nullptr;
    if (decoded == 0) {
        va_free(block);
        return nullptr;
    }
    if (decoded < n && block->size != 0) {
        int32_t size = decoded * frameBytes;
        auto* smaller =
            static_cast<AudioBlock*>(va_realloc(block, sizeof(AudioBlock) + static_cast<size_t>(size)));
        if (smaller) block = smaller;  // a failed shrink keeps the larger block, valid as it is
        block->size = size;
    }
    return block;
}
