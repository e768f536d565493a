// Layer III hybrid synthesis, first half (ISO/IEC 11172-3 2.4.3.4.10 to 2.4.3.4.13): reordering of
// short-block lines, alias-reduction butterflies, the inverse MDCT of each sub-band with its window,
// overlap-add with the previous granule, and the frequency inversion of the odd sub-bands. The IMDCTs
// are fixed fast factorisations in Q24; the windows carry the factorisations' output factors.
#include <cstdio>

#include "mpeg/layer3.h"

namespace {

// The alias-reduction butterflies of ISO/IEC 11172-3 Figure A.5 across the sub-band boundary at line i,
// reading `in` and writing `out` (which may be the same array).
void Butterflies(const q24* in, q24* out, int i) {
    for (int j = 0; j < 8; j++) {
        int32_t bu = in[i - 1 - j];
        int32_t bd = in[i + j];
        out[i - 1 - j] = WrapSub(Mul(bu, aliasCs[j]), Mul(bd, aliasCa[j]));
        out[i + j] = WrapAdd(Mul(bd, aliasCs[j]), Mul(bu, aliasCa[j]));
    }
}

// Short-block lines from bitstream order (band, window, line) to frequency order within each band
// (line, window), for short bands `first` to 12.
void ReorderShortBands(const int32_t* shortStart, const q24* in, q24* out, int first) {
    for (int b = first; b < 13; b++) {
        int s = shortStart[b];
        int n = shortStart[b + 1] - s;
        for (int w = 0; w < 3; w++) {
            for (int k = 0; k < n; k++) out[3 * s + 3 * k + w] = in[3 * s + w * n + k];
        }
    }
}

}  // namespace

int ReorderAntialias(const MpegDecoder* d, int ch, int gr, const q24 in[kGranuleLines],
                     q24 out[kGranuleLines], int bound) {
    const GranuleInfo& gi = d->l3.sideInfo[ch].gr[gr];
    const int32_t* shortStart = StreamBands(d).shortStart;
    if (gi.shortBlocks && !gi.mixedBlock) {
        ReorderShortBands(shortStart, in, out, 0);
        return kGranuleLines;
    }
    if (gi.shortBlocks) {
        std::fputs("Notchecked!", stderr);
        for (int i = 0; i < 36; i++) out[i] = in[i];
        ReorderShortBands(shortStart, in, out, 3);
        Butterflies(out, out, 18);
        return kGranuleLines;
    }
    // Boundary i takes lines i - 10 to i + 7 (two copied, then the butterflies' eight on either side):
    // from boundary bound + 10 on, every line is 0.
    for (int i = 0; i < 8; i++) out[i] = in[i];
    int i = 18;
    for (; i < kGranuleLines && i < bound + 10; i += 18) {
        Butterflies(in, out, i);
        out[i - 10] = in[i - 10];
        out[i - 9] = in[i - 9];
    }
    const int written = i - 10;  // lines from here on are 0
    if (i >= kGranuleLines) {
        for (int k = 566; k < kGranuleLines; k++) out[k] = in[k];
    } else {
        for (int k = written; k < kGranuleLines; k++) out[k] = 0;
    }
    return written < kGranuleLines ? written : kGranuleLines;
}

namespace {

// The 36-point transform's output step for the pair of sums (s0, s1) of index v: the windowed values of
// outputs 8 - v and 9 + v overlap with prev, those of 26 - v and 27 + v go to next.
inline void Emit(int v, int32_t s0, int32_t s1, const q24* prev, q24* next, const int32_t* w, q24* out) {
    int32_t m = WrapAdd(s0, s1);
    next[9 + v] = Mul(m, w[27 + v]);
    next[8 - v] = Mul(m, w[26 - v]);
    int32_t d = WrapSub(s0, s1);
    out[(8 - v) * kSubbands] = WrapAdd(prev[8 - v], Mul(d, w[8 - v]));
    out[(9 + v) * kSubbands] = WrapAdd(prev[9 + v], Mul(d, w[9 + v]));
}

}  // namespace

