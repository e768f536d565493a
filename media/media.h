// The update disc: what it holds and which mode of work it asks for.
#pragma once

#include <dirent.h>
#include <cstddef>
#include <cstdint>

#include "common/update_descriptor.h"

// Fills the descriptor from the disc; 0 on success, -1 on failure (or when the user left the chooser).
int InitCD(UpdateDescriptor* descriptor, const char* updateFolder, const char* model);
int IsLanguageFolder(const struct dirent* entry);
// The preferred language as the updater takes it from the first `got` (at most 5) bytes of a
// "language.dat": into `language` (6 bytes), or false when the text cannot name a folder.
bool PreferredLanguage(const char* bytes, size_t got, char* language);
// Lets the user choose among count >= 2 folders; the chosen position or -1 when the user leaves.
int ChooseLanguage(struct dirent** list, int start, int count);
void SpeakLanguage(const char* folder);
