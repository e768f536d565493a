// prompt-encode IN.wav OUT.m [--lookahead N] [--decoded DECODED.wav]
//
// Turns a 16-bit PCM recording (mono or stereo, any rate up to 65535 Hz) into an ADPCM prompt for the
// update disc, and prints how close the player will come to the recording (signal-to-noise ratio). With
// --decoded it also writes what the player will play, to listen to. Exit status: 0 done, 2 a bad
// argument or input file, 1 the output could not be written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/prompt-encode/adpcm_encoder.h"
#include "tools/prompt-encode/wav_input.h"

namespace {

int Usage(const char* why) {
    if (why) fprintf(stderr, "prompt-encode: %s\n", why);
    fprintf(stderr, "usage: prompt-encode IN.wav OUT.m [--lookahead N] [--decoded DECODED.wav]\n");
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

int main(int argc, char** argv) {
    std::string in, out, decoded;
    int lookahead = 2;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(nullptr);
            return 0;
        }
        if (a == "--lookahead" || a == "--decoded") {
            if (i + 1 >= argc) return Usage(("missing value after " + a).c_str());
            std::string v = argv[++i];
            if (a == "--decoded") {
                decoded = v;
            } else {
                char* end = nullptr;
                long n = std::strtol(v.c_str(), &end, 10);
                if (*end || n < 1 || n > 4) return Usage("--lookahead takes 1 to 4");
                lookahead = static_cast<int>(n);
            }
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (in.empty()) {
            in = a;
        } else if (out.empty()) {
            out = a;
        } else {
            return Usage("too many arguments");
        }
    }
    if (in.empty() || out.empty()) return Usage("an input and an output file are needed");

    WavInput wav;
    std::string error;
    if (!ReadWavFile(in, &wav, &error)) {
        fprintf(stderr, "prompt-encode: %s: %s\n", in.c_str(), error.c_str());
        return 2;
    }
    std::vector<int16_t> mono = MixDown(wav);
    EncodedPrompt prompt = EncodePrompt(mono, wav.rate, lookahead);
    if (!WriteFile(out, prompt.file.data(), prompt.file.size())) {
        fprintf(stderr, "prompt-encode: %s: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    if (!decoded.empty() && !WriteWav(decoded, wav.rate, prompt.reconstruction)) {
        fprintf(stderr, "prompt-encode: %s: %s\n", decoded.c_str(), strerror(errno));
        return 1;
    }
    printf("%s: %zu samples at %d Hz%s -> %s: %zu bytes, SNR %.2f dB\n", in.c_str(), mono.size(), wav.rate,
           wav.channels == 2 ? " (stereo mixed down)" : "", out.c_str(), prompt.file.size(),
           SnrDb(mono, prompt.reconstruction));
    return 0;
}
