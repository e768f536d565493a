// Placeholder until the sound output lands: no device, every block is dropped.
#include "audio/audio.h"
#include "audio/volume.h"
#include "common/va_malloc.h"

void InitAudio() {}
void QueueAudio(AudioBlock* block, AudioFormat, int) {
    va_free(block);
}
void FlushAudio(int) {}
int AudioPending(int) {
    return 0;
}
void InitVolume(int) {}
void VolumeUp() {}
void VolumeDown() {}
void SetMixer() {}
