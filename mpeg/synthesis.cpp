// Polyphase synthesis filter bank (ISO/IEC 11172-3 2.4.3.2, Figure A.2): each call turns 32 sub-band
// samples per channel into 32 PCM samples per channel, in Q24 fixed point.
//
// The history of matrixed values V is kept per channel in two halves of 32 blocks of 16 ring slots. A
// call writes V[j] into block j of the current half and V[32 + j] into block j of the other half, both at
// slot synthSlot; slot and half then advance together. Output j reads block j of the current half only,
// walking back from the slot just written: the slot written k calls ago holds V[j] of that call when k is
// even and V[32 + j] when k is odd, which is the standard's U vector for output j, and the window is
// stored transposed so that its 16 coefficients for output j are consecutive. V[16] is always 0, so block
// 16 of a half is never written and keeps its initial zeros.
#include <array>
#include <cstdint>
#include <utility>

#include "mpeg/decoder.h"
#include "mpeg/tables.h"

namespace {

template <int N>
constexpr const int32_t* StageCoefficients() {
    if constexpr (N == 32) return DctCoefficients64;
    if constexpr (N == 16) return DctCoefficients32;
    if constexpr (N == 8) return DctCoefficients16;
    if constexpr (N == 4) return DctCoefficients8;
    if constexpr (N == 2) return DctCoefficients4;
    return nullptr;
}

template <int N>
void FastDctOutOfLine(const q24* x, q24* out);

// The transforms of this many points or more are calls of their own on ARM: with its 14 registers, the
// whole 32-point transform inlined into one body spills more than the calls cost. Elsewhere all is inline.
#if defined(__arm__)
constexpr int kOutOfLineDct = 16;
#else
constexpr int kOutOfLineDct = 64;
#endif

// X[m] = sum over k of x[k] cos(m (2k + 1) pi / 2N), by Lee's decomposition: the sums x[k] + x[N-1-k]
// give the even outputs through an N/2-point transform, the differences scaled by 1 / (2 cos((2k + 1) pi
// / 2N)) give the odd outputs through another, recombined by adding neighbours. Fully unrolled.
template <int N>
[[gnu::always_inline]] inline void FastDct(const q24* x, q24* out) {
    if constexpr (N == 1) {
        out[0] = x[0];
    } else {
        constexpr int kHalf = N / 2;
        const int32_t* c = StageCoefficients<N>();
        q24 even[kHalf];
        q24 odd[kHalf];
#pragma GCC unroll 16
        for (int k = 0; k < kHalf; ++k) even[k] = WrapAdd(x[k], x[N - 1 - k]);
#pragma GCC unroll 16
        for (int k = 0; k < kHalf; ++k) odd[k] = Mul(WrapSub(x[k], x[N - 1 - k]), c[k]);
        q24 evenOut[kHalf];
        q24 oddOut[kHalf];
        if constexpr (kHalf >= kOutOfLineDct) {
            FastDctOutOfLine<kHalf>(even, evenOut);
            FastDctOutOfLine<kHalf>(odd, oddOut);
        } else {
            FastDct<kHalf>(even, evenOut);
            FastDct<kHalf>(odd, oddOut);
        }
#pragma GCC unroll 16
        for (int m = 0; m < kHalf; ++m) {
            out[2 * m] = evenOut[m];
            out[2 * m + 1] = m + 1 < kHalf ? WrapAdd(oddOut[m], oddOut[m + 1]) : oddOut[m];
        }
    }
}

template <int N>
[[gnu::noinline]] void FastDctOutOfLine(const q24* x, q24* out) {
    FastDct<N>(x, out);
}

// The matrixing of one channel, V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k], stored into the
// channel's ring. From the 32-point transform X: V[i] = X[16 + i] (i < 16), V[16] = 0,
// V[i] = -X[48 - i] (17 <= i <= 48), V[i] = -X[i - 48] (i >= 49).
void MatrixSubbands(MpegDecoder* d, const q24* samples, int32_t (*ring)[kSynthBlocks][kSynthSlots]) {
    q24 x[32];
    FastDct<32>(samples, x);
    const int slot = d->synthSlot;
    int32_t(*current)[kSynthSlots] = ring[d->synthHalf];
    int32_t(*other)[kSynthSlots] = ring[1 - d->synthHalf];
#pragma GCC unroll 32
    for (int j = 0; j < 16; ++j) current[j][slot] = x[16 + j];
#pragma GCC unroll 32
    for (int j = 17; j < 32; ++j) current[j][slot] = WrapSub(0, x[48 - j]);
#pragma GCC unroll 32
    for (int j = 0; j <= 16; ++j) other[j][slot] = WrapSub(0, x[16 - j]);
#pragma GCC unroll 32
    for (int j = 17; j < 32; ++j) other[j][slot] = WrapSub(0, x[j - 16]);
}

#if defined(__arm__) && !defined(__thumb__) && defined(__OPTIMIZE__)
// Tap k of every output takes its coefficient from window entry 16j + k. The taps fall in two classes: the
// middle four (k = 6..9) hold the coefficients near the window's peak, up to 1.145 x 2^24; every other
// tap's coefficient is below 2^23 in magnitude.
constexpr bool IsLargeTap(int k) {
    return k >= 6 && k <= 9;
}

// The board's form (ARM state, optimised builds). A tap's Q24 product (v x c) >> 24 is, for |c| < 2^23,
// exactly the high word of v x (c x 256): one smull whose high half is the product already shifted, so
// those coefficients are stored times 256. A large tap keeps c, and its product shifted by 24 is, modulo
// 2^32, (high word << 8) + (low word >> 24): two adds with shifted operands. Summed modulo 2^32 as the
// text's sums are, the PCM is the same bit for bit.
//
// Each output's 16 ring values are read in memory order, slots kSlot + 1 .. 15 then 0 .. kSlot (taps 15
// down to 0), four at a time with ldm; the window row is stored reversed (entry 16j + m holds tap 15 - m,
// so the large taps are m = 6..9 whatever the slot), read four at a time too.
constexpr bool SmallTapsBelow2To23() {
    for (int i = 0; i < 512; ++i) {
        if (!IsLargeTap(i % kSynthSlots) &&
            (SynthesisWindow[i] >= (1 << 23) || SynthesisWindow[i] <= -(1 << 23)))
            return false;
    }
    return true;
}
static_assert(SmallTapsBelow2To23(), "a tap outside the middle four reaches 2^23");

constexpr std::array<int32_t, 512> MakeBoardWindow() {
    std::array<int32_t, 512> w{};
    for (int j = 0; j < kSynthBlocks; ++j) {
        for (int m = 0; m < kSynthSlots; ++m) {
            const int k = kSynthSlots - 1 - m;
            const int32_t c = SynthesisWindow[kSynthSlots * j + k];
            w[kSynthSlots * j + m] = IsLargeTap(k) ? c : c * 256;
        }
    }
    return w;
}
constexpr std::array<int32_t, 512> kBoardWindow = MakeBoardWindow();

// One output of one channel in ARM assembly: r0-r3 hold four coefficients, r4-r7 four ring values, %[t]
// the low words, %[s] the sum. The ring pointer %[v] steps back 64 bytes (one block) where the slots wrap
// from 15 to 0, so a load of four that crosses the wrap is split in two.
#define W_LOAD_COEFFICIENTS "ldmia %[c]!, {r0, r1, r2, r3}\n\t"
#define W_WRAP "sub %[v], %[v], #64\n\t"
#define W_LOAD "ldmia %[v]!, {r4, r5, r6, r7}\n\t"
#define W_LOAD_AFTER_WRAP W_WRAP W_LOAD
#define W_LOAD_SPLIT1 "ldmia %[v]!, {r4}\n\t" W_WRAP "ldmia %[v]!, {r5, r6, r7}\n\t"
#define W_LOAD_SPLIT2 "ldmia %[v]!, {r4, r5}\n\t" W_WRAP "ldmia %[v]!, {r6, r7}\n\t"
#define W_LOAD_SPLIT3 "ldmia %[v]!, {r4, r5, r6}\n\t" W_WRAP "ldmia %[v]!, {r7}\n\t"
#define W_FIRST(c, v) "smull %[t], %[s], " c ", " v "\n\t"
#define W_SMALL(c, v) "smull %[t], " v ", " c ", " v "\n\tadd %[s], %[s], " v "\n\t"
#define W_LARGE(c, v) \
    "smull %[t], " v ", " c ", " v "\n\tadd %[s], %[s], " v ", lsl #8\n\tadd %[s], %[s], %[t], lsr #24\n\t"
// clang-format off
#define W_ROW(l0, l1, l2, l3)                                                                          \
    W_LOAD_COEFFICIENTS l0 W_FIRST("r0", "r4") W_SMALL("r1", "r5") W_SMALL("r2", "r6") W_SMALL("r3", "r7") \
    W_LOAD_COEFFICIENTS l1 W_SMALL("r0", "r4") W_SMALL("r1", "r5") W_LARGE("r2", "r6") W_LARGE("r3", "r7") \
    W_LOAD_COEFFICIENTS l2 W_LARGE("r0", "r4") W_LARGE("r1", "r5") W_SMALL("r2", "r6") W_SMALL("r3", "r7") \
    W_LOAD_COEFFICIENTS l3 W_SMALL("r0", "r4") W_SMALL("r1", "r5") W_SMALL("r2", "r6") W_SMALL("r3", "r7")
// clang-format on
#define W_NEXT_BLOCK "add %[v], %[v], #64\n\t"
// The sum to 16-bit PCM as Q24ToPcm does it: shifted right by 9; a value whose bits above 15 are not all
// its sign is out of range and becomes 0x7fff or 0x8000 by its sign (the low half of ~sign + 0x8000).
#define W_TO_PCM                    \
    "mov %[s], %[s], asr #9\n\t"    \
    "mov %[t], %[s], asr #15\n\t"   \
    "teq %[t], %[s], asr #31\n\t"   \
    "mvnne %[s], %[t], asr #31\n\t" \
    "addne %[s], %[s], #32768\n\t"
#define W_ASM(text)                                                \
    asm(text                                                       \
        : [c] "+r"(c), [v] "+r"(v), [s] "=&r"(sum), [t] "=&r"(low) \
        :                                                          \
        : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "cc", "memory")

// The 32 outputs of one channel, written `stride` samples apart.
template <int kSlot>
[[gnu::always_inline]] inline void WindowChannel(const int32_t (*ring)[kSynthSlots], int16_t* out,
                                                 int stride) {
    const int32_t* c = kBoardWindow.data();
    const int32_t* v = &ring[0][(kSlot + 1) & 15];
    for (int j = 0; j < kSynthBlocks; ++j, out += stride) {
        uint32_t sum;  // the window sum, then its PCM sample in the low half
        uint32_t low;
        // Where the 16 reads from slot kSlot + 1 on wrap: after 15 - kSlot values.
        if constexpr (kSlot == 15) W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD, W_LOAD) W_TO_PCM);
        if constexpr (kSlot == 14) W_ASM(W_ROW(W_LOAD_SPLIT1, W_LOAD, W_LOAD, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 13) W_ASM(W_ROW(W_LOAD_SPLIT2, W_LOAD, W_LOAD, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 12) W_ASM(W_ROW(W_LOAD_SPLIT3, W_LOAD, W_LOAD, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 11)
            W_ASM(W_ROW(W_LOAD, W_LOAD_AFTER_WRAP, W_LOAD, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 10) W_ASM(W_ROW(W_LOAD, W_LOAD_SPLIT1, W_LOAD, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 9) W_ASM(W_ROW(W_LOAD, W_LOAD_SPLIT2, W_LOAD, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 8) W_ASM(W_ROW(W_LOAD, W_LOAD_SPLIT3, W_LOAD, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 7)
            W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD_AFTER_WRAP, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 6) W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD_SPLIT1, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 5) W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD_SPLIT2, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 4) W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD_SPLIT3, W_LOAD) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 3)
            W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD, W_LOAD_AFTER_WRAP) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 2) W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD, W_LOAD_SPLIT1) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 1) W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD, W_LOAD_SPLIT2) W_NEXT_BLOCK W_TO_PCM);
        if constexpr (kSlot == 0) W_ASM(W_ROW(W_LOAD, W_LOAD, W_LOAD, W_LOAD_SPLIT3) W_NEXT_BLOCK W_TO_PCM);
        *out = static_cast<int16_t>(sum);
    }
}

