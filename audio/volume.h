// Mixer volume: the start level and the volume keys.
#pragma once

void InitVolume(int volume);
// One step up or down; false, with nothing changed, at the top or the bottom.
bool VolumeUp();
bool VolumeDown();
void SetMixer();
