// The sound output: four prioritised play queues and the thread that feeds "/dev/dsp".
//
// Producers hand blocks of 16-bit PCM to a queue; the thread `ProcessAudioQueues` always plays the most
// urgent queue holding a block (3, then 2, then 1), or the silence of queue 0 when all are empty, so the
// device never runs dry and a new sound starts within one device buffer. Every block becomes stereo at
// 44100 Hz, and the junction between one stream and the next slides from the level where the previous
// one ended.
//
// Still-working ticks live in the silence too: while they are armed, the silence is cut so that a tick
// starts exactly on its instant of the output, and the tick is written in place of the silence there.
//
// When no output thread runs (no device, no memory, no thread), blocks are discarded on arrival: nothing
// waits for a queue that is never emptied.
#include "audio/audio.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/soundcard.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/audio_internal.h"
#include "audio/convert.h"
#include "common/service_threads.h"
#include "common/va_malloc.h"
#include "platform/platform.h"

namespace {

constexpr int kQueueCount = 4;
constexpr int kMaxCapacity = 90;
constexpr int kCapacity[kQueueCount] = {1, 90, 20, 2};
constexpr int kDefaultBlockSize = 512;
// A producer waiting for a free slot looks this often whether the output still runs.
constexpr uint64_t kSlotWaitUs = 100000;

struct QueueEntry {
    AudioBlock* block;
    AudioFormat format;
};

struct AudioQueue {
    int channels = 1;  // last set up on the device for this queue (the output thread's own)
    int rate = 22050;
    int capacity = 0;
    QueueEntry ring[kMaxCapacity] = {};
    int writeIndex = 0;
    int readIndex = 0;
    std::atomic<int> count{0};  // read without the lock by AudioPending
    sem_t freeSlots;
    int refusing = 0;
    std::mutex lock;
};

AudioQueue g_queues[kQueueCount];

// The device, as last set up.
int g_dsp = -1;
int g_dspChannels = 0;
int g_dspRate = 0;
int g_blockSize = kDefaultBlockSize;

std::atomic<bool> g_running{false};
// Bytes handed to the device, per queue (0: silence), and what the device buffers in all: once that much
// more has been handed to it, everything handed before has been played.
std::atomic<uint64_t> g_written[kQueueCount];
std::atomic<int> g_deviceBuffer{0};
// Ends of prompts (kStreamEnd) dropped by a flush, for the output thread to tell before its next block.
std::atomic<int> g_endsDropped{0};
// The queue whose block the output thread is converting or writing (0: silence or none).
std::atomic<int> g_writingQueue{0};
bool g_initialised = false;
pthread_t g_thread;
// Posted by the output thread once it has announced itself, so that its console line comes before
// whatever the start-up prints next.
sem_t g_started;
constexpr uint64_t kStartWaitUs = 1000000;

// The tick and its grid, in bytes handed to the device (all queues). Everything but the flag is under
// the lock; the output thread looks at the flag before it takes the lock.
constexpr int kFrameBytes = 4;
std::atomic<bool> g_ticksArmed{false};
std::mutex g_tickLock;
int16_t g_tick[kMaxTickBytes / 2 + 2];
int g_tickSamples = 0;
uint64_t g_tickDue = 0;
uint64_t g_tickPeriod = 0;

void* ProcessAudioQueues(void*);

bool ValidQueue(int queue) {
    return queue >= 1 && queue < kQueueCount;
}

int SampleCount(const AudioBlock* block) {
    return block && block->size > 0 ? block->size / 2 : 0;
}

// Takes the most urgent entry: queues 3, 2, 1 give theirs up; queue 0 keeps its silence.
int TakeEntry(QueueEntry* entry) {
    for (int n = kQueueCount - 1; n >= 1; --n) {
        AudioQueue& q = g_queues[n];
        std::lock_guard<std::mutex> lock(q.lock);
        if (q.count.load() == 0) continue;
        *entry = q.ring[q.readIndex];
        q.ring[q.readIndex].block = nullptr;
        g_writingQueue.store(n);  // before the count falls: the block is never out of sight
        q.readIndex = (q.readIndex + 1) % q.capacity;
        q.count.fetch_sub(1);
        sem_post(&q.freeSlots);
        return n;
    }
    AudioQueue& silence = g_queues[kAudioQueueSilence];
    std::lock_guard<std::mutex> lock(silence.lock);
    *entry = silence.ring[0];
    return kAudioQueueSilence;
}

// Free space of the device in bytes; the block size when it cannot tell.
int DeviceSpace() {
    audio_buf_info info{};
    if (plat::Ioctl(g_dsp, SNDCTL_DSP_GETOSPACE, &info) != 0 || info.bytes <= 0) return g_blockSize;
    return info.bytes;
}

}  // namespace