#undef W_ASM
#undef W_TO_PCM
#undef W_NEXT_BLOCK
#undef W_ROW
#undef W_LARGE
#undef W_SMALL
#undef W_FIRST
#undef W_LOAD_SPLIT3
#undef W_LOAD_SPLIT2
#undef W_LOAD_SPLIT1
#undef W_LOAD_AFTER_WRAP
#undef W_LOAD
#undef W_WRAP
#undef W_LOAD_COEFFICIENTS

template <int kSlot, bool kStereo>
void Window(const MpegDecoder* d, int16_t* out) {
    WindowChannel<kSlot>(d->synthRing[0][d->synthHalf], out, kStereo ? 2 : 1);
    if constexpr (kStereo) WindowChannel<kSlot>(d->synthRing[1][d->synthHalf], out + 1, 2);
}
#else
// Elsewhere the window is kept in the machine's register width (the same values), so that a 64-bit machine
// multiplies by the coefficient in memory without widening it first.
using WindowWord = std::intptr_t;
constexpr std::array<WindowWord, 512> MakeNativeWindow() {
    std::array<WindowWord, 512> w{};
    for (int i = 0; i < 512; ++i) w[i] = SynthesisWindow[i];
    return w;
}
constexpr std::array<WindowWord, 512> kNativeWindow = MakeNativeWindow();

