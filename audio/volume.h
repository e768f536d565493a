// Mixer volume: the start level and the volume keys.
#pragma once

void InitVolume(int volume);
void VolumeUp();
void VolumeDown();
void SetMixer();
