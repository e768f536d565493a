/*
 * Reads 16-bit PCM WAV data into interleaved samples. ReadWavFile loads the file and hands the
 * bytes to ParseWav, which walks the chunks, checks the format and stops at the first data chunk;
 * MixDown then makes one channel of the result. The format chunk has to come before the data
 * chunk, since the channel count sets the frame size. Refusals go through Fail, which stores the
 * reason.
 */
#include "tools/prompt-encode/wav_input.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "prompts/adpcm.h"

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Puts the lowest byte first whatever the host's byte order: 44 AC in hexadecimal gives 0xAC44, or
// 44100. The result holds 32 bits, so `bytes` is at most 4.
uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

}  // namespace

bool ParseWav(const std::vector<uint8_t>& b, WavInput* wav, std::string* error) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        return Fail(error, "not a WAV file (no RIFF/WAVE header)");
    }
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint8_t* chunk = b.data() + at;
        uint64_t size = Le(chunk + 4, 4);
        size_t body = at + 8;
        // Cannot wrap below zero: the loop condition guarantees that the 8 header bytes are there.
        size_t available = b.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || available < 16) return Fail(error, "format chunk too short");
            const uint8_t* f = b.data() + body;
            uint32_t tag = Le(f, 2);
            // The extensible format keeps its real tag at the start of the sub-format at offset
            // 24, so 26 bytes are needed. A shorter chunk keeps the tag 0xFFFE and is refused as
            // not PCM.
            if (tag == kFormatExtensible && size >= 26 && available >= 26) tag = Le(f + 24, 2);
            if (tag != kFormatPcm) return Fail(error, "not PCM (format " + std::to_string(tag) + ")");
            wav->channels = static_cast<int>(Le(f + 2, 2));
            uint32_t rate = Le(f + 4, 4);
            uint32_t bits = Le(f + 14, 2);
            if (bits != 16)
                return Fail(error, std::to_string(bits) + "-bit samples: only 16-bit PCM is accepted");
            if (wav->channels != 1 && wav->channels != 2) {
                return Fail(error, std::to_string(wav->channels) + " channels: only 1 or 2 are accepted");
            }
            if (rate < static_cast<uint32_t>(kAdpcmMinRate) || rate > static_cast<uint32_t>(kAdpcmMaxRate)) {
                return Fail(error, "sampling rate " + std::to_string(rate) +
                                       " Hz: the player plays prompts of " + std::to_string(kAdpcmMinRate) +
                                       " to " + std::to_string(kAdpcmMaxRate) + " Hz");
            }
            wav->rate = static_cast<int>(rate);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return Fail(error, "data chunk before the format chunk");
            // A recording whose writer stopped early may state more data than the file holds (or 0 or
            // 0xFFFFFFFF for "unknown"): what is there is taken.
            size_t bytes = size == 0 || size > available ? available : static_cast<size_t>(size);
            // The channel count was checked to be 1 or 2, so the remainder below has a nonzero
            // divisor. It drops a torn last frame: 10 bytes of stereo lose 2 and leave 4 samples.
            size_t frameBytes = static_cast<size_t>(2 * wav->channels);
            bytes -= bytes % frameBytes;
            wav->samples.resize(bytes / 2);
            for (size_t i = 0; i < wav->samples.size(); ++i) {
                wav->samples[i] = static_cast<int16_t>(Le(b.data() + body + 2 * i, 2));
            }
            if (wav->samples.empty()) return Fail(error, "no samples in the data chunk");
            return true;
        }
        // Tested before the step, so that a chunk claiming more than the file holds ends the
        // search instead of moving `at` past the end.
        if (size > available) break;
        at = body + static_cast<size_t>(size) + (size & 1);
    }
    return Fail(error, haveFormat ? "no data chunk" : "no format chunk");
}

bool ReadWavFile(const std::string& path, WavInput* wav, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return Fail(error, "read error");
    return ParseWav(bytes, wav, error);
}

std::vector<int16_t> MixDown(const WavInput& wav) {
    if (wav.channels != 2) return wav.samples;
    std::vector<int16_t> mono(wav.samples.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        // Added as int, where two 16-bit samples cannot overflow. 3 and -4 sum to -1, and the
        // shift gives -1.
        int sum = wav.samples[2 * i] + wav.samples[2 * i + 1];
        mono[i] = static_cast<int16_t>(sum >> 1);
    }
    return mono;
}
