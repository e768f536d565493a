/*
 * Answers the console keyboard's mode, LED and readiness requests from two atomic members of the
 * device, reporting each mode change as a `kbmode` event and taking readiness from the
 * configuration.
 */
#include "platform/sim/sim_keyboard.h"

#include <cerrno>
#include <atomic>
#include <string>

#include "platform/keyboard.h"
#include "platform/sim/sim_config.h"

namespace sim {
namespace {

class Keyboard : public Device {
   public:
    // No lock: a thread stopped by a fault inside a request must not block the next one (the ending's).
    int Ioctl(int, unsigned long request, void* arg, long value) override {
        switch (request) {
            case kb::kGetMode:
                if (!arg) {
                    errno = EFAULT;
                    return -1;
                }
                *static_cast<int*>(arg) = mode_;
                return 0;
            case kb::kSetMode:
                mode_.store(static_cast<int>(value));
                Emit("kbmode", "\"mode\":" + std::to_string(value));
                return 0;
            case kb::kSetLed:
                return 0;
            // The answer is the return value itself, 0 for ready and 1 for not yet; `arg` is not
            // used.
            case kb::kReadyRequest:
                return Ready() ? 0 : 1;
            default:
                errno = ENOTTY;
                return -1;
        }
    }

   private:
    bool Ready() {
        const Config& c = GetConfig();
        // fetch_add returns the old count, so adding 1 numbers this poll from 1, and simultaneous
        // callers get different numbers.
        int polls = polls_.fetch_add(1) + 1;
        switch (c.kbReady) {
            case KeyboardReady::kNow:
                return true;
            case KeyboardReady::kNever:
                return false;
            case KeyboardReady::kAfter:
                // With kbReadyAfter at 3, polls 1 to 3 answer not ready and the fourth answers
                // ready.
                return polls > c.kbReadyAfter;
        }
        return true;
    }

    std::atomic<int> mode_{static_cast<int>(kb::kModeTranslate)};
    std::atomic<int> polls_{0};
};

}  // namespace

// Each call makes a new device, whose mode and poll count start afresh.
std::shared_ptr<Device> NewKeyboardDevice() {
    return std::make_shared<Keyboard>();
}

}  // namespace sim
