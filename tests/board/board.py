#!/usr/bin/env python3
"""Whole runs of the board build on the emulated board, each checked like a simulator scenario.

    board.py --build DIR --kernel FILE --initrd FILE --sim FILE --facts FILE --root DIR [--jobs N] [CASE...]

Each case boots its own qemu-system-arm (ARM "virt" machine, one CPU, 128 MB) with Debian's kernel and the
initramfs of prepare.py, a disc (ISO 9660 with Rock Ridge) and six flash partitions on virtio disks, and a
co-processor stub on the far side of "/dev/ttyS1". The host drives the run through the board's console
(every step waits for a console line), its keyboard (QMP input events) and a command port (signals to
the worker). After the run the partitions are compared byte for byte with what updater-sim leaves for the
same disc, device and keys. Each case leaves its console, heartbeat times and captured sound in
DIR/cases/NAME. Prints "N passed, N failed"; exit status 0 when every case passed.
"""
import argparse
import array
import concurrent.futures
import difflib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
PARTITIONS = []  # the flash partitions' device names, from the project's facts (main)
# Generous bounds that only stop a run that went wrong; no step is timed against them.
BOOT_LIMIT = 240
STEP_LIMIT = int(os.environ.get("BOARD_STEP_LIMIT", "400"))
RUN_LIMIT = 900
CAPTURE_RATE = 44100
SILENCE_PEAK = 256  # a captured sample above this is sound


class CaseFailed(Exception):
    pass


class Listener:
    """A host socket that qemu connects to as a client; a thread takes what the board sends."""

    def __init__(self, path, on_data):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(1)
        self.conn = None
        self.connected = threading.Event()
        self.on_data = on_data
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            self.conn, _ = self.sock.accept()
        except OSError:
            return
        self.connected.set()
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                break
            if not data:
                break
            self.on_data(data)

    def send(self, data):
        if not self.connected.wait(30):
            raise CaseFailed("qemu never connected to %s" % os.path.basename(self.path))
        self.conn.sendall(data)

    def close(self):
        for s in (self.conn, self.sock):
            if s:
                try:
                    s.close()
                except OSError:
                    pass


