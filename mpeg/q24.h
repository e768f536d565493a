// Q24 fixed point, the decoder's one number format: a signed 32-bit value with 2^24 standing for 1.0.
// Every stage multiplies and clamps through these helpers; none shifts a product by hand.
#pragma once

#include <cstdint>

using q24 = int32_t;

constexpr int kQ24Bits = 24;
constexpr q24 kQ24One = 1 << kQ24Bits;

// The full signed 64-bit product shifted right arithmetically by `shift` bits: the rounding is toward
// minus infinity, and the result keeps the low 32 bits (two's complement wrap-around, as the stages rely
// on for values beyond +-128.0).
inline int32_t MulShift(int32_t a, int32_t b, int shift) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> shift)));
}

// The Q24 product of two Q24 values.
inline q24 Mul(q24 a, q24 b) {
    return MulShift(a, b, kQ24Bits);
}

// Plain 32-bit sums and differences that wrap instead of saturating (well defined, unlike signed overflow).
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A Q24 sample to 16-bit PCM: shifted right by 9 (toward minus infinity), then clamped. Sums of 2^24 or
// more give 32767, sums below -2^24 give -32768; -1 gives -1 and 511 gives 0.
inline int16_t Q24ToPcm(int32_t sum) {
    int32_t v = sum >> (kQ24Bits - 15);
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}
