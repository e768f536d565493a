// The prompt queue and the prompt player.
//
// Any thread files a prompt name with PlayMessage; the prompt thread Message_task takes the names one by
// one, finds the prompt's file (the given folder first, then the disc's generic folder), decodes it a
// block at a time and hands the blocks to audio queue 2. A name "P<digits>" is a pause of that many
// milliseconds. A clearing call (keep 0) forgets the queued names, flushes audio queue 2 and stops the
// prompt being decoded before its next block.
//
// Lock order: the prompt-queue lock, then audio queue 2's lock (inside FlushAudio); never the reverse.
#include "prompts/messages.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/audio.h"
#include "common/run_ending.h"
#include "common/service_threads.h"
#include "common/update_descriptor.h"
#include "common/va_malloc.h"
#include "mpeg/mpeg.h"
#include "platform/platform.h"
#include "prompts/adpcm.h"
#include "prompts/chunks.h"
#include "prompts/prompt_queue.h"
#include "prompts/wave.h"

namespace {

constexpr int kPauseRate = 22050;
constexpr int kAdpcmChunk = 128;  // bytes: 256 samples a block
constexpr int kBlockBytes = 512;
// A caller never waits longer than this for the queue's lock (a thread stopped while holding it must
// not take the ending paths down with it). The lock is held for a few instructions at a time.
constexpr uint64_t kLockWaitUs = 2000000;
constexpr uint64_t kLockPollUs = 1000;

struct Semaphore {
    Semaphore() { sem_init(&sem, 0, 0); }
    sem_t sem;
};

std::mutex g_lock;
PromptEntry g_queue[kPromptQueueSize];
int g_readIndex = 0;
int g_writeIndex = 0;
std::atomic<int> g_count{0};
Semaphore g_posted;  // posted once for every name queued

std::atomic<int> PromptActive{0};
// Set while Message_task works on a prompt it has taken, until its last block is queued.
std::atomic<int> g_playing{0};
std::atomic<bool> g_running{false};
std::atomic<bool> g_stopping{false};
pthread_t g_thread;
// Posted by the prompt thread once it has announced itself, so that its console line comes before
// whatever the start-up prints next.
Semaphore g_started;
constexpr uint64_t kStartWaitUs = 1000000;

void CopyName(char* to, const char* from, size_t fromSize) {
    size_t n = strnlen(from, fromSize);
    if (n > kPromptNameSize - 1) n = kPromptNameSize - 1;
    std::memcpy(to, from, n);
    to[n] = 0;
}

void PlayAdpcm(int fd, const char* path, off_t size) {
    unsigned char header[4];
    if (plat::Read(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
        printf("%s: no ADPCM header\n", path);
        return;
    }
    int rate = header[0] | header[1] << 8;
    if (rate < kAdpcmMinRate || rate > kAdpcmMaxRate) {
        printf("%s: sampling rate %d\n", path, rate);
        return;
    }
    SampleReader* reader = NewGetBuffer(fd, sizeof header, size);
    if (!reader) return;
    AdpcmDecoder* decoder = NewADPCM();
    AudioFormat format = static_cast<AudioFormat>(rate) | kStreamStart;
    while (PromptActive.load() == 1) {
        AudioBlock* chunk = GetBuffer(kAdpcmChunk, reader);
        if (!chunk) break;
        QueueAudio(DecodeADPCM(chunk, decoder), format, kAudioQueuePrompts);
        format &= kFormatRateMask;
    }
    FreeADPCM(decoder);
    FreeGetBuffer(reader);
}

// An MPEG prompt, frame by frame, read from the descriptor the prompt was opened with (taken).
void PlayMpeg(int fd, const char* path) {
    FILE* file = plat::StreamOf(fd);
    if (!file) {
        printf("%s: %s\n", path, strerror(errno));
        return;
    }
    MpegDecoder* decoder = NewMPEGFromStream(file, 0, -1);
    if (!decoder) return;
    AudioFormat bits = kStreamStart;
    while (PromptActive.load() == 1) {
        AudioBlock* frame = ReadMPEG(kBlockBytes, decoder);
        if (!frame) break;
        AudioFormat format = bits | (static_cast<AudioFormat>(MPEGSampleRate(decoder)) & kFormatRateMask);
        if (MPEGChannels(decoder) == 2) format |= kStereo;
        QueueAudio(frame, format, kAudioQueuePrompts);
        bits = 0;
    }
    FreeMPEG(decoder);
}

void* Message_task(void*) {
    printf("%s thread=%i\n", "Message_task", static_cast<int>(syscall(SYS_gettid)));
    plat::NoteThread("prompts");
    sem_post(&g_started.sem);
    for (;;) {
        while (sem_wait(&g_posted.sem) != 0 && errno == EINTR) {
        }
        if (ServiceThreadsStopped()) {
            g_running.store(false);  // nothing will take the names still queued
            break;
        }
        if (g_stopping.load()) break;
        PromptEntry entry;
        g_playing.store(1);
        if (TakePrompt(&entry)) {
            if (entry.name[0] == 'P') {
                PlayPause(std::strtol(entry.name + 1, nullptr, 10));
            } else {
                PlayPromptFile(entry.name, entry.folder);
            }
        }
        g_playing.store(0);
    }
    return nullptr;
}

void WakePromptThread() {
    sem_post(&g_posted.sem);
}

}  // namespace

bool TakePrompt(PromptEntry* entry) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_count.load() == 0) return false;  // cleared since it was posted
    *entry = g_queue[g_readIndex];
    g_readIndex = (g_readIndex + 1) % kPromptQueueSize;
    g_count.fetch_sub(1);
    PromptActive.store(1);
    return true;
}

