#!/usr/bin/env python3
"""The demo's data files: the images of the disc (for its manifest, demo/disc.json), and the device.

    disc_files.py ROOT MODEL [--images DIR]

Makes the device anew under ROOT (erased partitions, the loader's present identity 12-1111-222222,
/lpn/version.dat 1.13.2), as before a run; with --images also the images of MODEL for each language of the
disc, under DIR/MODEL/LANGUAGE/.
"""
import os
import struct
import sys

root, model = sys.argv[1], sys.argv[2]
images_dir = sys.argv[4] if sys.argv[3:4] == ["--images"] else None  # "--device-only": the default


def text_block(label, size):
    line = (label + " of the demo update disc\n").encode()
    return (line * (size // len(line) + 1))[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


if images_dir:
    images = {"flh0": 99304, "flh1": 1 << 20 | 1234, "update.img": 2 << 20 | 77, "flh4": 256 << 10,
              "flh5": 200000}
    labels = {"flh0": "loader", "flh1": "kernel", "update.img": "root image", "flh4": "audio bookmarks file system",
              "flh5": "internal notes file system"}
    for lang in ("en-gb", "fr-fr"):
        folder = os.path.join(images_dir, model, lang)
        for name, size in images.items():
            write(os.path.join(folder, name), text_block(labels[name] + " " + lang, size))

# Partitions: erased flash (0xFF); the loader holds the device's present identity.
sizes = [256 << 10, 2 << 20, 4 << 20, 128 << 10, 512 << 10, 512 << 10]
for i, size in enumerate(sizes):
    data = bytearray(b"\xff" * size)
    if i == 0:
        data[16:48] = struct.pack("<iii", 12, 1111, 222222) + bytes(20)
    write(os.path.join(root, "dev", "flh%d" % i), bytes(data))
write(os.path.join(root, "lpn", "version.dat"), b"1.13.2\n")