// x(i) = sum over k of X(k) cos(pi (2i + 19)(2k + 1) / 72), i = 0..35, by a factorisation on nine-point
// sums of the even and odd input lines.
void Imdct36(q24 x[18], const q24 prev[18], q24 next[18], const int32_t window[36], q24* out) {
#pragma GCC unroll 17
    for (int k = 17; k >= 1; k--) x[k] = WrapAdd(x[k], x[k - 1]);
#pragma GCC unroll 8
    for (int k = 17; k >= 3; k -= 2) x[k] = WrapAdd(x[k], x[k - 2]);

    const int32_t c1 = imdctCos[1], c2 = imdctCos[2], c3 = imdctCos[3], c4 = imdctCos[4];
    const int32_t c5 = imdctCos[5], c6 = imdctCos[6], c7 = imdctCos[7], c8 = imdctCos[8];
    const int32_t* f = imdctTwiddle36;
    const int32_t a33 = Mul(x[6], c3), a66 = Mul(x[12], c6);
    const int32_t b33 = Mul(x[7], c3), b66 = Mul(x[13], c6);

    int32_t a1 = Sum(Mul(x[2], c1), a33, Mul(x[10], c5), Mul(x[14], c7));
    int32_t b1 = Sum(Mul(x[3], c1), b33, Mul(x[11], c5), Mul(x[15], c7));
    int32_t a2 = Sum(x[0], Mul(x[4], c2), Mul(x[8], c4), a66, Mul(x[16], c8));
    int32_t b2 = Sum(x[1], Mul(x[5], c2), Mul(x[9], c4), b66, Mul(x[17], c8));
    Emit(0, WrapAdd(a1, a2), Mul(WrapAdd(b1, b2), f[0]), prev, next, window, out);
    Emit(8, WrapSub(a2, a1), Mul(WrapSub(b2, b1), f[8]), prev, next, window, out);

    a1 = Mul(Sum(x[2], Neg(x[10]), Neg(x[14])), c3);
    b1 = Mul(Sum(x[3], Neg(x[11]), Neg(x[15])), c3);
    a2 = Sum(Mul(Sum(x[4], Neg(x[8]), Neg(x[16])), c6), Neg(x[12]), x[0]);
    b2 = Sum(Mul(Sum(x[5], Neg(x[9]), Neg(x[17])), c6), Neg(x[13]), x[1]);
    Emit(1, WrapAdd(a1, a2), Mul(WrapAdd(b1, b2), f[1]), prev, next, window, out);
    Emit(7, WrapSub(a2, a1), Mul(WrapSub(b2, b1), f[7]), prev, next, window, out);

    a1 = Sum(Mul(x[2], c5), Neg(a33), Neg(Mul(x[10], c7)), Mul(x[14], c1));
    b1 = Sum(Mul(x[3], c5), Neg(b33), Neg(Mul(x[11], c7)), Mul(x[15], c1));
    a2 = Sum(x[0], Neg(Mul(x[4], c8)), Neg(Mul(x[8], c2)), a66, Mul(x[16], c4));
    b2 = Sum(x[1], Neg(Mul(x[5], c8)), Neg(Mul(x[9], c2)), b66, Mul(x[17], c4));
    Emit(2, WrapAdd(a1, a2), Mul(WrapAdd(b1, b2), f[2]), prev, next, window, out);
    Emit(6, WrapSub(a2, a1), Mul(WrapSub(b2, b1), f[6]), prev, next, window, out);

    a1 = Sum(Mul(x[2], c7), Neg(a33), Mul(x[10], c1), Neg(Mul(x[14], c5)));
    b1 = Sum(Mul(x[3], c7), Neg(b33), Mul(x[11], c1), Neg(Mul(x[15], c5)));
    a2 = Sum(x[0], Neg(Mul(x[4], c4)), Mul(x[8], c8), a66, Neg(Mul(x[16], c2)));
    b2 = Sum(x[1], Neg(Mul(x[5], c4)), Mul(x[9], c8), b66, Neg(Mul(x[17], c2)));
    Emit(3, WrapAdd(a1, a2), Mul(WrapAdd(b1, b2), f[3]), prev, next, window, out);
    Emit(5, WrapSub(a2, a1), Mul(WrapSub(b2, b1), f[5]), prev, next, window, out);

    Emit(4, Sum(x[0], Neg(x[4]), x[8], Neg(x[12]), x[16]),
         Mul(Sum(x[1], Neg(x[5]), x[9], Neg(x[13]), x[17]), f[4]), prev, next, window, out);
}

