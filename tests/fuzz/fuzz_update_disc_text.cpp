// Arbitrary bytes as the disc's text files ("version.dat", "serial.dat", "language.dat"), read by the
// updater's own readers on a device root: no crash, no undefined behaviour, and a language that stays a
// plain folder name.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/media.h"
#include "platform/sim/sim_config.h"
#include "tests/support/disc_folder.h"
#include "update/update.h"

namespace {
std::string g_root;

void Put(const std::string& relative, const uint8_t* data, size_t size) {
    FILE* f = std::fopen((g_root + "/" + relative).c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fuzz-disc-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_root = pattern;
    std::string cmd = "mkdir -p '" + g_root + testdisc::OnPlayer("OQ/en-gb") + "' '" + g_root +
                      testdisc::OnPlayer("en-gb") + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    sim::GetConfig().root = g_root;
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Put(testdisc::InRoot("OQ/en-gb/version.dat"), data, size);
    Put(testdisc::InRoot("serial.dat"), data, size);
    Put(testdisc::InRoot("language.dat"), data, size);
    VersionTriple v;
    ReadVersion(testdisc::OnPlayer("OQ/en-gb/version.dat").c_str(), &v);
    CompareVersions(v, VersionTriple{1, 12, 0});
    // No loader partition on this root: the serial file is taken exactly when it holds the numbers.
    char serialText[14] = {};
    std::memcpy(serialText, data, size < 13 ? size : 13);
    bool usable =
        size > 0 && std::memchr(data, 0, size < 13 ? size : 13) == nullptr && SerialTextValid(serialText);
    if (ReadIdentity() != (usable ? IdentityFromFile : IdentityNone)) __builtin_trap();
    UpdateDescriptor d;
    if (InitCD(&d, UPDATE_FOLDER, "OQ") != 0) __builtin_trap();  // one language folder: always taken
    if (std::strcmp(d.language, "en-gb") != 0) __builtin_trap();
    // Without a language folder the field keeps the preferred language, which names the folder of the
    // chooser's prompts: it must be a plain name.
    std::string folder = g_root + testdisc::OnPlayer();
    if (rename((folder + "en-gb").c_str(), (folder + "gener").c_str()) != 0) std::abort();
    std::memset(&d, 0x7F, sizeof d);
    if (InitCD(&d, UPDATE_FOLDER, "OQ") != -1) __builtin_trap();
    if (rename((folder + "gener").c_str(), (folder + "en-gb").c_str()) != 0) std::abort();
    size_t n = strnlen(d.language, sizeof d.language);
    if (n > 5 || std::strchr(d.language, '/') || !std::strcmp(d.language, ".") ||
        !std::strcmp(d.language, ".."))
        __builtin_trap();
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(d.language[i]) <= ' ') __builtin_trap();
    }
    return 0;
}
