// The rules of an update disc (common/disc_rules.h).
#include "common/disc_rules.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

const char* DiscModeName(DiscMode mode) {
    switch (mode) {
        case DiscMode::kErase:
            return "erase";
        case DiscMode::kSerialOnly:
            return "serial number only";
        default:
            return "normal update";
    }
}

// A null or unknown name ends in kNormal like the quiet and flush markers, so a caller cannot tell
// these cases apart.
DiscMode ModeOfMarker(const char* file) {
    if (file && std::strcmp(file, kEraseMarker) == 0) return DiscMode::kErase;
    if (file && std::strcmp(file, kSerialOnlyMarker) == 0) return DiscMode::kSerialOnly;
    return DiscMode::kNormal;
}

bool SameLanguage(const char* folder, const char* preferred) {
    // Only five bytes are compared, so "EN-gb" matches "en-GB" and whatever follows the fifth byte
    // is ignored.
    return folder && preferred && strncasecmp(folder, preferred, kLanguageFileBytes) == 0;
}

bool PromptPlace(int place, const char* folder, const char* name, const char* genericParent, char* out,
                 size_t size) {
    if (place < 0 || place >= kPromptPlaces || !name || !out || size == 0) return false;
    // The remainder picks the extension and the quotient the folder: place 5 gives 5 % 4 = 1,
    // ".mp2", in the generic folder.
    const char* ext = kPromptExtensions[place % kPromptExtensionCount];
    int n;
    if (place < kPromptExtensionCount) {
        // A null folder rules out places 0 to 3 only, so a caller trying the places in turn must
        // go on after this false.
        if (!folder) return false;
        n = std::snprintf(out, size, "%s/%s%s", folder, name, ext);
    } else {
        n = std::snprintf(out, size, "%s%s/%s%s", genericParent ? genericParent : "", kGenericPromptFolder,
                          name, ext);
    }
    // snprintf returns the length it wanted to write, so a result equal to `size` already means a
    // lost character; `out` then holds a cut path.
    return n > 0 && static_cast<size_t>(n) < size;
}

const char* PromptExtensionOf(const char* fileName) {
    if (!fileName) return nullptr;
    size_t length = std::strlen(fileName);
    for (const char* ext : kPromptExtensions) {
        size_t e = std::strlen(ext);
        // The strict comparison refuses a name that is nothing but an extension, such as ".mp3".
        if (length > e && std::strcmp(fileName + length - e, ext) == 0) return ext;
    }
    return nullptr;
}

bool ImageFolderPath(char* out, size_t size, const char* updateFolder, const char* model,
                     const char* language) {
    if (!out || size == 0 || !updateFolder || !model || !language) return false;
    int n = std::snprintf(out, size, DISC_IMAGE_FOLDER_FORMAT, updateFolder, model, language);
    return n > 0 && static_cast<size_t>(n) < size;
}
