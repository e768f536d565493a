// The emulated board's own helpers, one static program for the guest (armel, no library needed):
//   boardtool capture DSP PORT   streams what DSP records (44100 Hz, stereo, 16-bit) to PORT (in the
//                                background, once both are open)
//   boardtool mixer              prints the OSS mixer's levels as one console line
//   boardtool controls CARD      adds the volume controls the OSS mixer looks for (master, PCM, CD) to
//                                the ALSA control device CARD (the loopback card has none)
//   boardtool flakey NAME MAJ:MIN SECTORS BYTE
//                                makes the device-mapper device NAME over the disk MAJ:MIN whose every
//                                write reaches the disk with byte BYTE of each request zeroed (dm-flakey's
//                                corrupt_bio_byte) and prints its MAJ:MIN
//   boardtool watch DIR          prints "board: opened FOLDER/FILE" for each file opened in DIR's
//                                folders (in the background): the prompt player's files, as the
//                                simulator's transcript has them
//   lpn1 ARGS...                 (called by that name) the player application's stand-in: prints its
//                                arguments and its process number, then powers the machine off
#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <sched.h>
#include <linux/dm-ioctl.h>
#include <linux/soundcard.h>
#include <sound/asound.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
    // The largest buffer the card takes (64 fragments of 32 KiB, about 12 s): a reader held back by a
    // busy emulator must not lose sound.
    int fragments = 0x0040000f, format = AFMT_S16_LE, channels = 2, rate = 44100;
    if (ioctl(in, SNDCTL_DSP_SETFRAGMENT, &fragments) != 0) return Fail("capture buffer");
    if (ioctl(in, SNDCTL_DSP_SETFMT, &format) != 0 || ioctl(in, SNDCTL_DSP_CHANNELS, &channels) != 0 ||
        ioctl(in, SNDCTL_DSP_SPEED, &rate) != 0)
        return Fail("capture format");
    int out = open(port, O_WRONLY);
    if (out < 0) return Fail(port);
    printf("board: capturing %s at %d Hz, %d channels, format %#x\n", dsp, rate, channels, format);
    fflush(stdout);
    if (fork() > 0) return 0;  // the caller goes on once the capture is open
    struct sched_param first = {.sched_priority = 50};
    if (sched_setscheduler(0, SCHED_FIFO, &first) != 0) Fail("capture priority");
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

static int Controls(const char* card) {
    int fd = open(card, O_RDWR);
    if (fd < 0) return Fail(card);
    static const char* const names[] = {"Master Playback Volume", "PCM Playback Volume", "CD Playback Volume"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        struct snd_ctl_elem_info info;
        memset(&info, 0, sizeof info);
        info.id.iface = SNDRV_CTL_ELEM_IFACE_MIXER;
        snprintf((char*)info.id.name, sizeof info.id.name, "%s", names[i]);
        info.type = SNDRV_CTL_ELEM_TYPE_INTEGER;
        info.access = SNDRV_CTL_ELEM_ACCESS_READWRITE;
        info.count = 2;
        info.value.integer.min = 0;
        info.value.integer.max = 100;
        info.value.integer.step = 1;
        if (ioctl(fd, SNDRV_CTL_IOCTL_ELEM_ADD, &info) != 0) return Fail(names[i]);
    }
    close(fd);
    return 0;
}

static void DmHeader(struct dm_ioctl* io, size_t size, const char* name) {
    memset(io, 0, size);
    io->version[0] = DM_VERSION_MAJOR;
    io->version[1] = 0;
    io->version[2] = 0;
    io->data_size = (unsigned)size;
    io->data_start = sizeof *io;
    snprintf(io->name, sizeof io->name, "%s", name);
}

