// The player's keys: reader thread, key queue and the readiness wait.
#pragma once

#include "common/types.h"

void InitKeypad(int fd);
void CloseKeypad();
// Blocks until a key that the keypad does not act on itself arrives.
KeyCode GetKey();
int KeysPending();
// 1 when the device reports ready, 0 when the user cancelled.
int WaitForUpdateReady();
