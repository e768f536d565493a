// mpeg-bench: decodes MPEG audio streams with the project's decoder and with the decoders an engineer
// would compare it with, and prints for each the instructions per second of audio, our ratio to each,
// sizeof(MpegDecoder) and the heap bytes allocated per decoded frame.
//
//   mpeg-bench [STREAM...]       default: l2-fl16, l1-fl7, l3-sin1k0db and l3-he_44khz of the
//                                compliance streams
//
// Host build (x86-64): the peers are Debian's libmad and, when it is there, Debian's libmpg123, twice: with
// its default decoder (SIMD on this machine) and with its scalar "generic" one. Each instruction count
// comes from a child run of this program under `valgrind --tool=callgrind --collect-atstart=no`; CPU
// seconds and the peak memory of mpeg-decode on a short and a ten times longer stream are printed too.
//
// Board build (ARM, run under qemu-arm): the peers are Debian's armel libmad and libmpg123 built with its
// fixed-point ARM decoder (arm_nofpu), both linked statically (bench/mpeg_decode/arm-peers fetches and
// builds them). Each count comes from a child run under `qemu-arm -plugin insn_count_plugin.so`, a plugin
// of this folder that counts the guest's ARM instructions between the same two marker calls.
//
// Either way only the decode loop is counted: everything between CountStart() and CountStop().
#include <mad.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#if !defined(__arm__)
#include <valgrind/callgrind.h>
#endif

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
#include "tools/cli/tool_cli.h"
#if HAVE_MPG123
#include <mpg123.h>
#endif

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

// The two markers of the counted region; never inlined, and different, so that each keeps an address of
// its own for the counting plugin.
volatile int g_counting = 0;
[[gnu::noinline]] void CountStart() {
    g_counting = 1;
#if !defined(__arm__)
    CALLGRIND_TOGGLE_COLLECT;
#endif
}
[[gnu::noinline]] void CountStop() {
#if !defined(__arm__)
    CALLGRIND_TOGGLE_COLLECT;
#endif
    g_counting = 0;
}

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
    CountStart();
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
    CountStop();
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
    CountStart();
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
    CountStop();
    r.heapBytes = g_heapBytes - bytes0;
    r.heapCalls = g_heapCalls - calls0;
    return r;
}

#if HAVE_MPG123
// libmpg123 with the decoder of that name (null: its default), 16-bit output, reading the file itself.
Result DecodeMpg123(const char* path, const char* decoder) {
    Result r;
    uint64_t bytes0 = g_heapBytes, calls0 = g_heapCalls;
    CountStart();
    int error = 0;
    mpg123_handle* h = mpg123_new(decoder, &error);
    if (h != nullptr) {
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(h);
        for (long rate : {32000L, 44100L, 48000L, 16000L, 22050L, 24000L}) {
            mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
        if (mpg123_open(h, path) == MPG123_OK) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            for (;;) {
                int status = mpg123_decode_frame(h, &frame, &audio, &bytes);
                if (status == MPG123_NEW_FORMAT) {
                    mpg123_getformat(h, &rate, &channels, &encoding);
                    continue;
                }
                if (status != MPG123_OK) break;
                if (bytes >= 2) r.checksum += audio[0] + audio[bytes - 1];
                r.rate = static_cast<int>(rate);
                r.samples += static_cast<long>(bytes) / (2 * (channels > 0 ? channels : 1));
                ++r.frames;
            }
            mpg123_close(h);
        }
        mpg123_delete(h);
    }
    CountStop();
    r.heapBytes = g_heapBytes - bytes0;
    r.heapCalls = g_heapCalls - calls0;
    return r;
}
#endif

// The decoders compared: ours first.
#if defined(__arm__)
constexpr bool kBoard = true;
// libmpg123 here is built with its fixed-point ARM decoder only, which is then its default.
const char* const kDecoders[] = {"ours", "libmad", "libmpg123"};
#else
constexpr bool kBoard = false;
const char* const kDecoders[] = {"ours", "libmad",
#if HAVE_MPG123
                                 "libmpg123", "libmpg123-generic"
#endif
};
#endif
constexpr size_t kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];

Result Decode(const std::string& which, const char* path) {
#if HAVE_MPG123
    if (which == "libmpg123") return DecodeMpg123(path, nullptr);
    if (which == "libmpg123-generic") return DecodeMpg123(path, "generic");
#endif
    return which == "ours" ? DecodeOurs(path) : DecodeMad(path);
}

