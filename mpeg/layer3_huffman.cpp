// Layer III Huffman decoding (ISO/IEC 11172-3 2.4.2.7 and Annex B Table 3-B.7): the big-values region
// as pairs in up to three regions with their own tables, then the count1 region as quadruples of -1, 0
// and +1, then zeros up to line 575.
#include <array>

#include "mpeg/layer3.h"

namespace {

// The first bits of a code are looked up instead of walked: for each tree, a table indexed by the next
// kLookupBits bits gives the leaf those bits reach (with the code's length), or the node the walk
// reaches after all of them, from which it goes on bit by bit. The trees' short codes are the frequent
// ones, so most codes take one look-up.
constexpr int kLookupBits = 8;
constexpr int kLookupSize = 1 << kLookupBits;
// An entry: a leaf as 0x8000 | length << 8 | value (values are below 256), or a node index (below 512).
constexpr uint16_t kLeafFlag = 0x8000;

struct TreeLookup {
    std::array<uint16_t, kLookupSize> entries;
};

// One look-up table per table number (tables sharing a tree get equal ones).
struct HuffLookups {
    std::array<TreeLookup, kHuffTableCount> trees;
};

HuffLookups BuildLookups() {
    HuffLookups all{};
    for (int t = 0; t < kHuffTableCount; t++) {
        const HuffNode* nodes = huffTables[t].nodes;
        if (huffTables[t].nodeCount == 0) continue;
        for (int bits = 0; bits < kLookupSize; bits++) {
            int32_t n = 0;
            int used = 0;
            while (nodes[n].first != 0 && used < kLookupBits) {
                n += ((bits >> (kLookupBits - 1 - used)) & 1) ? nodes[n].second : nodes[n].first;
                used++;
            }
            all.trees[t].entries[bits] = nodes[n].first == 0
                                             ? static_cast<uint16_t>(kLeafFlag | used << 8 | nodes[n].second)
                                             : static_cast<uint16_t>(n);
        }
    }
    return all;
}

const HuffLookups& Lookups() {
    static const HuffLookups lookups = BuildLookups();
    return lookups;
}

// A walk of a decoding tree stops after this many bits, whatever node it has reached (only a damaged
// tree could need that many: the standard's longest code has 19 bits).
constexpr int kWalkBudget = 32;

// A pair reads at most kWalkBudget + 2 * (13 + 1) bits and a quadruple kWalkBudget + 4; a pair or a
// quadruple is only started below this position, so that no read leaves the reservoir buffer.
constexpr int32_t kHuffmanReadLimit = kResvReadLimit - 64;

// The reservoir as the decoder walks it: the buffer and a bit position kept in a register.
struct BitCursor {
    const uint8_t* bytes;
    int32_t pos;

    uint32_t Bit() {
        uint32_t bit = (bytes[pos >> 3] >> (7 - (pos & 7))) & 1;
        pos++;
        return bit;
    }