int SetupDSP(int channels, int rate) {
    if (g_dsp >= 0 && channels == g_dspChannels && rate == g_dspRate) return 0;
    g_dspChannels = channels;
    g_dspRate = rate;
    if (g_dsp < 0) {
        g_dsp = plat::Open("/dev/dsp", O_WRONLY);
        if (g_dsp < 0) {
            perror("open(\"/dev/dsp\")");
            return -1;
        }
        int fragment = 0x80009;  // at most 8 fragments of 2^9 = 512 bytes
        if (plat::Ioctl(g_dsp, SNDCTL_DSP_SETFRAGMENT, &fragment) != 0) {
            printf("SNDCTL_DSP_SETFRAGMENT: %s\n", strerror(errno));
        }
    }
    plat::Ioctl(g_dsp, SNDCTL_DSP_SYNC, nullptr);
    int format = AFMT_S16_LE;
    if (plat::Ioctl(g_dsp, SNDCTL_DSP_SETFMT, &format) != 0) {
        perror("SNDCTL_DSP_SETFMT");
        return -1;
    }
    if (format != AFMT_S16_LE) fprintf(stderr, "SNDCTL_DSP_SETFMT: unable to set AFMT_S16_LE\n");
    int value = channels;
    if (plat::Ioctl(g_dsp, SNDCTL_DSP_CHANNELS, &value) != 0) {
        perror("SNDCTL_DSP_STEREO");
        return -1;
    }
    value = rate;
    if (plat::Ioctl(g_dsp, SNDCTL_DSP_SPEED, &value) != 0) {
        perror("SNDCTL_DSP_SPEED");
        return -1;
    }
    audio_buf_info space{};
    if (plat::Ioctl(g_dsp, SNDCTL_DSP_GETOSPACE, &space) == 0 && space.fragstotal > 0 && space.fragsize > 0)
        g_deviceBuffer.store(space.fragstotal * space.fragsize);
    int size = 0;
    if (plat::Ioctl(g_dsp, SNDCTL_DSP_GETBLKSIZE, &size) != 0) {
        printf("SNDCTL_DSP_GETBLKSIZE: %s\n", strerror(errno));
        size = kDefaultBlockSize;
    }
    // Silence is written a piece at a time: a block of at least one stereo frame keeps the thread going.
    g_blockSize = size >= 4 ? size : kDefaultBlockSize;
    return 0;
}

AudioBlock* MonoToStereo(AudioBlock* block) {
    if (!block) return nullptr;
    int n = SampleCount(block);
    if (n == 0) return block;
    AudioBlock* out = n <= INT32_MAX / 4 ? NewAudioBlock(4 * n) : nullptr;
    if (!out) {
        va_free(block);
        return nullptr;
    }
    const int16_t* in = BlockSamples(block);
    int16_t* o = BlockSamples(out);
    for (int i = 0; i < n; ++i) {
        o[2 * i] = in[i];
        o[2 * i + 1] = in[i];
    }
    va_free(block);
    return out;
}

void RampSamples(int16_t* samples, int count, int* offset) {
    int off = *offset;
    for (int i = 0; i < count && off != 0; ++i) {
        off += off > 0 ? -1 : 1;
        int sample = samples[i];
        int value = sample + off;
        if (value > 32767) {
            samples[i] = 32767;
            off = 32767 - sample;
        } else if (value < -32768) {
            samples[i] = -32768;
            off = -32768 - sample;
        } else {
            samples[i] = static_cast<int16_t>(value);
        }
    }
    *offset = off;
}

