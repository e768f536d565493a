#!/usr/bin/env python3
"""Writes the scenario of the demo's user: someone who listens to each question to its end and then answers.

    user_scenario.py ROOT OUT.scenario

The user picks the second language, agrees to put the disc's older version on the player, and types the
serial numbers 4321 and 305070. A key that the program answers by clearing what it says would cut the
question short, so each key is pressed a moment after everything said before it has been played: the
times come from the lengths of the disc's prompt files.
"""
import os
import sys

root, out = sys.argv[1], sys.argv[2]
disc = os.path.join(root, "cdrom/TavoUpdate")
LANG = "fr-fr"
START = 0.45   # simulated seconds from the start to the chooser's first prompt
GAP = 0.05     # between two prompts
THINK = 0.8    # from the end of what was said to the key


def seconds(folder, name):
    """Length of a prompt as the player finds it: in the folder, else in gener."""
    for place in (folder, "gener"):
        for ext, kind in ((".mp3", "mpeg"), (".mp2", "mpeg"), (".mpg", "mpeg"), (".m", "adpcm")):
            path = os.path.join(disc, place, name + ext)
            if os.path.exists(path):
                size = os.path.getsize(path)
                if kind == "adpcm":
                    with open(path, "rb") as f:
                        rate = int.from_bytes(f.read(2), "little") or 22050
                    return 2.0 * max(0, size - 4) / rate
                return size * 8.0 / 48000.0  # MPEG prompts are made at 48 kbit/s
    return 0.0


def version_prompts():
    with open(os.path.join(disc, "OQ", LANG, "version.dat")) as f:
        parts = [int(p) for p in f.read().strip().split(".")[:3]]
    names = []
    for i, p in enumerate(parts):
        if i:
            names.append("002210")
        names.append("%06d" % p)  # the demo's components are below 100
    return names


# (key, what is said before it, in which folder, comment)
plan = [
    (12, [("", "upd007"), ("", "upd008")], "next language: Francais"),
    (22, [(LANG, "upd011"), (LANG, LANG)], "heard 'Francais': confirm"),
    (22, [(LANG, "P250"), (LANG, "spe001"), (LANG, "upd005"), (LANG, "upd009"), (LANG, "upd010")] +
     [(LANG, n) for n in version_prompts()] + [(LANG, "upd039"), (LANG, "upd016"), (LANG, "upd017")],
     "the disc is older than the player: continue"),
    (10, [(LANG, "upd998")], "4"),
    (1, [(LANG, "000004")], "3"),
    (6, [(LANG, "000003")], "2"),
    (5, [(LANG, "000002")], "1"),
    (1, [(LANG, "000001"), (LANG, "upd999")], "3"),
    (3, [(LANG, "000003")], "0"),
    (11, [(LANG, "000000")], "5"),
    (3, [(LANG, "000005")], "0"),
    (15, [(LANG, "000000")], "7"),
    (3, [(LANG, "000007")], "0"),
]

lines = [
    "# The demo's user (written by demo/user_scenario.py from the disc's prompt lengths): listens to each",
    "# question to its end, picks the second language, agrees to the older version, types 4321 and 305070.",
    "keyboard ready after 3   # the player takes a moment to be ready (its wait also takes the key-up of",
    "                         # the language confirmation, which the version question would count)",
    "flash write-time 200     # a block of flash takes its time to write (the player's, about a second):",
    "                         # the writing lasts some seconds, and the still-working tick is heard",
]
t = START
for key, said, comment in plan:
    for folder, name in said:
        t += (int(name[1:]) / 1000.0 if name.startswith("P") else seconds(folder, name)) + GAP
    t += THINK
    lines.append("press %-3d at %7.2f   # %s" % (key, t, comment))
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
