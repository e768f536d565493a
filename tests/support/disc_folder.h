// The update folder's place, for the tests: taken from the disc's layout (platform/disc_layout.h), never
// spelt out, so that a test lays out and looks for the files where the updater looks.
#pragma once

#include <string>

#include "platform/disc_layout.h"

namespace testdisc {

// The update folder as the program names it, with its "/": "/cdrom/" + the folder's name + "/".
inline constexpr const char kUpdateFolder[] = DISC_MOUNT_POINT DISC_UPDATE_FOLDER_NAME "/";

// A file or folder of the update folder as the program names it ("/cdrom/.../gener/upd005.m"); appended
// to a device root it is also the file's place on the host.
inline std::string OnPlayer(const std::string& rest = "") {
    return kUpdateFolder + rest;
}

// The same place relative to a device root ("cdrom/.../gener/upd005.m"), as the tests' roots write and
// read their files.
inline std::string InRoot(const std::string& rest = "") {
    return (kUpdateFolder + 1) + rest;
}

}  // namespace testdisc
