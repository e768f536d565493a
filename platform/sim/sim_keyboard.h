// The keyboard "/dev/kb" of the simulated player: a pseudo-terminal whose far side the harness feeds
// with key bytes, plus the console keyboard requests and the board's readiness request.
#pragma once

#include <memory>

#include "platform/sim/sim_devices.h"

namespace sim {

constexpr unsigned long kKdGetKbMode = 0x4B44;  // KDGKBMODE
constexpr unsigned long kKdSetKbMode = 0x4B45;  // KDSKBMODE
constexpr unsigned long kKdSetKbLed = 0x4B65;   // KDSKBLED
constexpr unsigned long kKbReadyRequest = 0x1234;

std::shared_ptr<Device> NewKeyboardDevice();

}  // namespace sim