void InitAudio() {
    if (g_initialised) return;  // one output per process
    g_initialised = true;
    for (int n = 0; n < kQueueCount; ++n) {
        g_queues[n].capacity = kCapacity[n];
        sem_init(&g_queues[n].freeSlots, 0, static_cast<unsigned>(kCapacity[n]));
    }
    if (SetupDSP(1, 22050) == -1) return;
    auto* silence =
        static_cast<AudioBlock*>(va_calloc(1, sizeof(AudioBlock) + static_cast<size_t>(g_blockSize)));
    if (!silence) {
        fprintf(stderr, "InitAudio(): out of memory\n");
        return;
    }
    silence->size = g_blockSize;
    AudioQueue& q0 = g_queues[kAudioQueueSilence];
    q0.ring[0] = {silence, 0};
    q0.count.store(1);
    g_running.store(true);
    sem_init(&g_started, 0, 0);
    if (pthread_create(&g_thread, nullptr, ProcessAudioQueues, nullptr) != 0) {
        g_running.store(false);
        fprintf(stderr, "InitAudio: start thread error\n");
        return;
    }
    RegisterServiceThread(nullptr);  // it never waits longer than one device buffer
    struct timespec deadline = plat::DeadlineAfterUs(kStartWaitUs);
    while (sem_timedwait(&g_started, &deadline) != 0 && errno == EINTR) {
    }
}

namespace {
// A block that will never be played; the end of a prompt in it is told at once (nothing more of that
// prompt reaches the device).
void Discard(AudioBlock* block, AudioFormat format) {
    va_free(block);
    if (format & kStreamEnd) plat::NotePromptSoundEnd(-1);
}
}  // namespace

void QueueAudio(AudioBlock* block, AudioFormat format, int queue) {
    if (!ValidQueue(queue) || !g_running.load()) {
        Discard(block, format);  // nothing would ever play it
        return;
    }
    AudioQueue& q = g_queues[queue];
    for (;;) {
        struct timespec deadline = plat::DeadlineAfterUs(kSlotWaitUs);
        if (sem_timedwait(&q.freeSlots, &deadline) == 0) break;
        if ((errno != EINTR && errno != ETIMEDOUT) || !g_running.load()) {
            Discard(block, format);
            return;
        }
    }
    std::lock_guard<std::mutex> lock(q.lock);
    // After a flush only a stream's start is taken; the end of the stream that was cut passes too, so that
    // it is told once what the device holds of it has been played.
    bool cutEnd = !block && (format & kStreamEnd);
    if (q.refusing && !(format & kStreamStart) && !cutEnd) {
        va_free(block);
        sem_post(&q.freeSlots);
        return;
    }
    if (!cutEnd) q.refusing = 0;
    q.ring[q.writeIndex] = {block, format};
    q.writeIndex = (q.writeIndex + 1) % q.capacity;
    q.count.fetch_add(1);
}

void FlushAudio(int queue) {
    if (!ValidQueue(queue)) return;
    AudioQueue& q = g_queues[queue];
    std::lock_guard<std::mutex> lock(q.lock);
    while (q.count.load() != 0) {
        if (q.ring[q.readIndex].format & kStreamEnd) g_endsDropped.fetch_add(1);
        va_free(q.ring[q.readIndex].block);
        q.ring[q.readIndex].block = nullptr;
        q.readIndex = (q.readIndex + 1) % q.capacity;
        q.count.fetch_sub(1);
        sem_post(&q.freeSlots);
    }
    q.refusing = 1;
}

int AudioPending(int queue) {
    if (queue < 0 || queue >= kQueueCount) return 0;
    return g_queues[queue].count.load();
}

uint64_t AudioBytesWritten(int queue) {
    if (queue < 0 || queue >= kQueueCount) return 0;
    return g_written[queue].load();
}

uint64_t AudioBytesWritten() {
    uint64_t total = 0;
    for (int n = 0; n < kQueueCount; ++n) total += g_written[n].load();
    return total;
}

int AudioDeviceBuffer() {
    return g_running.load() ? g_deviceBuffer.load() : 0;
}

int AudioPlaying(int queue) {
    return queue >= 1 && queue < kQueueCount && g_writingQueue.load() == queue ? 1 : 0;
}