#if !defined(__arm__)
// Peak resident memory, in KiB, of mpeg-decode turning `path` into a WAV file.
long PeakMemoryOfMpegDecode(const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::string out = "/tmp/mpeg-bench-memory." + std::to_string(getpid()) + ".wav";
        execl(MPEG_DECODE_BINARY, "mpeg-decode", path.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    std::remove(("/tmp/mpeg-bench-memory." + std::to_string(child) + ".wav").c_str());
    return usage.ru_maxrss;
}

#endif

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

#if defined(__arm__)
// The first number of a file, -1 when there is none.
long long ReadCount(const std::string& path) {
    std::ifstream in(path);
    long long count = -1;
    if (!(in >> count)) count = -1;
    return count;
}

// The marker's first instruction (a Thumb function's address has its low bit set).
unsigned long MarkerAddress(void (*marker)()) {
    return reinterpret_cast<uintptr_t>(marker) & ~uintptr_t{1};
}

// ARM instructions of the decode loop, from a child run under qemu-arm with the counting plugin; -1 when
// qemu-arm or the plugin is not there.
long long CountInstructions(const char* self, const std::string& which, const char* path) {
    std::string out = "/tmp/mpeg-bench-count." + std::to_string(getpid()) + "." + which;
    char markers[64];
    std::snprintf(markers, sizeof markers, "start=0x%lx,stop=0x%lx", MarkerAddress(&CountStart),
                  MarkerAddress(&CountStop));
    std::string command = std::string("qemu-arm -plugin ") + ARM_COUNT_PLUGIN + "," + markers +
                          ",out=" + out + " " + self + " --child " + which + " " + path + " >/dev/null 2>&1";
    long long total = std::system(command.c_str()) == 0 ? ReadCount(out) : -1;
    std::remove(out.c_str());
    return total;
}

bool CanCount() {
    return std::system("qemu-arm --version >/dev/null 2>&1") == 0 && access(ARM_COUNT_PLUGIN, R_OK) == 0;
}
const char* const kCounter = "ARM instructions, qemu-arm with insn_count_plugin";
#else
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

bool CanCount() {
    return std::system("valgrind --version >/dev/null 2>&1") == 0;
}
const char* const kCounter = "x86-64 instructions, callgrind";
#endif

// Instructions per second of audio by stream and decoder, for the summary table.
struct Row {
    std::string stream;
    double perSecond[kDecoderCount] = {};
};

// The streams of the command line, or the default ones: kGoOn, or the exit status of an answered --help
// or --version or of a bad argument.
int ReadStreams(int argc, char** argv, std::vector<std::string>* streams) {
    int answered = toolcli::AnswerHelpOrVersion(
        argc, argv, "mpeg-bench",
        "usage: mpeg-bench [STREAM...]  (instructions per second of audio, ours and peers)\n");
    if (answered != toolcli::kGoOn) return answered;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return toolcli::BadArgument("mpeg-bench", std::string("unknown option ") + argv[i]);
        streams->push_back(argv[i]);
    }
    if (streams->empty()) {
        for (const char* name : {"l2-fl16", "l1-fl7", "l3-sin1k0db", "l3-he_44khz"})
            streams->push_back(std::string(UPDATER_SHARED_DIR) + "/vectors/" + name + ".bit");
    }
    return toolcli::kGoOn;
}

// One decoder on one stream: its frames, its instructions and CPU time per second of audio, each also as
// our ratio to it (the first decoder measured sets ours).
void MeasureDecoder(const char* self, size_t w, const char* path, bool canCount, Row* row,
                    double* oursInstructions, double* oursCpu) {
    const char* which = kDecoders[w];
    Result r = Decode(which, path);
    if (r.frames == 0 || AudioSeconds(r) <= 0) {
        std::printf("  %-18s decodes nothing\n", which);
        return;
    }
    std::printf("  %-18s %5ld frames", which, r.frames);
    if (canCount) {
        long long count = CountInstructions(self, which, path);
        if (count > 0) {
            double perSecond = count / AudioSeconds(r) / 1e6;
            row->perSecond[w] = perSecond;
            if (*oursInstructions == 0) *oursInstructions = perSecond;
            std::printf("  instructions per second of audio %7.2f M (ours / this %.2f)", perSecond,
                        *oursInstructions / perSecond);
        }
    }
    // Time under an emulator says nothing about the board.
    if (!kBoard) {
        double cpu = CpuPerAudioSecond(which, path);
        if (*oursCpu == 0) *oursCpu = cpu;
        std::printf("  CPU s per s of audio %.5f (ours / this %.2f)", cpu, *oursCpu / cpu);
    }
    std::printf("\n");
}

