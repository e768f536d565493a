/*
 * Turns a recording into 16-bit mono samples at a rate the player plays, and measures it on the
 * way. ReadSoundFile looks at the WAV header itself, has libsndfile decode the file to floats,
 * averages the channels while summing their squares, resamples when the rates differ and rounds
 * last. The levels and durations it leaves in SoundInput are what InputWarnings later turns into
 * text, so the warnings mean something only after a successful read. A failed read can leave the
 * structure partly filled.
 */
#include "tools/prompt-encode/sound_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr sf_count_t kMaxFrames = sf_count_t{1} << 31;  // far above any prompt (13 hours at 44100 Hz)

// Returns false so that a caller can store its reason and leave in one statement.
bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

std::string FormatName(int format) {
    SF_FORMAT_INFO major = {}, subtype = {};
    // The container and the sample type share one integer, so each is masked out and looked up on
    // its own. The queries concern the library and not an open file, hence the null handle. An
    // unknown container becomes "?", an unknown sample type is left out.
    major.format = format & SF_FORMAT_TYPEMASK;
    subtype.format = format & SF_FORMAT_SUBMASK;
    std::string name =
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name ? major.name : "?";
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0 && subtype.name)
        name += std::string(", ") + subtype.name;
    return name;
}

// -1 .. 1 back to 16 bits: a 16-bit recording comes back exactly.
double LevelDb(double sumOfSquares, size_t count) {
    // Silence gets minus infinity without taking the logarithm of zero. A steady level of 0.5 has
    // a mean square of 0.25 and gives about -6.0 dB.
    if (count == 0 || sumOfSquares <= 0) return -std::numeric_limits<double>::infinity();
    return 10 * std::log10(sumOfSquares / static_cast<double>(count));
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The length a WAV file's header announces for its samples, in seconds, when its data chunk claims more
// bytes than the file holds after it (a copy or a recorder that stopped early); 0 otherwise. libsndfile
// reads what is there without a word.
double AnnouncedWavSeconds(FILE* f) {
    unsigned char head[12];
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    long size = std::ftell(f);
    if (size < 12 || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(head, 1, 12, f) != 12) return 0;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return 0;
    uint32_t bytesPerSecond = 0;
    long at = 12;
    // Walks the chunks from just after the 12-byte RIFF header. It goes on only while a whole
    // 8-byte chunk header fits, and the limit of 64 bounds the work on a file of tiny chunks.
    for (int chunks = 0; chunks < 64 && at + 8 <= size; ++chunks) {
        unsigned char chunk[16];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8) return 0;
        uint32_t length = Le32(chunk + 4);
        long body = at + 8;
        // The read carries on right behind the chunk header and reuses its buffer, so `length` has
        // to be taken out before. Offset 8 of the format body is the byte rate.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16 && std::fread(chunk, 1, 16, f) == 16) {
            bytesPerSecond = Le32(chunk + 8);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF stand for "unknown" (a recorder that never came back to the header).
            bool unknown = length == 0 || length == 0xFFFFFFFFu;
            // A data chunk that fits is whole and needs no announcement. One that claims 176400
            // bytes at 88200 bytes per second, with fewer in the file, gives 2.0 s.
            if (unknown || bytesPerSecond == 0 || static_cast<long long>(length) <= size - body) return 0;
            return static_cast<double>(length) / bytesPerSecond;
        }
        // RIFF chunks are padded to an even length: one of 5 bytes moves on by 6 after its header.
        at = body + static_cast<long>(length) + (length & 1);
    }
    return 0;
}

int16_t ToSample(float v) {
    // Full scale is not symmetric: -1.0 becomes -32768, but 1.0 scales to 32768 and is held at
    // 32767. The clamping comes before the cast, because converting a float that does not fit is
    // undefined.
    float scaled = std::nearbyint(v * 32768.0f);
    if (!(scaled > -32768.0f)) return -32768;  // NaN too
    if (scaled > 32767.0f) return 32767;
    return static_cast<int16_t>(scaled);
}

}  // namespace

