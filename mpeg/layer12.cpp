// Layer I and Layer II decoding (ISO/IEC 11172-3 2.4.3.2 and 2.4.3.3, ISO/IEC 13818-3 2.4.3.2): bit
// allocation, scale factors and requantisation of the sub-band samples, handed to the synthesis 32 per
// channel at a time.
#include <cstdint>

#include "mpeg/bit_reader.h"
#include "mpeg/tables.h"

namespace {

constexpr int kSubbands = 32;
constexpr int kGranules = 12;  // Layer I: 12 samples per sub-band; Layer II: 12 granules of 3

// Layer I requantisation (ISO/IEC 11172-3 2.4.3.2): with allocation a, codes of a + 1 bits and
// L = 2^(a+1) - 1 levels, the fraction (2 code - (L - 1)) / L. Formed as (2 code - (L - 1)) times 1 / L
// with 32 fraction bits (2^32 / L, rounded), shifted back to Q24: the error stays below 2^-24 x 2^-8 per
// level step. (The shorter form A code + B with A = 2^25 / L in Q24 loses up to 0.03 of a unit per code
// step, about 1000 units of 2^-24 at the top of the 15-bit range: several 16-bit steps of error on loud
// high-resolution sub-bands.) Allocation 15 is forbidden: its 16-bit codes are read and give silence.
struct Layer1Constants {
    int32_t offset[16];       // L - 1
    uint32_t reciprocal[16];  // 2^32 / L, rounded; 0 for allocations 0 and 15
};
constexpr Layer1Constants MakeLayer1Constants() {
    Layer1Constants t{};
    for (int alloc = 1; alloc <= 14; ++alloc) {
        int64_t levels = (int64_t{1} << (alloc + 1)) - 1;
        t.offset[alloc] = static_cast<int32_t>(levels - 1);
        t.reciprocal[alloc] = static_cast<uint32_t>(((int64_t{1} << 32) + levels / 2) / levels);
    }
    return t;
}
constexpr Layer1Constants kLayer1 = MakeLayer1Constants();

// The fraction of a Layer I sample code in Q24, truncated toward zero (symmetric around 0).
// A code has at most 16 bits, so the steps fit 32 bits and their magnitude times the reciprocal is one
// unsigned 32 x 32 -> 64-bit product; its low 32 bits after the shift, negated modulo 2^32 for negative
// steps, are the truncated fraction.
inline q24 Layer1Fraction(int alloc, int code) {
    const int32_t steps = 2 * code - kLayer1.offset[alloc];
    const uint32_t size = steps < 0 ? 0u - static_cast<uint32_t>(steps) : static_cast<uint32_t>(steps);
    const uint32_t magnitude = static_cast<uint32_t>((uint64_t{size} * kLayer1.reciprocal[alloc]) >> 8);
    return static_cast<q24>(steps < 0 ? 0u - magnitude : magnitude);
}

// Layer II degrouping (ISO/IEC 11172-3 2.4.3.3.4): a code word c of a grouped class with L levels holds
// three samples, c mod L, (c / L) mod L and c / L^2, in time order; each level k is the fraction
// (2k - (L - 1)) / L, truncated toward zero in Q24. The tables cover every code word the bits can carry:
// the words at and above L^3, which the standard forbids, give silence.
template <int kLevels, int kBits>
struct DegroupTable {
    q24 values[1 << kBits][3];
};
template <int kLevels, int kBits>
constexpr DegroupTable<kLevels, kBits> MakeDegroupTable() {
    DegroupTable<kLevels, kBits> t{};
    auto level = [](int k) { return static_cast<q24>((int64_t{2 * k - (kLevels - 1)} << 24) / kLevels); };
    for (int c = 0; c < kLevels * kLevels * kLevels; ++c) {
        t.values[c][0] = level(c % kLevels);
        t.values[c][1] = level((c / kLevels) % kLevels);
        t.values[c][2] = level(c / (kLevels * kLevels));
    }
    return t;
}
constexpr auto kDegroup3 = MakeDegroupTable<3, 5>();
constexpr auto kDegroup5 = MakeDegroupTable<5, 7>();
constexpr auto kDegroup9 = MakeDegroupTable<9, 10>();

// Layer II quantisation classes (ISO/IEC 11172-3 Table 3-B.4). C and D are the printed table values in
// Q24, truncated toward zero; the step 2^(25 - bits) turns a code word into the standard's fraction with
// its most significant bit inverted (step x code - 1.0).
struct QuantClass {
    int32_t levels;
    int32_t bits;  // per code word (grouped: per three samples)
    q24 c;
    q24 d;
    q24 step;
    const q24 (*degroup)[3];  // grouped classes only
};

constexpr QuantClass Grouped(int levels, int bits, q24 c, const q24 (*degroup)[3]) {
    return {levels, bits, c, 8388608, 0, degroup};
}
constexpr QuantClass Ungrouped(int levels, int bits, q24 c, q24 d) {
    return {levels, bits, c, d, static_cast<q24>(int64_t{1} << (25 - bits)), nullptr};
}

enum ClassIndex {
    k3,
    k5,
    k7,
    k9,
    k15,
    k31,
    k63,
    k127,
    k255,
    k511,
    k1023,
    k2047,
    k4095,
    k8191,
    k16383,
    k32767,
    k65535
};

constexpr QuantClass kClasses[] = {
    Grouped(3, 5, 22369621, kDegroup3.values), Grouped(5, 7, 26843545, kDegroup5.values),
    Ungrouped(7, 3, 19173961, 4194304),        Grouped(9, 10, 29826161, kDegroup9.values),
    Ungrouped(15, 4, 17895697, 2097152),       Ungrouped(31, 5, 17318416, 1048576),
    Ungrouped(63, 6, 17043521, 524288),        Ungrouped(127, 7, 16909320, 262144),
    Ungrouped(255, 8, 16843009, 131072),       Ungrouped(511, 9, 16810048, 65536),
    Ungrouped(1023, 10, 16793616, 32768),      Ungrouped(2047, 11, 16785412, 16384),
    Ungrouped(4095, 12, 16781313, 8192),       Ungrouped(8191, 13, 16779264, 4096),
    Ungrouped(16383, 14, 16778240, 2047),      Ungrouped(32767, 15, 16777728, 1024),
    Ungrouped(65535, 16, 16777472, 512),
};

// One row of an allocation table: the allocation code's bits and the class for each code (code 0: no
// samples transmitted).
struct AllocRow {
    int32_t bits;
    int8_t classes[16];  // index into kClasses, -1 for code 0
};

constexpr AllocRow kRowLowRateWide = {
    4, {-1, k3, k5, k9, k15, k31, k63, k127, k255, k511, k1023, k2047, k4095, k8191, k16383, k32767}};
constexpr AllocRow kRowLowRateNarrow = {3, {-1, k3, k5, k9, k15, k31, k63, k127}};
constexpr AllocRow kRowHighRate0 = {
    4, {-1, k3, k7, k15, k31, k63, k127, k255, k511, k1023, k2047, k4095, k8191, k16383, k32767, k65535}};
constexpr AllocRow kRowHighRate1 = {
    4, {-1, k3, k5, k7, k9, k15, k31, k63, k127, k255, k511, k1023, k2047, k4095, k8191, k65535}};
constexpr AllocRow kRowHighRate2 = {3, {-1, k3, k5, k7, k9, k15, k31, k65535}};
constexpr AllocRow kRowHighRate3 = {2, {-1, k3, k5, k65535}};
constexpr AllocRow kRowLsf0 = {
    4, {-1, k3, k5, k7, k9, k15, k31, k63, k127, k255, k511, k1023, k2047, k4095, k8191, k16383}};
constexpr AllocRow kRowLsf1 = {3, {-1, k3, k5, k9, k15, k31, k63, k127}};
constexpr AllocRow kRowLsf2 = {2, {-1, k3, k5, k9}};

// The allocation tables selected by allocTable: ISO/IEC 11172-3 Tables 3-B.2c/d (low rate), 3-B.2a/b
// (high rate), ISO/IEC 13818-3 Table B.1 (low sampling frequencies), one row per sub-band.
struct AllocTable {
    const AllocRow* rows[30];
};
constexpr AllocTable MakeAllocTable(int table) {
    AllocTable t{};
    for (int sb = 0; sb < 30; ++sb) {
        if (table == 0) {
            t.rows[sb] = sb < 2 ? &kRowLowRateWide : &kRowLowRateNarrow;
        } else if (table == 1) {
            t.rows[sb] = sb < 3    ? &kRowHighRate0
                         : sb < 11 ? &kRowHighRate1
                         : sb < 23 ? &kRowHighRate2
                                   : &kRowHighRate3;
        } else {
            t.rows[sb] = sb < 4 ? &kRowLsf0 : sb < 11 ? &kRowLsf1 : &kRowLsf2;
        }
    }
    return t;
}
constexpr AllocTable kAllocTables[3] = {MakeAllocTable(0), MakeAllocTable(1), MakeAllocTable(2)};

// Clamps a header-derived sub-band count to the arrays' size.
int Bounded(int value, int limit) {
    return value < 0 ? 0 : value > limit ? limit : value;
}

}  // namespace

