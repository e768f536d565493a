// The player's flash as the updater sees it: six partitions "/dev/flh0".."/dev/flh5", written in whole
// blocks of 64 KiB. The updater, the simulated player, the tools and the tests all read it from here.
#pragma once

#include <cstddef>
#include <string>

// Flash is written, read back and accounted for in blocks of this many bytes.
constexpr int kFlashBlock = 65536;

constexpr int kFlashPartitionCount = 6;

struct FlashPartition {
    int number;          // N of "/dev/flhN"
    const char* device;  // "/dev/flhN"
    const char* image;   // the image's file name in an image folder; null: no image is ever written there
    const char* role;    // what the partition holds, in words for people
};

// Every partition, by number.
inline constexpr FlashPartition kFlashPartitions[kFlashPartitionCount] = {
    {0, "/dev/flh0", "flh0", "loader"},           {1, "/dev/flh1", "flh1", "kernel"},
    {2, "/dev/flh2", "update.img", "root image"}, {3, "/dev/flh3", nullptr, "bookmarks/profile"},
    {4, "/dev/flh4", "flh4", "audio bookmarks"},  {5, "/dev/flh5", "flh5", "internal notes"},
};

// The partitions an update writes, in the order it writes them.
inline constexpr int kWriteOrder[] = {0, 1, 2, 4, 5};

// The partition that holds the device's identity record, the root image's and the bookmark/profile one.
constexpr int kLoaderPartition = 0;
constexpr int kRootPartition = 2;
constexpr int kBookmarkPartition = 3;
// Where the root image has no "update.img", it is "<language>.img" in the same folder.
constexpr const char* kLanguageImageSuffix = ".img";

// Blocks needed for an image of `bytes` bytes.
constexpr size_t FlashBlocksFor(size_t bytes) {
    return (bytes + kFlashBlock - 1) / kFlashBlock;
}

// The file name of partition `number`'s image in an image folder, for a user of `language`: the root
// image is "update.img", or "<language>.img" where the folder has no "update.img" (`plainRootThere`).
// Empty when the partition takes no image.
inline std::string ImageFileName(int number, const std::string& language, bool plainRootThere) {
    const char* image = kFlashPartitions[number].image;
    if (!image) return {};
    if (number == kRootPartition && !plainRootThere) return language + kLanguageImageSuffix;
    return image;
}

// The partition whose device is `device` ("/dev/flh2"), or null.
inline const FlashPartition* PartitionOfDevice(const std::string& device) {
    for (const FlashPartition& p : kFlashPartitions)
        if (device == p.device) return &p;
    return nullptr;
}