bool ReadSoundFile(const std::string& path, int rate, SoundInput* input, std::string* error) {
    if (rate != 0 && (rate < kMinPromptRate || rate > kMaxPromptRate)) {
        return Fail(error, "rate " + std::to_string(rate) + " Hz: the player plays prompts of " +
                               std::to_string(kMinPromptRate) + " to " + std::to_string(kMaxPromptRate) +
                               " Hz");
    }
    // Opened with stdio first, so that errno gives the plain reason when the file is missing or
    // unreadable, and so that the header can be inspected before libsndfile takes over.
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) return Fail(error, std::strerror(errno));
    double announced = AnnouncedWavSeconds(probe);
    std::fclose(probe);
    SF_INFO info = {};
    // The pointer closes the sound file on each return below.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file) {
        return Fail(error, std::string("not a recording libsndfile can read (WAV, FLAC, AIFF ...): ") +
                               sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.samplerate < 1) return Fail(error, "no channels or no rate in the file");
    if (info.frames <= 0) return Fail(error, "no samples in the recording");
    // The frame count sizes the buffer below, so it is bounded before anything is allocated.
    if (info.frames > kMaxFrames) return Fail(error, "the recording is too long for a prompt");
    input->fileRate = info.samplerate;
    input->fileChannels = info.channels;
    input->format = FormatName(info.format);
    // Floating-point files keep their values; every other sample type reads as -1 .. 1.
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(file.get(), frames.data(), info.frames);
    if (got <= 0) return Fail(error, std::string("no samples could be read: ") + sf_strerror(file.get()));
    // Sized by the frames read and not by those promised, so the unread zeros at the end of
    // `frames` count neither as sound nor in the levels.
    std::vector<float> mono(static_cast<size_t>(got));
    std::vector<double> channelSquares(static_cast<size_t>(info.channels), 0.0);
    double mixSquares = 0;
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c) {
            float v = frames[i * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
            sum += v;
            // Kept per channel, to set the loudest one against the mix: 0.5 on the left and -0.5
            // on the right average to 0, a silent mix of two channels at about -6 dB.
            channelSquares[static_cast<size_t>(c)] += static_cast<double>(v) * v;
        }
        mono[i] = sum / static_cast<float>(info.channels);
        mixSquares += static_cast<double>(mono[i]) * mono[i];
    }
    input->loudestChannelDb =
        LevelDb(*std::max_element(channelSquares.begin(), channelSquares.end()), mono.size());
    input->mixDb = LevelDb(mixSquares, mono.size());
    input->heldSeconds = static_cast<double>(got) / info.samplerate;
    // A header that announces more than the file holds, or frames libsndfile counted but could not read.
    input->announcedSeconds = announced > 0 ? announced : static_cast<double>(info.frames) / info.samplerate;
    int target = rate;
    // With a range of 4000 to 48000, a recording at 96000 Hz is taken to 48000 and one at 44100 Hz
    // stays as it is.
    if (target == 0) target = std::clamp(info.samplerate, kMinPromptRate, kMaxPromptRate);
    input->rate = target;
    std::vector<float> out;
    if (target == info.samplerate) {
        out = std::move(mono);
    } else {
        double ratio = static_cast<double>(target) / info.samplerate;
        // Rounded up, with 16 samples to spare for the resampler: 1000 samples from 8000 to 16000
        // Hz get room for 2016. `done` then cuts the buffer to what was produced.
        out.resize(static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
        size_t done = 0;
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t failed = soxr_oneshot(info.samplerate, target, 1, mono.data(), mono.size(), nullptr,
                                           out.data(), out.size(), &done, nullptr, &quality, nullptr);
        if (failed) return Fail(error, std::string("resampling failed: ") + failed);
        out.resize(done);
    }
    if (out.empty()) return Fail(error, "no samples left at " + std::to_string(target) + " Hz");
    input->mono.resize(out.size());
    for (size_t i = 0; i < out.size(); ++i) input->mono[i] = ToSample(out[i]);
    return true;
}

std::vector<std::string> InputWarnings(const SoundInput& input) {
    std::vector<std::string> warnings;
    char line[256];
    // Half a frame's worth of rounding is no shortfall.
    if (input.announcedSeconds > input.heldSeconds + 0.0005) {
        std::snprintf(line, sizeof line,
                      "the recording is cut short: its header announces %.3f s, the file holds %.3f s (only "
                      "those are encoded)",
                      input.announcedSeconds, input.heldSeconds);
        warnings.push_back(line);
    }
    // A loudest channel at -10 dB with a mix at -25 dB warns, since -25 is not above -22. A silent
    // mix, at minus infinity, warns as well.
    if (input.fileChannels > 1 && input.loudestChannelDb > kSilenceDb &&
        !(input.mixDb > input.loudestChannelDb - kCancellingMixDb)) {
        // An infinite difference would print as "inf dB", so a silent mix has its own sentence.
        if (std::isfinite(input.mixDb)) {
            std::snprintf(line, sizeof line,
                          "the channels cancel when mixed down: the mix is %.1f dB below the loudest channel "
                          "(anti-phase stereo?); the prompt will be that much quieter",
                          input.loudestChannelDb - input.mixDb);
        } else {
            std::snprintf(line, sizeof line,
                          "the channels cancel when mixed down: the mix is silence (anti-phase stereo?)");
        }
        warnings.push_back(line);
    }
    return warnings;
}
