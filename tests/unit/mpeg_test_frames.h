// Small hand-made MPEG audio frames for the decoder's unit tests: a bit writer, frame headers, Layer I and
// Layer II frames with chosen side information, and temporary files to hold them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace mpegtest {

using Bytes = std::vector<uint8_t>;

// Builds MPEG audio frames in memory and puts them on disk for a decoder to open. A test fills in
// a Header, writes the frame body bit by bit with BitWriter, and passes both to Frame, which takes
// its size from FrameLength. Repeat and Append join frames into a stream, and TempFile keeps the
// bytes under a path while the object lives. Field values are not range-checked, so callers keep
// them within the tables and bit widths.
class BitWriter {
   public:
    // Writes the highest of the bits first; bits is 0 to 32. Put(5, 3) and then Put(1, 2) leave
    // one byte, 0xA8, whose three unused low bits stay zero.
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (bit_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_ % 8));
            ++bit_;
        }
    }
    const Bytes& bytes() const { return bytes_; }
    int bits() const { return bit_; }

   private:
    Bytes bytes_;
    int bit_ = 0;
};

struct Header {
    int layer = 2;
    int lsf = 0;
    int bitrateIndex = 8;
    int rateIndex = 0;  // 44.1 kHz (MPEG-1)
    int padding = 0;
    int mode = 3;  // single channel
    int modeExtension = 0;
    int protection = 1;  // 1: no check word
    int emphasis = 0;
};

// Layers 1, 2 and 3 are coded as 3, 2 and 1, and MPEG-1 as a set bit. The default header gives FF
// FD 80 C0. Nothing is masked, so a value too large spills into the neighbouring field.
inline Bytes HeaderBytes(const Header& h) {
    return {0xFF, static_cast<uint8_t>(0xF0 | ((1 - h.lsf) << 3) | ((4 - h.layer) << 1) | h.protection),
            static_cast<uint8_t>((h.bitrateIndex << 4) | (h.rateIndex << 2) | (h.padding << 1)),
            static_cast<uint8_t>((h.mode << 6) | (h.modeExtension << 4) | h.emphasis)};
}

inline int FrameLength(const Header& h) {
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    static const int kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    int rate = kRates[h.lsf][h.rateIndex];
    int kbps = kKbps[h.lsf][h.layer - 1][h.bitrateIndex];
    // Dividing before multiplying by 4 keeps whole 4-byte slots: 256 kbps at 44100 Hz gives 69
    // slots, 276 bytes.
    if (h.layer == 1) return 4 * (12000 * kbps / rate + (h.padding && h.rateIndex == 0 ? 1 : 0));
    if (h.layer == 2) return 144000 * kbps / rate + h.padding;
    // The shift halves the length for the low rates: 64 kbps at 22050 Hz gives 208 bytes.
    return 144000 * kbps / (rate << h.lsf) + h.padding;
}

// A whole frame: header, a zero check word when protected, the body bits, zeros up to the frame length.
inline Bytes Frame(const Header& h, const BitWriter& body = BitWriter()) {
    Bytes frame = HeaderBytes(h);
    if (h.protection == 0) {
        frame.push_back(0);
        frame.push_back(0);
    }
    frame.insert(frame.end(), body.bytes().begin(), body.bytes().end());
    // This also cuts a body that is too long. Bitrate index 0 gives length 0, or 1 with Layer II
    // or III padding, so even the header is lost.
    frame.resize(static_cast<size_t>(FrameLength(h)), 0);
    return frame;
}

inline Bytes Repeat(const Bytes& frame, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

inline void Append(Bytes* to, const Bytes& more) {
    to->insert(to->end(), more.begin(), more.end());
}

// A temporary file removed when the object goes.
class TempFile {
   public:
    explicit TempFile(const Bytes& content) {
        char name[] = "/tmp/mpeg_test_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            // Set only once the file exists, so after a failure path() is empty and the destructor
            // removes nothing.
            path_ = name;
            size_t done = 0;
            while (done < content.size()) {
                ssize_t n = write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        }
    }
    ~TempFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

   private:
    std::string path_;
};

}  // namespace mpegtest