class Board:
    """One boot of the emulated board for one case."""

    def __init__(self, case, folder, assets):
        self.case = case
        self.folder = folder
        self.assets = assets
        self.lines = []          # console lines, in order
        self.cursor = 0          # where the next console wait starts looking
        self.partial = b""
        self.changed = threading.Condition()
        self.heartbeats = []     # host times of the heartbeat bytes the co-processor received
        self.pic_bytes = []
        self.report_sent = False
        self.capture = open(os.path.join(folder, "capture.raw"), "wb")
        self.console_log = open(os.path.join(folder, "console.log"), "w")
        self.capture_bytes = 0
        self.audio = bytearray()  # the captured sound so far (44100 Hz, stereo, 16-bit)
        self.line_capture = []   # how much sound had been captured when each console line came
        self.marks = {}          # capture positions of the host's own actions (a signal sent, ...)
        self.mark_lines = {}
        self.qemu = None
        self.qmp = None
        self.started = time.monotonic()
        self.boot_seconds = None

    # ---- what the board sends ----
    def on_console(self, data):
        with self.changed:
            self.partial += data
            *complete, self.partial = self.partial.split(b"\n")
            for raw in complete:
                line = raw.decode("utf-8", "replace").rstrip("\r")
                self.lines.append(line)
                self.line_capture.append(self.capture_bytes)
                # host seconds since qemu started, seconds of sound captured, the line
                self.console_log.write("%8.3f %8.3f %s\n" % (time.monotonic() - self.started,
                                                            self.capture_bytes / (CAPTURE_RATE * 4), line))
                self.console_log.flush()
                if self.boot_seconds is None and line.startswith("board: ready"):
                    self.boot_seconds = time.monotonic() - self.started
            self.changed.notify_all()

    def on_pic(self, data):
        # The co-processor: a heartbeat is byte 8; the voltage report (function 10, value 100) follows
        # the first heartbeat unless the case keeps it silent.
        with self.changed:
            for byte in data:
                self.pic_bytes.append(byte)
                if byte == 8:
                    self.heartbeats.append(time.monotonic())
                    if not self.report_sent and self.case.get("pic") != "silent":
                        self.report_sent = True
                        self.pic.send(bytes([10, 100]))
            self.changed.notify_all()

    def on_capture(self, data):
        with self.changed:
            self.capture.write(data)
            self.audio += data
            self.capture_bytes += len(data)
            self.changed.notify_all()

    # ---- starting and stopping ----
    def qemu_command(self, disc_iso, device_iso):
        f = self.folder
        kernel_args = ["console=ttyAMA0", "loglevel=3", "mode=%s" % self.case.get("mode", "pid1"),
                       "model=%s" % self.case.get("model", "OQ"), "kbpolls=%d" % self.case.get("kbpolls", 0),
                       "kbready=%d" % (0 if self.case.get("keyboard") == "no-readiness" else 1)]
        if self.case.get("flakey"):
            kernel_args.append("flakey=%s" % self.case["flakey"])
        kernel_args += os.environ.get("BOARD_KERNEL_ARGS", "").split()  # a kernel's own debugging, by hand
        cmd = ["qemu-system-arm", "-M", "virt,highmem=off", "-smp", "1", "-m", "128", "-nodefaults",
               "-display", "none", "-no-reboot", "-kernel", self.assets.kernel, "-initrd", self.assets.initrd,
               "-append", " ".join(kernel_args),
               "-chardev", "socket,id=con,path=%s/console.sock" % f, "-serial", "chardev:con",
               "-qmp", "unix:%s/qmp.sock,server=on,wait=off" % f,
               "-device", "virtio-keyboard-pci",
               "-chardev", "null,id=port0", "-chardev", "socket,id=pic,path=%s/pic.sock" % f,
               "-device", "pci-serial-2x,chardev1=port0,chardev2=pic",
               "-device", "virtio-serial-pci",
               "-chardev", "socket,id=ctl,path=%s/ctl.sock" % f, "-device", "virtserialport,chardev=ctl,name=ctl",
               "-chardev", "socket,id=cap,path=%s/capture.sock" % f,
               "-device", "virtserialport,chardev=cap,name=capture"]
        disks = [("cdrom", disc_iso, True), ("device", device_iso, True)]
        disks += [(p, os.path.join(f, "flash", p), False) for p in PARTITIONS]
        for serial, path, readonly in disks:
            node = "d-" + serial
            cmd += ["-blockdev", "driver=file,node-name=%s-file,filename=%s%s" %
                    (node, path, ",read-only=on" if readonly else "")]
            top = node + "-file"
            for layer in self.case.get("layers", {}).get(serial, []):
                top = layer(cmd, top, self.folder)
            cmd += ["-blockdev", "driver=raw,node-name=%s,file=%s%s" % (node, top, ",read-only=on" if readonly else ""),
                    "-device", "virtio-blk-pci,drive=%s,serial=%s" % (node, serial)]
        return cmd

    def start(self, disc_iso, device_iso):
        f = self.folder
        self.console = Listener(os.path.join(f, "console.sock"), self.on_console)
        self.pic = Listener(os.path.join(f, "pic.sock"), self.on_pic)
        self.ctl = Listener(os.path.join(f, "ctl.sock"), lambda data: None)
        self.cap = Listener(os.path.join(f, "capture.sock"), self.on_capture)
        cmd = self.qemu_command(disc_iso, device_iso)
        with open(os.path.join(f, "qemu.cmd"), "w") as out:
            out.write(" ".join(cmd) + "\n")
        self.qemu_log = open(os.path.join(f, "qemu.log"), "wb")
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.qemu_log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.qemu and self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()
        for listener in (self.console, self.pic, self.ctl, self.cap):
            listener.close()
        if self.qmp:
            self.qmp.close()
        self.capture.close()
        if self.partial:
            self.console_log.write(self.partial.decode("utf-8", "replace") + "\n")
        self.console_log.close()

    # ---- steps ----
    def wait_console(self, text, limit=STEP_LIMIT):
        """Waits for the next console line (from the cursor on) containing TEXT; returns it."""
        return self.wait_line(lambda line: text in line, repr(text), limit)

    def wait_line(self, wanted, what, limit):
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                for i in range(self.cursor, len(self.lines)):
                    if wanted(self.lines[i]):
                        self.cursor = i + 1
                        return self.lines[i]
                if self.qemu.poll() is not None:
                    raise CaseFailed("the board stopped before the console said %s" % what)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise CaseFailed("the console never said %s" % what)
                self.changed.wait(min(left, 0.5))

    def wait_prompt(self, name, limit=STEP_LIMIT):
        """Waits for the next prompt file named NAME (no folder, no extension) to be opened."""
        def opened(line):
            return line.startswith("board: opened ") and os.path.splitext(os.path.basename(line))[0] == name
        return self.wait_line(opened, "the prompt %s" % name, limit)

    def wait_sound(self, start_byte, limit=STEP_LIMIT):
        """Waits until sound (not a tick or a click) is heard from START_BYTE of the capture on."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                onset = sound_onset(self.audio, start_byte)
                if onset is not None:
                    return onset
                if self.qemu.poll() is not None:
                    raise CaseFailed("the board stopped before it said anything")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise CaseFailed("nothing was said")
                self.changed.wait(min(left, 0.5))

    def qmp_command(self, execute, arguments=None):
        if self.qmp is None:
            self.qmp = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.qmp.connect(os.path.join(self.folder, "qmp.sock"))
            self.qmp_file = self.qmp.makefile("rwb")
            self.qmp_file.readline()  # greeting
            self.qmp_command("qmp_capabilities")
        message = {"execute": execute}
        if arguments:
            message["arguments"] = arguments
        self.qmp_file.write(json.dumps(message).encode() + b"\n")
        self.qmp_file.flush()
        while True:
            reply = json.loads(self.qmp_file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise CaseFailed("QMP %s: %s" % (execute, reply["error"]))

    def key(self, code, down):
        # Board key N is Linux key code N; QEMU's key numbers are the same for these keys.
        self.qmp_command("input-send-event", {"events": [
            {"type": "key", "data": {"down": down, "key": {"type": "number", "data": code}}}]})

    def press(self, code):
        self.key(code, True)
        time.sleep(0.05)  # a finger's press: key-up 50 ms after key-down, as the simulator's keys
        self.key(code, False)

    def command(self, text):
        with self.changed:
            self.marks[text] = self.capture_bytes
            self.mark_lines[text] = len(self.lines)  # the console lines that came before it
        self.console_log.write("%8.3f %8.3f (host) %s\n" % (time.monotonic() - self.started,
                                                          self.capture_bytes / (CAPTURE_RATE * 4), text))
        self.ctl.send(text.encode() + b"\n")

    def wait_end(self, limit=RUN_LIMIT):
        try:
            self.qemu.wait(limit)
        except subprocess.TimeoutExpired:
            raise CaseFailed("the run did not end")
        self.cap.thread.join(5)
        self.console.thread.join(5)


def ending_of(lines):
    """How the run ended, from the kernel's last words."""
    for line in reversed(lines):
        if "reboot: Restarting system" in line:
            return "restart"
        if "reboot: Power down" in line:
            return "power-off"
        if "Kernel panic" in line:
            return "panic"
    return "none"


