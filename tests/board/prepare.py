#!/usr/bin/env python3
"""Prepares the emulated board in a build folder: Debian's armmp kernel and its modules, the keyboard
readiness module built against Debian's headers, the guest helper, and the initramfs.

    prepare.py BUILD_DIR UPDATER

Downloads go through apt-get download and are unpacked with dpkg-deb -x under BUILD_DIR/debs; nothing is
installed. What is already there is kept. Prints the path of the kernel and of the initramfs.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The kernel's modules the board needs: block, serial ports and keyboard over virtio, the disc's file
# system, the loopback sound card with the OSS emulation ("/dev/dsp", "/dev/adsp", "/dev/mixer"), and
# device-mapper's flakey target (a partition whose reads come back changed).
MODULES = ["virtio_pci", "virtio_blk", "virtio_console", "virtio_input", "isofs", "snd-aloop",
           "snd-pcm-oss", "snd-mixer-oss", "dm-flakey"]
CROSS = "arm-linux-gnueabi-"


def run(*args, **kw):
    subprocess.run(args, check=True, **kw)


def depends_of(package):
    """The first real package a Debian meta package depends on."""
    out = subprocess.run(["apt-cache", "depends", package], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r"\s*Depends:\s*(\S+)", line)
        if m:
            return m.group(1)
    raise SystemExit("board: %s depends on nothing apt knows" % package)


def fetch(debs, package, into):
    """apt-get download PACKAGE (once) and dpkg-deb -x it into INTO."""
    stamp = os.path.join(debs, "unpacked-" + package.replace(":", "_"))
    if os.path.exists(stamp):
        return
    os.makedirs(debs, exist_ok=True)
    before = set(os.listdir(debs))
    run("apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", package, cwd=debs, stdout=subprocess.DEVNULL)
    new = [f for f in set(os.listdir(debs)) - before if f.endswith(".deb")]
    if len(new) != 1:
        raise SystemExit("board: apt-get download %s gave %s" % (package, new))
    run("dpkg-deb", "-x", os.path.join(debs, new[0]), into)
    open(stamp, "w").close()


def module_index(moddir):
    """name -> (path relative to moddir, [names it depends on]) from each module's own .modinfo."""
    index = {}
    for path in glob.glob(os.path.join(moddir, "kernel", "**", "*.ko"), recursive=True):
        with open(path, "rb") as f:
            data = f.read()
        m = re.search(rb"depends=([^\0]*)\0", data)
        deps = [d.decode() for d in m.group(1).split(b",") if d] if m else []
        name = os.path.basename(path)[:-3].replace("-", "_")
        index[name] = (os.path.relpath(path, moddir), [d.replace("-", "_") for d in deps])
    return index


def load_order(index, wanted):
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name not in index:
            raise SystemExit("board: the kernel has no module %s" % name)
        if index[name][0] in order:
            return
        for dep in index[name][1]:
            visit(dep)
        order.append(index[name][0])

    for name in wanted:
        visit(name)
    return order


def main():
    build, updater = sys.argv[1], sys.argv[2]
    debs = os.path.join(build, "debs")
    kernel_pkg = depends_of("linux-image-armmp:armhf")          # linux-image-<version>-armmp:armhf
    headers_pkg = depends_of("linux-headers-armmp:armhf")
    release = kernel_pkg.split(":")[0][len("linux-image-"):]     # <version>-armmp
    fetch(debs, kernel_pkg, os.path.join(build, "kernel"))
    fetch(debs, "busybox-static:armel", os.path.join(build, "busybox"))
    # The headers of this kernel, their common part and the host's kbuild tools, for the one module.
    hdr = os.path.join(build, "headers")
    fetch(debs, headers_pkg, hdr)
    fetch(debs, "linux-headers-%s-common" % release[:-len("-armmp")], hdr)
    version = release.split("-")[0]
    fetch(debs, "linux-kbuild-" + ".".join(version.split(".")[:2]), hdr)

    kernel_dir = os.path.join(build, "kernel")
    vmlinuz = glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*"))[0]
    moddir = glob.glob(os.path.join(kernel_dir, "lib", "modules", "*"))[0]

    # The readiness module, against the unpacked headers (their Makefile names its common part by its
    # installed path; the unpacked copy is used instead).
    src = glob.glob(os.path.join(hdr, "usr", "src", "linux-headers-*-armmp"))[0]
    makefile = os.path.join(src, "Makefile")
    with open(makefile) as f:
        text = f.read()
    text = re.sub(r"include /usr/src/", "include %s/usr/src/" % os.path.abspath(hdr), text)
    with open(makefile, "w") as f:
        f.write(text)
    mod = os.path.join(build, "kbready")
    os.makedirs(mod, exist_ok=True)
    for name in ("kbready.c", "Kbuild"):
        shutil.copy(os.path.join(HERE, "guest", name), mod)
    run("make", "-s", "-C", src, "M=" + os.path.abspath(mod), "CROSS_COMPILE=" + CROSS, "modules",
        stdout=subprocess.DEVNULL)

    tool = os.path.join(build, "boardtool")
    run(CROSS + "gcc", "-static", "-O2", "-Wall", "-Wextra", "-Werror", "-o", tool,
        os.path.join(HERE, "guest", "boardtool.c"))

    # The initramfs: busybox, the init, the modules in load order, the updater, the player's stand-in.
    tree = os.path.join(build, "initramfs")
    shutil.rmtree(tree, ignore_errors=True)
    for d in ("bin", "proc", "sys", "dev", "lpn", "lib/modules", "mnt"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    shutil.copy(os.path.join(build, "busybox", "bin", "busybox"), os.path.join(tree, "bin"))
    shutil.copy(os.path.join(HERE, "init"), os.path.join(tree, "init"))
    shutil.copy(tool, os.path.join(tree, "bin", "boardtool"))
    shutil.copy(updater, os.path.join(tree, "bin", "updater"))
    os.symlink("../bin/boardtool", os.path.join(tree, "lpn", "lpn1"))
    order = load_order(module_index(moddir), MODULES)
    for rel in order:
        dst = os.path.join(tree, "lib", "modules", rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy(os.path.join(moddir, rel), dst)
    shutil.copy(os.path.join(mod, "kbready.ko"), os.path.join(tree, "lib", "modules"))
    with open(os.path.join(tree, "lib", "modules", "load.list"), "w") as f:
        f.write("\n".join(order + ["kbready.ko"]) + "\n")
    initrd = os.path.join(build, "initramfs.cpio.gz")
    files = subprocess.run(["find", "."], cwd=tree, check=True, capture_output=True).stdout
    cpio = subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "--owner", "0:0"], cwd=tree, input=files,
                          check=True, capture_output=True).stdout
    gz = subprocess.run(["gzip", "-1"], input=cpio, check=True, capture_output=True).stdout
    with open(initrd, "wb") as f:
        f.write(gz)
    print(vmlinuz)
    print(initrd)


if __name__ == "__main__":
    main()
