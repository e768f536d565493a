// Placeholder until the disc reader lands: no usable media.
#include "media/media.h"

#include <cstring>

UpdateDescriptor g_update;

int InitCD(UpdateDescriptor* descriptor, const char*, const char*) {
    if (descriptor) std::memset(descriptor, 0, sizeof *descriptor);
    return -1;
}
int IsLanguageFolder(const struct dirent*) {
    return 0;
}
int ChooseLanguage(struct dirent**, int, int) {
    return -1;
}
void SpeakLanguage(const char*) {}