static int Flakey(const char* name, const char* disk, const char* sectors, const char* byte) {
    int fd = open("/dev/mapper/control", O_RDWR);
    if (fd < 0) return Fail("/dev/mapper/control");
    static union {
        struct dm_ioctl io;
        char bytes[16384];
    } buf;
    DmHeader(&buf.io, sizeof buf, name);
    if (ioctl(fd, DM_DEV_CREATE, &buf.io) != 0) return Fail("DM_DEV_CREATE");
    DmHeader(&buf.io, sizeof buf, name);
    buf.io.target_count = 1;
    struct dm_target_spec* target = (struct dm_target_spec*)(buf.bytes + sizeof buf.io);
    target->sector_start = 0;
    target->length = strtoull(sectors, NULL, 10);
    snprintf(target->target_type, sizeof target->target_type, "flakey");
    // Up 0 s, down 1 s: always "down", where writes are corrupted and reads pass.
    char* params = (char*)(target + 1);
    int n = snprintf(params, 256, "%s 0 0 1 5 corrupt_bio_byte %s w 0 0", disk, byte);
    target->next = (unsigned)(sizeof *target + (size_t)n + 8) & ~7u;
    if (ioctl(fd, DM_TABLE_LOAD, &buf.io) != 0) return Fail("DM_TABLE_LOAD");
    DmHeader(&buf.io, sizeof buf, name);
    if (ioctl(fd, DM_DEV_SUSPEND, &buf.io) != 0) return Fail("DM_DEV_SUSPEND (resume)");
    printf("%u:%u\n", (unsigned)((buf.io.dev >> 8) & 0xfff), (unsigned)((buf.io.dev & 0xff) | ((buf.io.dev >> 12) & 0xfff00)));
    close(fd);
    return 0;
}

// The watched folders: DIR and the folders below it, two levels down.
static char g_folders[64][256];
static int g_watches[64];

static int WatchFolders(int in, const char* dir, const char* shown, int depth, int count) {
    if (count >= 64) return count;
    int wd = inotify_add_watch(in, dir, IN_OPEN);
    if (wd < 0) return count;
    snprintf(g_folders[count], sizeof g_folders[count], "%s", shown);
    g_watches[count++] = wd;
    DIR* d = depth > 0 ? opendir(dir) : NULL;
    struct dirent* e;
    while (d && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        char path[512];
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // the disc's folders say no type
        count = WatchFolders(in, path, e->d_name, depth - 1, count);
    }
    if (d) closedir(d);
    return count;
}

static int Watch(const char* dir) {
    int in = inotify_init();
    if (in < 0) return Fail("inotify");
    int count = WatchFolders(in, dir, "", 2, 0);
    printf("board: watching %d folders of %s\n", count, dir);
    fflush(stdout);
    if (fork() > 0) return 0;
    static char buf[4096] __attribute__((aligned(8)));
    for (;;) {
        ssize_t got = read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Fail("inotify read");
        for (char* p = buf; p < buf + got;) {
            struct inotify_event* ev = (struct inotify_event*)p;
            p += sizeof *ev + ev->len;
            if (ev->len == 0 || (ev->mask & IN_ISDIR)) continue;
            for (int i = 0; i < count; ++i) {
                if (g_watches[i] != ev->wd) continue;
                // One write a line, so that it does not mix with the updater's lines.
                char line[600];
                int n = snprintf(line, sizeof line, "board: opened %s/%s\n", g_folders[i], ev->name);
                if (n > 0 && write(1, line, (size_t)n) < 0) return Fail("console");
            }
        }
    }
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
    if (argc == 3 && strcmp(argv[1], "controls") == 0) return Controls(argv[2]);
    if (argc == 3 && strcmp(argv[1], "watch") == 0) return Watch(argv[2]);
    if (argc == 6 && strcmp(argv[1], "flakey") == 0) return Flakey(argv[2], argv[3], argv[4], argv[5]);
    fprintf(stderr, "usage: boardtool capture DSP PORT | mixer | controls CARD | flakey NAME MAJ:MIN SECTORS BYTE | watch DIR\n");
    return 2;
}