// Layer I: 4-bit allocations, one 6-bit scale factor per coded sub-band and channel, then 12 samples per
// sub-band (ISO/IEC 11172-3 2.4.1.5 and 2.4.3.2).
void DecodeLayer1(MpegDecoder* d) {
    const int stereo = d->stereo ? 1 : 0;
    const int bound = stereo ? Bounded(d->jsBound, kSubbands) : 0;
    int alloc[2][kSubbands];
    q24 scale[2][kSubbands];

    for (int sb = 0; sb < bound; ++sb) {
        alloc[0][sb] = static_cast<int>(ReadBits(d, 4));
        alloc[1][sb] = static_cast<int>(ReadBits(d, 4));
    }
    for (int sb = bound; sb < kSubbands; ++sb) alloc[0][sb] = alloc[1][sb] = static_cast<int>(ReadBits(d, 4));

    for (int sb = 0; sb < kSubbands; ++sb) {
        for (int ch = 0; ch <= stereo; ++ch) {
            scale[ch][sb] = alloc[ch][sb] ? ScaleFactorTable[ReadBits(d, 6)] : 0;
        }
    }

    q24 samples[2][kSubbands];
    for (int s = 0; s < kGranules; ++s) {
        // Each code becomes its channel's sample as soon as it is read; from the bound on, one code gives
        // both channels' samples, each with its own scale factor.
        for (int sb = 0; sb < bound; ++sb) {
            for (int ch = 0; ch < 2; ++ch) {
                const int a = alloc[ch][sb];
                samples[ch][sb] =
                    a ? Mul(Layer1Fraction(a, static_cast<int>(ReadBits(d, a + 1))), scale[ch][sb]) : 0;
            }
        }
        for (int sb = bound; sb < kSubbands; ++sb) {
            const int a = alloc[0][sb];
            if (!a) {
                samples[0][sb] = samples[1][sb] = 0;
                continue;
            }
            const q24 fraction = Layer1Fraction(a, static_cast<int>(ReadBits(d, a + 1)));
            samples[0][sb] = Mul(fraction, scale[0][sb]);
            if (stereo) samples[1][sb] = Mul(fraction, scale[1][sb]);
        }
        SynthesizeSubbands(d, samples[0], samples[1]);
    }
}

