// Layer III Huffman decoding: bitstreams built from the standard's code words decode to the values they
// carry, region by region and table by table, and the read position ends where the side information says.
#include <gtest/gtest.h>

#include <cstdlib>

#include "layer3_test_util.h"

namespace {

using l3test::BitWriter;

const std::map<std::string, l3test::CodeTable>& Codes() {
    static const auto codes = l3test::ReadCodeTables();
    return codes;
}

std::string KeyOf(int table) {
    return table == 32 ? "A" : table == 33 ? "B" : std::to_string(table < 16 ? table : table < 24 ? 16 : 24);
}

// Writes the pair (x, y) with pair table t: code word, then per value its escape bits and sign.
void PutPair(BitWriter* w, int t, int x, int y) {
    const HuffTable& table = huffTables[t];
    int ax = std::abs(x) < 15 || table.linbits == 0 ? std::abs(x) : 15;
    int ay = std::abs(y) < 15 || table.linbits == 0 ? std::abs(y) : 15;
    w->PutCode(Codes().at(KeyOf(t)).at(ax * 16 + ay));
    if (table.linbits > 0 && ax == 15) w->Put(static_cast<uint32_t>(std::abs(x) - 15), table.linbits);
    if (x != 0) w->Put(x < 0, 1);
    if (table.linbits > 0 && ay == 15) w->Put(static_cast<uint32_t>(std::abs(y) - 15), table.linbits);
    if (y != 0) w->Put(y < 0, 1);
}

// Writes a quadruple of values -1, 0, +1 with quadruple table 32 (A) or 33 (B).
void PutQuad(BitWriter* w, int t, const int v[4]) {
    int q = 0;
    for (int k = 0; k < 4; k++) q = q * 2 + (v[k] != 0);
    w->PutCode(Codes().at(KeyOf(t)).at(q));
    for (int k = 0; k < 4; k++) {
        if (v[k] != 0) w->Put(v[k] < 0, 1);
    }
}

// A granule to decode: its side information, and the lines that the bits carry.
struct Granule {
    l3test::DecoderPtr d = l3test::NewTestDecoder();
    BitWriter bits;
    std::vector<int32_t> expected = std::vector<int32_t>(kGranuleLines, 0);
    GranuleInfo& gi() { return d->l3.sideInfo[0].gr[0]; }

