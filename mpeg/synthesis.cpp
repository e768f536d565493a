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
        FastDct<kHalf>(even, evenOut);
        FastDct<kHalf>(odd, oddOut);
#pragma GCC unroll 16
        for (int m = 0; m < kHalf; ++m) {
            out[2 * m] = evenOut[m];
            out[2 * m + 1] = m + 1 < kHalf ? WrapAdd(oddOut[m], oddOut[m + 1]) : oddOut[m];
        }
    }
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

// Tap k of every output takes its coefficient from window entry 16j + k. The taps fall in two classes: the
// middle four (k = 6..9) hold the coefficients near the window's peak, up to 1.145 x 2^24; every other
// tap's coefficient is below 2^23 in magnitude.
constexpr bool IsLargeTap(int k) {
    return k >= 6 && k <= 9;
}

#if defined(__arm__)
// On ARM a tap's Q24 product (v x c) >> 24 is, for |c| < 2^23, exactly the high word of v x (c x 256): one
// smull whose high half is the product already shifted. Those taps are stored pre-scaled by 256. The large
// taps keep c; their 64-bit products are split into the high word and the top 8 bits of the low word,
// each summed on its own and joined as (high << 8) + low once per output: modulo 2^32 that is the sum of
// the products shifted by 24, so the PCM is the same bit for bit.
using WindowWord = int32_t;
constexpr bool SmallTapsBelow2To23() {
    for (int i = 0; i < 512; ++i) {
        if (!IsLargeTap(i % kSynthSlots) &&
            (SynthesisWindow[i] >= (1 << 23) || SynthesisWindow[i] <= -(1 << 23)))
            return false;
    }
    return true;
}
static_assert(SmallTapsBelow2To23(), "a tap outside the middle four reaches 2^23");
constexpr std::array<WindowWord, 512> MakeNativeWindow() {
    std::array<WindowWord, 512> w{};
    for (int i = 0; i < 512; ++i)
        w[i] = IsLargeTap(i % kSynthSlots) ? SynthesisWindow[i] : SynthesisWindow[i] * 256;
    return w;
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
#endif
constexpr std::array<WindowWord, 512> kNativeWindow = MakeNativeWindow();

// One output's window sum, kept in the parts the machine's form of the taps needs. Sums wrap on overflow
// (only pathological input gets there).
struct WindowSum {
    uint32_t small = 0;  // taps whose product is one word (all taps but on ARM)
    uint32_t high = 0;   // ARM, large taps: high words of the products
    uint32_t low = 0;    // ARM, large taps: the low words' top 8 bits
    int32_t Total() const { return static_cast<int32_t>(small + (high << 8) + low); }
};

// Adds tap k: the Q24 product of a ring value and its window word.
template <int k>
[[gnu::always_inline]] inline void AddTap(WindowSum& sum, int32_t value, WindowWord coefficient) {
    const int64_t product = static_cast<int64_t>(value) * static_cast<int64_t>(coefficient);
#if defined(__arm__)
    if constexpr (IsLargeTap(k)) {
        sum.high += static_cast<uint32_t>(product >> 32);
        sum.low += static_cast<uint32_t>(product) >> 24;
    } else {
        sum.small += static_cast<uint32_t>(product >> 32);
    }
#else
    sum.small += static_cast<uint32_t>(product >> kQ24Bits);
#endif
}

// The 16-tap window sums of outputs [kFirst, kEnd), entered at ring slot kSlot and walking backwards, each
// coefficient loaded once for both channels.
// kOddTapsOnly: the taps of even age read slots that hold V[16], always 0 (output 16), and are left out.
template <int kSlot, bool kStereo, int kFirst, int kEnd, bool kOddTapsOnly>
[[gnu::always_inline]] inline void WindowOutputs(const MpegDecoder* d, int16_t* out) {
    const int32_t(*left)[kSynthSlots] = d->synthRing[0][d->synthHalf];
    const int32_t(*right)[kSynthSlots] = d->synthRing[1][d->synthHalf];
    const WindowWord* coefficients = kNativeWindow.data() + kFirst * kSynthSlots;
    for (int j = kFirst; j < kEnd; ++j, coefficients += kSynthSlots) {
        WindowSum sumLeft;
        WindowSum sumRight;
        [&]<int... k>(std::integer_sequence<int, k...>) {
            (
                [&] {
                    if constexpr (!kOddTapsOnly || k % 2 == 1) {
                        AddTap<k>(sumLeft, left[j][(kSlot - k) & 15], coefficients[k]);
                        if constexpr (kStereo)
                            AddTap<k>(sumRight, right[j][(kSlot - k) & 15], coefficients[k]);
                    }
                }(),
                ...);
        }
        (std::make_integer_sequence<int, kSynthSlots>{});
        if constexpr (kStereo) {
            out[2 * j] = Q24ToPcm(sumLeft.Total());
            out[2 * j + 1] = Q24ToPcm(sumRight.Total());
        } else {
            out[j] = Q24ToPcm(sumLeft.Total());
        }
    }
}

template <int kSlot, bool kStereo>
void Window(const MpegDecoder* d, int16_t* out) {
    WindowOutputs<kSlot, kStereo, 0, 16, false>(d, out);
    WindowOutputs<kSlot, kStereo, 16, 17, true>(d, out);
    WindowOutputs<kSlot, kStereo, 17, kSynthBlocks, false>(d, out);
}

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
