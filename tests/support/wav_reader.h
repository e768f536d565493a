// Reads the 16-bit PCM WAV files the tests look at (the sound device's recording, the encoder's input).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testwav {

// Loads a 16-bit WAV file into memory and stores samples as one, both through the same fixed
// 44-byte header, so what is written can be read back. A file that is absent, too short or of
// another layout leaves `ok` false and the other fields at their defaults.
struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    bool ok = false;
};

// Lowest byte first: 0x44, 0xAC gives 0xAC44, 44100. The caller keeps `at + bytes` within `b`.
inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

// The canonical 44-byte header layout, which is what the simulated device writes.
inline Wav Read(const std::string& path) {
    Wav w;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    // The size test comes first because the fixed offsets below are read without further checks.
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " || Le(b, 34, 2) != 16) {
        return w;
    }
    w.channels = static_cast<int>(Le(b, 22, 2));
    w.rate = static_cast<int>(Le(b, 24, 4));
    size_t bytes = Le(b, 40, 4);
    // A header may claim more than the file holds: 100 bytes in all leave at most 56, or 28
    // samples.
    if (bytes > b.size() - 44) bytes = b.size() - 44;
    // An odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes; i += 2) w.samples.push_back(static_cast<int16_t>(Le(b, 44 + i, 2)));
    w.ok = true;
    return w;
}

inline void Write(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b(44);
    auto put = [&b](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::copy_n("RIFF", 4, b.begin());
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44.
    put(4, 36 + data, 4);
    std::copy_n("WAVEfmt ", 8, b.begin() + 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, static_cast<uint32_t>(channels), 2);
    put(24, static_cast<uint32_t>(rate), 4);
    put(28, static_cast<uint32_t>(rate * channels * 2), 4);
    put(32, static_cast<uint32_t>(channels * 2), 2);
    put(34, 16, 2);
    std::copy_n("data", 4, b.begin() + 36);
    put(40, data, 4);
    for (int16_t s : samples) {
        b.push_back(static_cast<uint8_t>(s & 0xFF));
        b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

}  // namespace testwav
