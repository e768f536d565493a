// The keypad: the keyboard device in raw byte mode, a reader thread turning bytes into key codes,
// a 16-code queue for the main thread, and the readiness wait before an update.
#include "keypad/keypad.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/audio.h"
#include "audio/volume.h"
#include "common/run_ending.h"
#include "keypad/key_bytes.h"
#include "keypad/keys.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "prompts/messages.h"

namespace {

constexpr int kQueueSize = 16;

// The keypad opens once and, once closed, never again: an ending that closed it before the main thread got
// to open it must not find the keyboard in raw mode afterwards. The state, the device and its saved
// settings change under g_stateLock; the closing side waits for that lock only a bounded time (a thread
// stopped by a fault inside InitKeypad must not hold the keyboard raw for ever).
enum KeypadState { kNeverOpened, kOpen, kClosed };
std::mutex g_stateLock;
std::atomic<int> g_state{kNeverOpened};
std::atomic<int> g_kbFd{-1};  // published once the saved settings are in place
std::atomic<bool> g_modeRestored{false};
std::atomic<unsigned> g_questionsStarted{0};
struct termios g_savedSettings;
constexpr uint64_t kLockWaitUs = 2000000;
constexpr uint64_t kLockPollUs = 1000;
// How long a close waits for the reader to end; a reader stopped by a fault never does and is left.
constexpr uint64_t kReaderEndUs = 300000;
constexpr uint64_t kReaderPollUs = 2000;
// The reader announces itself before InitKeypad returns, so its console line comes first.
constexpr uint64_t kStartWaitUs = 1000000;
sem_t g_readerStarted;
std::atomic<bool> g_readerEnded{true};
// Set once pthread_create has returned the reader's handle: a fault in the middle of the creation leaves
// no handle to join or detach.
std::atomic<bool> g_readerCreated{false};

// The key queue. The semaphore counts the codes waiting; indices and count change under the mutex.
std::mutex g_queueLock;
KeyCode g_queue[kQueueSize];
int g_readIndex = 0;
int g_writeIndex = 0;
std::atomic<int> g_count{0};
sem_t g_keySem;
bool g_semReady = false;

// The reader. CloseKeypad wakes it through the pipe, so a stop never waits on a key.
std::atomic<bool> g_running{false};
pthread_t g_reader;
int g_stopPipe[2] = {-1, -1};

void PutKey(KeyCode code) {
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        if (g_count.load() < kQueueSize) {
            g_queue[g_writeIndex] = code;
            g_writeIndex = (g_writeIndex + 1) % kQueueSize;
            g_count.fetch_add(1);
            sem_post(&g_keySem);
            return;
        }
    }
    printf("KeyBoard Buffer Full\n");
    // While flash is written and once the outcome is told, nothing may clear what is said: the key is
    // only dropped.
    if (CurrentPhase() != RunPhase::kDialogue || EndingBegun() || EndingRequested()) return;
    PlayMessage(Prompt::kKeyRefused, nullptr, kPromptClear);
}

// Takes the code the semaphore was taken for; false when there is none (the wake of a close).
bool PopKey(KeyCode* code) {
    std::lock_guard<std::mutex> lock(g_queueLock);
    if (g_count.load() == 0) return false;
    *code = g_queue[g_readIndex];
    g_readIndex = (g_readIndex + 1) % kQueueSize;
    g_count.fetch_sub(1);
    return true;
}

// Waits for a code; a closing keypad wakes the waiter without one. Once the run is ending, no key is
// taken any more: the caller stays here.
KeyCode TakeKey() {
    for (;;) {
        ParkIfEnding();
        while (sem_wait(&g_keySem) != 0 && errno == EINTR) {
        }
        ParkIfEnding();
        KeyCode code;
        if (PopKey(&code)) return code;
    }
}

// Waits for one byte from the keyboard or for the stop; false when the reader must end.
bool NextByte(unsigned char* byte, ssize_t* got) {
    int fd = g_kbFd.load();
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    for (;;) {
        if (!g_running.load()) return false;
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (fds[1].revents) return false;
        if (n < 0 || fds[0].revents) break;
    }
    *got = plat::Read(fd, byte, 1);
    return true;
}

void* ScanKeys(void*) {
    printf("%s thread=%i\n", "ScanKeys", static_cast<int>(syscall(SYS_gettid)));
    plat::NoteThread("keys");
    sem_post(&g_readerStarted);
    KeyByteReader bytes;
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = 0;
        if (!NextByte(&byte, &got)) break;
        if (got != 1) {
            printf("Read Keyboard: %s\n", strerror(got < 0 ? errno : EIO));
            plat::SleepUs(100000);  // a device that keeps failing must not flood the console
            continue;
        }
        KeyCode code;
        if (!TakeKeyByte(&bytes, byte, &code)) continue;
        if ((code & ~0x7F) == kKeyPress) KeyClick();
        PutKey(code);
    }
    g_readerEnded.store(true);
    return nullptr;
}

