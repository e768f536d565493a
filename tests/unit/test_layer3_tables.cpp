// The Layer III tables: the Huffman trees decode every code word of the standard's tables, the computed
// tables hold their formulas and the values quoted for them, the band boundaries are well formed.
#include <gtest/gtest.h>

#include <cmath>

#include "layer3_test_util.h"

namespace {

// Walks a tree with the bits of `code`: the leaf's value, or -1 when the code ends on a branch or runs
// into a leaf early.
int WalkCode(const HuffNode* nodes, const std::string& code) {
    // A node with first == 0 is a leaf and second is its value. On a branch both are forward steps
    // from the node itself, first for a 0 bit and second for a 1 bit, so a branch cannot have
    // first == 0.
    int n = 0;
    for (size_t i = 0; i < code.size(); i++) {
        if (nodes[n].first == 0) return -1;
        n += code[i] == '1' ? nodes[n].second : nodes[n].first;
    }
    return nodes[n].first == 0 ? nodes[n].second : -1;
}

TEST(Layer3Tables, EveryTreeDecodesEveryCodeOfItsTable) {
    auto codes = l3test::ReadCodeTables();
    ASSERT_EQ(codes.size(), 17u) << "code list not found or incomplete";
    for (int t = 0; t < kHuffTableCount; t++) {
        const HuffTable& table = huffTables[t];
        EXPECT_EQ(table.number, t);
        if (t == 0 || t == 4 || t == 14) {
            EXPECT_EQ(table.nodeCount, 0) << t;
            EXPECT_EQ(table.xMax, -1) << t;
            continue;
        }
        // Tables 16 to 23 share one code list and 24 to 31 another, since they differ in escape
        // width alone. With 13 lists below 16 and the lists A and B, that makes 17.
        std::string key = t == 32 ? "A" : t == 33 ? "B" : std::to_string(t < 16 ? t : t < 24 ? 16 : 24);
        const l3test::CodeTable& table_codes = codes[key];
        ASSERT_FALSE(table_codes.empty()) << key;
        // A complete binary tree with one leaf per value.
        EXPECT_EQ(table.nodeCount, 2 * static_cast<int>(table_codes.size()) - 1) << t;
        for (const auto& [value, code] : table_codes)
            EXPECT_EQ(WalkCode(table.nodes, code), value) << t << " " << code;
    }
}

TEST(Layer3Tables, PairTablesHaveTheStandardsSizesAndEscapeWidths) {
    const int linbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                             1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    const int xMax[16] = {-1, 1, 2, 2, -1, 3, 3, 5, 5, 5, 7, 7, 7, 15, -1, 15};
    for (int t = 0; t < 32; t++) {
        EXPECT_EQ(huffTables[t].linbits, linbits[t]) << t;
        // Value 15 in the tables from 16 up is extended by linbits. The widest, 13 bits, reaches
        // 15 + 8191 = 8206, the largest value the requantisation tests use.
        EXPECT_EQ(huffTables[t].xMax, t < 16 ? xMax[t] : 15) << t;
        EXPECT_EQ(huffTables[t].yMax, huffTables[t].xMax) << t;
    }
    EXPECT_EQ(huffTables[16].nodes, huffTables[23].nodes);
    EXPECT_EQ(huffTables[24].nodes, huffTables[31].nodes);
    EXPECT_EQ(huffTables[32].yMax, 15);
}

TEST(Layer3Tables, TableOneHasTheQuotedNodes) {
    // Traced through WalkCode: code 1 steps from node 0 to node 1, value 0x00. Code 01 goes to
    // node 2 and then node 3, value 0x10. Code 000 visits nodes 2 and 4 and ends on node 6, value
    // 0x11.
    const HuffNode expected[7] = {{2, 1}, {0, 0x00}, {2, 1}, {0, 0x10}, {2, 1}, {0, 0x01}, {0, 0x11}};
    ASSERT_EQ(huffTables[1].nodeCount, 7);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(huffTables[1].nodes[i].first, expected[i].first) << i;
        EXPECT_EQ(huffTables[1].nodes[i].second, expected[i].second) << i;
    }
}

TEST(Layer3Tables, Pow43IsTheFloorOfTheQ13Power) {
    // The signed table is filled by the first decoder construction.
    l3test::NewTestDecoder();
    EXPECT_EQ(pow43[0], 0);
    EXPECT_EQ(pow43[1], 8192);
    EXPECT_EQ(pow43[8], 16 * 8192);
    // Negative indices are valid down to -kPow43Max, so a signed Huffman value can index the table
    // directly. A negative entry is the mirrored positive one, not a floor of its own.
    EXPECT_EQ(pow43[-8], -16 * 8192);
    EXPECT_EQ(pow43[1000], 10000 * 8192);
    EXPECT_EQ(pow43[-kPow43Max], -pow43Positive[kPow43Max]);
    for (int i = 0; i <= kPow43Max; i++) {
        double exact = std::pow(static_cast<double>(i), 4.0 / 3.0) * 8192.0;
        // floor(exact) within the precision of a double near 2^31
        ASSERT_LE(pow43Positive[i], exact + 1e-5) << i;
        ASSERT_GT(pow43Positive[i] + 1, exact - 1e-5) << i;
        ASSERT_EQ(pow43[i], pow43Positive[i]);
        ASSERT_EQ(pow43[-i], -pow43Positive[i]);
    }
}

