// The update disc: its marker files, the preferred language, and the language folders.
#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/small_file.h"
#include "media/media.h"
#include "platform/platform.h"
#include "prompts/catalogue.h"

namespace {
constexpr size_t kLanguageBytes = kLanguageFileBytes;

bool Exists(const char* path) {
    struct stat st;
    return plat::Stat(path, &st) == 0;
}
// Whether the update folder holds an entry of that name.
bool OnDisc(const char* name) {
    char path[sizeof UPDATE_FOLDER + 32];
    int n = snprintf(path, sizeof path, "%s%s", UPDATE_FOLDER, name);
    return n > 0 && static_cast<size_t>(n) < sizeof path && Exists(path);
}

// Ascending byte order of the names.
int ByName(const struct dirent** a, const struct dirent** b) {
    return std::strcmp((*a)->d_name, (*b)->d_name);
}

// The preferred language: the first 5 bytes of the disc's "language.dat", else of the device's.
void ReadPreferredLanguage(char* language) {
    char text[kLanguageBytes + 1] = {};
    char disc[sizeof UPDATE_FOLDER + 16];
    snprintf(disc, sizeof disc, "%s%s", UPDATE_FOLDER, kLanguageFile);
    ssize_t got = ReadFileHead(disc, text, kLanguageBytes);
    if (got < 0) got = ReadFileHead(kDeviceLanguageFile, text, kLanguageBytes);
    if (got < 0) return;
    if (!PreferredLanguage(text, static_cast<size_t>(got), language))
        printf("language.dat: not a language name\n");
}
}  // namespace

// It names the folder of the chooser's own prompts, so it is kept only as a plain folder name: it ends at
// a line end or any other control character or blank, and a text holding "/" or naming "." or ".." is
// dropped.
bool PreferredLanguage(const char* bytes, size_t got, char* language) {
    char text[kLanguageBytes + 1] = {};
    if (got > kLanguageBytes) got = kLanguageBytes;
    std::memcpy(text, bytes, got);
    for (size_t i = 0; i < got; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 0x7F) {
            text[i] = '\0';
            break;
        }
    }
    if (std::strchr(text, '/') || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) return false;
    std::memcpy(language, text, kLanguageBytes + 1);
    return true;
}

int IsLanguageFolder(const struct dirent* entry) {
    return entry && IsLanguageName(entry->d_name) ? 1 : 0;
}

int InitCD(UpdateDescriptor* descriptor, const char* updateFolder, const char* model) {
    if (descriptor) std::memset(descriptor, 0, sizeof *descriptor);
    if (!descriptor || !updateFolder || !model) {
        printf("InitCD: NULL pointer\n");
        return -1;
    }
    // A longer name is not shortened: a shortened one could name the image folder of another model.
    if (std::strlen(model) >= sizeof descriptor->model) {
        printf("InitCD: model code too long: %.32s\n", model);
        return -1;
    }
    std::strcpy(descriptor->model, model);

    // A maker who wants the dialogue's silences kept: for the whole disc, or for one model.
    char modelMarker[sizeof descriptor->model + 16];
    snprintf(modelMarker, sizeof modelMarker, "%s/%s", descriptor->model, kQuietMarker);
    if (OnDisc(kQuietMarker) || OnDisc(modelMarker)) {
        printf("Quiet\n");
        descriptor->quiet = 1;
    }

    switch (ModeOfDisc(OnDisc)) {
        case DiscMode::kErase:
            printf("Erase\n");
            descriptor->erase = 1;
            return 0;
        case DiscMode::kSerialOnly:
            printf("SerialOnly\n");
            descriptor->serialOnly = 1;
            return 0;
        case DiscMode::kNormal:
            break;
    }
    if (OnDisc(kFlushMarker)) {
        printf("FlushBkm\n");
        descriptor->flush = 1;
    }
    ReadPreferredLanguage(descriptor->language);

    struct dirent** list = nullptr;
    int count = plat::ScanDir(UPDATE_FOLDER, &list, IsLanguageFolder, ByName);
    if (count < 0) {
        fprintf(stderr, "scandir: %s\n", strerror(errno));
        return -1;
    }
    int chosen = -1;
    if (count == 0) {
        printf("InitCD: no language folder on the disc\n");
    } else if (count == 1) {
        chosen = 0;
    } else {
        int start = 0;
        for (int i = 0; i < count; ++i) {
            if (SameLanguage(list[i]->d_name, descriptor->language)) {
                start = i;
                break;
            }
        }
        chosen = ChooseLanguage(list, start, count);
    }
    if (chosen >= 0 && chosen < count) {
        std::memcpy(descriptor->language, list[chosen]->d_name, kLanguageBytes);
        descriptor->language[kLanguageBytes] = '\0';
    }
    for (int i = 0; i < count; ++i) free(list[i]);
    free(list);
    if (chosen < 0) return -1;
    printf("udpate language=%s\n", descriptor->language);
    return 0;
}
