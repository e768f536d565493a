// The disc checker's ear: a prompt file decoded by the player's own decoders, and what a listener would
// notice (silence, clipping, a rate the sound output does not take, a sound cut short), each a finding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/va_malloc.h"
#include "mpeg/mpeg.h"
#include "prompts/adpcm.h"
#include "prompts/chunks.h"
#include "tools/disc-check/disc_checker.h"
#include "tools/disc-check/disc_files.h"

namespace disccheck {
namespace {

constexpr int kAdpcmChunk = 128;  // what the prompt player reads at a time
constexpr int kMpegRead = 512;    // what the prompt player asks of the MPEG decoder at a time
constexpr int kAdpcmHeaderBytes = 4;
// A prompt whose loudest sample stays below this (about -50 dB of full scale) is heard as silence.
constexpr int kSilentPeak = 100;
// More full-scale samples than this share of the whole is heard as clipping.
constexpr double kClippedShare = 0.001;
// The rates the sound output's conversion is made for (the MPEG rates from 8 to 48 kHz).
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 48000;
// No word fits in less.
constexpr double kShortestPrompt = 0.05;
// An ADPCM recording still this loud in its last 5 ms (a share of its own peak) was cut: a recording ends
// in silence or fades out. (An MPEG file cut short is told by the decoder: its last frame is not whole.)
constexpr int kEndDivisor = 2;
constexpr int kEndsPerSecond = 200;
constexpr int kAudibleEnd = 1000;
constexpr size_t kTailSamples = 2048;
// Bytes looked at for a WAV header or an MPEG-2.5 stream.
constexpr size_t kSniffBytes = 65536;

// Loudness figures of decoded samples, with the loudness of the last samples heard.
struct Levels {
    int peak = 0;
    long long fullScale = 0;
    long long samples = 0;
    int tail[kTailSamples] = {};
    void Add(const int16_t* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int v = std::abs(static_cast<int>(s[i]));
            peak = std::max(peak, v);
            if (v >= 32767) ++fullScale;
            tail[static_cast<size_t>(samples + static_cast<long long>(i)) % kTailSamples] = v;
        }
        samples += static_cast<long long>(n);
    }
    // The peak of the last `n` samples.
    int EndPeak(size_t n) const {
        n = std::min({n, kTailSamples, static_cast<size_t>(samples)});
        int p = 0;
        for (size_t i = 0; i < n; ++i)
            p = std::max(p,
                         tail[static_cast<size_t>(samples - 1 - static_cast<long long>(i)) % kTailSamples]);
        return p;
    }
};

void Add(Sound* sound, const char* code, const std::string& text) {
    Finding f = MakeFinding(code, "", text);
    sound->level = std::max(sound->level, f.level);
    sound->note += (sound->note.empty() ? "" : ", ") + text;
    sound->findings.push_back(f);
}

void JudgeEnd(const Levels& levels, Sound* sound) {
    size_t end = static_cast<size_t>(std::max(1, sound->rate / kEndsPerSecond));
    if (levels.peak >= kAudibleEnd && levels.EndPeak(end) * kEndDivisor >= levels.peak)
        Add(sound, "prompt-ends-abruptly", "still loud at its very end: cut short?");
}

void Judge(const Levels& levels, Sound* sound) {
    if (levels.peak < kSilentPeak) Add(sound, "prompt-silent", "silent");
    if (levels.samples > 0 && levels.fullScale > static_cast<double>(levels.samples) * kClippedShare)
        Add(sound, "prompt-clipped", "clipped");
    if (sound->rate < kLowestRate || sound->rate > kHighestRate) {
        Add(sound, "prompt-rate",
            "rate " + std::to_string(sound->rate) + " Hz is outside what the sound output takes (" +
                std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) + " Hz)");
    }
    if (sound->seconds < kShortestPrompt)
        Add(sound, "prompt-too-short",
            "lasts " + std::to_string(static_cast<int>(sound->seconds * 1000)) +
                " ms: too short for a word (a recording cut short?)");
}

