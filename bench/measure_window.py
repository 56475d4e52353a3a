#!/usr/bin/env python3
"""Times the real window under a private Xvfb: start to first frame (a normal run with --lang fr
in a fresh HOME writes its settings file in the first frame) and the CPU that an open window
uses while nobody touches it. The same is timed for a bare GLFW window with the same OpenGL
context (bench_bare_window, built beside the program), run by turns with the program on the same
display, as the baseline of the start-up figure. Prints the median of several runs.

usage: bench/measure_window.py build-release/tevrin-velmora [runs] [idle seconds]
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import clean_env, fail, temp_dir, Xvfb  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line; 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / TICKS


def wait_for_file(path, what, proc, quiet=False):
    """Polls finely: the figures are a few hundred milliseconds, compared as a ratio. quiet: an
    early end raises RuntimeError for the caller to retry."""
    deadline = time.monotonic() + 60
    while not os.path.exists(path):
        if proc.poll() is not None:
            message = "the program ended (status %s) before %s" % (proc.returncode, what)
            if quiet:
                raise RuntimeError(message)
            fail(message)
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.002)


def one_run(binary, display, idle_seconds):
    home = temp_dir("tv-bench-home-")
    settings = os.path.join(home, ".config", "Tevrin Velmora", "settings.txt")
    start = time.monotonic()
    proc = subprocess.Popen([binary, "--lang", "fr"], env=clean_env(display, home=home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_file(settings, "the first frame", proc)
        first_frame = time.monotonic() - start
        # Let the start-up work (scanner search, its 100 ms busy repaints) finish first.
        time.sleep(2.0)
        before = cpu_seconds(proc.pid)
        time.sleep(idle_seconds)
        idle = (cpu_seconds(proc.pid) - before) / idle_seconds
        return first_frame, idle
    finally:
        proc.kill()
        proc.wait()


def bare_run(binary, display):
    # On a loaded machine the bare window's GL context is now and then refused; try again.
    for _ in range(2):
        try:
            return one_bare_run(binary, display, quiet=True)
        except RuntimeError:
            pass
    return one_bare_run(binary, display)


def one_bare_run(binary, display, quiet=False):
    home = temp_dir("tv-bench-home-")
    marker = os.path.join(home, "first-frame")
    start = time.monotonic()
    proc = subprocess.Popen([binary, marker], env=clean_env(display, home=home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_file(marker, "the bare window's first frame", proc, quiet)
        return time.monotonic() - start
    finally:
        proc.kill()
        proc.wait()


def ms_list(values):
    return ", ".join("%.0f" % (1000 * v) for v in values)


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    idle_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    bare = os.path.join(os.path.dirname(binary), "bench_bare_window")
    firsts, idles, bares = [], [], []
    with Xvfb() as x:
        for _ in range(runs):
            if os.path.exists(bare):
                bares.append(bare_run(bare, x.display))
            first, idle = one_run(binary, x.display, idle_seconds)
            firsts.append(first)
            idles.append(idle)
    print("start to first frame: median %.0f ms (runs: %s)" %
          (1000 * statistics.median(firsts), ms_list(firsts)))
    if bares:
        print("bare GLFW window:     median %.0f ms (runs: %s)" %
              (1000 * statistics.median(bares), ms_list(bares)))
        print("program / bare window: %.2f x" %
              (statistics.median(firsts) / statistics.median(bares)))
    else:
        print("no %s: build the benchmarks for the baseline" % bare)
    print("idle CPU over %.0f s: median %.2f %% of one core (runs: %s)" %
          (idle_seconds, 100 * statistics.median(idles),
           ", ".join("%.2f" % (100 * i) for i in idles)))


if __name__ == "__main__":
    main()