def write_wav(raw_path, wav_path):
    with open(raw_path, "rb") as f:
        data = f.read()
    data = data[:len(data) // 4 * 4]
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(CAPTURE_RATE)
        w.writeframes(data)
    return len(data) // 4 / CAPTURE_RATE


def make_iso(folder, iso):
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, folder], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def prepare_media(case, folder, assets):
    """The case's disc and device: the demo disc and a fresh device, changed as the case says."""
    root = os.path.join(folder, "root")
    shutil.copytree(assets.root, root, symlinks=True)
    subprocess.run([sys.executable, os.path.join(PROJECT, "demo", "disc_files.py"), root, "OQ", "--device-only"],
                   check=True)
    for change in case.get("media", []):
        change(root)
    disc_iso = os.path.join(folder, "disc.iso")
    make_iso(os.path.join(root, "cdrom"), disc_iso)
    # The device's own files (everything of the root but the disc and the partitions) go on a disc of
    # their own, which the board's init copies into its root.
    device = os.path.join(folder, "device")
    os.makedirs(device, exist_ok=True)
    for name in os.listdir(root):
        if name not in ("cdrom", "dev"):
            src = os.path.join(root, name)
            (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(device, name))
    device_iso = os.path.join(folder, "device.iso")
    make_iso(device, device_iso)
    os.makedirs(os.path.join(folder, "flash"))
    for p in PARTITIONS:
        shutil.copy(os.path.join(root, "dev", p), os.path.join(folder, "flash", p))
    return root, disc_iso, device_iso


def run_sim(case, root, folder, assets):
    """updater-sim on the same disc and device with the case's scenario: the flash it leaves is the
    reference. Returns the out folder."""
    sim_root = os.path.join(folder, "sim-root")
    shutil.copytree(root, sim_root, symlinks=True)
    # The player's application: a harmless stand-in the simulator really starts at a hand-over.
    stand_in = os.path.join(sim_root, "lpn", "lpn1")
    with open(stand_in, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(stand_in, 0o755)
    scenario = os.path.join(folder, "sim.scenario")
    lines = case.get("sim-setup", []) + [e.sim_line() for e in case.get("events", [])]
    with open(scenario, "w") as f:
        f.write("".join(line + "\n" for line in lines if line))
    out = os.path.join(folder, "sim")
    args = [assets.sim, "--root", sim_root, "--model", case.get("model", "OQ"), "--scenario", scenario,
            "--out", out, "--speed", "8", "--limit", "900"]
    if case.get("mode", "pid1") == "pid1":
        args.append("--as-init")
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(os.path.join(folder, "sim.txt"), "wb") as f:
        f.write(result.stdout)
    return out, sim_root


# The simulator's final events and the board's endings that match them.
SIM_ENDINGS = {"restart": "restart", "handover": "power-off", "exit": "power-off"}


def sim_events(sim):
    """The simulator's transcript (empty for a case the simulator does not run)."""
    try:
        with open(os.path.join(sim["out"], "transcript.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, TypeError, ValueError):
        return []


def sim_final(sim):
    events = sim_events(sim)
    return events[-1] if events else None


def compare_flash(board_folder, sim_root):
    differ = []
    for p in PARTITIONS:
        with open(os.path.join(board_folder, "flash", p), "rb") as a, \
                open(os.path.join(sim_root, "dev", p), "rb") as b:
            x, y = a.read(), b.read()
        if x != y:
            first = next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y)))
            differ.append("%s differs from byte %d" % (p, first))
    return differ