// The Q24 product of a ring value and a window coefficient.
inline int32_t WindowProduct(int32_t value, WindowWord coefficient) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(
        (static_cast<int64_t>(value) * static_cast<int64_t>(coefficient)) >> kQ24Bits)));
}

// The 16-tap window sums of outputs [kFirst, kEnd), entered at ring slot kSlot and walking backwards, each
// coefficient loaded once for both channels. Sums wrap on overflow (only pathological input gets there).
// kOddTapsOnly: the taps of even age read slots that hold V[16], always 0 (output 16), and are left out.
template <int kSlot, bool kStereo, int kFirst, int kEnd, bool kOddTapsOnly>
[[gnu::always_inline]] inline void WindowOutputs(const MpegDecoder* d, int16_t* out) {
    const int32_t(*left)[kSynthSlots] = d->synthRing[0][d->synthHalf];
    const int32_t(*right)[kSynthSlots] = d->synthRing[1][d->synthHalf];
    const WindowWord* coefficients = kNativeWindow.data() + kFirst * kSynthSlots;
    for (int j = kFirst; j < kEnd; ++j, coefficients += kSynthSlots) {
        int32_t sumLeft = 0;
        int32_t sumRight = 0;
#pragma GCC unroll 16
        for (int k = kOddTapsOnly ? 1 : 0; k < kSynthSlots; k += kOddTapsOnly ? 2 : 1) {
            sumLeft = WrapAdd(sumLeft, WindowProduct(left[j][(kSlot - k) & 15], coefficients[k]));
            if constexpr (kStereo) {
                sumRight = WrapAdd(sumRight, WindowProduct(right[j][(kSlot - k) & 15], coefficients[k]));
            }
        }
        if constexpr (kStereo) {
            out[2 * j] = Q24ToPcm(sumLeft);
            out[2 * j + 1] = Q24ToPcm(sumRight);
        } else {
            out[j] = Q24ToPcm(sumLeft);
        }
    }
}

