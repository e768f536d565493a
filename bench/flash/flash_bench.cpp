// Copies a 32 MiB image onto a partition file of the simulated player through CopyPartition (with the
// read-back of every block on, as the updater runs, and off, for comparison), and the same image with
// `dd bs=64k`, all on the same file system and all ending with a sync, and prints the speed of each and
// their ratios. Before each copy by CopyPartition the partition is cleared, so that every block differs
// and is written. Usage: bench-flash [DIR] [ROUNDS] (DIR default /var/tmp, ROUNDS default 5).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disc_layout.h"
#include "platform/platform.h"
#include "platform/sim/sim_config.h"
#include "update/update.h"

namespace {
// The image the benchmark copies, where the updater would find it on a disc.
constexpr const char* kImageOnDisc = DISC_MOUNT_POINT DISC_UPDATE_FOLDER_NAME "/OQ/en-gb/update.img";

constexpr size_t kImageBytes = 32u << 20;
constexpr size_t kPartitionBytes = 40u << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool WriteFile(const std::string& path, size_t size, bool random) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> block(1 << 16);
    uint32_t x = 12345;
    for (size_t done = 0; done < size; done += block.size()) {
        for (auto& b : block) {
            x = x * 1664525u + 1013904223u;
            b = random ? static_cast<unsigned char>(x >> 24) : 0;
        }
        if (std::fwrite(block.data(), 1, std::min(block.size(), size - done), f) == 0) break;
    }
    return std::fclose(f) == 0;
}

// One copy through the updater's partition writer onto a cleared partition; seconds, or -1.
double CopyWithUpdater(const std::string& root, bool readBack) {
    if (!WriteFile(root + "/dev/flh2", kPartitionBytes, false)) return -1;
    ::sync();
    g_flashReadBack = readBack;
    int image = plat::Open(kImageOnDisc, O_RDONLY);
    int device = plat::Open("/dev/flh2", O_RDWR);
    if (image < 0 || device < 0) return -1;
    // The console goes where the board's would be read from: nowhere in a measurement.
    fflush(stdout);
    int savedOut = dup(STDOUT_FILENO);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    auto start = std::chrono::steady_clock::now();
    int result = CopyPartition("Image", image, device, IdentityNone);
    ::sync();
    double seconds = Seconds(start);
    fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(devNull);
    if (result != kCopyDone) return -1;
    plat::Close(image);
    plat::Close(device);
    return seconds;
}

double CopyWithDd(const std::string& root) {
    std::string command = "dd if='" + root + kImageOnDisc + "' of='" + root +
                          "/dev/flh2' bs=64k conv=notrunc status=none && sync";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : "/var/tmp";
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string pattern = base + "/bench-flash-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        std::perror(pattern.c_str());
        return 1;
    }
    std::string root = name.data();
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_directories(std::filesystem::path(root + kImageOnDisc).parent_path());
    if (!WriteFile(root + kImageOnDisc, kImageBytes, true) ||
        !WriteFile(root + "/dev/flh2", kPartitionBytes, false)) {
        std::fprintf(stderr, "bench-flash: cannot write the files under %s\n", root.c_str());
        std::filesystem::remove_all(root);
        return 1;
    }
    sim::GetConfig().root = root;
    ::sync();

    std::vector<double> checked, bare, dd;
    for (int i = 0; i < rounds; ++i) {
        double c = CopyWithUpdater(root, true);
        double b = CopyWithUpdater(root, false);
        double d = CopyWithDd(root);
        if (c <= 0 || b <= 0 || d <= 0) {
            std::fprintf(stderr, "bench-flash: a copy failed\n");
            std::filesystem::remove_all(root);
            return 1;
        }
        checked.push_back(c);
        bare.push_back(b);
        dd.push_back(d);
    }
    std::filesystem::remove_all(root);
    double mib = static_cast<double>(kImageBytes) / (1 << 20);
    double c = Median(checked), b = Median(bare), d = Median(dd);
    std::printf("image 32 MiB, %d rounds, medians (file system of %s)\n", rounds, base.c_str());
    std::printf("CopyPartition, read-back on:  %.3f s  %.1f MiB/s\n", c, mib / c);
    std::printf("CopyPartition, read-back off: %.3f s  %.1f MiB/s\n", b, mib / b);
    std::printf("dd bs=64k:                    %.3f s  %.1f MiB/s\n", d, mib / d);
    std::printf("speed ratio CopyPartition/dd, read-back on:  %.2f\n", d / c);
    std::printf("speed ratio CopyPartition/dd, read-back off: %.2f\n", d / b);
    return 0;
}
