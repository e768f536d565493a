// The update descriptor: what the disc asks of this run (model, language, mode of work). The disc reader
// fills it once at start-up; the prompt player, the questions and the modes read it.
#pragma once

#include <cstdint>

#include "platform/disc_layout.h"

// The fixed update folder of the disc.
#define UPDATE_FOLDER DISC_MOUNT_POINT DISC_UPDATE_FOLDER_NAME "/"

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
