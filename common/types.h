// Types shared between subsystems.
#pragma once

#include <cstdint>

// A block of PCM: a signed 32-bit byte count followed by that many bytes of signed 16-bit samples
// (mono, or left/right pairs). Allocated with va_malloc as one heap block; whoever holds the pointer
// owns it and releases it with va_free.
struct AudioBlock {
    int32_t size;  // bytes of PCM that follow
};

inline int16_t* BlockSamples(AudioBlock* block) {
    return reinterpret_cast<int16_t*>(block + 1);
}
inline const int16_t* BlockSamples(const AudioBlock* block) {
    return reinterpret_cast<const int16_t*>(block + 1);
}

// Allocates a block able to hold `bytes` bytes of PCM, with its count set to `bytes`; null when out of
// memory.
AudioBlock* NewAudioBlock(int32_t bytes);

// The 32-bit word that travels with each block: the rate in bits 0..15 and flags.
using AudioFormat = uint32_t;
constexpr AudioFormat kFormatRateMask = 0xFFFF;
constexpr AudioFormat kStreamStart = 0x10000;
// A block without sound that ends a prompt: once it is reached, the prompt has been handed to the device.
constexpr AudioFormat kStreamEnd = 0x40000;
constexpr AudioFormat kStereo = 0x200000;

// A key event: one event bit | key number 0..127.
using KeyCode = int;
constexpr KeyCode kKeyPress = 0x100;
constexpr KeyCode kKeyHeld = 0x200;
constexpr KeyCode kKeyRelease = 0x400;
constexpr KeyCode KeyPressOf(int key) {
    return kKeyPress | key;
}
