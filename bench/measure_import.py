#!/usr/bin/env python3
"""Peak memory and time of dropping one hostile file on the real window under a private Xvfb:
a 1 x 536,000,000 grey PNG of about a megabyte, a white 23000 x 23000 group 4 TIFF of a few
KiB, and a sparse 2 GiB file that is no picture. The time runs from the drop until the window
answers again (the import and the first frame that shows the page are done by then); the memory
is the process's peak resident size (VmHWM) at that moment. Runs that may need several GiB:
start it under flock /tmp/tv-bigmem.lock.

usage: bench/measure_import.py BINARY [BINARY ...] [--files FOLDER] [--only tall.png|g4.tif|film.mkv]
"""
import os
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_support import clean_env, temp_dir, wait_for, xlib, Xvfb, APP_TITLE  # noqa: E402
from e2e_dialogs import find_titled  # noqa: E402
from e2e_drop import drop_files, window_answers  # noqa: E402


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def tall_png(path, height=536_000_000):
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, height, 8, 0, 0, 0, 0)))
        z = zlib.compressobj(9)
        rows = b"\x00\x80" * (1 << 20)
        left = height
        while left > 0:
            n = min(left, 1 << 20)
            packed = z.compress(rows[:2 * n])
            if packed:
                f.write(chunk(b"IDAT", packed))
            left -= n
        f.write(chunk(b"IDAT", z.flush()) + chunk(b"IEND", b""))


def g4_tiff(path, side=23000, rows_per_strip=256):
    """An all-white page: in group 4 each row against a white reference row is one V0 code."""
    strips = []
    for first in range(0, side, rows_per_strip):
        n = min(rows_per_strip, side - first)
        bits = "1" * n + "000000000001" * 2
        bits += "0" * (-len(bits) % 8)
        strips.append(int(bits, 2).to_bytes(len(bits) // 8, "big"))
    tags = [(256, 4, [side]), (257, 4, [side]), (258, 3, [1]), (259, 3, [4]), (262, 3, [0]),
            (273, 4, None), (277, 3, [1]), (278, 4, [rows_per_strip]),
            (279, 4, [len(s) for s in strips])]
    ifd_size = 2 + 12 * len(tags) + 4
    arrays_at = 8 + ifd_size
    offsets_at = arrays_at + 4 * len(strips)  # after the byte counts
    data_at = offsets_at + 4 * len(strips)
    offsets = []
    at = data_at
    for s in strips:
        offsets.append(at)
        at += len(s)
    ifd = struct.pack("<H", len(tags))
    for tag, kind, values in tags:
        if tag == 273:
            values = offsets
        if len(values) == 1:
            value = struct.pack("<H", values[0]) + b"\0\0" if kind == 3 else struct.pack("<I", values[0])
        else:
            value = struct.pack("<I", arrays_at if tag == 279 else offsets_at)
        ifd += struct.pack("<HHI", tag, kind, len(values)) + value
    ifd += struct.pack("<I", 0)
    counts = struct.pack("<%dI" % len(strips), *[len(s) for s in strips])
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + ifd + counts +
                struct.pack("<%dI" % len(offsets), *offsets) + b"".join(strips))


def sparse(path, size=2 << 30):
    with open(path, "wb") as f:
        f.write(b"this is no picture")
        f.truncate(size)


def peak_memory(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def connect(display):
    try:
        return xlib().display.Display(display)
    except Exception:  # the server closed the connection; try again
        time.sleep(0.5)
        return None


def one_run(binary, display, path):
    proc = subprocess.Popen([binary, "--lang", "de"], env=clean_env(display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Right after the previous run the server may still refuse a new client for a moment.
    x = wait_for(lambda: connect(display), "a connection to the X server")
    try:
        window = wait_for(lambda: find_titled(x, APP_TITLE), "the window", proc=proc)
        window_answers(x, window)
        before = peak_memory(proc.pid)
        start = time.monotonic()
        drop_files(x, window, [path])
        answered = window_answers(x, window, timeout=600)
        seconds = time.monotonic() - start
        peak = peak_memory(proc.pid) if proc.poll() is None else None
        return seconds if answered else None, before, peak, proc.poll()
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        x.close()


def main():
    args = sys.argv[1:]
    folder = None
    if "--files" in args:
        i = args.index("--files")
        folder = args[i + 1]
        del args[i:i + 2]
    folder = folder or temp_dir("tv-bench-import-")
    os.makedirs(folder, exist_ok=True)
    files = [("tall.png", tall_png), ("g4.tif", g4_tiff), ("film.mkv", sparse)]
    if "--only" in args:
        i = args.index("--only")
        files = [f for f in files if f[0] == args[i + 1]]
        del args[i:i + 2]
    for name, make in files:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            make(path)
    with Xvfb() as x:
        for binary in args:
            for name, _ in files:
                path = os.path.join(folder, name)
                seconds, before, peak, ended = one_run(os.path.abspath(binary), x.display, path)
                print("%-40s %-9s file %9d B  time %s  peak before %5d MiB  after %s" % (
                    binary, name, os.path.getsize(path),
                    "%.1f s" % seconds if seconds is not None else "no answer",
                    before >> 20, "%d MiB" % (peak >> 20) if peak else "(ended, status %s)" % ended),
                    flush=True)


if __name__ == "__main__":
    main()
