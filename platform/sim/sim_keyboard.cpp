#include "platform/sim/sim_keyboard.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/sim/sim_config.h"

namespace sim {
namespace {

class Keyboard : public Device {
   public:
    int Ioctl(int, unsigned long request, void* arg, long value) override {
        std::lock_guard<std::mutex> lock(lock_);
        switch (request) {
            case kKdGetKbMode:
                if (!arg) {
                    errno = EFAULT;
                    return -1;
                }
                *static_cast<int*>(arg) = mode_;
                return 0;
            case kKdSetKbMode:
                mode_ = static_cast<int>(value);
                Emit("kbmode", "\"mode\":" + std::to_string(mode_));
                return 0;
            case kKdSetKbLed:
                return 0;
            case kKbReadyRequest:
                return Ready() ? 0 : 1;
            default:
                errno = ENOTTY;
                return -1;
        }
    }

   private:
    bool Ready() {
        const Config& c = GetConfig();
        ++polls_;
        switch (c.kbReady) {
            case KeyboardReady::kNow:
                return true;
            case KeyboardReady::kNever:
                return false;
            case KeyboardReady::kAfter:
                return polls_ > c.kbReadyAfter;
        }
        return true;
    }

    std::mutex lock_;
    int mode_ = 1;  // K_XLATE, the console's normal mode
    int polls_ = 0;
};

}  // namespace

std::shared_ptr<Device> NewKeyboardDevice() {
    return std::make_shared<Keyboard>();
}

}  // namespace sim
