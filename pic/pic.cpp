// The co-processor link: a raw 1200-baud line, one-byte commands out, two-byte reports in.
#include "pic/pic.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pic/pic_reports.h"
#include "platform/platform.h"

std::atomic<int> PicReady{0};

namespace {
// The line; negative while it is not open.
std::atomic<int> g_picFd{-1};

void* ReadPic(void*) {
    plat::NoteThread("pic");
    // Three heartbeats go out over at least 30 ms before the first read; bytes arriving meanwhile
    // wait in the terminal's input queue.
    SendPic(kPicHeartbeat);
    plat::SleepUs(10000);
    SendPic(kPicHeartbeat);
    plat::SleepUs(20000);
    SendPic(kPicHeartbeat);
    printf("Ok sent to PIC\n");
    // Loaded once, so the reader stays on this descriptor; InitPic starts the thread only after
    // InitSerial has stored it.
    int fd = g_picFd.load();
    PicReportReader reports;
    for (;;) {
        unsigned char byte = 0;
        if (plat::Read(fd, &byte, 1) != 1) {
            // Which byte of a report the line failed on.
            printf("ReadPic%d(): read(): %s\n", reports.haveFunction ? 2 : 1, strerror(errno));
            return nullptr;
        }
        PicReport report;
        // The first byte of a pair only fills the reader: bytes 10 then 5 become function 10,
        // value 5, which sets PicReady.
        if (!TakePicByte(&reports, byte, &report)) continue;
        if (ActionOf(report) == PicReportAction::kReady) {
            printf("TX_VOLTAGE\n");
            SendPic(kPicHeartbeat);
            PicReady.store(1);
        } else {
            printf("Fonction non traitee %i %i\n", report.function, report.value);
        }
    }
}
}  // namespace

int InitSerial() {
    int fd = plat::Open("/dev/ttyS1", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        printf("/dev/ttyS1");
        printf(": %s\n", strerror(errno));
        return -1;
    }
    struct termios settings;
    std::memset(&settings, 0, sizeof settings);
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_lflag = 0;
    // A read blocks until at least one byte is there, with no timeout, so the reader thread sleeps
    // while the line is quiet.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetospeed(&settings, B1200);
    cfsetispeed(&settings, B1200);
    plat::TcSetAttr(fd, TCSANOW, &settings);
    // Drops bytes queued before this point; a stray one would shift the pairing of later reports.
    plat::TcFlush(fd, TCIOFLUSH);
    // Stored last, so SendPic returns -1 until the settings have been applied.
    g_picFd.store(fd);
    return 0;
}

int SendPic(int command) {
    unsigned char byte = static_cast<unsigned char>(command & 0xFF);
    // Only the low byte counts: 256 also ends here, returning 0 with nothing written, even while
    // the line is closed.
    if (byte == 0) return 0;
    int fd = g_picFd.load();
    if (fd < 0) return -1;
    return static_cast<int>(plat::Write(fd, &byte, 1));
}

int InitPic() {
    if (InitSerial() < 0) {
        printf("Pic:InitSerial error\n");
        return -1;
    }
    SendPic(kPicHeartbeat);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ReadPic, nullptr) != 0) return -1;
    pthread_detach(thread);  // nobody waits for the reader; it ends only with a broken line
    printf("PicThread=%ld\n", static_cast<long>(thread));
    return 0;
}