// The three 12-point transforms y(w, i) = sum over k of X(3k + w) cos(pi (2i + 7)(2k + 1) / 24), windowed
// and placed at offset 6 + 6w of the 36-sample block: out(t) = prev(t) + z(t), next(t) = z(t + 18).
void Imdct12(const q24 x[18], const q24 prev[18], q24 next[18], const int32_t u[12], q24* out) {
    for (int t = 0; t < 6; t++) out[t * kSubbands] = prev[t];
    for (int t = 12; t < 18; t++) next[t] = 0;
    const int32_t c3 = imdctCos[3];
    for (int w = 0; w < 3; w++) {
        int32_t i0 = x[w], i1 = x[3 + w], i2 = x[6 + w], i3 = x[9 + w], i4 = x[12 + w], i5 = x[15 + w];
        i5 = WrapAdd(i5, i4);
        i4 = WrapAdd(i4, i3);
        i3 = WrapAdd(i3, i2);
        i2 = WrapAdd(i2, i1);
        i1 = WrapAdd(i1, i0);
        i5 = WrapAdd(i5, i3);
        i3 = WrapAdd(i3, i1);
        i2 = Mul(i2, c3);
        i3 = Mul(i3, c3);

        int32_t e1 = WrapSub(i0, i4);
        int32_t t = Mul(WrapSub(i1, i5), imdctTwiddle12[1]);
        int32_t e0 = WrapAdd(e1, t);
        e1 = WrapSub(e1, t);

        i0 = WrapAdd(i0, i4 >> 1);
        i4 = WrapAdd(i0, i2);
        i0 = WrapSub(i0, i2);
        i1 = WrapAdd(i1, i5 >> 1);
        i5 = Mul(WrapAdd(i1, i3), imdctTwiddle12[0]);
        i1 = Mul(WrapSub(i1, i3), imdctTwiddle12[2]);
        i3 = WrapAdd(i4, i5);
        i4 = WrapSub(i4, i5);
        i2 = WrapAdd(i0, i1);
        i0 = WrapSub(i0, i1);

        const int32_t z[12] = {Mul(i0, u[0]), Mul(e1, u[1]), Mul(i4, u[2]),  Mul(i4, u[3]),
                               Mul(e1, u[4]), Mul(i0, u[5]), Mul(i2, u[6]),  Mul(e0, u[7]),
                               Mul(i3, u[8]), Mul(i3, u[9]), Mul(e0, u[10]), Mul(i2, u[11])};
        if (w == 0) {
            for (int k = 0; k < 12; k++) out[(6 + k) * kSubbands] = WrapAdd(prev[6 + k], z[k]);
        } else if (w == 1) {
            for (int k = 0; k < 6; k++) out[(12 + k) * kSubbands] = WrapAdd(out[(12 + k) * kSubbands], z[k]);
            for (int k = 0; k < 6; k++) next[k] = z[6 + k];
        } else {
            for (int k = 0; k < 6; k++) next[k] = WrapAdd(next[k], z[k]);
            for (int k = 0; k < 6; k++) next[6 + k] = z[6 + k];
        }
    }
}

void HybridSynthesis(MpegDecoder* d, int ch, int gr, q24 in[kGranuleLines], q24 out[kSlots][kSubbands],
                     int bound) {
    Layer3State& l3 = d->l3;
    const GranuleInfo& gi = l3.sideInfo[ch].gr[gr];
    int32_t(*prev)[18] = l3.overlap[ch][l3.overlapHalf];
    int32_t(*next)[18] = l3.overlap[ch][1 - l3.overlapHalf];
    const int32_t* shortWindow = imdctWindow[2];
    for (int sb = 0; sb < kSubbands; sb++) {
        q24* column = &out[0][sb];
        if (18 * sb >= bound) {
            // All lines 0: the transform adds nothing to the overlap and leaves none.
#pragma GCC unroll 18
            for (int t = 0; t < kSlots; t++) {
                column[t * kSubbands] = prev[sb][t];
                next[sb][t] = 0;
            }
            continue;
        }
        q24* lines = in + 18 * sb;
        if (sb < 2 && gi.mixedBlock) {
            Imdct36(lines, prev[sb], next[sb], imdctWindow[0], column);
        } else if (gi.blockType == 2) {
            Imdct12(lines, prev[sb], next[sb], shortWindow, column);
        } else {
            Imdct36(lines, prev[sb], next[sb], imdctWindow[gi.blockType], column);
        }
    }
}

void FrequencyInversion(q24 out[kSlots][kSubbands]) {
    for (int t = 1; t < kSlots; t += 2) {
#pragma GCC unroll 16
        for (int sb = 1; sb < kSubbands; sb += 2) out[t][sb] = Neg(out[t][sb]);
    }
}