TEST(Layer3Tables, RequantisationMantissasAreQuarterPowersOfTwo) {
    EXPECT_EQ(requantMantissa[0], 1 << 30);
    EXPECT_EQ(requantMantissa[2], 1518500249);  // floor(sqrt(2) * 2^30)
    // An exponent in quarter steps splits into a whole power, which is a shift, and one of four
    // remainders. All four mantissas lie from 2^30 up to below 2^31 and so fit a signed 32-bit
    // value.
    for (int r = 0; r < 4; r++) {
        double exact = std::ldexp(std::pow(2.0, r / 4.0), 30);
        EXPECT_LE(requantMantissa[r], exact) << r;
        EXPECT_GT(requantMantissa[r] + 1.0, exact) << r;
    }
}

TEST(Layer3Tables, IntensityRatiosHoldTheQuotedValues) {
    // Except for row 9, where 1 + r is zero, the rows follow r = tan(p * pi / 12) with left r / (1
    // + r) and right 1 / (1 + r), so the two add up to 1.0 within a unit. The tangent repeats
    // after twelve steps, which is why rows 12 to 15 equal rows 0 to 3.
    const int32_t quoted[16][2] = {
        {0, 16777216},         {3545442, 13231773},   {6140887, 10636328},   {8388608, 8388608},
        {10636328, 6140887},   {13231773, 3545442},   {16777215, 0},         {22918103, -6140887},
        {39695319, -22918103}, {16777216, -16777216}, {-22918103, 39695319}, {-6140887, 22918103},
        {0, 16777216},         {3545442, 13231773},   {6140887, 10636328},   {8388608, 8388608}};
    for (int p = 0; p < 16; p++) {
        EXPECT_EQ(isRatioTable[p][0], quoted[p][0]) << p;
        EXPECT_EQ(isRatioTable[p][1], quoted[p][1]) << p;
    }
    EXPECT_EQ(isRatioTableLsf[0][0][0], 16777216);
    EXPECT_EQ(isRatioTableLsf[0][0][1], 16777216);
    EXPECT_EQ(isRatioTableLsf[0][1][0], 14107900);
    EXPECT_EQ(isRatioTableLsf[0][1][1], 16777216);
    EXPECT_EQ(isRatioTableLsf[1][2][0], 16777216);
    EXPECT_EQ(isRatioTableLsf[1][2][1], 11863283);
    EXPECT_EQ(isRatioTableLsf[1][63][0], 256);
    EXPECT_EQ(isRatioTableLsf[1][63][1], 16777216);
    for (int s = 0; s < 2; s++) {
        for (int p = 1; p < 64; p++) {
            double k = std::pow(2.0, s == 0 ? -0.25 : -0.5);
            // Odd positions weaken the left side and even ones the right, by (p + 1) / 2 or p / 2
            // steps. Position 63 in table 1 takes 32 steps of 2^(-1/2), which is 2^-16, or 256 in
            // Q24.
            double factor = std::pow(k, p % 2 ? (p + 1) / 2 : p / 2) * 16777216.0;
            int side = p % 2 ? 0 : 1;
            EXPECT_NEAR(isRatioTableLsf[s][p][side], factor, 1.0) << s << " " << p;
            EXPECT_EQ(isRatioTableLsf[s][p][1 - side], 16777216) << s << " " << p;
        }
    }
}

TEST(Layer3Tables, AliasAndImdctConstantsHoldTheQuotedValues) {
    // The pairs are 1 / sqrt(1 + c^2) and c / sqrt(1 + c^2), so cs^2 + ca^2 is 1 and the butterfly
    // keeps the energy. With c = -0.6 the first pair is 0.8575 and -0.5145.
    const int32_t cs[8] = {14386343, 14793175, 15932124, 16497281, 16702017, 16763132, 16775524, 16777101};
    const int32_t ca[8] = {-8631806, -7914349, -5257601, -3051997, -1586691, -687288, -238212, -62075};
    const int32_t cosines[9] = {16777216, 16522332, 15765426, 14529495, 12852093,
                                10784186, 8388608,  5738145,  2913332};
    const int32_t twiddle36[9] = {8420651,  8684526,  9255804,  10240599, 11863283,
                                  14625091, 19849137, 32411092, 96248482};
    const int32_t twiddle12[3] = {8684526, 11863283, 32411092};
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(aliasCs[j], cs[j]) << j;
        EXPECT_EQ(aliasCa[j], ca[j]) << j;
    }
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(imdctCos[k], cosines[k]) << k;
        EXPECT_EQ(imdctTwiddle36[k], twiddle36[k]) << k;
    }
    for (int k = 0; k < 3; k++) EXPECT_EQ(imdctTwiddle12[k], twiddle12[k]) << k;
}

