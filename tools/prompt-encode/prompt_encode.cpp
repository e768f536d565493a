// prompt-encode IN OUT.m [--rate HZ] [--lookahead N] [--decoded DECODED.wav]
//
// Turns a recording (WAV of any sample format, FLAC, AIFF ... read with libsndfile; any channel count,
// mixed down) into an ADPCM prompt for the update disc, resampled with libsoxr to --rate (default: the
// recording's own rate when the player plays it, 4000 to 48000 Hz; the nearest of those otherwise), and
// prints how close the player will come to it (signal-to-noise ratio against the resampled recording).
// With --decoded it also writes what the player will play, to listen to. Exit status: 0 done, 2 a bad
// argument or input file, 1 the output could not be written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include <CLI/CLI.hpp>

#include "tools/prompt-encode/adpcm_encoder.h"
#include "tools/prompt-encode/sound_input.h"

namespace {

int Usage(const char* why) {
    if (why) fprintf(stderr, "prompt-encode: %s\n", why);
    fprintf(stderr,
            "usage: prompt-encode IN OUT.m [--rate HZ] [--lookahead N] [--decoded DECODED.wav]\n"
            "  IN             a recording: WAV of any sample format, FLAC, AIFF ... (libsndfile); its\n"
            "                 channels are mixed down\n"
            "  --rate HZ      the prompt's rate, 4000 to 48000 (the rates the player plays; default: the\n"
            "                 recording's own, or the nearest of those); resampled with libsoxr\n"
            "  --lookahead N  samples the encoder looks ahead, 1 to 4 (default 2)\n"
            "  --decoded F    also writes what the player will play, as a WAV file\n"
            "Exit status: 0 done, 2 a bad argument or input file, 1 the output could not be written.\n");
    return 2;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

void Put(std::string* b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool WriteWav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
    std::string b = "RIFF";
    uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    Put(&b, 36 + data, 4);
    b += "WAVEfmt ";
    Put(&b, 16, 4);
    Put(&b, 1, 2);
    Put(&b, 1, 2);
    Put(&b, static_cast<uint32_t>(rate), 4);
    Put(&b, static_cast<uint32_t>(rate * 2), 4);
    Put(&b, 2, 2);
    Put(&b, 16, 2);
    b += "data";
    Put(&b, data, 4);
    for (int16_t s : samples) Put(&b, static_cast<uint16_t>(s), 2);
    return WriteFile(path, b.data(), b.size());
}

}  // namespace

// A whole number from `min` to `max`, or false.
bool ParseInt(const std::string& text, long min, long max, int* out) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno != 0 || n < min || n > max) return false;
    *out = static_cast<int>(n);
    return true;
}

int main(int argc, char** argv) {
    std::string decoded, lookaheadText, rateText;
    std::vector<std::string> files;
    bool help = false;
    CLI::App app("prompt-encode");
    app.set_help_flag();
    app.allow_extras();
    app.add_flag("-h,--help", help);
    CLI::Option* lookaheadOption = app.add_option("--lookahead", lookaheadText);
    CLI::Option* rateOption = app.add_option("--rate", rateText);
    app.add_option("--decoded", decoded);
    app.add_option("files", files);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }
    if (help) {
        Usage(nullptr);
        return 0;
    }
    if (!app.remaining().empty()) return Usage(("unknown option " + app.remaining()[0]).c_str());
    int lookahead = 2;
    int rate = 0;
    if (lookaheadOption->count() > 0 && !ParseInt(lookaheadText, 1, 4, &lookahead))
        return Usage("--lookahead takes 1 to 4");
    if (rateOption->count() > 0 && !ParseInt(rateText, kMinPromptRate, kMaxPromptRate, &rate))
        return Usage("--rate takes 4000 to 48000");
    if (files.size() > 2) return Usage("too many arguments");
    std::string in = files.size() > 0 ? files[0] : std::string();
    std::string out = files.size() > 1 ? files[1] : std::string();
    if (in.empty() || out.empty()) return Usage("an input and an output file are needed");

    SoundInput sound;
    std::string error;
    if (!ReadSoundFile(in, rate, &sound, &error)) {
        fprintf(stderr, "prompt-encode: %s: %s\n", in.c_str(), error.c_str());
        return 2;
    }
    const std::vector<int16_t>& mono = sound.mono;
    EncodedPrompt prompt = EncodePrompt(mono, sound.rate, lookahead);
    if (!WriteFile(out, prompt.file.data(), prompt.file.size())) {
        fprintf(stderr, "prompt-encode: %s: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    if (!decoded.empty() && !WriteWav(decoded, sound.rate, prompt.reconstruction)) {
        fprintf(stderr, "prompt-encode: %s: %s\n", decoded.c_str(), strerror(errno));
        return 1;
    }
    std::string from = sound.format;
    if (sound.fileChannels == 2) from += ", stereo mixed down";
    if (sound.fileChannels > 2) from += ", " + std::to_string(sound.fileChannels) + " channels mixed down";
    if (sound.fileRate != sound.rate) from += ", resampled from " + std::to_string(sound.fileRate) + " Hz";
    printf("%s: %zu samples at %d Hz (%s) -> %s: %zu bytes, SNR %.2f dB\n", in.c_str(), mono.size(),
           sound.rate, from.c_str(), out.c_str(), prompt.file.size(), SnrDb(mono, prompt.reconstruction));
    return 0;
}
