// The listening volume: one number, 55 to 100 in steps of 5 once started at 70, written to the mixer as
// three channel levels.
#include "audio/volume.h"

#include <fcntl.h>
#include <sys/soundcard.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {
int g_volume = 0;
int g_mixer = -1;

// Left level in bits 0..7, right level in bits 8..15.
void WriteLevel(unsigned long request, int level) {
    int value = level | level << 8;
    plat::Ioctl(g_mixer, request, &value);
}
}  // namespace

void SetMixer() {
    WriteLevel(SOUND_MIXER_WRITE_PCM, g_volume / 3 + 50);
    WriteLevel(SOUND_MIXER_WRITE_CD, g_volume / 3 + 30);
    WriteLevel(SOUND_MIXER_WRITE_VOLUME, g_volume);
}

void InitVolume(int volume) {
    g_mixer = plat::Open("/dev/mixer", O_RDWR);
    if (g_mixer < 0) {
        printf("/dev/mixer: %s\n", strerror(errno));
        return;
    }
    g_volume = volume;
    SetMixer();
}

bool VolumeUp() {
    if (g_volume > 99) return false;
    printf("\nVolume = %d (%d)\n", g_volume + 5, (g_volume - 50) / 5 + 1);
    g_volume += 5;
    SetMixer();
    return true;
}

bool VolumeDown() {
    if (g_volume <= 55) return false;
    printf("\nVolume = %d (%d)\n", g_volume - 5, (g_volume - 60) / 5 + 1);
    g_volume -= 5;
    SetMixer();
    return true;
}
