// The update disc: what it holds and which mode of work it asks for.
#pragma once

#include <dirent.h>
#include <cstddef>
#include <cstdint>

// The fixed update folder of the disc.
#define UPDATE_FOLDER "/cdrom/TavoUpdate/"

struct UpdateDescriptor {
    char model[10];      // the program name, at most 9 characters
    char language[6];    // preferred, then chosen, language folder name
    int32_t erase;       // 1: erase mode
    int32_t serialOnly;  // 1: serial-number-only mode
    int32_t flush;       // 1: reset the bookmark/profile area before writing
    int32_t quiet;       // 1: no still-working tick while writing, no question asked again
};

// The process's one descriptor.
extern UpdateDescriptor g_update;

// Fills the descriptor from the disc; 0 on success, -1 on failure (or when the user left the chooser).
int InitCD(UpdateDescriptor* descriptor, const char* updateFolder, const char* model);
int IsLanguageFolder(const struct dirent* entry);
// The preferred language as the updater takes it from the first `got` (at most 5) bytes of a
// "language.dat": into `language` (6 bytes), or false when the text cannot name a folder.
bool PreferredLanguage(const char* bytes, size_t got, char* language);
// Lets the user choose among count >= 2 folders; the chosen position or -1 when the user leaves.
int ChooseLanguage(struct dirent** list, int start, int count);
void SpeakLanguage(const char* folder);