// Layer II: allocations from the selected table, scale factor selection information, one to three scale
// factors per coded sub-band, then 12 granules of three samples per sub-band, grouped classes carrying
// three samples in one code word (ISO/IEC 11172-3 2.4.1.6 and 2.4.3.3).
namespace {

// The allocation of each sub-band: below the bound per channel, from the bound on one for both channels.
void ReadLayer2Allocations(MpegDecoder* d, const AllocTable& table, int bound, int limit,
                           const QuantClass* cls[2][kSubbands]) {
    for (int sb = 0; sb < bound; ++sb) {
        const AllocRow* row = table.rows[sb];
        for (int ch = 0; ch < 2; ++ch) {
            int code = row->classes[ReadBits(d, row->bits)];
            cls[ch][sb] = code < 0 ? nullptr : &kClasses[code];
        }
    }
    for (int sb = bound; sb < limit; ++sb) {
        const AllocRow* row = table.rows[sb];
        int code = row->classes[ReadBits(d, row->bits)];
        cls[0][sb] = cls[1][sb] = code < 0 ? nullptr : &kClasses[code];
    }
}

// The scale factors of each allocated sub-band for the three parts of the frame: their selection
// information first, then one, two or three factors as it says.
void ReadLayer2ScaleFactors(MpegDecoder* d, const QuantClass* const cls[2][kSubbands], int limit, int stereo,
                            q24 scale[2][kSubbands][3]) {
    int scfsi[2][kSubbands] = {};
    for (int sb = 0; sb < limit; ++sb) {
        for (int ch = 0; ch <= stereo; ++ch) {
            if (cls[ch][sb]) scfsi[ch][sb] = static_cast<int>(ReadBits(d, 2));
        }
    }
    for (int sb = 0; sb < limit; ++sb) {
        for (int ch = 0; ch <= stereo; ++ch) {
            if (!cls[ch][sb]) continue;
            q24* part = scale[ch][sb];
            switch (scfsi[ch][sb]) {
                case 0:
                    part[0] = ScaleFactorTable[ReadBits(d, 6)];
                    part[1] = ScaleFactorTable[ReadBits(d, 6)];
                    part[2] = ScaleFactorTable[ReadBits(d, 6)];
                    break;
                case 1:
                    part[0] = part[1] = ScaleFactorTable[ReadBits(d, 6)];
                    part[2] = ScaleFactorTable[ReadBits(d, 6)];
                    break;
                case 2:
                    part[0] = part[1] = part[2] = ScaleFactorTable[ReadBits(d, 6)];
                    break;
                default:
                    part[0] = ScaleFactorTable[ReadBits(d, 6)];
                    part[1] = part[2] = ScaleFactorTable[ReadBits(d, 6)];
                    break;
            }
        }
    }
}

}  // namespace

