#!/usr/bin/env python3
"""Prints what a run of the updater did: language, versions, partitions written, identity, ending."""
import json
import os
import struct
import sys

out, root = sys.argv[1], sys.argv[2]
events = []
with open(os.path.join(out, "transcript.jsonl")) as f:
    for line in f:
        line = line.strip()
        if line:
            events.append(json.loads(line))
console = [e["text"] for e in events if e["kind"] == "console"]


def console_value(prefix):
    for text in console:
        if text.startswith(prefix):
            return text[len(prefix):]
    return None


def read_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "none"


language = console_value("udpate language=")
folder = console_value("Update a partir de ")
print("Demo run of the updater (model OQ)")
print("  language chosen:   %s" % (language or "none"))
if folder:
    print("  version on disc:   %s   (%s/version.dat)" %
          (read_text(os.path.join(root, folder.lstrip("/"), "version.dat")), folder))
print("  version on device: %s   (/lpn/version.dat)" % read_text(os.path.join(root, "lpn/version.dat")))

names = {"/dev/flh0": "loader", "/dev/flh1": "kernel", "/dev/flh2": "root image", "/dev/flh3": "bookmarks/profile",
         "/dev/flh4": "audio bookmarks", "/dev/flh5": "internal notes"}
written = {}
for e in events:
    if e["kind"] == "flash-write":
        blocks, total = written.get(e["device"], (0, 0))
        written[e["device"]] = (blocks + 1, total + e["length"])


def image_of(device):
    """The disc's image for a partition, or None."""
    if not folder:
        return None
    base = os.path.join(root, folder.lstrip("/"))
    candidates = {"/dev/flh0": ["flh0"], "/dev/flh1": ["flh1"], "/dev/flh4": ["flh4"], "/dev/flh5": ["flh5"],
                  "/dev/flh2": ["update.img", "%s.img" % language]}.get(device, [])
    for name in candidates:
        if os.path.isfile(os.path.join(base, name)):
            return os.path.join(base, name)
    return None


def compare_with_image(device):
    """How the partition's content compares with the disc's image (the loader's identity record aside)."""
    image = image_of(device)
    if not image:
        return ""
    with open(image, "rb") as f:
        want = bytearray(f.read())
    with open(os.path.join(root, device.lstrip("/")), "rb") as f:
        have = bytearray(f.read(len(want)))
    if device == "/dev/flh0" and len(want) >= 48:
        want[16:48] = have[16:48]
    if have == want:
        return "  equals its image"
    at = next((i for i in range(min(len(have), len(want))) if have[i] != want[i]), min(len(have), len(want)))
    return "  DIFFERS from its image at byte %d" % at


print("  partitions written:")
if not written:
    print("    none")
for device in sorted(written):
    blocks, total = written[device]
    print("    %-10s %-18s %8d bytes in %d block%s%s" % (device, names.get(device, ""), total, blocks,
                                                       "" if blocks == 1 else "s", compare_with_image(device)))

with open(os.path.join(root, "dev/flh0"), "rb") as f:
    f.seek(16)
    first, second, third = struct.unpack("<iii", f.read(12))
print("  identity on /dev/flh0: %d-%d-%d" % (first, second, third))

prompts = [os.path.splitext(os.path.basename(e["path"]))[0] for e in events if e["kind"] == "prompt"]
print("  prompts heard:     %d (%s ...)" % (len(prompts), " ".join(prompts[:8])))
final = events[-1] if events else {"kind": "none"}
ending = final["kind"]
if ending == "handover":
    ending += " to the player application, by the " + final.get("by", "?")
elif ending == "exit":
    ending += " with status %s" % final.get("status")
success = any(p == "upd021" for p in prompts)
print("  run ended in:      %s%s" % (ending, " after announcing success" if success else ""))
print("  spoken.wav:        %s" % os.path.join(out, "spoken.wav"))
print("  transcript:        %s" % os.path.join(out, "transcript.jsonl"))
print("  console:           %s" % os.path.join(out, "console.log"))
print("  flash images:      %s" % os.path.join(root, "dev"))