// Gives the keyboard its normal mode and settings back (once the keypad was opened).
void RestoreKeyboardMode(bool quiet) {
    int fd = g_kbFd.load();
    if (fd < 0) return;  // the keyboard was never opened: nothing to give back
    if (plat::IoctlValue(fd, kb::kSetMode, kb::kModeTranslate) < 0) {
        if (quiet) {
            EndingConsole("KDSKBMODE: cannot restore the keyboard mode");
        } else {
            printf("KDSKBMODE: %s\n", strerror(errno));
        }
    }
    plat::TcSetAttr(fd, TCSANOW, &g_savedSettings);
    g_modeRestored.store(true);
}

// Keys that GetKey acts on itself; true when the code is consumed.
bool ActOnKey(KeyCode code) {
    constexpr unsigned kReaderKeys = kRoleRefused | kRoleVolumeDown | kRoleVolumeUp | kRoleSwallowed;
    if (!KeyHas(code, kReaderKeys)) return false;
    if (PressHas(code, kRoleRefused)) PlayMessage(Prompt::kKeyRefused, nullptr, kPromptClear);
    if (PressHas(code, kRoleVolumeDown | kRoleVolumeUp)) ChangeVolume(PressHas(code, kRoleVolumeUp));
    return true;
}

}  // namespace

void ChangeVolume(bool up) {
    PlayMessage(nullptr, nullptr, kPromptClear);
    if (!(up ? VolumeUp() : VolumeDown())) PlayMessage(Prompt::kVolumeLimit, nullptr, kPromptKeep);
}

void InitKeypad(int fd) {
    std::unique_lock<std::mutex> lock(g_stateLock);
    if (g_state.load() != kNeverOpened || EndingBegun()) {
        // Closed already (the run is ending): the keyboard keeps its normal mode.
        printf("Keyboard closed, not opened again\n");
        return;
    }
    int mode = 0;
    if (plat::Ioctl(fd, kb::kGetMode, &mode) < 0) printf("KDGKBMODE: %s\n", strerror(errno));
    plat::TcGetAttr(fd, &g_savedSettings);
    g_kbFd.store(fd);
    g_state.store(kOpen);
    struct termios raw = g_savedSettings;
    raw.c_iflag = 0;
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 1;
    plat::TcSetAttr(fd, TCSAFLUSH, &raw);
    if (plat::IoctlValue(fd, kb::kSetLed, 2) < 0) printf("KDSKBMODE1: %s\n", strerror(errno));
    if (plat::IoctlValue(fd, kb::kSetMode, kb::kModeMediumRaw) < 0)
        printf("KDSKBMODE2: %s\n", strerror(errno));
    if (!g_semReady) {
        sem_init(&g_keySem, 0, 0);
        sem_init(&g_readerStarted, 0, 0);
        g_semReady = true;
    }
    if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_stopPipe[0] = g_stopPipe[1] = -1;
    }
    g_running.store(true);
    g_readerEnded.store(false);
    int err = pthread_create(&g_reader, nullptr, ScanKeys, nullptr);
    g_readerCreated.store(err == 0);
    if (err != 0) {
        g_running.store(false);
        g_readerEnded.store(true);
        printf("ScanKeys_th: %s\n", strerror(err));
        return;
    }
    lock.unlock();
    struct timespec deadline = plat::DeadlineAfterUs(kStartWaitUs);
    while (sem_timedwait(&g_readerStarted, &deadline) != 0 && errno == EINTR) {
    }
}

void CloseKeypad() {
    std::unique_lock<std::mutex> lock(g_stateLock, std::try_to_lock);
    for (uint64_t start = plat::NowUs(); !lock.owns_lock() && plat::NowUs() - start < kLockWaitUs;) {
        plat::SleepUs(kLockPollUs);
        lock.try_lock();
    }
    // Without the lock (its holder was stopped by a fault) the keyboard is still given back.
    bool quiet = RunsEnding();  // the ending prints nothing through stdio
    // A close stopped by a fault after it marked the keypad closed has not given the keyboard back yet:
    // the next close (the ending's) still does.
    if (g_state.exchange(kClosed) == kClosed) {
        if (!g_modeRestored.load()) RestoreKeyboardMode(quiet);
        return;
    }
    if (g_running.exchange(false)) {
        char wake = 1;
        if (write(g_stopPipe[1], &wake, 1) != 1) {
            // the pipe cannot be full with one byte in it; the running flag stops the reader anyway
        }
        uint64_t start = plat::NowUs();
        while (!g_readerEnded.load() && plat::NowUs() - start < kReaderEndUs) plat::SleepUs(kReaderPollUs);
        if (!g_readerCreated.exchange(false)) {
            // its creation never finished: there is no handle, and a reader that starts now stops at once
        } else if (g_readerEnded.load()) {
            pthread_join(g_reader, nullptr);
        } else {
            pthread_detach(g_reader);  // stopped where it stood; it never reads again
        }
        char drain;
        while (read(g_stopPipe[0], &drain, 1) == 1) {
        }
    }
    if (g_semReady) sem_post(&g_keySem);  // a waiter for a key looks again
    RestoreKeyboardMode(quiet);
}