template <int kSlot, bool kStereo>
void Window(const MpegDecoder* d, int16_t* out) {
    WindowOutputs<kSlot, kStereo, 0, 16, false>(d, out);
    WindowOutputs<kSlot, kStereo, 16, 17, true>(d, out);
    WindowOutputs<kSlot, kStereo, 17, kSynthBlocks, false>(d, out);
}
#endif

using WindowFunction = void (*)(const MpegDecoder*, int16_t*);

template <bool kStereo, int... kSlots>
constexpr auto MakeWindowTable(std::integer_sequence<int, kSlots...>) {
    return std::array<WindowFunction, sizeof...(kSlots)>{&Window<kSlots, kStereo>...};
}

constexpr auto kMonoWindows = MakeWindowTable<false>(std::make_integer_sequence<int, kSynthSlots>{});
constexpr auto kStereoWindows = MakeWindowTable<true>(std::make_integer_sequence<int, kSynthSlots>{});

}  // namespace

void SynthesizeSubbands(MpegDecoder* d, const q24* ch0, const q24* ch1) {
    AudioBlock* block = d->outBlock;
    if (!block) return;
    const int64_t needed = d->stereo ? 128 : 64;
    if (static_cast<int64_t>(sizeof(AudioBlock)) + block->size - 2 * static_cast<int64_t>(d->outIndex) <
        needed) {
        block->size = 0;
        return;
    }
    MatrixSubbands(d, ch0, d->synthRing[0]);
    int16_t* out = reinterpret_cast<int16_t*>(block) + d->outIndex;
    if (d->stereo) {
        MatrixSubbands(d, ch1, d->synthRing[1]);
        kStereoWindows[d->synthSlot](d, out);
        d->outIndex += 64;
    } else {
        kMonoWindows[d->synthSlot](d, out);
        d->outIndex += 32;
    }
    d->synthSlot = (d->synthSlot + 1) & 15;
    d->synthHalf = 1 - d->synthHalf;
}
