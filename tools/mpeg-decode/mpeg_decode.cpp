// mpeg-decode: decodes an MPEG audio file with the player's own decoder, for the people who check prompt
// files before they go on a disc.
//
//   mpeg-decode [--start MS] [--end MS] IN OUT   OUT as a WAV file (16-bit PCM, the stream's rate and
//                                                 channels), or raw signed 16-bit little-endian samples
//                                                 when OUT ends in ".pcm"
//   mpeg-decode --info IN                          layer, version, rate, channels, bit rate, frames
//
// --start and --end count the samples the frames give (a variable bit rate stream's frames all last
// the same), so the output is the whole stream's decoding cut at those times.
//
// Exit status (docs/tools.md): 0 done, 1 the input cannot be read or holds no MPEG audio (or nothing from
// --start on), or the output cannot be written, 2 a bad argument.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"
#include "tools/cli/tool_cli.h"

namespace {

constexpr int kReadBytes = 512;  // what the prompt player asks for each call
constexpr const char* kTool = "mpeg-decode";
constexpr int kExitFailed = toolcli::kFailed;
constexpr int kExitNoAudio = toolcli::kFailed;

constexpr const char* kUsage =
    "usage: mpeg-decode [--start MS] [--end MS] IN OUT   (OUT: .wav, or .pcm for raw samples)\n"
    "       mpeg-decode --info IN\n"
    "Decodes an MPEG audio file with the player's own decoder; --info tells its layer, version, rate,\n"
    "channels, bit rate and frames. --start and --end cut the output at those milliseconds.\n"
    "Exit status: 0 done, 1 the input cannot be read or holds no MPEG audio, or the output cannot be\n"
    "written, 2 a bad argument.\n";

// A bad command line: the reason, in one line on stderr.
int Usage(const std::string& reason) {
    return toolcli::BadArgument(kTool, reason);
}

bool ParseMs(const char* text, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// MPEG-2.5 (the 11-bit sync of 8, 11.025 and 12 kHz streams, which lame picks for low-rate voice): the
// frame length of a header at `h`, or 0 when it is none.
int Mpeg25FrameLength(const uint8_t* h) {
    static const int kRates[3] = {11025, 12000, 8000};
    static const int kLayer1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
    static const int kLayer23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (h[0] != 0xFF || (h[1] & 0xF8) != 0xE0) return 0;
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int rateIndex = (h[2] >> 2) & 3;
    const int bitrateIndex = h[2] >> 4;
    if (layer == 4 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) return 0;
    const int rate = kRates[rateIndex];
    const int padding = (h[2] >> 1) & 1;
    if (layer == 1) return 4 * (12000 * kLayer1[bitrateIndex] / rate + padding);
    return (layer == 2 ? 144000 : 72000) * kLayer23[bitrateIndex] / rate + padding;
}

// Whether the file holds an MPEG-2.5 stream: three headers in a row, each where the frame before ends.
bool HoldsMpeg25(const char* path) {
    constexpr size_t kScanBytes = 1 << 20;
    std::vector<uint8_t> bytes(kScanBytes);
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    for (size_t pos = 0; pos + 4 <= bytes.size(); ++pos) {
        size_t at = pos;
        int chained = 0;
        while (chained < 3 && at + 4 <= bytes.size()) {
            int length = Mpeg25FrameLength(&bytes[at]);
            if (length == 0) break;
            at += static_cast<size_t>(length);
            ++chained;
        }
        if (chained == 3) return true;
    }
    return false;
}

// Opens the decoder, telling apart a file that cannot be read from one without MPEG audio (and saying
// when what it holds is an MPEG-2.5 stream).
MpegDecoder* OpenInput(const char* path, int* status) {
    FILE* probe = std::fopen(path, "rb");
    if (!probe) {
        std::fprintf(stderr, "mpeg-decode: %s: %s\n", path, std::strerror(errno));
        *status = kExitNoAudio;
        return nullptr;
    }
    std::fclose(probe);
    MpegDecoder* d = NewMPEG(path, 0, -1);
    if (!d) {
        std::fprintf(stderr, "mpeg-decode: %s: no MPEG audio found%s\n", path,
                     HoldsMpeg25(path) ? " (an MPEG-2.5 stream, which the player does not play)" : "");
        *status = kExitNoAudio;
    }
    return d;
}

void PutLe16(std::vector<uint8_t>* out, int v) {
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void PutLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteWavHeader(uint8_t* h, int rate, int channels, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    h[20] = 1;  // PCM
    h[21] = 0;
    h[22] = static_cast<uint8_t>(channels);
    h[23] = 0;
    PutLe32(h + 24, static_cast<uint32_t>(rate));
    PutLe32(h + 28, static_cast<uint32_t>(rate * channels * 2));
    h[32] = static_cast<uint8_t>(channels * 2);
    h[33] = 0;
    h[34] = 16;
    h[35] = 0;
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataBytes);
}

int Info(const char* path) {
    int status = 0;
    MpegDecoder* d = OpenInput(path, &status);
    if (!d) return status;
    int layer = MPEGLayer(d);
    int version = MPEGVersion(d);
    int rate = MPEGSampleRate(d);
    int channels = MPEGChannels(d);
    int bitRate = MPEGBitRate(d);
    bool variable = false;
    bool channelsChange = false;
    long frames = 0;
    // Every call decodes exactly one frame (the smallest frame gives 768 bytes).
    while (AudioBlock* block = ReadMPEG(kReadBytes, d)) {
        va_free(block);
        ++frames;
        variable = variable || MPEGBitRate(d) != bitRate;
        channelsChange = channelsChange || MPEGChannels(d) != channels;
    }
    FreeMPEG(d);
    std::printf("layer: %d\n", layer);
    std::printf("version: MPEG-%d%s\n", version, version == 2 ? " (low sampling frequencies)" : "");
    std::printf("sampling rate: %d Hz\n", rate);
    std::printf("channels: %d%s\n", channels, channelsChange ? " (changes)" : "");
    std::printf("bit rate: %d kbit/s%s\n", bitRate, variable ? " (first frame; variable)" : "");
    std::printf("frames: %ld\n", frames);
    return 0;
}

int Decode(const char* in, const char* outPath, long startMs, long endMs) {
    int status = 0;
    MpegDecoder* d = OpenInput(in, &status);
    if (!d) return status;
    bool raw = EndsWith(outPath, ".pcm");
    FILE* out = std::fopen(outPath, "wb");
    if (!out) {
        std::fprintf(stderr, "mpeg-decode: %s: %s\n", outPath, std::strerror(errno));
        FreeMPEG(d);
        return kExitFailed;
    }
    const int rate = MPEGSampleRate(d);
    const int channels = MPEGChannels(d);  // a WAV file keeps the first frame's layout
    // The sampling rate is the same in every frame the decoder plays: times become sample instants.
    const int64_t first = static_cast<int64_t>(startMs) * rate / 1000;
    const int64_t last = endMs >= 0 ? static_cast<int64_t>(endMs) * rate / 1000 : INT64_MAX;
    uint8_t header[44] = {};
    bool ok = raw || std::fwrite(header, 1, sizeof header, out) == sizeof header;
    uint64_t dataBytes = 0;
    int64_t instant = 0;  // sample instants decoded before the current block
    std::vector<uint8_t> bytes;
    while (ok && instant < last) {
        AudioBlock* block = ReadMPEG(kReadBytes, d);
        if (!block) break;
        const int blockChannels = MPEGChannels(d);
        const int16_t* pcm = BlockSamples(block);
        const int instants = block->size / 2 / blockChannels;
        bytes.clear();
        for (int i = 0; i < instants; ++i) {
            const int64_t t = instant + i;
            if (t < first || t >= last) continue;
            const int16_t* s = pcm + i * blockChannels;
            if (raw || blockChannels == channels) {
                for (int c = 0; c < blockChannels; ++c) PutLe16(&bytes, s[c]);
            } else if (channels == 2) {
                PutLe16(&bytes, s[0]);
                PutLe16(&bytes, s[0]);
            } else {
                PutLe16(&bytes, (s[0] + s[1]) / 2);
            }
        }
        instant += instants;
        va_free(block);
        // Blocks before the start give nothing to write (and an empty vector no buffer to pass).
        if (!bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        dataBytes += bytes.size();
    }
    FreeMPEG(d);
    if (ok && !raw) {
        WriteWavHeader(header, rate, channels,
                       dataBytes > 0xFFFFFFDBu ? 0xFFFFFFDBu : static_cast<uint32_t>(dataBytes));
        ok = std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, out) == sizeof header;
    }
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "mpeg-decode: %s: write failed\n", outPath);
        return kExitFailed;
    }
    if (startMs > 0 && instant <= first) {
        std::fprintf(stderr, "mpeg-decode: %s: --start %ld ms is past the end of the stream (%lld ms)\n", in,
                     startMs, static_cast<long long>(instant * 1000 / rate));
        std::remove(outPath);
        return kExitFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string startText, endText;
    std::vector<std::string> files;
    bool info = false;
    CLI::App app(kTool);
    app.set_help_flag();
    app.allow_extras();
    app.add_flag("--info", info);
    CLI::Option* startOption = app.add_option("--start", startText);
    CLI::Option* endOption = app.add_option("--end", endText);
    app.add_option("files", files);
    int parsed = toolcli::ParseCommandLine(app, argc, argv, kTool, kUsage);
    if (parsed != toolcli::kGoOn) return parsed;
    if (!app.remaining().empty()) return Usage("unknown option " + app.remaining()[0]);
    long start = 0;
    long end = -1;
    if (startOption->count() > 0 && !ParseMs(startText.c_str(), &start))
        return Usage("--start takes milliseconds (0 or more)");
    if (endOption->count() > 0 && !ParseMs(endText.c_str(), &end))
        return Usage("--end takes milliseconds (0 or more)");
    if (info) return files.size() == 1 ? Info(files[0].c_str()) : Usage("--info takes one input file");
    if (files.size() != 2) return Usage("an input and an output file are needed");
    return Decode(files[0].c_str(), files[1].c_str(), start, end);
}
