// Version files ("version.dat" of the image folder, "/lpn/version.dat" of the device) and the spoken
// version.
#include <cstdio>
#include <cstring>

#include "common/small_file.h"
#include "prompts/messages.h"
#include "update/text_number.h"
#include "update/update.h"

namespace {}  // namespace

VersionTriple ParseVersion(const char* text) {
    int32_t parts[3] = {0, 0, 0};
    const char* at = text;
    // A component runs up to the next "." or the end of the text. Components that the text does not
    // reach (fewer than two ".") are 0, as for an empty file.
    for (int i = 0; i < 3 && at; ++i) {
        parts[i] = DecimalValue(at);
        const char* dot = std::strchr(at, '.');
        at = dot ? dot + 1 : nullptr;
    }
    return VersionTriple{parts[0], parts[1], parts[2]};
}

int ReadVersion(const char* path, VersionTriple* version) {
    *version = VersionTriple{0, 0, 0};
    char text[kVersionFileBytes + 1] = {};
    ssize_t got = ReadFileHead(path, text, kVersionFileBytes);
    if (got < 0) {
        printf("Pas de version!\n");
        return kVersionNotRead;
    }
    if (got == 0) return kVersionNotRead;
    text[got] = '\0';
    *version = ParseVersion(text);
    return kVersionRead;
}

int CompareVersions(const VersionTriple& a, const VersionTriple& b) {
    const int32_t left[3] = {a.a, a.b, a.c};
    const int32_t right[3] = {b.a, b.b, b.c};
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            long long difference = static_cast<long long>(left[i]) - right[i];
            if (difference > INT32_MAX) return INT32_MAX;
            if (difference < INT32_MIN) return INT32_MIN;
            return static_cast<int>(difference);
        }
    }
    return 0;
}

void SpeakVersion(const VersionTriple& version) {
    SpeakNumber(version.a, nullptr, kPromptKeep);
    PlayMessage(Prompt::kVersionPoint, nullptr, kPromptKeep);
    SpeakNumber(version.b, nullptr, kPromptKeep);
    PlayMessage(Prompt::kVersionPoint, nullptr, kPromptKeep);
    SpeakNumber(version.c, nullptr, kPromptKeep);
}