// Every decoder on one stream, and our heap per frame; false when our decoder finds no frame in it.
bool MeasureStream(const char* self, const std::string& s, bool canCount, Row* row) {
    const char* path = s.c_str();
    Result ours = DecodeOurs(path);
    if (ours.frames == 0) {
        std::printf("%s: no frames decoded\n", path);
        return false;
    }
    std::printf("\n%s: %ld frames, %.2f s of audio at %d Hz\n", path, ours.frames, AudioSeconds(ours),
                ours.rate);
    double oursInstructions = 0;
    double oursCpu = 0;
    row->stream = s.substr(s.find_last_of('/') + 1);
    for (size_t w = 0; w < kDecoderCount; ++w)
        MeasureDecoder(self, w, path, canCount, row, &oursInstructions, &oursCpu);
    std::printf("  heap per decoded frame: ours %.0f bytes in %.2f allocations (whole run %llu bytes)\n",
                static_cast<double>(ours.heapBytes) / ours.frames,
                static_cast<double>(ours.heapCalls) / ours.frames,
                static_cast<unsigned long long>(ours.heapBytes));
    return true;
}

// The summary table: instructions per second of audio by stream and decoder, and our ratios.
void PrintSummary(const std::vector<Row>& table) {
    std::printf("\nmillions of instructions per second of audio (%s):\n  %-16s", kCounter, "stream");
    for (const char* which : kDecoders) std::printf(" %18s", which);
    for (size_t w = 1; w < kDecoderCount; ++w) std::printf("  ours/%s", kDecoders[w]);
    std::printf("\n");
    for (const Row& row : table) {
        std::printf("  %-16s", row.stream.c_str());
        for (double v : row.perSecond) std::printf(" %18.2f", v);
        for (size_t w = 1; w < kDecoderCount; ++w) {
            int width = static_cast<int>(std::strlen(kDecoders[w])) + 5;
            std::printf("  %*.2f", width, row.perSecond[w] > 0 ? row.perSecond[0] / row.perSecond[w] : 0.0);
        }
        std::printf("\n");
    }
}

#if !defined(__arm__)  // mpeg-decode's own memory can only be seen where it runs natively
// Memory must not grow with the stream's length: 10 s and 100 s of 320 kbit/s stereo Layer III.
void PrintPeakMemory() {
    std::printf("\npeak memory of mpeg-decode (maximum resident set):\n");
    for (const char* name : {"MEANDR_PHASE90", "MEANDR_PHASE0"}) {
        std::string path = std::string(UPDATER_SHARED_DIR) + "/vectors/performance/" + name + ".mp3";
        MpegDecoder* d = NewMPEG(path.c_str(), 0, -1);
        long frames = 0;
        int rate = d ? MPEGSampleRate(d) : 0;
        while (AudioBlock* block = d ? ReadMPEG(512, d) : nullptr) {
            ++frames;
            va_free(block);
        }
        FreeMPEG(d);
        std::printf("  %-16s %6.1f s of audio: %ld KiB\n", name, rate ? frames * 1152.0 / rate : 0.0,
                    PeakMemoryOfMpegDecode(path));
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        Decode(argv[2], argv[3]);
        return 0;
    }
    std::vector<std::string> streams;
    int answered = ReadStreams(argc, argv, &streams);
    if (answered != toolcli::kGoOn) return answered;
    const bool canCount = CanCount();
    std::vector<Row> table;
    std::printf("sizeof(MpegDecoder): %zu bytes\n", sizeof(MpegDecoder));
    if (!canCount)
        std::printf("no instruction counter (%s) found%s\n", kCounter, kBoard ? "" : ": CPU seconds only");
    for (const std::string& s : streams) {
        Row row;
        if (MeasureStream(argv[0], s, canCount, &row)) table.push_back(row);
    }
    if (canCount && !table.empty()) PrintSummary(table);
#if !defined(__arm__)
    PrintPeakMemory();
#endif
    return 0;
}
