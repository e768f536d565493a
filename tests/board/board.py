#!/usr/bin/env python3
"""Whole runs of the board build on the emulated board, each checked like a simulator scenario.

    board.py --build DIR --kernel FILE --initrd FILE --sim FILE --root DIR [--jobs N] [CASE...]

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
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
PARTITIONS = ["flh%d" % i for i in range(6)]
# Generous bounds that only stop a run that went wrong; no step is timed against them.
BOOT_LIMIT = 240
STEP_LIMIT = 400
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
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                for i in range(self.cursor, len(self.lines)):
                    if text in self.lines[i]:
                        self.cursor = i + 1
                        return self.lines[i]
                if self.qemu.poll() is not None:
                    raise CaseFailed("the board stopped before the console said %r" % text)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise CaseFailed("the console never said %r" % text)
                self.changed.wait(min(left, 0.5))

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
        self.marks[text] = self.capture_bytes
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
    scenario = os.path.join(folder, "sim.scenario")
    with open(scenario, "w") as f:
        f.write(case.get("sim", "") + "\n")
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


def final_event(sim_out):
    try:
        with open(os.path.join(sim_out, "transcript.jsonl")) as f:
            return json.loads(f.read().splitlines()[-1]).get("kind")
    except (OSError, IndexError, ValueError):
        return None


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
        for step in case.get("steps", []):
            step(board)
        board.wait_end()
    except CaseFailed as e:
        failures.append(str(e))
    finally:
        board.stop()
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
        if case.get("flash", "sim") == "sim":
            sim_out, sim_root = run_sim(case, root, folder, assets)
            sim_ending = final_event(sim_out)
            if SIM_ENDINGS.get(sim_ending) != ending:
                failures.append("updater-sim ended with %s where the board ended with %s" % (sim_ending, ending))
            failures += compare_flash(folder, sim_root)
        for check in case.get("checks", []):
            failure = check(board, folder, figures)
            if failure:
                failures.append(failure)
    return name, failures, figures


# ---- the pieces cases are made of ----
def after(text, action):
    """A step: wait for the console line, then act."""
    def step(board):
        board.wait_console(text)
        action(board)
    return step


def heard(text, action):
    """A step: wait for the console line, then for the first thing said after it, then act."""
    def step(board):
        board.wait_console(text)
        board.wait_sound(board.line_capture[board.cursor - 1])
        action(board)
    return step


def press(*codes):
    def action(board):
        for code in codes:
            board.press(code)
    return action


def console_has(text):
    def check(board, folder, figures):
        return None if any(text in line for line in board.lines) else "the console never said %r" % text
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


def signal(name):
    def action(board):
        board.command("signal " + name)
        board.wait_console("board: sent " + name)
    return action


def throttled(bytes_per_second):
    """A disk layer: writes reach the disk at BYTES_PER_SECOND (slow flash: fsync waits for it)."""
    def layer(cmd, below, folder):
        group = below + "-slow"
        cmd += ["-object", "throttle-group,id=%s,x-bps-write=%d" % (group, bytes_per_second),
                "-blockdev", "driver=throttle,node-name=%s-throttle,throttle-group=%s,file=%s" % (below, group, below)]
        return below + "-throttle"
    return layer


def truncate(relative, size):
    def change(root):
        with open(os.path.join(root, relative), "r+b") as f:
            f.truncate(size)
    return change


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
    def check(board, folder, figures):
        sent = board.marks.get(mark)
        if sent is None:
            return "%r was never sent" % mark
        line_at = next((board.line_capture[i] for i, line in enumerate(board.lines)
                        if line_text in line and board.line_capture[i] >= sent), None)
        onset = sound_onset(board.audio, sent)
        if onset is None:
            return "nothing was said after %r" % mark
        figures["warning-delay"] = (onset - sent) / (CAPTURE_RATE * 4)
        if line_at is None or onset > line_at:
            return "the warning after %r came only after the console's %r" % (mark, line_text)
        return None
    return check


# A plain update: the disc's version is newer than the device's, the identity comes from the loader, and
# the user confirms the chooser's first language.
PLAIN = [remove_file("cdrom/TavoUpdate/serial.dat"), write_file("lpn/version.dat", "1.11.0\n")]

CASES = {
    "normal-update": {
        "media": PLAIN,
        "steps": [heard("Update language...", press(22))],
        "sim": "press 22 when-prompt upd007",
        "checks": [console_has("Heart before rebooting")],
    },
    # TERM while the root image's block is flushed to slow flash: the warning is heard during the flush,
    # not once it is over (the signal must not wait for the thread that is stuck in fsync).
    "term-during-slow-flush": {
        # Three blocks: the line of the fourth offset comes when the image has ended, just before the fsync
        # (about 12 s of writing at this rate).
        "media": PLAIN + [truncate("cdrom/TavoUpdate/OQ/en-gb/update.img", 3 * 65536 - 100)],
        "layers": {"flh2": [throttled(16384)]},
        "steps": [heard("Update language...", press(22)), after("Image: 0x00030000", signal("TERM"))],
        "sim": "press 22 when-prompt upd007\nsignal TERM when-console Image: 0x00030000",
        "checks": [warned_before("signal TERM", "Block updated")],
    },
}


class Assets:
    pass


def main():
    parser = argparse.ArgumentParser(description="Whole runs of the board build on the emulated board.")
    parser.add_argument("--build", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--root", required=True, help="the demo's device root with its disc")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    assets = Assets()
    assets.build, assets.kernel, assets.initrd = os.path.abspath(args.build), args.kernel, args.initrd
    assets.sim, assets.root = args.sim, args.root
    names = args.cases or list(CASES)
    unknown = [n for n in names if n not in CASES]
    if unknown:
        print("board.py: no case %s" % ", ".join(unknown))
        return 2
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, failures, figures in pool.map(lambda n: run_case(n, CASES[n], assets), names):
            shown = ", ".join("%s %.2f s" % (k, v) for k, v in figures.items() if v is not None)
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