int PromptsQueued() {
    return g_count.load();
}

void PlayPromptFile(const char* name, const char* folder) {
    char path[64];
    struct stat st;
    bool found = false;
    for (int place = 0; place < kPromptPlaces && !found; ++place) {
        // Only a regular file is a prompt: a FIFO or a device on the disc would block the player.
        found = PromptPlace(place, folder, name, UPDATE_FOLDER, path, sizeof path) &&
                plat::Stat(path, &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!found) {
        fprintf(stderr, "can't find message \"%s\"\n", name);
        return;
    }
    int fd = plat::Open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        printf("%s: %s\n", path, strerror(errno));
        return;
    }
    if (plat::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("%s: not a regular file\n", path);
        plat::Close(fd);
        return;
    }
    plat::NotePrompt(path);
    size_t length = strlen(path);
    if (length >= 2 && std::strcmp(path + length - 2, ".m") == 0) {
        PlayAdpcm(fd, path, st.st_size);
        plat::Close(fd);
    } else {
        PlayMpeg(fd, path);
    }
    // Whether it played whole or was cut, the prompt's sound ends here.
    QueueAudio(nullptr, kStreamEnd, kAudioQueuePrompts);
}

void PlayPause(long milliseconds) {
    int64_t samples = static_cast<int64_t>(kPauseRate) * milliseconds / 1000;
    if (samples > INT32_MAX) samples = INT32_MAX;
    if (samples < 0) samples = 0;  // no pause: the generator says so
    WaveGenerator* generator = NewGenWave(kWaveConstant, 0, 2, static_cast<int>(samples));
    if (!generator) return;
    AudioFormat format = kPauseRate | kStreamStart;
    while (PromptActive.load() == 1) {
        AudioBlock* block = GenWave(kBlockBytes, generator);
        if (!block) break;
        QueueAudio(block, format, kAudioQueuePrompts);
        format &= ~kStreamStart;
    }
    FreeGenWave(generator);
}

void InitMessages() {
    if (g_running.exchange(true)) return;
    if (pthread_create(&g_thread, nullptr, Message_task, nullptr) != 0) {
        g_running.store(false);
        fprintf(stderr, "InitMessages: start thread error\n");
        return;
    }
    RegisterServiceThread(WakePromptThread);
    struct timespec deadline = plat::DeadlineAfterUs(kStartWaitUs);
    while (sem_timedwait(&g_started.sem, &deadline) != 0 && errno == EINTR) {
    }
}

bool MessagesRunning() {
    return g_running.load();
}

void StopMessages() {
    if (!g_running.load()) return;
    PlayMessage(nullptr, nullptr, kPromptClear);
    g_stopping.store(true);
    sem_post(&g_posted.sem);
    pthread_join(g_thread, nullptr);
    g_running.store(false);
    g_stopping.store(false);
}

