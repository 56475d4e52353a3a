#!/usr/bin/env python3
"""Times the real window under a private Xvfb: from start to its first frame on screen, and the
CPU that an open window uses while nobody touches it. The same start-up is timed for a bare GLFW
window with the same OpenGL context (bench_bare_window, built beside the program), run by turns
with the program on the same display, as the baseline; and for that window with the smallest
ImGui program on it (bench_bare_imgui_window), which shows what the toolkit itself adds. Prints
the median of several runs.

The first frame is the first drawing the X server sees in the new top-level window (an X DAMAGE
report): the same event for both programs, after the first buffer swap, whatever each does before
it. Every run starts in a fresh HOME, as on a first start (the program writes its settings then).

usage: bench/measure_window.py build-release/tevrin-velmora [runs] [idle seconds] [earlier build]
An earlier build of the program, when given, is timed by turns as well, for a before/after figure
from one run.
"""
import os
import select
import statistics
import subprocess
import sys
import time

from Xlib import X, display as xdisplay
from Xlib.ext import damage

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import clean_env, fail, temp_dir, Xvfb  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
TIMEOUT = 60.0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line; 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / TICKS


class FrameWatch:
    """Watches the display's root for new top-level windows and reports the first drawing into
    one of them."""

    def __init__(self, display_name):
        self.d = xdisplay.Display(display_name)
        self.d.damage_query_version()
        self.d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()

    def close(self):
        self.d.close()

    def first_frame(self, proc, started, what):
        """Seconds from `started` until the first drawing in a window created since."""
        watched = set()
        while True:
            while self.d.pending_events():
                e = self.d.next_event()
                # GLFW's 1 x 1 helper is an input-only window, which cannot be drawn into.
                if e.type == X.CreateNotify and e.width > 1 and e.height > 1:
                    e.window.damage_create(damage.DamageReportNonEmpty)
                    watched.add(e.window.id)
                elif type(e).__name__ == "DamageNotify" and e.drawable.id in watched:
                    return time.monotonic() - started
            if proc.poll() is not None:
                raise RuntimeError("the %s ended (status %s) before its first frame" %
                                   (what, proc.returncode))
            if time.monotonic() - started > TIMEOUT:
                fail("timed out waiting for the first frame of the " + what)
            select.select([self.d.fileno()], [], [], 0.05)


def start(args, display_name):
    env = clean_env(display_name, home=temp_dir("tv-bench-home-"))
    started = time.monotonic()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, started


def one_run(binary, watch, display_name, idle_seconds):
    proc, started = start([binary, "--lang", "fr"], display_name)
    try:
        first_frame = watch.first_frame(proc, started, "program")
        if idle_seconds <= 0:
            return first_frame, None
        # Let the start-up work (scanner search, its 100 ms busy repaints) finish first.
        time.sleep(2.0)
        before = cpu_seconds(proc.pid)
        time.sleep(idle_seconds)
        idle = (cpu_seconds(proc.pid) - before) / idle_seconds
        return first_frame, idle
    finally:
        proc.kill()
        proc.wait()


def bare_run(binary, watch, display_name):
    # On a loaded machine the bare window's GL context is now and then refused; try again.
    for attempt in range(3):
        proc, started = start([binary], display_name)
        try:
            return watch.first_frame(proc, started, "bare window")
        except RuntimeError as e:
            if attempt == 2:
                fail(str(e))
        finally:
            proc.kill()
            proc.wait()


def ms_list(values):
    return ", ".join("%.0f" % (1000 * v) for v in values)


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    idle_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    earlier = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    folder = os.path.dirname(binary)
    bare = os.path.join(folder, "bench_bare_window")
    bare_imgui = os.path.join(folder, "bench_bare_imgui_window")
    firsts, idles, bares, bare_imguis, earliers = [], [], [], [], []
    with Xvfb() as x:
        watch = FrameWatch(x.display)
        for _ in range(runs):
            if os.path.exists(bare):
                bares.append(bare_run(bare, watch, x.display))
            if os.path.exists(bare_imgui):
                bare_imguis.append(bare_run(bare_imgui, watch, x.display))
            if earlier:
                earliers.append(one_run(earlier, watch, x.display, 0)[0])
            first, idle = one_run(binary, watch, x.display, idle_seconds)
            firsts.append(first)
            idles.append(idle)
        watch.close()
    rows = [("start to first frame", firsts), ("earlier build", earliers),
            ("bare GLFW window", bares), ("bare ImGui window", bare_imguis)]
    for name, values in rows:
        if values:
            print("%-21s median %.0f ms (runs: %s)" %
                  (name + ":", 1000 * statistics.median(values), ms_list(values)))
    if bares:
        for name, values in rows:
            if values and values is not bares:
                print("%s / bare window: %.2f x" %
                      (name, statistics.median(values) / statistics.median(bares)))
    else:
        print("no %s: build the benchmarks for the baseline" % bare)
    print("idle CPU over %.0f s: median %.2f %% of one core (runs: %s)" %
          (idle_seconds, 100 * statistics.median(idles),
           ", ".join("%.2f" % (100 * i) for i in idles)))


if __name__ == "__main__":
    main()
