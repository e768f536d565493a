// The emulated board's own helpers, one static program for the guest (armel, no library needed):
//   boardtool capture DSP PORT   streams what DSP records (44100 Hz, stereo, 16-bit) to PORT (in the
//                                background, once both are open)
//   boardtool mixer              prints the OSS mixer's levels as one console line
//   lpn1 ARGS...                 (called by that name) the player application's stand-in: prints its
//                                arguments and its process number, then powers the machine off
#include <errno.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <unistd.h>

static int Fail(const char* what) {
    fprintf(stderr, "boardtool: %s: %s\n", what, strerror(errno));
    return 1;
}

static int Capture(const char* dsp, const char* port) {
    int in = open(dsp, O_RDONLY);
    if (in < 0) return Fail(dsp);
    int format = AFMT_S16_LE, channels = 2, rate = 44100;
    if (ioctl(in, SNDCTL_DSP_SETFMT, &format) != 0 || ioctl(in, SNDCTL_DSP_CHANNELS, &channels) != 0 ||
        ioctl(in, SNDCTL_DSP_SPEED, &rate) != 0)
        return Fail("capture format");
    int out = open(port, O_WRONLY);
    if (out < 0) return Fail(port);
    printf("board: capturing %s at %d Hz, %d channels, format %#x\n", dsp, rate, channels, format);
    fflush(stdout);
    if (fork() > 0) return 0;  // the caller goes on once the capture is open
    static char buf[8192];
    for (;;) {
        ssize_t got = read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Fail("capture read");
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buf + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return Fail("capture write");
            done += put;
        }
    }
}

static int Mixer(void) {
    int fd = open("/dev/mixer", O_RDONLY);
    if (fd < 0) return Fail("/dev/mixer");
    static const struct {
        const char* name;
        unsigned long request;
    } channels[] = {{"master", SOUND_MIXER_READ_VOLUME}, {"pcm", SOUND_MIXER_READ_PCM}, {"cd", SOUND_MIXER_READ_CD}};
    printf("board: mixer");
    for (size_t i = 0; i < sizeof channels / sizeof channels[0]; ++i) {
        int level = 0;
        if (ioctl(fd, channels[i].request, &level) != 0) {
            printf(" %s=error(%d)", channels[i].name, errno);
        } else {
            printf(" %s=%d/%d", channels[i].name, level & 0xff, (level >> 8) & 0xff);
        }
    }
    printf("\n");
    return 0;
}

static int PlayerApplication(int argc, char** argv) {
    FILE* console = fopen("/dev/console", "w");
    if (!console) console = stdout;
    fprintf(console, "lpn1: process %d, arguments:", (int)getpid());
    for (int i = 0; i < argc; ++i) fprintf(console, " [%s]", argv[i]);
    fprintf(console, "\n");
    fflush(console);
    sync();
    reboot(RB_POWER_OFF);
    return Fail("power off");
}

int main(int argc, char** argv) {
    const char* name = strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    if (strcmp(name, "lpn1") == 0) return PlayerApplication(argc, argv);
    if (argc == 4 && strcmp(argv[1], "capture") == 0) return Capture(argv[2], argv[3]);
    if (argc == 2 && strcmp(argv[1], "mixer") == 0) return Mixer();
    fprintf(stderr, "usage: boardtool capture DSP PORT | mixer\n");
    return 2;
}