void ResetKeypad() {
    std::lock_guard<std::mutex> lock(g_stateLock);
    if (g_state.load() != kClosed) return;
    g_state.store(kNeverOpened);
    g_kbFd.store(-1);
    g_modeRestored.store(false);
    std::lock_guard<std::mutex> queue(g_queueLock);
    while (g_semReady && sem_trywait(&g_keySem) == 0) {
    }
    g_readIndex = g_writeIndex = 0;
    g_count.store(0);
}

KeyCode GetKey() {
    for (;;) {
        KeyCode code = TakeKey();
        if (!ActOnKey(code)) return code;
    }
}

KeyWait WaitKeyFor(uint64_t us, KeyCode* code) {
    ParkIfEnding();
    struct timespec deadline = plat::DeadlineAfterUs(us);
    bool woken = true;
    while (sem_timedwait(&g_keySem, &deadline) != 0) {
        if (errno != EINTR) {
            woken = false;
            break;
        }
    }
    ParkIfEnding();
    if (!woken || !PopKey(code)) return kNoKeyInTime;
    return ActOnKey(*code) ? kKeyActedOn : kKeyForCaller;
}

int KeysPending() {
    return g_count.load();
}

void DropQueuedKeys() {
    // A sound output that takes nothing for this long has stopped: the wait does not hold the run.
    constexpr uint64_t kStalledUs = 2000000;
    constexpr uint64_t kPollUs = 20000;
    uint64_t last = AudioBytesWritten(kAudioQueuePrompts);
    uint64_t lastMove = plat::NowUs();
    while (PromptsPending() != 0) {
        ParkIfEnding();
        plat::SleepUs(kPollUs);
        uint64_t now = plat::NowUs();
        uint64_t played = AudioBytesWritten(kAudioQueuePrompts);
        if (played != last) {
            last = played;
            lastMove = now;
        } else if (now - lastMove > kStalledUs) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_questionsStarted.fetch_add(1);
    // The semaphore may count a code fewer than the queue holds for a moment (a code put but not yet
    // posted) or more (a close's wake): PopKey tells a code from a wake, so only the codes are taken here.
    while (g_count.load() > 0) {
        if (g_semReady) sem_trywait(&g_keySem);
        g_readIndex = (g_readIndex + 1) % kQueueSize;
        g_count.fetch_sub(1);
    }
}

unsigned QuestionsStarted() {
    return g_questionsStarted.load();
}

namespace {
int WaitUntilReady() {
    int n = 0;
    bool told = false;
    uint64_t since = plat::NowUs();
    for (;;) {
        ParkIfEnding();
        if (plat::NowUs() - since >= kNoAnswerAfterUs) {
            // A device that never gets ready must not hold the run for ever: it ends as a cancel does.
            printf("Not ready after %llu s: cancelled\n",
                   static_cast<unsigned long long>(kNoAnswerAfterUs / 1000000));
            PlayMessage(Prompt::kCancelled, nullptr, kPromptClear);
            return 0;
        }
        int ready = plat::IoctlValue(g_kbFd.load(), kb::kReadyRequest, 4);
        if (ready == 0) return 1;
        if (ready < 0 && !told && errno != EAGAIN && errno != EBUSY && errno != EINTR) {
            // Not "not ready" but a request the keyboard refuses (ENOTTY: a kernel without the board's
            // keyboard driver): the wait goes on as before, and the console says why, once.
            printf("Keyboard readiness request: %s\n", strerror(errno));
            told = true;
        }
        if (KeysPending() != 0) {
            // Only the key that is waiting is taken: a volume key (or its release) is acted on as GetKey
            // does, but must not leave the wait blocked on a next key while the device gets ready.
            KeyCode code = TakeKey();
            if (ActOnKey(code)) continue;
            if (PressHas(code, kRoleCancelWait)) {
                PlayMessage(Prompt::kCancelled, nullptr, kPromptClear);
                return 0;
            }
            continue;
        }
        if (++n == 1) PlayMessage(Prompt::kWaitingForPlayer, nullptr, kPromptKeep);
        if (n == 50) n = 0;
        plat::SleepUs(100000);
    }
}
}  // namespace

int WaitForUpdateReady() {
    plat::NoteKeyWait(kRoleCancelWait);
    int ready = WaitUntilReady();
    plat::NoteKeyWait(0);
    return ready;
}