int PlayMessage(const char* name, const char* folder, int keep) {
    // Once the run is ending, only the ending speaks: anyone else stops here, before the lock.
    ParkIfEnding();
    std::unique_lock<std::mutex> lock(g_lock, std::try_to_lock);
    for (uint64_t start = plat::NowUs(); !lock.owns_lock() && plat::NowUs() - start < kLockWaitUs;) {
        plat::SleepUs(kLockPollUs);
        lock.try_lock();
    }
    if (!lock.owns_lock()) {
        if (RunsEnding()) {
            EndingConsole("PlayMessage: queue is locked");
        } else {
            fprintf(stderr, "PlayMessage: queue is locked\n");
        }
        return -1;
    }
    if (EndingBegun() && !RunsEnding()) {
        // The ending began while this caller waited for the lock: its prompts must not be cleared.
        lock.unlock();
        ParkIfEnding();
        return PlayMessage(name, folder, keep);
    }
    if (keep == 0) {
        PromptActive.store(0);
        g_count.store(0);
        g_readIndex = 0;
        g_writeIndex = 0;
        FlushAudio(kAudioQueuePrompts);
    }
    if (!name) return 0;
    int count = g_count.load();
    if (count == kPromptQueueSize) {
        fprintf(stderr, "PlayMessage: queue is full\n");
        return -1;
    }
    if (count > kPromptQueueSize - 11) {
        fprintf(stderr, "warning: only %d spaces left in message queue\n", kPromptQueueSize - count);
    }
    PromptEntry& entry = g_queue[g_writeIndex];
    if (folder) {
        CopyName(entry.folder, folder, kPromptNameSize);
    } else {
        CopyName(entry.folder, g_update.language, sizeof g_update.language);
    }
    CopyName(entry.name, name, kPromptNameSize);
    g_writeIndex = (g_writeIndex + 1) % kPromptQueueSize;
    g_count.fetch_add(1);
    lock.unlock();
    sem_post(&g_posted.sem);
    return 0;
}

// Names waiting (only while a prompt thread will take them), the prompt being decoded, blocks waiting
// in audio queue 2, or the block of it being written to the device: the whole of the last prompt is
// heard before an ending path goes on.
int PromptsPending() {
    bool names = g_running.load() && (g_count.load() != 0 || g_playing.load() != 0);
    bool sound = AudioPending(kAudioQueuePrompts) != 0 || AudioPlaying(kAudioQueuePrompts) != 0;
    return names || sound ? 1 : 0;
}

void KeyClick() {
    WaveGenerator* generator = NewGenWave(kWaveSquare, 20, 66, 512);
    if (!generator) return;
    while (AudioBlock* block = GenWave(kBlockBytes, generator)) {
        QueueAudio(block, kPauseRate, kAudioQueueClick);
    }
    FreeGenWave(generator);
}

void StartStillWorkingTicks() {
    // 6 ms of a 2205 Hz square wave at 896 (the click: 23 ms at 334 Hz and 2560), made at the device's
    // own rate and channels so that it plays exactly as made.
    constexpr int kTickRate = 44100;
    constexpr int kTickSamples = kTickRate * 6 / 1000;
    constexpr int kTickPeriodMs = 2000;
    WaveGenerator* generator = NewGenWave(kWaveSquare, 7, kTickRate / 2205, kTickSamples);
    if (!generator) return;
    AudioBlock* mono = GenWave(2 * kTickSamples, generator);
    FreeGenWave(generator);
    if (!mono) return;
    int count = mono->size / 2;
    AudioBlock* stereo = NewAudioBlock(4 * count);
    if (stereo) {
        for (int i = 0; i < count; ++i) {
            BlockSamples(stereo)[2 * i] = BlockSamples(mono)[i];
            BlockSamples(stereo)[2 * i + 1] = BlockSamples(mono)[i];
        }
        StartSilenceTicks(stereo, kTickPeriodMs);
    }
    va_free(stereo);
    va_free(mono);
}

void StopStillWorkingTicks() {
    StopSilenceTicks();
}