    // Loads the bits into the reservoir with part23Length covering them (unless set), decodes.
    std::vector<int32_t> Decode(int part23Length = -1) {
        gi().part23Length = part23Length >= 0 ? part23Length : static_cast<int32_t>(bits.Size());
        std::vector<uint8_t> bytes = bits.Bytes();
        bytes.resize(bytes.size() + 64, 0);
        l3test::LoadReservoir(d.get(), bytes);
        std::vector<int32_t> out(kGranuleLines, 12345);
        DecodeHuffman(d.get(), 0, 0, out.data());
        return out;
    }
};

// A value in -limit..limit that varies with the line.
int ValueAt(int line, int limit) {
    return (line * 7 + 3) % (2 * limit + 1) - limit;
}

TEST(Layer3Huffman, LongBlockRegionsSwitchTablesAtTheirBoundaries) {
    Granule g;
    g.gi().bigValues = 100;
    g.gi().tableSelect[0] = 1;
    g.gi().tableSelect[1] = 5;
    g.gi().tableSelect[2] = 13;
    g.gi().region0Count = 7;  // 44.1 kHz: region 1 starts at line 36 and region 2 at line 162
    g.gi().region1Count = 7;
    for (int i = 0; i < 200; i += 2) {
        int limit = i < 36 ? 1 : i < 162 ? 3 : 15;
        int table = i < 36 ? 1 : i < 162 ? 5 : 13;
        g.expected[i] = ValueAt(i, limit);
        g.expected[i + 1] = ValueAt(i + 1, limit);
        PutPair(&g.bits, table, g.expected[i], g.expected[i + 1]);
    }
    const int quad[4] = {1, 0, -1, 1};
    PutQuad(&g.bits, 32, quad);
    for (int k = 0; k < 4; k++) g.expected[200 + k] = quad[k];
    EXPECT_EQ(g.Decode(), g.expected);
    EXPECT_EQ(g.d->l3.resvBitPos, static_cast<int32_t>(g.bits.Size()));
}

TEST(Layer3Huffman, ShortBlocksUseTheFirstTableBelowLine36AndTheSecondAbove) {
    Granule g;
    g.gi().shortBlocks = 1;
    g.gi().windowSwitching = 1;
    g.gi().blockType = 2;
    g.gi().bigValues = 40;
    g.gi().tableSelect[0] = 2;
    g.gi().tableSelect[1] = 7;
    g.gi().tableSelect[2] = 1;  // never used with short blocks
    g.gi().region0Count = 8;
    g.gi().region1Count = 12;
    for (int i = 0; i < 80; i += 2) {
        int limit = i < 36 ? 2 : 5;
        g.expected[i] = ValueAt(i, limit);
        g.expected[i + 1] = ValueAt(i + 3, limit);
        PutPair(&g.bits, i < 36 ? 2 : 7, g.expected[i], g.expected[i + 1]);
    }
    EXPECT_EQ(g.Decode(), g.expected);
}

TEST(Layer3Huffman, TablesWithoutCodesGiveZerosAndReadNothing) {
    for (int empty : {0, 4, 14}) {
        Granule g;
        g.gi().bigValues = 30;
        g.gi().tableSelect[0] = empty;
        g.gi().tableSelect[1] = 3;
        g.gi().tableSelect[2] = empty;
        g.gi().region0Count = 3;  // region 1: lines 16 to 35 (bands 4 to 7)
        g.gi().region1Count = 3;
        for (int i = 16; i < 36; i += 2) {
            g.expected[i] = ValueAt(i, 2);
            g.expected[i + 1] = ValueAt(i + 1, 2);
            PutPair(&g.bits, 3, g.expected[i], g.expected[i + 1]);
        }
        EXPECT_EQ(g.Decode(), g.expected) << "table " << empty;
    }
}

TEST(Layer3Huffman, EscapeBitsExtendTheLargestValue) {
    struct Case {
        int table;
        int x;
        int y;
    };
    for (Case c : {Case{16, 15, 0}, Case{16, -16, 15}, Case{23, 8206, -8206}, Case{31, -8206, 14},
                   Case{24, 15 + 15, -15}, Case{13, -15, 15}}) {
        Granule g;
        g.gi().bigValues = 1;
        g.gi().tableSelect[0] = c.table;
        g.expected[0] = c.x;
        g.expected[1] = c.y;
        PutPair(&g.bits, c.table, c.x, c.y);
        EXPECT_EQ(g.Decode(), g.expected) << "table " << c.table << " (" << c.x << ", " << c.y << ")";
    }
}

TEST(Layer3Huffman, CountOneRegionStartsAtLineZeroWithoutBigValues) {
    Granule g;
    g.gi().bigValues = 0;
    g.gi().count1TableSelect = 1;
    // Table B: 1111 codes four zeros, 0000 four ones, each followed by its sign.
    g.bits.PutCode("1111");
    g.bits.PutCode("0000");
    g.bits.PutCode("0101");  // signs of v, w, x, y
    g.expected[4] = 1;
    g.expected[5] = -1;
    g.expected[6] = 1;
    g.expected[7] = -1;
    EXPECT_EQ(g.Decode(), g.expected);
}

// A quadruple whose code runs past the granule's end is not part of it: dropped, its lines stay 0.
TEST(Layer3Huffman, CountOneStopsAtTheEndAndDropsAnOverrunningQuadruple) {
    const int first[4] = {1, 1, 0, -1};
    const int second[4] = {-1, 0, 0, 1};
    for (int cut : {0, 1, 3}) {  // bits of the second quadruple inside the granule
        Granule g;
        g.gi().bigValues = 2;
        g.gi().tableSelect[0] = 1;
        PutPair(&g.bits, 1, 1, -1);
        PutPair(&g.bits, 1, 0, 1);
        PutQuad(&g.bits, 32, first);
        size_t end = g.bits.Size();
        PutQuad(&g.bits, 32, second);  // past the end unless the end is moved over part of it
        size_t whole = g.bits.Size();
        g.expected[0] = 1;
        g.expected[1] = -1;
        g.expected[3] = 1;
        for (int k = 0; k < 4; k++) g.expected[4 + k] = first[k];
        int part23 = static_cast<int>(end) + cut;
        ASSERT_LT(static_cast<size_t>(part23), whole);
        EXPECT_EQ(g.Decode(part23), g.expected) << cut << " bits of the second quadruple";
        EXPECT_EQ(g.d->l3.resvBitPos, part23);
    }
    // The whole second quadruple inside: kept.
    Granule g;
    g.gi().bigValues = 0;
    PutQuad(&g.bits, 32, first);
    PutQuad(&g.bits, 32, second);
    for (int k = 0; k < 4; k++) {
        g.expected[k] = first[k];
        g.expected[4 + k] = second[k];
    }
    EXPECT_EQ(g.Decode(static_cast<int>(g.bits.Size())), g.expected);
}

TEST(Layer3Huffman, BigValuesAbove288StayInsideTheGranule) {
    Granule g;
    g.gi().bigValues = 300;
    g.gi().tableSelect[0] = 1;
    g.gi().tableSelect[1] = 1;
    g.gi().tableSelect[2] = 1;
    g.gi().region0Count = 15;
    g.gi().region1Count = 7;  // region 2 index 24 lies past the boundaries: region 2 starts at 576
    for (int i = 0; i < 600; i += 2) {
        int x = ValueAt(i, 1);
        int y = ValueAt(i + 5, 1);
        if (i < kGranuleLines) {
            g.expected[i] = x;
            g.expected[i + 1] = y;
        }
        PutPair(&g.bits, 1, x, y);
    }
    size_t end = g.bits.Size() + 40;
    EXPECT_EQ(g.Decode(static_cast<int>(end)), g.expected);
    EXPECT_EQ(g.d->l3.resvBitPos, static_cast<int32_t>(end));
}

TEST(Layer3Huffman, ReadsNeverLeaveTheReservoir) {
    // A damaged stream places the channel's data at the very end of the buffer with huge lengths.
    auto d = l3test::NewTestDecoder();
    std::memset(d->l3.resvBuffer, 0x00, sizeof d->l3.resvBuffer);  // table 24: long all-zero codes
    GranuleInfo& gi = d->l3.sideInfo[0].gr[0];
    gi.bigValues = 511;
    gi.tableSelect[0] = gi.tableSelect[1] = gi.tableSelect[2] = 31;
    gi.part23Length = 4095;
    d->l3.part2Start = d->l3.resvBitPos = kResvBufferBytes * 8 - 300;
    std::vector<int32_t> out(kGranuleLines, 1);
    DecodeHuffman(d.get(), 0, 0, out.data());
    EXPECT_EQ(d->l3.resvBitPos, kResvBufferBytes * 8 - 300 + 4095);
    EXPECT_EQ(out[575], 0);
}

}  // namespace
