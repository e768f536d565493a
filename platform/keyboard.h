// The requests the player's console keyboard "/dev/kb" answers: the kernel's keyboard-mode requests and
// the board's own readiness request. The key reader uses them; the simulated keyboard answers them.
#pragma once

namespace kb {

constexpr unsigned long kGetMode = 0x4B44;  // KDGKBMODE
constexpr unsigned long kSetMode = 0x4B45;  // KDSKBMODE
constexpr unsigned long kSetLed = 0x4B65;   // KDSKBLED
// Answers 0 once the player is ready for an update to be written.
constexpr unsigned long kReadyRequest = 0x1234;

constexpr long kModeTranslate = 1;  // K_XLATE: the normal mode
constexpr long kModeMediumRaw = 2;  // K_MEDIUMRAW: one byte per key event

}  // namespace kb
