// prompt-encode IN OUT.m [--rate HZ] [--lookahead N] [--decoded DECODED.wav]
//
// Turns a recording (WAV of any sample format, FLAC, AIFF ... read with libsndfile; any channel count,
// mixed down) into an ADPCM prompt for the update disc, resampled with libsoxr to --rate (default: the
// recording's own rate when the player plays it, 4000 to 48000 Hz; the nearest of those otherwise), and
// prints how long it lasts and how close the player will come to it (signal-to-noise ratio against the
// resampled recording). With --decoded it also writes what the player will play, to listen to. Every
// output is written to a temporary file beside it and renamed into place, so that a failed run leaves
// no half-written prompt, and an output that is the input is refused. Exit status (docs/tools.md): 0 done,
// 1 the input cannot be read or used or an output cannot be written, 2 a bad argument.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "prompts/catalogue.h"
#include "tools/cli/tool_cli.h"
#include "tools/prompt-encode/adpcm_encoder.h"
#include "tools/prompt-encode/sound_input.h"

namespace {

constexpr const char* kTool = "prompt-encode";

constexpr const char* kUsage =
    "usage: prompt-encode IN OUT.m [--rate HZ] [--lookahead N] [--decoded DECODED.wav]\n"
    "  IN             a recording: WAV of any sample format, FLAC, AIFF ... (libsndfile); its\n"
    "                 channels are mixed down\n"
    "  OUT.m          the prompt (the player plays ADPCM prompts named NAME.m); written through a\n"
    "                 temporary file beside it, never over IN\n"
    "  --rate HZ      the prompt's rate, 4000 to 48000 (the rates the player plays; default: the\n"
    "                 recording's own, or the nearest of those); resampled with libsoxr\n"
    "  --lookahead N  samples the encoder looks ahead, 1 to 4 (default 2)\n"
    "  --decoded F    also writes what the player will play, as a WAV file\n"
    "Warns of an output not named .m, a recording cut short and channels that cancel when mixed down.\n"
    "Exit status: 0 done, 1 the input cannot be read or used, or an output cannot be written, 2 a bad\n"
    "argument (an output that is the input among them).\n";

void Warn(const std::string& what) {
    std::fprintf(stderr, "%s: warning: %s\n", kTool, what.c_str());
}

// A file written whole or not at all: a temporary file in the same folder, renamed over `path` once
// every byte is on the disc. On failure *error says why and nothing is left behind.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file for its owner only; a prompt is as readable as any new file.
    mode_t mask = umask(0);
    umask(mask);
    const auto* at = static_cast<const char*>(data);
    size_t left = size;
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    while (ok && left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        *error = std::strerror(saved);
    }
    return ok;
}

void Put(std::string* b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string WavBytes(int rate, const std::vector<int16_t>& samples) {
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
    return b;
}

// A whole number from `min` to `max`, or false.
bool ParseInt(const std::string& text, long min, long max, int* out) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno != 0 || n < min || n > max) return false;
    *out = static_cast<int>(n);
    return true;
}

// Whether two names are the same file (the same device and inode); a name that does not exist yet is
// no file.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// What the player makes of a file of that name: the extension it looks for, or why it never plays it.
std::string NameWarning(const std::string& out) {
    size_t slash = out.find_last_of('/');
    std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
    if (EndsWith(name, kAdpcmPromptExtension)) return std::string();
    for (const char* ext : kPromptExtensions) {
        if (EndsWith(name, ext)) {
            return out + " is named " + ext +
                   ": the player would read this ADPCM prompt as MPEG audio (name it " +
                   kAdpcmPromptExtension + ")";
        }
    }
    return out + " does not end in " + kAdpcmPromptExtension +
           ": the player only plays an ADPCM prompt named NAME" + kAdpcmPromptExtension;
}

}  // namespace

int main(int argc, char** argv) {
    std::string decoded, lookaheadText, rateText;
    std::vector<std::string> files;
    CLI::App app(kTool);
    app.set_help_flag();
    app.allow_extras();
    CLI::Option* lookaheadOption = app.add_option("--lookahead", lookaheadText);
    CLI::Option* rateOption = app.add_option("--rate", rateText);
    app.add_option("--decoded", decoded);
    app.add_option("files", files);
    int parsed = toolcli::ParseCommandLine(app, argc, argv, kTool, kUsage);
    if (parsed != toolcli::kGoOn) return parsed;
    if (!app.remaining().empty()) return toolcli::BadArgument(kTool, "unknown option " + app.remaining()[0]);
    int lookahead = 2;
    int rate = 0;
    if (lookaheadOption->count() > 0 && !ParseInt(lookaheadText, 1, 4, &lookahead))
        return toolcli::BadArgument(kTool, "--lookahead takes 1 to 4");
    if (rateOption->count() > 0 && !ParseInt(rateText, kMinPromptRate, kMaxPromptRate, &rate))
        return toolcli::BadArgument(kTool, "--rate takes 4000 to 48000");
    if (files.size() > 2) return toolcli::BadArgument(kTool, "too many arguments");
    std::string in = files.size() > 0 ? files[0] : std::string();
    std::string out = files.size() > 1 ? files[1] : std::string();
    if (in.empty() || out.empty())
        return toolcli::BadArgument(kTool, "an input and an output file are needed");
    // The recording is never written over, whatever name it is given by.
    if (SameFile(in, out))
        return toolcli::BadArgument(kTool, out + " is the input " + in + ": it would be lost");
    if (!decoded.empty() && SameFile(in, decoded))
        return toolcli::BadArgument(kTool,
                                    "--decoded " + decoded + " is the input " + in + ": it would be lost");
    if (!decoded.empty() && (decoded == out || SameFile(out, decoded)))
        return toolcli::BadArgument(kTool, "--decoded " + decoded + " is the output " + out);

    SoundInput sound;
    std::string error;
    if (!ReadSoundFile(in, rate, &sound, &error)) return toolcli::Failed(kTool, in + ": " + error);
    std::string nameWarning = NameWarning(out);
    if (!nameWarning.empty()) Warn(nameWarning);
    for (const std::string& w : InputWarnings(sound)) Warn(in + ": " + w);
    const std::vector<int16_t>& mono = sound.mono;
    EncodedPrompt prompt = EncodePrompt(mono, sound.rate, lookahead);
    if (!WriteFileAtomically(out, prompt.file.data(), prompt.file.size(), &error))
        return toolcli::Failed(kTool, out + ": " + error);
    if (!decoded.empty()) {
        std::string wav = WavBytes(sound.rate, prompt.reconstruction);
        if (!WriteFileAtomically(decoded, wav.data(), wav.size(), &error))
            return toolcli::Failed(kTool, decoded + ": " + error);
    }
    std::string from = sound.format;
    if (sound.fileChannels == 2) from += ", stereo mixed down";
    if (sound.fileChannels > 2) from += ", " + std::to_string(sound.fileChannels) + " channels mixed down";
    if (sound.fileRate != sound.rate) from += ", resampled from " + std::to_string(sound.fileRate) + " Hz";
    std::printf("%s: %zu samples at %d Hz, %.3f s (%s) -> %s: %zu bytes, SNR %.2f dB\n", in.c_str(),
                mono.size(), sound.rate, static_cast<double>(mono.size()) / sound.rate, from.c_str(),
                out.c_str(), prompt.file.size(), SnrDb(mono, prompt.reconstruction));
    return toolcli::kDone;
}