bool StartSilenceTicks(const AudioBlock* tick, int periodMs) {
    if (!tick || tick->size < kFrameBytes || tick->size > kMaxTickBytes || tick->size % kFrameBytes != 0)
        return false;
    if (periodMs < 4 * kTickLateMs || periodMs > 3600000 || !g_running.load()) return false;
    std::lock_guard<std::mutex> lock(g_tickLock);
    int count = tick->size / 2;
    std::memcpy(g_tick, BlockSamples(tick), static_cast<size_t>(tick->size));
    // The tick ends on a silent frame: the silence after it needs no ramp, nor does the sound after it.
    if (g_tick[count - 2] != 0 || g_tick[count - 1] != 0) {
        g_tick[count] = 0;
        g_tick[count + 1] = 0;
        count += 2;
    }
    g_tickSamples = count;
    g_tickPeriod = static_cast<uint64_t>(periodMs) * kDeviceRate / 1000 * kFrameBytes;
    g_tickDue = AudioBytesWritten() + g_tickPeriod;
    g_ticksArmed.store(true);
    return true;
}

void StopSilenceTicks() {
    g_ticksArmed.store(false);
}

bool AudioOutputRunning(pthread_t* thread) {
    bool running = g_running.load();
    if (running && thread) *thread = g_thread;
    return running;
}

void StopAudio() {
    if (!g_running.exchange(false)) return;
    pthread_join(g_thread, nullptr);
    // Whatever was still queued will never play.
    for (int n = 1; n < kQueueCount; ++n) FlushAudio(n);
}