TEST(Layer3Tables, WindowsHoldTheirFormulas) {
    EXPECT_EQ(imdctWindow[0][0], 541609);
    EXPECT_EQ(imdctWindow[0][4], 8388608);
    EXPECT_EQ(imdctWindow[0][8], 129925286);
    EXPECT_EQ(imdctWindow[0][9], -141788570);
    EXPECT_EQ(imdctWindow[0][35], -496293);
    const double pi = std::acos(-1.0);
    // The table holds the window shape times the last IMDCT factor. The cosine changes sign
    // between i = 8 and i = 9, where the magnitudes peak; 2 * i + 19 is odd, so it is not zero at
    // any entry. At i = 4 sine and cosine are equal and the entry is 0.5.
    auto longFactor = [pi](int i) { return 0.5 / std::cos(pi * (2 * i + 19) / 72); };
    for (int i = 0; i < 36; i++) {
        double normal = std::sin(pi * (2 * i + 1) / 72) * longFactor(i);
        EXPECT_NEAR(imdctWindow[0][i], normal * 16777216.0, 1.0) << i;
        // Start window for block type 1: a long rise, a flat part for 18 to 23, a short-window
        // fall for 24 to 29, then zeros. The stop window for type 3 mirrors this with its zeros
        // first.
        double start = i < 18   ? normal
                       : i < 24 ? longFactor(i)
                       : i < 30 ? std::sin(pi * (2 * (i - 24) + 13) / 24) * longFactor(i)
                                : 0;
        EXPECT_NEAR(imdctWindow[1][i], start * 16777216.0, 1.0) << i;
        double stop = i < 6    ? 0
                      : i < 12 ? std::sin(pi * (2 * (i - 6) + 1) / 24) * longFactor(i)
                      : i < 18 ? longFactor(i)
                               : normal;
        EXPECT_NEAR(imdctWindow[3][i], stop * 16777216.0, 1.0) << i;
        double shortWindow =
            i < 12 ? 0.5 * std::sin(pi * (2 * i + 1) / 24) / std::cos(pi * (2 * i + 7) / 24) : 0;
        EXPECT_NEAR(imdctWindow[2][i], shortWindow * 16777216.0, 1.0) << i;
    }
}

TEST(Layer3Tables, BandBoundariesAreIncreasingAndComplete) {
    for (int lsf = 0; lsf < 2; lsf++) {
        for (int sr = 0; sr < 3; sr++) {
            const BandBoundaries& b = bandBoundaries[lsf][sr];
            EXPECT_EQ(b.longStart[0], 0);
            EXPECT_EQ(b.longStart[22], 576);
            EXPECT_EQ(b.shortStart[0], 0);
            EXPECT_EQ(b.shortStart[13], 192);
            for (int i = 0; i < 22; i++) EXPECT_LT(b.longStart[i], b.longStart[i + 1]) << lsf << sr << i;
            for (int i = 0; i < 13; i++) EXPECT_LT(b.shortStart[i], b.shortStart[i + 1]) << lsf << sr << i;
            // Line 36 ends the two long sub-bands of a mixed block: a long and a short boundary.
            EXPECT_EQ(b.shortStart[3] * 3, 36);
            EXPECT_EQ(b.longStart[lsf ? 6 : 8], 36);
        }
    }
    // ISO/IEC 13818-3: the 24 kHz long band 18 starts at line 332.
    EXPECT_EQ(bandBoundaries[1][1].longStart[18], 332);
    EXPECT_EQ(bandBoundaries[0][0].longStart[21], 418);
    EXPECT_EQ(bandBoundaries[1][2].shortStart[11], 134);
}

TEST(Layer3Tables, ScaleFactorTablesAreTheStandards) {
    const uint8_t slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
    const uint8_t slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(slenTable[0][i], slen1[i]);
        EXPECT_EQ(slenTable[1][i], slen2[i]);
    }
    int pretabSum = 0;
    for (int b = 0; b < 22; b++) pretabSum += pretab[b];
    EXPECT_EQ(pretabSum, 1 + 1 + 1 + 1 + 2 + 2 + 3 + 3 + 3 + 2);
    // Every LSF count row fits the 45 values and covers the bands of its block kind.
    for (int t = 0; t < 6; t++) {
        for (int kind = 0; kind < 3; kind++) {
            int sum = 0;
            for (int g = 0; g < 4; g++) sum += sfbCountTable[t][kind][g];
            // Long blocks have 21 bands. Short blocks have 12 bands in 3 windows, 36 values, and
            // mixed blocks 6 long bands plus 9 short ones in 3 windows, 33 values.
            EXPECT_EQ(sum, kind == 0 ? 21 : kind == 1 ? 36 : 33) << t << " " << kind;
        }
    }
}

}  // namespace
