// The keyboard "/dev/kb" of the simulated player: a pseudo-terminal whose far side the harness feeds
// with key bytes, plus the console keyboard requests and the board's readiness request.
#pragma once

#include <memory>

#include "platform/sim/sim_devices.h"

namespace sim {

std::shared_ptr<Device> NewKeyboardDevice();

}  // namespace sim