void DecodeLayer2(MpegDecoder* d) {
    const int stereo = d->stereo ? 1 : 0;
    const int limit = Bounded(d->sbLimit, 30);
    const int bound = stereo ? Bounded(d->jsBound, limit) : 0;

    const QuantClass* cls[2][kSubbands] = {};
    q24 scale[2][kSubbands][3] = {};
    ReadLayer2Allocations(d, kAllocTables[Bounded(d->allocTable, 2)], bound, limit, cls);
    ReadLayer2ScaleFactors(d, cls, limit, stereo, scale);

    q24 samples[3][2][kSubbands] = {};  // [sample of the granule][channel][sub-band]; zero above limit
    for (int g = 0; g < kGranules; ++g) {
        const int part = g / 4;
        // Sample codes: below the bound each channel has its own; from the bound on, channel 0's class
        // reads one set of values for both channels. Each set is requantised as soon as it is read: an
        // ungrouped fraction becomes (v + D) C, then every value takes the channel's scale factor for this
        // third of the frame (from the bound on, each channel its own).
        for (int sb = 0; sb < limit; ++sb) {
            const int shared = sb >= bound;
            for (int ch = 0; ch < (shared ? 1 : 2); ++ch) {
                const QuantClass* q = cls[ch][sb];
                const int last = shared ? stereo : ch;  // the last channel that takes these values
                if (!q) {
                    for (int out = ch; out <= last; ++out) {
                        for (int i = 0; i < 3; ++i) samples[i][out][sb] = 0;
                    }
                    continue;
                }
                q24 v[3];
                if (q->degroup) {
                    const q24* values = q->degroup[ReadBits(d, q->bits)];
                    v[0] = values[0];
                    v[1] = values[1];
                    v[2] = values[2];
                } else {
                    for (int i = 0; i < 3; ++i) {
                        const q24 fraction =
                            WrapSub(q->step * static_cast<int32_t>(ReadBits(d, q->bits)), kQ24One);
                        v[i] = Mul(WrapAdd(fraction, q->d), q->c);
                    }
                }
                for (int out = ch; out <= last; ++out) {
                    const q24 factor = scale[out][sb][part];
                    for (int i = 0; i < 3; ++i) samples[i][out][sb] = Mul(v[i], factor);
                }
            }
        }
        for (int i = 0; i < 3; ++i) SynthesizeSubbands(d, samples[i][0], samples[i][1]);
    }
}
