// The update disc as the updater finds it: the update folder under the disc's mount point, the files and
// marker files it looks up there, and where a model's image folders lie. The updater, the simulated
// player and the tools that build and check discs all take the names from here.
//
//   /cdrom/TavoUpdate/                   the update folder
//     quiet.dat erase.dat serialonly.dat flushbkm.dat   markers (kDiscMarkers)
//     serial.dat language.dat            the serial number to keep, the preferred language
//     gener/  xx-yy/                     prompt folders (prompts/catalogue.h: names and look-up order)
//     MODEL/quiet.dat                    the quiet marker for one model
//     MODEL/xx-yy/version.dat + images   one image folder per model and language (flash_layout.h)
#pragma once

// The disc's mount point and the update folder's own name; UPDATE_FOLDER (common/update_descriptor.h)
// joins them.
#define DISC_MOUNT_POINT "/cdrom/"
#define DISC_UPDATE_FOLDER_NAME "TavoUpdate"

// Files of the update folder.
#define DISC_SERIAL_FILE "serial.dat"
#define DISC_LANGUAGE_FILE "language.dat"
#define DISC_QUIET_MARKER "quiet.dat"
#define DISC_ERASE_MARKER "erase.dat"
#define DISC_SERIAL_ONLY_MARKER "serialonly.dat"
#define DISC_FLUSH_MARKER "flushbkm.dat"
// The version of the images, in each image folder.
#define DISC_VERSION_FILE "version.dat"

// An image folder: the update folder (with its "/"), the model's folder, the language's folder.
#define DISC_IMAGE_FOLDER_FORMAT "%s%s/%s"

struct DiscMarker {
    const char* key;   // the marker's name for people and manifests: "erase"
    const char* file;  // its file in the update folder
    bool perModel;     // may also stand in a model's folder, for that model only
    const char* effect;
};

// The markers, in the order the disc reader tests them: erase and serial-only each end the look-up (the
// first found decides the mode; no image is written in either).
inline constexpr DiscMarker kDiscMarkers[] = {
    {"quiet", DISC_QUIET_MARKER, true, "no still-working tick while writing, no question asked again"},
    {"erase", DISC_ERASE_MARKER, false, "erase the bookmarks and the profile; no image is written"},
    {"serial-only", DISC_SERIAL_ONLY_MARKER, false,
     "write the serial number only (the file may hold it); no image is written"},
    {"flush-bookmarks", DISC_FLUSH_MARKER, false, "reset the bookmark/profile area before writing"},
};