namespace {

// At a piece of silence, output `out` bytes so far: copies the tick into `tick` and returns its sample
// count when one is due now, else 0 with `*cap` set to the samples of silence that reach the next instant
// (0: no limit). An instant the output has passed by more than kTickLateMs is skipped.
int DueTick(uint64_t out, int16_t* tick, int* cap) {
    *cap = 0;
    std::lock_guard<std::mutex> lock(g_tickLock);
    if (!g_ticksArmed.load()) return 0;
    constexpr uint64_t kLateBytes = static_cast<uint64_t>(kTickLateMs) * kDeviceRate / 1000 * kFrameBytes;
    while (out > g_tickDue + kLateBytes) g_tickDue += g_tickPeriod;
    if (g_tickDue < out + kFrameBytes) {
        g_tickDue += g_tickPeriod;
        std::memcpy(tick, g_tick, static_cast<size_t>(g_tickSamples) * 2);
        return g_tickSamples;
    }
    uint64_t ahead = (g_tickDue - out) / kFrameBytes * (kFrameBytes / 2);
    *cap = ahead > INT32_MAX ? INT32_MAX : static_cast<int>(ahead);
    return 0;
}

// Hands the whole tick to the device (it waits as a block's write does).
void WriteTick(const int16_t* tick, int count) {
    int position = 0;
    while (position < count) {
        ssize_t got = plat::Write(g_dsp, tick + position, static_cast<size_t>(count - position) * 2);
        if (got <= 0) return;  // the silence goes on: the device refuses what it is given
        g_written[kAudioQueueSilence].fetch_add(static_cast<uint64_t>(got));
        position += static_cast<int>(got / 2);
    }
}

// What the output carries from one block to the next.
struct OutputState {
    int lastQueue = -1;            // the queue last written
    AudioFormat pendingStart = 0;  // a stream start carried over from an empty block
    int lastLevel = 0;             // the last sample written (the mean of the last pair)
    int ramp = 0;                  // the junction offset still to slide away
};

// A block of queue `n` made ready for the device: stereo at the device's rate, or null when it cannot be
// played at any speed (no rate); `format` then says so.
AudioBlock* ForTheDevice(int n, AudioBlock* block, AudioFormat* format) {
    int rate = static_cast<int>(*format & kFormatRateMask);
    if (n != kAudioQueueSilence) {
        if (!(*format & kStereo)) block = MonoToStereo(block);
        if (rate == 0) {
            va_free(block);
            block = nullptr;
        } else {
            block = ConvertTo44100(block, rate, (*format & kStreamStart) != 0);
        }
    }
    *format = (*format & ~kFormatRateMask) | kStereo | static_cast<AudioFormat>(kDeviceRate);
    return block;
}

// Writes a block's `samples` to the device, piece by piece as it takes them (the silence only up to
// `silenceCap` samples when a tick is due), sliding away the step from what was played before.
void WriteBlock(int n, AudioBlock* block, AudioFormat format, int samples, int silenceCap, OutputState* out) {
    AudioQueue& q = g_queues[n];
    AudioBlock* const silence = g_queues[kAudioQueueSilence].ring[0].block;
    format |= out->pendingStart;
    out->pendingStart = 0;
    int16_t* s = BlockSamples(block);
    if (n == kAudioQueueSilence && (format & kSilenceDirty)) {
        format &= ~kSilenceDirty;
        q.ring[0].format &= ~kSilenceDirty;
        std::memset(s, 0, static_cast<size_t>(silence->size));
    }
    if (n != out->lastQueue || (format & kStreamStart)) {
        int first = samples >= 2 ? (s[0] + s[1]) / 2 : s[0];
        out->ramp = out->lastLevel - first;
    }
    int position = 0;
    int remaining = samples;
    while (remaining > 0) {
        int piece = DeviceSpace() / 2;
        if (piece <= 0) piece = g_blockSize / 2;
        if (piece > remaining) piece = remaining;
        if (n == kAudioQueueSilence) {
            if (silenceCap > 0 && piece > silenceCap) piece = silenceCap;
            remaining = piece;
        }
        if (out->ramp != 0) {
            RampSamples(s + position, piece, &out->ramp);
            if (n == kAudioQueueSilence) q.ring[0].format |= kSilenceDirty;
        }
        int channels = (format & kStereo) ? 2 : 1;
        int formatRate = static_cast<int>(format & kFormatRateMask);
        if (n != out->lastQueue || q.rate != formatRate || q.channels != channels) {
            out->lastQueue = n;
            if (formatRate != 0) q.rate = formatRate;
            q.channels = channels;
            SetupDSP(channels, formatRate);
        }
        ssize_t got = plat::Write(g_dsp, s + position, static_cast<size_t>(piece) * 2);
        if (got <= 0) {
            if (got < 0) printf("ProcessAudioQueue(buf): write(): %s\n", strerror(errno));
            // A device that refuses everything must not make this thread spin: wait one block.
            plat::SleepUs(static_cast<uint64_t>(g_blockSize) * 1000000 / (kDeviceRate * 4));
            break;
        }
        g_written[n].fetch_add(static_cast<uint64_t>(got));
        int written = static_cast<int>(got / 2);
        if (written > 1) out->lastLevel = (s[position + written - 1] + s[position + written - 2]) / 2;
        position += written;
        remaining -= written;
    }
}

void* ProcessAudioQueues(void*) {
    printf("%s thread=%i\n", "ProcessAudioQueues", static_cast<int>(syscall(SYS_gettid)));
    plat::NoteThread("audio");
    errno = 0;
    if (plat::Nice(-20) == -1 && errno != 0) printf("ProcessAudioQueues(): nice(): %s\n", strerror(errno));
    sem_post(&g_started);

    OutputState out;
    int16_t tick[kMaxTickBytes / 2 + 2];
    while (g_running.load()) {
        if (ServiceThreadsStopped()) {
            // Stopped for good: nothing will ever play what is queued, so nobody may wait for it.
            g_running.store(false);
            for (int queue = 1; queue < kQueueCount; ++queue) FlushAudio(queue);
            break;
        }
        for (int ends = g_endsDropped.exchange(0); ends > 0; --ends) plat::NotePromptSoundEnd(g_dsp);
        QueueEntry entry{};
        int n = TakeEntry(&entry);
        AudioFormat format = entry.format;
        AudioBlock* block = ForTheDevice(n, entry.block, &format);
        int samples = SampleCount(block);
        int silenceCap = 0;  // samples of silence before the next tick (0: no tick armed)
        if (n == kAudioQueueSilence && samples > 0 && g_ticksArmed.load()) {
            int tickSamples = DueTick(AudioBytesWritten(), tick, &silenceCap);
            if (tickSamples > 0) {
                // A click by nature: no junction ramp into it, and it ends on a silent frame.
                WriteTick(tick, tickSamples);
                out.lastLevel = 0;
                out.ramp = 0;
                continue;
            }
        }
        if (samples == 0) {
            out.pendingStart |= format & kStreamStart;
            if (format & kStreamEnd) plat::NotePromptSoundEnd(g_dsp);
        } else {
            WriteBlock(n, block, format, samples, silenceCap, &out);
        }
        if (n != kAudioQueueSilence) va_free(block);
        g_writingQueue.store(0);
    }
    return nullptr;
}

}  // namespace
