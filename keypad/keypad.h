// The player's keys: reader thread, key queue and the readiness wait.
#pragma once

#include "common/types.h"

// Opens the keypad once: after a close (the run is ending) it leaves the keyboard in its normal mode.
void InitKeypad(int fd);
// Stops the reader and gives the keyboard its normal mode back; callable from any thread, at any time.
void CloseKeypad();
// Forgets a closed keypad with its queued codes, so that the next InitKeypad opens again (for tests).
void ResetKeypad();
// Blocks until a key that the keypad does not act on itself arrives.
KeyCode GetKey();
int KeysPending();
// 1 when the device reports ready, 0 when the user cancelled.
int WaitForUpdateReady();