std::string Le16(const std::string& b, size_t at) {
    return std::to_string(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
unsigned Le32(const std::string& b, size_t at) {
    unsigned v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// "a WAV file (48000 Hz, 2 channels)" for a RIFF WAVE header; empty for anything else.
std::string WavDescription(const std::string& head) {
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return "";
    std::string what = "a WAV file";
    if (head.size() >= 28 && head.compare(12, 4, "fmt ") == 0)
        what += " (" + std::to_string(Le32(head, 24)) + " Hz, " + Le16(head, 22) + " channels)";
    return what;
}

// The sampling rate of an MPEG-2.5 Layer III stream (two frames in a row), or 0.
int Mpeg25Rate(const std::string& b) {
    static const int kRates[] = {11025, 12000, 8000};
    static const int kKbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    size_t start = 0;
    if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0) {
        start = 10 + (static_cast<size_t>(b[6] & 0x7F) << 21 | static_cast<size_t>(b[7] & 0x7F) << 14 |
                      static_cast<size_t>(b[8] & 0x7F) << 7 | static_cast<size_t>(b[9] & 0x7F));
    }
    auto frame = [&b](size_t at) -> size_t {  // the frame's length, 0 when no MPEG-2.5 Layer III header
        if (at + 4 > b.size()) return 0;
        auto u = [&b, at](size_t i) { return static_cast<unsigned char>(b[at + i]); };
        if (u(0) != 0xFF || (u(1) & 0xFE) != 0xE2) return 0;
        int bitrate = u(2) >> 4, rate = (u(2) >> 2) & 3;
        if (bitrate == 0 || bitrate == 15 || rate == 3) return 0;
        return static_cast<size_t>(72000 * kKbps[bitrate] / kRates[rate] + ((u(2) >> 1) & 1));
    };
    for (size_t at = start; at + 4 <= b.size(); ++at) {
        size_t length = frame(at);
        if (length > 0 && frame(at + length) > 0)
            return kRates[(static_cast<unsigned char>(b[at + 2]) >> 2) & 3];
    }
    return 0;
}

// Opens a prompt file as the player does; -1 (the sound told why) when the player would say nothing.
int OpenPrompt(const std::string& path, Sound* sound, struct stat* st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Add(sound, "prompt-unreadable",
            std::string("cannot be opened (") + std::strerror(errno) +
                "): the updater finds it and says nothing");
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        Add(sound, "prompt-unreadable", "not a regular file");
        return -1;
    }
    if (st->st_size == 0) {
        ::close(fd);
        Add(sound, "prompt-empty", "empty (0 bytes): the updater finds it and says nothing");
        return -1;
    }
    return fd;
}

void DecodeAdpcm(int fd, off_t size, Sound* sound) {
    SampleReader* reader = NewGetBuffer(fd, kAdpcmHeaderBytes, size);
    AdpcmDecoder* decoder = NewADPCM();
    Levels levels;
    while (AudioBlock* chunk = GetBuffer(kAdpcmChunk, reader)) {
        AudioBlock* pcm = DecodeADPCM(chunk, decoder);
        if (!pcm) continue;
        levels.Add(BlockSamples(pcm), static_cast<size_t>(pcm->size) / 2);
        va_free(pcm);
    }
    FreeADPCM(decoder);
    FreeGetBuffer(reader);
    sound->seconds = static_cast<double>(levels.samples) / sound->rate;
    Judge(levels, sound);
    JudgeEnd(levels, sound);
}

Sound ExamineAdpcm(const std::string& path) {
    Sound sound;
    sound.format = "ADPCM";
    sound.channels = 1;
    struct stat st;
    int fd = OpenPrompt(path, &sound, &st);
    if (fd < 0) return sound;
    std::string head;
    ReadHead(path, kSniffBytes, &head);
    std::string wav = WavDescription(head);
    if (!wav.empty()) {
        ::close(fd);
        Add(&sound, "wav-named-as-prompt", wav + ", not ADPCM: the player would play its bytes as noise");
        return sound;
    }
    if (st.st_size < kAdpcmHeaderBytes || head.size() < kAdpcmHeaderBytes) {
        ::close(fd);
        Add(&sound, "adpcm-header-broken",
            "broken ADPCM header: the file holds " + std::to_string(st.st_size) + " bytes");
        return sound;
    }
    sound.rate = static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8;
    if (sound.rate < kAdpcmMinRate || sound.rate > kAdpcmMaxRate) {
        ::close(fd);
        Add(&sound, "adpcm-header-broken", "broken ADPCM header: rate " + std::to_string(sound.rate) + " Hz");
        return sound;
    }
    if (st.st_size == kAdpcmHeaderBytes) {
        ::close(fd);
        Add(&sound, "adpcm-no-sound", "no sound after the ADPCM header");
        return sound;
    }
    DecodeAdpcm(fd, st.st_size, &sound);
    ::close(fd);
    return sound;
}

// Why a file named as MPEG audio gives the decoder no stream.
void NoMpegStream(const std::string& path, Sound* sound) {
    std::string head;
    ReadHead(path, kSniffBytes, &head);
    std::string wav = WavDescription(head);
    int rate25 = Mpeg25Rate(head);
    if (!wav.empty()) {
        Add(sound, "wav-named-as-prompt", wav + ", not MPEG audio: the player cannot play it");
    } else if (rate25 > 0) {
        sound->format = "MPEG-2.5 Layer III";
        sound->rate = rate25;
        Add(sound, "mpeg-2.5",
            "MPEG-2.5 audio at " + std::to_string(rate25) +
                " Hz: the player plays MPEG-1 and MPEG-2 only (16 to 48 kHz)");
    } else {
        Add(sound, "not-mpeg", "not MPEG audio");
    }
}

void DecodeMpeg(MpegDecoder* d, Sound* sound) {
    Levels levels;
    long long frames = 0;
    while (AudioBlock* block = ReadMPEG(kMpegRead, d)) {
        int channels = MPEGChannels(d);
        levels.Add(BlockSamples(block), static_cast<size_t>(block->size) / 2);
        frames += block->size / 2 / std::max(1, channels);
        sound->channels = std::max(sound->channels, channels);
        va_free(block);
    }
    sound->seconds = sound->rate > 0 ? static_cast<double>(frames) / sound->rate : 0;
    // Levels count every channel's samples; the figures compare shares, so that is fine.
    Judge(levels, sound);
    if (long skipped = MPEGSkippedBytes(d); skipped > 0)
        Add(sound, "mpeg-lost-frames",
            "lost frames: " + std::to_string(skipped) + " bytes between frames were not MPEG audio");
    if (long cut = MPEGCutFrameBytes(d); cut > 0)
        Add(sound, "mpeg-truncated",
            "cut short: the file ends " + std::to_string(cut) + " bytes into a frame, after " +
                Seconds(sound->seconds) + " of sound");
}

Sound ExamineMpeg(const std::string& path) {
    Sound sound;
    struct stat st;
    int fd = OpenPrompt(path, &sound, &st);
    if (fd < 0) return sound;
    ::close(fd);
    MpegDecoder* d = NewMPEG(path.c_str(), 0, -1);
    if (!d) {
        NoMpegStream(path, &sound);
        return sound;
    }
    static const char* const kLayers[] = {"", "I", "II", "III"};
    int layer = MPEGLayer(d);
    sound.format = std::string(MPEGVersion(d) == 2 ? "MPEG-2" : "MPEG-1") + " Layer " +
                   kLayers[layer >= 1 && layer <= 3 ? layer : 0];
    sound.rate = MPEGSampleRate(d);
    sound.channels = MPEGChannels(d);
    DecodeMpeg(d, &sound);
    FreeMPEG(d);
    return sound;
}

}  // namespace

Sound ExamineSound(const std::string& path) {
    return EndsWith(path, kAdpcmPromptExtension) ? ExamineAdpcm(path) : ExamineMpeg(path);
}

}  // namespace disccheck