def run_case(name, case, assets):
    folder = os.path.join(assets.build, "cases", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    root, disc_iso, device_iso = prepare_media(case, folder, assets)
    board = Board(case, folder, assets)
    started = time.monotonic()
    failures = []
    figures = {}
    try:
        board.start(disc_iso, device_iso)
        board.wait_console("board: ready", BOOT_LIMIT)
        for event in case.get("events", []):
            event.run(board)
        board.wait_end()
    except CaseFailed as e:
        failures.append(str(e))
    finally:
        board.stop()
    with open(os.path.join(folder, "heartbeats.txt"), "w") as f:
        f.write("".join("%.3f\n" % (t - board.started) for t in board.heartbeats))
    figures["run"] = time.monotonic() - started
    figures["boot"] = board.boot_seconds
    figures["sound"] = write_wav(os.path.join(folder, "capture.raw"), os.path.join(folder, "capture.wav"))
    if len(board.heartbeats) > 1:
        figures["heartbeat-gap"] = max(b - a for a, b in zip(board.heartbeats, board.heartbeats[1:]))
    ending = ending_of(board.lines)
    if not failures:
        expected = case.get("ending", "restart")
        if ending != expected:
            failures.append("the run ended with %s, not %s" % (ending, expected))
        sim = None
        if case.get("flash", "sim") == "sim":
            sim_out, sim_root = run_sim(case, root, folder, assets)
            sim = {"out": sim_out, "root": sim_root}
            sim_ending = (sim_final(sim) or {}).get("kind")
            if SIM_ENDINGS.get(sim_ending) != ending:
                failures.append("updater-sim ended with %s where the board ended with %s" % (sim_ending, ending))
            failures += compare_flash(folder, sim_root)
        for check in case.get("checks", []):
            failure = check(board, folder, figures, sim)
            if failure:
                failures.append(failure)
    return name, failures, figures


# ---- the pieces cases are made of ----
# A case's events are the simulator scenario's own: an action and the condition it waits for, each
# waiting from the moment the one before it fired. The board runs them on its console (a prompt file
# opened shows as a "board: opened FOLDER/NAME.EXT" line); the simulator gets them as scenario lines.
# Actions the simulator has no word for (a command to the board, a KILL) are the board's only.
SIM_SIGNALS = ("TERM", "INT", "HUP", "QUIT", "SEGV")


class Event:
    def __init__(self, action, argument, condition, value=None):
        self.action, self.argument, self.condition, self.value = action, argument, condition, value

    def sim_line(self):
        if self.action == "board" or (self.action == "signal" and self.argument not in SIM_SIGNALS):
            return None
        when = {"prompt": "when-prompt %s", "console": "when-console %s", "now": "at 0"}[self.condition]
        return "%s %s %s" % (self.action, self.argument, when % self.value if self.value else when)

    def run(self, board):
        if self.condition == "prompt":
            board.wait_prompt(self.value)
        elif self.condition == "console":
            board.wait_console(self.value)
        if self.action == "press":
            board.press(self.argument)
        elif self.action == "signal":
            board.command("signal " + self.argument)
            board.wait_console("board: sending " + self.argument)
        else:
            board.command(self.argument)
            board.wait_console("board: " + self.argument)


def press(key, condition, value=None):
    return Event("press", key, condition, value)


def signal(name, condition, value=None):
    return Event("signal", name, condition, value)


def board_command(command, condition, value=None):
    return Event("board", command, condition, value)


def typed(facts, first, second):
    """A serial number typed by keys at its two questions: each digit once the one before it has been said
    back (as people type it), the second entry once its question has started."""
    events = []
    wait = ("prompt", facts["prompts"]["enter-four-digits"])
    for entry, then in ((first, facts["prompts"]["enter-six-digits"]), (second, None)):
        for i, c in enumerate(entry):
            events.append(press(facts["digits"][int(c)], *wait))
            wait = ("prompt", facts["digit-prompts"][int(c)])
            if i + 1 == len(entry) and then:
                wait = ("prompt", then)
    return events


def console_has(text):
    def check(board, folder, figures, sim):
        return None if any(text in line for line in board.lines) else "the console never said %r" % text
    return check


def console_lacks(text):
    def check(board, folder, figures, sim):
        return "the console said %r" % text if any(text in line for line in board.lines) else None
    return check


def console_count(text, times):
    def check(board, folder, figures, sim):
        n = sum(text in line for line in board.lines)
        return None if n == times else "the console said %r %d times, not %d" % (text, n, times)
    return check


def write_file(relative, text):
    def change(root):
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return change


def remove_file(relative):
    def change(root):
        os.remove(os.path.join(root, relative))
    return change


def truncate(relative, size):
    """Cuts or lengthens a file; SIZE is a number of bytes or a function of the root giving it."""
    def change(root):
        with open(os.path.join(root, relative), "r+b") as f:
            f.truncate(size(root) if callable(size) else size)
    return change


def throttled(bytes_per_second):
    """A disk layer: writes reach the disk at BYTES_PER_SECOND (slow flash: fsync waits for it)."""
    def layer(cmd, below, folder):
        group = below + "-slow"
        cmd += ["-object", "throttle-group,id=%s,x-bps-write=%d" % (group, bytes_per_second),
                "-blockdev", "driver=throttle,node-name=%s-throttle,throttle-group=%s,file=%s" % (below, group, below)]
        return below + "-throttle"
    return layer


def error_at(kind, offset):
    """A disk layer: every read (KIND "read") or write ("write") that touches the byte at OFFSET fails
    (EIO)."""
    def layer(cmd, below, folder):
        node = "%s-%serror" % (below, kind)
        cmd += ["-blockdev", "driver=blkdebug,node-name=%s,image=%s,inject-error.0.event=%s_aio,"
                "inject-error.0.iotype=%s,inject-error.0.sector=%d,inject-error.0.once=off,"
                "inject-error.0.errno=5" % (node, below, kind, kind, offset // 512)]
        return node
    return layer


def sound_onset(audio, start_byte, least_seconds=0.3):
    """Where (in captured bytes) the first sound starts, from START_BYTE on, that holds sound for at least
    LEAST_SECONDS of the twice as long stretch from there (speech, with its short pauses); short sounds
    (the still-working tick, a key's click) do not count. None when there is none yet."""
    begin = start_byte - start_byte % 4
    samples = array.array("h", bytes(audio[begin:len(audio) - len(audio) % 4]))
    window = CAPTURE_RATE // 100 * 2          # 10 ms of stereo samples
    needed = int(least_seconds * 100)
    loud = []
    for i in range(0, len(samples) - window + 1, window):
        chunk = samples[i:i + window]
        loud.append(max(max(chunk), -min(chunk)) > SILENCE_PEAK)
    count = sum(loud[:2 * needed])
    for i in range(len(loud) - 2 * needed + 1):
        if loud[i] and count >= needed:
            return begin + i * window * 2
        count -= loud[i]
        if i + 2 * needed < len(loud):
            count += loud[i + 2 * needed]
    return None


def warned_before(mark, line_text):
    """The program's spoken warning after the host's command MARK starts before the console's next line
    holding LINE_TEXT (the end of the flush that was going on)."""
    def check(board, folder, figures, sim):
        sent = board.marks.get(mark)
        if sent is None:
            return "%r was never sent" % mark
        first = board.mark_lines[mark]
        line_at = next((board.line_capture[i] for i in range(first, len(board.lines))
                        if line_text in board.lines[i]), None)
        onset = sound_onset(board.audio, sent)
        if onset is None:
            return "nothing was said after %r" % mark
        figures["warning-delay"] = (onset - sent) / (CAPTURE_RATE * 4)
        if line_at is None or onset > line_at:
            return "the warning after %r came only after the console's %r" % (mark, line_text)
        return None
    return check


def heartbeats_at_most(seconds):
    """The co-processor heard a heartbeat at least every SECONDS. The heartbeat thread sends one a second;
    a heartbeat held up by a block's flush or a thread that died leaves gaps of several seconds, where the
    shared host's own delays add a few hundred milliseconds (the stub's clock is the host's; where the
    harness's own ticker saw the host stall between two heartbeats, the gap may be that much longer)."""
    def check(board, folder, figures, sim):
        beats = board.heartbeats
        if len(beats) < 2:
            return "the co-processor heard fewer than two heartbeats"
        worst = max(zip(beats, beats[1:]), key=lambda ab: ab[1] - ab[0] - HOST_STALLS.worst(*ab))
        stall = HOST_STALLS.worst(*worst)
        figures["host-stall"] = stall
        gap = worst[1] - worst[0]
        if gap <= seconds + stall:
            return None
        return "heartbeats %.2f s apart (at most %.2f s, the host stalled %.2f s then)" % (gap, seconds, stall)
    return check


def player_application(process_one, facts):
    """The hand-over: the player's application ran, as process 1 or not, with the arguments the simulator's
    hand-over gave it; or (PROCESS_ONE None) the updater, a child of process 1, left with the hand-over
    status for its parent to act on."""
    def check(board, folder, figures, sim):
        started = [line for line in board.lines if line.startswith("lpn1: process ")]
        if process_one is None:
            if started:
                return "the updater started the player's application itself: %r" % started[0]
            want = "board: updater exited with status %d" % facts["handover-status"]
            return None if want in board.lines else "the console never said %r" % want
        if len(started) != 1:
            return "the player's application started %d times" % len(started)
        words = started[0][len("lpn1: process "):].split(", arguments: ")
        if (words[0] == "1") != process_one:
            return "the player's application ran as process %s" % words[0]
        handover = sim_final(sim)
        argv = " ".join("[%s]" % os.path.basename(a) if i == 0 else "[%s]" % a
                        for i, a in enumerate((handover or {}).get("argv", [])))
        if len(words) < 2 or words[1] != argv:
            return "the player's application was given %r, the simulator's %r" % (words[1:], argv)
        return None
    return check


def flash_untouched(board, folder, figures, sim):
    differ = compare_flash(folder, os.path.join(folder, "root"))
    return "the flash was written: " + ", ".join(differ) if differ else None


def mixer_as_simulated(board, folder, figures, sim):
    """The levels the board's mixer holds (read back through "/dev/mixer") are those the simulator's
    mixer was last given."""
    lines = [line for line in board.lines if line.startswith("board: mixer ")]
    levels = [e for e in sim_events(sim) if e.get("kind") == "mixer"]
    if not lines or not levels:
        return "no mixer levels (board %d lines, simulator %d)" % (len(lines), len(levels))
    got = dict(w.split("=", 1) for w in lines[-1].split()[2:])
    want = levels[-1]
    differ = ["%s %s, not %d" % (k, got.get(k), want[k]) for k in ("master", "pcm", "cd")
              if got.get(k) != "%d/%d" % (want[k], want[k])]
    figures["master"] = want["master"]
    return "mixer: " + ", ".join(differ) if differ else None


def sound_as_simulated(board, folder, figures, sim):
    """The captured sound against the simulator's spoken.wav, piece by piece (a piece: sound between two
    silences of at least 20 ms). Every piece whose sound cannot depend on timing must be equal sample for
    sample: those the host's keys cut (a key came while it played), those the restart cuts (the last),
    and those the still-working tick may mix into (said while the flash is written, whose pace is the
    machine's) may differ."""
    with wave.open(os.path.join(sim["out"], "spoken.wav")) as w:
        reference = w.readframes(w.getnframes())
    with open(os.path.join(folder, "capture.raw"), "rb") as f:
        captured = f.read()
    ours, theirs = sound_pieces(reference), sound_pieces(captured)
    matcher = difflib.SequenceMatcher(None, [reference[a:b] for a, b in ours],
                                      [captured[a:b] for a, b in theirs], autojunk=False)
    equal = sum(m.size for m in matcher.get_matching_blocks())
    events = sim_events(sim)
    # spoken.wav starts when the sound device is opened; the first prompt is heard as it is opened.
    first = next((e["t"] for e in events if e.get("kind") == "prompt"), 0)
    offset = first - ours[0][0] / (CAPTURE_RATE * 4) if ours else 0
    moments = [e["t"] - offset for e in events if e.get("kind") in ("key", "flash-write")]
    writes = [e["t"] - offset for e in events if e.get("kind") == "flash-write"]
    timed = 0
    for i, (a, b) in enumerate(ours):
        start, end = a / (CAPTURE_RATE * 4), b / (CAPTURE_RATE * 4)
        cut = any(start - 0.1 <= t <= end + 0.1 for t in moments)
        writing = writes and writes[0] - 1 <= end and start <= writes[-1] + 3
        timed += bool(cut or writing or i == len(ours) - 1)
    figures["pieces"] = len(ours)
    figures["equal"] = equal
    figures["timing-dependent"] = timed
    with open(os.path.join(folder, "sound.txt"), "w") as f:
        f.write("simulator %d pieces, board %d pieces, %d equal sample for sample, %d may depend on timing\n"
                % (len(ours), len(theirs), equal, timed))
    if not ours:
        return "the simulator said nothing"
    # On this shared machine the emulated board is now and then held back longer than the updater's sound
    # buffer lasts (23 ms): the sound device runs dry and plays stale sound into the piece. Up to a quarter
    # of the pieces that cannot depend on timing may be spoilt that way; a fault of the sound itself (rate,
    # channels, levels, a decoder) spoils them all.
    least = (len(ours) - timed) * 3 // 4
    figures["least"] = least
    if equal < least:
        return "%d of %d pieces equal sample for sample, fewer than %d (of the %d that cannot depend on timing)" % (
            equal, len(ours), least, len(ours) - timed)
    return None


def sound_pieces(data, gap_frames=CAPTURE_RATE // 50):
    """The pieces of sound of 16-bit stereo DATA: (start, end) byte ranges between silences (frames of
    zero) of at least GAP_FRAMES frames."""
    pieces = []
    position = 0
    for quiet in re.finditer(rb"\x00{%d,}" % (4 * gap_frames), data):
        start, end = quiet.start() + (-quiet.start()) % 4, quiet.end() - quiet.end() % 4
        if end - start < 4 * gap_frames:
            continue
        if start > position:
            pieces.append((position, start))
        position = end
    if len(data) - len(data) % 4 > position:
        pieces.append((position, len(data) - len(data) % 4))
    return pieces


def make_cases(facts):
    keys, prompts = facts["keys"], facts["prompts"]
    block = facts["block"]
    disc = facts["update-folder"].lstrip("/")  # under the device root
    images = disc + "OQ/en-gb/"
    partitions = [p["device"][len("/dev/"):] for p in facts["partitions"]]
    root_image = images + facts["partitions"][facts["root-partition"]]["image"]
    kernel = facts["partitions"][1]
    # A plain update: the disc's version is newer than the device's, the identity comes from the loader,
    # and the user confirms the chooser's first language.
    plain = [remove_file(disc + "serial.dat"), write_file("lpn/version.dat", "1.11.0\n")]
    choose = press(keys["yes"], "prompt", prompts["choose-language"])
    handover = [signal("INT", "prompt", prompts["choose-language"])]
    return {
        # The demo's disc as it is: an older version than the device's (its question answered), the
        # serial number's two entries typed by keys, every partition written.
        "normal-update": {
            "events": [choose, press(keys["yes"], "prompt", prompts["continue-question"])]
            + typed(facts, "4321", "305070"),
            "checks": [console_has("AchNumber=305070"), console_has("Heart before rebooting"),
                       heartbeats_at_most(1.5), sound_as_simulated],
        },
        # TERM while the root image's block is flushed to slow flash: the warning is heard during the
        # flush, not once it is over (the signal must not wait for the thread that is stuck in fsync).
        "term-during-slow-flush": {
            # Three blocks of about 4 s each at this rate; the signal comes as the second one is flushed.
            "media": plain + [truncate(root_image, 3 * block - 100)],
            "layers": {partitions[facts["root-partition"]]: [throttled(block // 4)]},
            "events": [choose, signal("TERM", "console", "Image: 0x%08x" % block)],
            "checks": [warned_before("signal TERM", "HeartBeat")],
        },
        # The read-back after each block reads the flash: a partition whose block cannot be read back is
        # not taken for written (the copy the system keeps of what was written would always compare equal).
        "read-back-reads-the-flash": {
            "media": plain,
            "layers": {partitions[facts["root-partition"]]: [error_at("read", block)]},
            "sim-setup": ["fault %s read-error block 1" % partitions[facts["root-partition"]]],
            "events": [choose],
            "checks": [console_has("Relecture differente: Image 0x%08x" % block)],
        },
        # A partition that does not keep what it is given (every write reaches it with a byte zeroed,
        # through dm-flakey): the read-back after the first block sees the difference. The simulator's
        # corrupting flash changes other bytes, so the partitions are not compared.
        "read-back-differs": {
            "media": plain,
            "flakey": partitions[facts["root-partition"]],
            "flash": "board-only",
            "events": [choose],
            "checks": [console_has("Relecture differente: Image 0x00000000")],
        },
        # A kernel without the board's keyboard driver refuses the readiness request: the console says so
        # once while the wait goes on; the user cancels it.
        "readiness-request-refused": {
            "media": plain,
            "keyboard": "no-readiness",
            "sim-setup": ["keyboard ready never"],
            "events": [choose, press(keys["cancel-wait"], "console",
                                     "Keyboard readiness request: Inappropriate ioctl for device")],
            "checks": [console_count("Keyboard readiness request:", 1)],
        },
        # The hand-over (a stop signal while the user is asked): process 1 becomes the player's
        # application; a child of process 1 leaves that to its parent; under a shell the updater becomes it.
        "handover-as-process-1": {"media": plain, "events": handover, "ending": "power-off",
                                  "checks": [player_application(True, facts)]},
        "handover-as-child": {"media": plain, "mode": "child", "events": handover, "ending": "power-off",
                              "checks": [player_application(None, facts)]},
        "handover-under-shell": {"media": plain, "mode": "shell", "events": handover, "ending": "power-off",
                                 "checks": [player_application(False, facts)]},
        "erase": {
            "media": plain + [write_file(disc + "erase.dat", "")],
            "events": [press(keys["yes"], "prompt", prompts["erase-question"])],
            "checks": [console_lacks("udpate language")],
        },
        "serial-only": {
            "media": plain + [write_file(disc + "serialonly.dat", "22-7777-11111\n")],
            "events": typed(facts, "0000", "305070"),
            "checks": [console_has("SerialOnly"), console_has("AchNumber=305070")],
        },
        # A write that fails on the kernel's partition: reported, and the run goes to its restart.
        "write-error": {
            "media": plain,
            "layers": {partitions[1]: [error_at("write", block)]},
            "sim-setup": ["fault %s write-error block 1" % partitions[1]],
            "events": [choose],
            "checks": [console_has("erreur writing")],
        },
        "silent-co-processor": {
            "media": plain,
            "pic": "silent",
            "sim-setup": ["pic silent"],
            "events": [choose],
            "checks": [console_has("Wait for pic"), console_lacks("Pic Initialised")],
        },
        # The kernel's image one block larger than its partition: refused before anything is written.
        "oversized-image": {
            "media": plain + [truncate(images + kernel["image"],
                                       lambda root: os.path.getsize(os.path.join(root, kernel["device"][1:]))
                                       + block)],
            "events": [choose],
            "checks": [console_has("larger than %s" % kernel["device"]), flash_untouched],
        },
        # Volume up twice and down once at the first question, then the chooser left at once; the mixer's levels
        # read back through "/dev/mixer" once the run says it was cancelled (every key before is taken).
        "volume-keys": {
            "media": plain,
            "events": [press(keys["volume-up"], "prompt", prompts["choose-language"]),
                       press(keys["volume-up"], "now"), press(keys["volume-down"], "now"),
                       press(keys["leave"], "now"),
                       board_command("mixer", "prompt", prompts["cancelled"])],
            "checks": [mixer_as_simulated],
        },
        # The worker killed (as the kernel's out-of-memory killer would): process 1 restarts the machine
        # instead of exiting (the kernel would panic).
        "killed-worker": {
            "media": plain,
            "events": [signal("KILL", "prompt", prompts["choose-language"])],
            "flash": "untouched",
            "checks": [console_lacks("Kernel panic"), flash_untouched],
        },
    }


class HostStalls:
    """How late a host thread that sleeps 20 ms at a time wakes up: a measure of how much the (shared)
    host held everything back, the emulated board with it."""
    STEP = 0.02

    def __init__(self):
        self.stalls = []  # (when it woke, how late)
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            before = time.monotonic()
            time.sleep(self.STEP)
            late = time.monotonic() - before - self.STEP
            if late > 0.005:
                with self.lock:
                    self.stalls.append((before + self.STEP + late, late))

    def worst(self, start, end):
        """The longest stall that ended between START and END (host times)."""
        with self.lock:
            return max([late for when, late in self.stalls if start <= when <= end + 0.1], default=0.0)


HOST_STALLS = None


class Assets:
    pass


def main():
    parser = argparse.ArgumentParser(description="Whole runs of the board build on the emulated board.")
    parser.add_argument("--build", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--root", required=True, help="the demo's device root with its disc")
    parser.add_argument("--facts", required=True, help="the board-facts program")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    assets = Assets()
    assets.build, assets.kernel, assets.initrd = os.path.abspath(args.build), args.kernel, args.initrd
    assets.sim, assets.root = args.sim, args.root
    global HOST_STALLS
    HOST_STALLS = HostStalls()
    facts = json.loads(subprocess.run([args.facts], check=True, capture_output=True, text=True).stdout)
    PARTITIONS[:] = [p["device"][len("/dev/"):] for p in facts["partitions"]]
    cases = make_cases(facts)
    names = args.cases or list(cases)
    unknown = [n for n in names if n not in cases]
    if unknown:
        print("board.py: no case %s" % ", ".join(unknown))
        return 2
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, failures, figures in pool.map(lambda n: run_case(n, cases[n], assets), names):
            shown = ", ".join(("%s %.2f s" if isinstance(v, float) else "%s %d") % (k, v)
                              for k, v in figures.items() if v is not None)
            if failures:
                failed += 1
                print("FAIL %s (%s)" % (name, shown))
                for f in failures:
                    print("     %s" % f)
            else:
                passed += 1
                print("ok   %s (%s)" % (name, shown))
            sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
