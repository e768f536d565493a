// Helpers of the Layer III unit tests: a bit writer, a zeroed decoder object, and the code words of the
// standard's Huffman tables read from the shared code list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mpeg/layer3.h"

namespace l3test {

// Bits written most significant first, as the bitstream carries them.
class BitWriter {
   public:
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
    }
    void PutCode(const std::string& code) {
        for (char c : code) bits_.push_back(c == '1' ? 1 : 0);
    }
    size_t Size() const { return bits_.size(); }
    void PadToByte() {
        while (bits_.size() % 8 != 0) bits_.push_back(0);
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); i++) out[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
        return out;
    }

   private:
    std::vector<uint8_t> bits_;
};

// The fields of one granule's side information as written.
struct GranuleFields {
    int part23Length = 100;
    int bigValues = 20;
    int globalGain = 150;
    int scalefacCompress = 5;
    int windowSwitching = 0;
    int blockType = 0;
    int mixedBlock = 0;
    int tableSelect[3] = {1, 2, 3};
    int subblockGain[3] = {1, 2, 3};
    int region0Count = 4;
    int region1Count = 2;
    int preflag = 1;
    int scalefacScale = 1;
    int count1TableSelect = 1;
};

inline void PutGranule(BitWriter* w, const GranuleFields& f, bool lsf) {
    w->Put(f.part23Length, 12);
    w->Put(f.bigValues, 9);
    w->Put(f.globalGain, 8);
    w->Put(f.scalefacCompress, lsf ? 9 : 4);
    w->Put(f.windowSwitching, 1);
    if (f.windowSwitching) {
        w->Put(f.blockType, 2);
        w->Put(f.mixedBlock, 1);
        w->Put(f.tableSelect[0], 5);
        w->Put(f.tableSelect[1], 5);
        for (int g : f.subblockGain) w->Put(g, 3);
    } else {
        for (int t : f.tableSelect) w->Put(t, 5);
        w->Put(f.region0Count, 4);
        w->Put(f.region1Count, 3);
    }
    if (!lsf) w->Put(f.preflag, 1);
    w->Put(f.scalefacScale, 1);
    w->Put(f.count1TableSelect, 1);
}

struct FreeDecoder {
    void operator()(MpegDecoder* d) const { delete d; }
};
using DecoderPtr = std::unique_ptr<MpegDecoder, FreeDecoder>;

// A zeroed decoder with the Layer III state reset (pow43 filled), as for an MPEG-1 44.1 kHz stream.
inline DecoderPtr NewTestDecoder() {
    DecoderPtr d(new MpegDecoder{});
    ResetLayer3State(d.get());
    return d;
}

// Places `bytes` in the reservoir from byte 0 and sets the read position to its start.
inline void LoadReservoir(MpegDecoder* d, const std::vector<uint8_t>& bytes) {
    std::memset(d->l3.resvBuffer, 0, sizeof d->l3.resvBuffer);
    if (!bytes.empty()) std::memcpy(d->l3.resvBuffer, bytes.data(), bytes.size());
    d->l3.resvBitPos = 0;
    d->l3.part2Start = 0;
}

// The code words of the standard's tables: key "N" for pair table N (16 and 24 stand for their groups),
// "A" and "B" for the quadruple tables; value: code word by decoded value (x * 16 + y, or the 4-bit
// quadruple).
using CodeTable = std::map<int, std::string>;
inline std::map<std::string, CodeTable> ReadCodeTables() {
    std::map<std::string, CodeTable> tables;
    FILE* f = std::fopen(UPDATER_SHARED_DIR "/data/layer3-huffman-codes.txt", "r");
    if (f == nullptr) return tables;
    char line[256];
    std::string current;
    bool quad = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#' || line[0] == '\n') continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "table" || first == "quad") {
            words >> current;
            quad = first == "quad";
            continue;
        }
        int value = std::stoi(first);
        int length = 0;
        std::string code;
        if (quad) {
            words >> length >> code;
        } else {
            int y = 0;
            words >> y >> length >> code;
            value = value * 16 + y;
        }
        tables[current][value] = code;
    }
    std::fclose(f);
    return tables;
}

}  // namespace l3test
