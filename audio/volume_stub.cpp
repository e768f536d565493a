/*
 * Volume calls return at once here; no mixer is opened or written.
 */
#include "audio/volume.h"
void InitVolume(int) {}
void VolumeUp() {}
void VolumeDown() {}
void SetMixer() {}
