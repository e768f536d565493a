// mpeg-bench: decodes MPEG audio streams with the project's decoder and with Debian's libmad, and prints
// for each the cost per second of audio (instructions counted by callgrind when valgrind is there, and
// CPU seconds), their ratio, sizeof(MpegDecoder) and the heap bytes allocated per decoded frame.
//
//   mpeg-bench [STREAM...]       default: l2-fl16 and l1-fl7 of the compliance streams
//
// Each instruction count comes from a child run of this program under
// `valgrind --tool=callgrind --collect-atstart=no`, collecting only inside the decode loop.
#include <mad.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/va_malloc.h"
#include "mpeg/decoder.h"
#include "mpeg/mpeg.h"

// Allocation counting: every malloc, calloc and realloc of the statically linked code goes through here.
namespace {
uint64_t g_heapBytes = 0;
uint64_t g_heapCalls = 0;
}  // namespace
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
void* __wrap_malloc(size_t size) {
    g_heapBytes += size;
    ++g_heapCalls;
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    g_heapBytes += count * size;
    ++g_heapCalls;
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
    g_heapBytes += size;
    ++g_heapCalls;
    return __real_realloc(block, size);
}
void __wrap_free(void* block) {
    __real_free(block);
}
}

namespace {

struct Result {
    long frames = 0;
    long samples = 0;  // per channel
    int rate = 0;
    uint64_t heapBytes = 0;
    uint64_t heapCalls = 0;
    int64_t checksum = 0;  // keeps the PCM conversion from being optimised away
};

double AudioSeconds(const Result& r) {
    return r.rate ? static_cast<double>(r.samples) / r.rate : 0;
}

// The project's decoder, as the prompt player drives it.
Result DecodeOurs(const char* path) {
    Result r;
    uint64_t bytes0 = g_heapBytes, calls0 = g_heapCalls;
    CALLGRIND_TOGGLE_COLLECT;
    MpegDecoder* d = NewMPEG(path, 0, -1);
    if (d) {
        r.rate = MPEGSampleRate(d);
        while (AudioBlock* block = ReadMPEG(512, d)) {
            r.samples += block->size / (2 * MPEGChannels(d));
            ++r.frames;
            va_free(block);
        }
        FreeMPEG(d);
    }
    CALLGRIND_TOGGLE_COLLECT;
    r.heapBytes = g_heapBytes - bytes0;
    r.heapCalls = g_heapCalls - calls0;
    return r;
}

int16_t MadToPcm(mad_fixed_t sample) {
    sample += 1L << (MAD_F_FRACBITS - 16);  // round
    if (sample >= MAD_F_ONE) sample = MAD_F_ONE - 1;
    if (sample < -MAD_F_ONE) sample = -MAD_F_ONE;
    return static_cast<int16_t>(sample >> (MAD_F_FRACBITS + 1 - 16));
}

// libmad's low-level interface over the file read into memory, with the same 16-bit output.
Result DecodeMad(const char* path) {
    Result r;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data.resize(data.size() + MAD_BUFFER_GUARD, 0);
    std::vector<int16_t> pcm(1152 * 2);
    uint64_t bytes0 = g_heapBytes, calls0 = g_heapCalls;
    CALLGRIND_TOGGLE_COLLECT;
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, data.data(), data.size());
    for (;;) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        const mad_pcm& out = synth.pcm;
        for (unsigned i = 0; i < out.length; ++i) {
            pcm[2 * i] = MadToPcm(out.samples[0][i]);
            if (out.channels == 2) pcm[2 * i + 1] = MadToPcm(out.samples[1][i]);
        }
        r.checksum += pcm[0] + pcm[2 * out.length - 1];
        r.rate = static_cast<int>(out.samplerate);
        r.samples += out.length;
        ++r.frames;
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    CALLGRIND_TOGGLE_COLLECT;
    r.heapBytes = g_heapBytes - bytes0;
    r.heapCalls = g_heapCalls - calls0;
    return r;
}

Result Decode(const std::string& which, const char* path) {
    return which == "ours" ? DecodeOurs(path) : DecodeMad(path);
}

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// CPU seconds per second of audio, over repeated decodes of at least half a second in all.
double CpuPerAudioSecond(const std::string& which, const char* path) {
    double start = CpuSeconds();
    double audio = 0;
    int runs = 0;
    while (CpuSeconds() - start < 0.5 || runs < 3) {
        audio += AudioSeconds(Decode(which, path));
        ++runs;
    }
    return audio > 0 ? (CpuSeconds() - start) / audio : 0;
}

// Instructions of the decode loop, from a child run under callgrind; -1 when valgrind is not there.
long long CountInstructions(const char* self, const std::string& which, const char* path) {
    std::string out = "/tmp/mpeg-bench-callgrind." + std::to_string(getpid()) + "." + which;
    std::string command = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" + out + " " +
                          self + " --child " + which + " " + path + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    long long total = -1;
    if (status == 0) {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
                total = std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    std::remove(out.c_str());
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        Decode(argv[2], argv[3]);
        return 0;
    }
    std::vector<std::string> streams;
    for (int i = 1; i < argc; ++i) streams.push_back(argv[i]);
    if (streams.empty()) {
        streams = {std::string(UPDATER_SHARED_DIR) + "/vectors/l2-fl16.bit",
                   std::string(UPDATER_SHARED_DIR) + "/vectors/l1-fl7.bit"};
    }
    const bool valgrind = std::system("valgrind --version >/dev/null 2>&1") == 0;
    std::printf("sizeof(MpegDecoder): %zu bytes\n", sizeof(MpegDecoder));
    if (!valgrind) std::printf("valgrind not found: CPU seconds only\n");
    for (const std::string& s : streams) {
        const char* path = s.c_str();
        Result ours = DecodeOurs(path);
        Result mad = DecodeMad(path);
        if (ours.frames == 0) {
            std::printf("%s: no frames decoded\n", path);
            continue;
        }
        std::printf("\n%s: %ld frames, %.2f s of audio at %d Hz (libmad: %ld frames)\n", path, ours.frames,
                    AudioSeconds(ours), ours.rate, mad.frames);
        if (valgrind) {
            long long iOurs = CountInstructions(argv[0], "ours", path);
            long long iMad = CountInstructions(argv[0], "mad", path);
            if (iOurs > 0 && iMad > 0) {
                double perOurs = iOurs / AudioSeconds(ours) / 1e6;
                double perMad = iMad / AudioSeconds(mad) / 1e6;
                std::printf("  instructions per second of audio: ours %.2f M, libmad %.2f M, ratio %.2f\n",
                            perOurs, perMad, perOurs / perMad);
            }
        }
        double cOurs = CpuPerAudioSecond("ours", path);
        double cMad = CpuPerAudioSecond("mad", path);
        std::printf("  CPU seconds per second of audio: ours %.5f, libmad %.5f, ratio %.2f\n", cOurs, cMad,
                    cOurs / cMad);
        std::printf(
            "  heap per decoded frame: ours %.0f bytes in %.2f allocations (whole run %llu bytes), "
            "libmad %.0f bytes\n",
            static_cast<double>(ours.heapBytes) / ours.frames,
            static_cast<double>(ours.heapCalls) / ours.frames,
            static_cast<unsigned long long>(ours.heapBytes),
            mad.frames ? static_cast<double>(mad.heapBytes) / mad.frames : 0.0);
    }
    return 0;
}
