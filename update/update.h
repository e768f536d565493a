// The modes of work: the update sequence and the erase mode.
#pragma once

// Runs an update from the image folder (empty text: serial-number-only mode). Returns 0 when the run was
// abandoned; in serial-only mode what WriteIdentity returns. A complete update restarts the device.
int RunUpdate(const char* imageFolder);
void ConfirmErase();