    // n = 1..24 bits, most significant first.
    uint32_t Bits(int n) {
        const uint8_t* p = bytes + (pos >> 3);
        uint32_t window = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                          (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
        uint32_t value = (window << (pos & 7)) >> (32 - n);
        pos += n;
        return value;
    }

    // Walks the tree from its root; returns the leaf value, or -1 when the budget ran out first. The
    // first kLookupBits bits come from the look-up table.
    int32_t Walk(const HuffNode* nodes, const TreeLookup& lookup) {
        const uint32_t entry = lookup.entries[Peek8()];
        if (entry & kLeafFlag) {
            pos += static_cast<int32_t>((entry >> 8) & 0x7F);
            return static_cast<int32_t>(entry & 0xFF);
        }
        pos += kLookupBits;
        int32_t n = static_cast<int32_t>(entry);
        for (int bits = kLookupBits; nodes[n].first != 0; bits++) {
            if (bits == kWalkBudget) return -1;
            n += Bit() ? nodes[n].second : nodes[n].first;
        }
        return nodes[n].second;
    }

    // The next 8 bits, without moving.
    uint32_t Peek8() const {
        const uint8_t* p = bytes + (pos >> 3);
        uint32_t window = (static_cast<uint32_t>(p[0]) << 8) | static_cast<uint32_t>(p[1]);
        return (window >> (8 - (pos & 7))) & 0xFF;
    }

    int32_t Signed(int32_t magnitude) { return Bit() ? -magnitude : magnitude; }
};

// One pair of the big-values region into out[0] and out[1].
void DecodePair(BitCursor* c, const HuffTable& t, const TreeLookup& lookup, int32_t* out) {
    int32_t v = c->Walk(t.nodes, lookup);
    int32_t x;
    int32_t y;
    if (v < 0) {
        // Budget exhausted: the largest values, with both sign bits always read and no extension.
        x = c->Signed(2 * t.xMax);
        y = c->Signed(2 * t.yMax);
    } else if (t.linbits > 0) {
        x = v >> 4;
        y = v & 15;
        if (x == t.xMax) x += static_cast<int32_t>(c->Bits(t.linbits));
        if (x != 0) x = c->Signed(x);
        if (y == t.yMax) y += static_cast<int32_t>(c->Bits(t.linbits));
        if (y != 0) y = c->Signed(y);
    } else {
        x = v >> 4;
        y = v & 15;
        if (x != 0) x = c->Signed(x);
        if (y != 0) y = c->Signed(y);
    }
    out[0] = x;
    out[1] = y;
}

// One quadruple of the count1 region into out[0..3] (v, w, x, y).
void DecodeQuad(BitCursor* c, const HuffTable& t, const TreeLookup& lookup, int32_t* out) {
    int32_t q = c->Walk(t.nodes, lookup);
    if (q < 0) {
        // Budget exhausted: four sign bits give four values of magnitude 1.
        for (int k = 0; k < 4; k++) out[k] = c->Signed(1);
        return;
    }
    for (int k = 0; k < 4; k++) out[k] = ((q >> (3 - k)) & 1) ? c->Signed(1) : 0;
}

}  // namespace

int DecodeHuffman(MpegDecoder* d, int ch, int gr, int32_t out[kGranuleLines]) {
    Layer3State& l3 = d->l3;
    const GranuleInfo& gi = l3.sideInfo[ch].gr[gr];
    const int32_t* longStart = StreamBands(d).longStart;
    const int32_t end = l3.part2Start + gi.part23Length;

    int region1;
    int region2;
    if (gi.shortBlocks) {
        region1 = 36;
        region2 = kGranuleLines;
    } else {
        region1 = longStart[gi.region0Count + 1];
        int index2 = gi.region0Count + gi.region1Count + 2;
        // Side information that points past the last band boundary leaves region 2 empty.
        region2 = index2 <= 22 ? longStart[index2] : kGranuleLines;
    }

    const HuffLookups& lookups = Lookups();
    BitCursor c{l3.resvBuffer, l3.resvBitPos};
    const int bigLines = 2 * gi.bigValues;
    int i = 0;
    // Pairs that would land at line 576 or above (bigValues above 288) are decoded into this scratch
    // pair and dropped, their bits consumed.
    int32_t dropped[2];
    while (i < bigLines) {
        int select;
        int limit;
        if (i < region1) {
            select = gi.tableSelect[0];
            limit = region1 < bigLines ? region1 : bigLines;
        } else if (i < region2) {
            select = gi.tableSelect[1];
            limit = region2 < bigLines ? region2 : bigLines;
        } else {
            select = gi.tableSelect[2];
            limit = bigLines;
        }
        const HuffTable& t = huffTables[select];
        const TreeLookup& lookup = lookups.trees[select];
        if (t.nodeCount == 0) {
            for (; i < limit; i++) {
                if (i < kGranuleLines) out[i] = 0;
            }
            continue;
        }
        for (; i < limit; i += 2) {
            if (c.pos > kHuffmanReadLimit) {
                // The position ran beyond the reservoir: a damaged stream. The rest is silence.
                int bound = i < kGranuleLines ? i : kGranuleLines;
                for (int k = bound; k < kGranuleLines; k++) out[k] = 0;
                l3.resvBitPos = end;
                return bound;
            }
            DecodePair(&c, t, lookup, i < kGranuleLines ? out + i : dropped);
        }
    }

    const HuffTable& quad = huffTables[kQuadTableA + gi.count1TableSelect];
    const TreeLookup& quadLookup = lookups.trees[kQuadTableA + gi.count1TableSelect];
    int32_t values[4];
    while (i < kGranuleLines && c.pos < end && c.pos <= kHuffmanReadLimit) {
        DecodeQuad(&c, quad, quadLookup, values);
        // A quadruple whose code runs past the end of the granule's bits is not part of it: the encoder
        // filled the last few bits with something else (stuffing, or the next channel's start).
        if (c.pos > end) break;
        for (int k = 0; k < 4 && i + k < kGranuleLines; k++) out[i + k] = values[k];
        i += 4;
    }
    const int bound = i < kGranuleLines ? i : kGranuleLines;
    for (; i < kGranuleLines; i++) out[i] = 0;
    l3.resvBitPos = end;
    return bound;
}
