"""A flood of scanned pages: the stand-in PowerShell writes thousands of small pages as fast as it
can. The window goes on drawing and taking its input meanwhile (a click on the details toggle
shows while the scan still runs), every page arrives, in order (the saved PDF's page sizes name
them), and "Cancel" clicked during a flood stops the scan's script long before its last page.
Prints the longest time between two frames that the X server saw drawn during the flood."""
import os
import select
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, close_politely, running_program,  # noqa: E402
                         temp_dir, wait_for, window_image, xlib, Xvfb)
from e2e_dialogs import (ACCENT_FADED, SAVE_TITLE_EN, SCANNER_ROW_TOP,  # noqa: E402
                         exact_page_sizes, find_titled, press_scan, save_pdf, scan_button,
                         write_png, xdotool)
from e2e_scan import read_pid, running, scan_folders, stand_in_env  # noqa: E402

DEVICE = "flood|Flood Scanner"
# Small pages whose thumbnails (enlarged to 260 pixels) take the window far longer to make than
# the script takes to write them; the stand-in gives page n the size 40 + n % 64 by 20 + n // 64.
PAGES = 2000
RESOLUTION = 200
# Thin pages, cheap everywhere, for a flood far longer than a cancel takes.
CANCEL_FLOOD = 40000
# Inside the details toggle of the toolbar row (it spans 14 to 128 across, 48 to 76 down).
DETAILS_TOGGLE = (18, 50, 124, 74)


class FrameWatch:
    """The X server's time of every drawing into the window (X DAMAGE reports), read on a
    connection of its own."""

    def __init__(self, display_name, window_id):
        Xlib = xlib()
        from Xlib.ext import damage
        self.d = Xlib.display.Display(display_name)
        self.d.damage_query_version()
        self.d.create_resource_object("window", window_id).damage_create(
            damage.DamageReportRawRectangles)
        self.d.sync()
        self.times = []

    def take(self):
        """Takes the reports that have come; returns how many frames were seen so far."""
        while select.select([self.d.fileno()], [], [], 0)[0] or self.d.pending_events():
            while self.d.pending_events():
                e = self.d.next_event()
                # A frame may come as several rectangles.
                if type(e).__name__ == "DamageNotify" and e.timestamp not in self.times[-1:]:
                    self.times.append(e.timestamp)
        return len(self.times)

    def watching(self, condition):
        """condition, taking the reports that have come each time it is asked."""
        return lambda: (self.take(), condition())[1]

    def close(self):
        self.d.close()


def bluish(rgb):
    r, _, b = rgb
    return b > 200 and b - r > 100


def details_shown(image):
    left, top, right, bottom = DETAILS_TOGGLE
    return image.count(DETAILS_TOGGLE, bluish) > (right - left) * (bottom - top) // 2


def scanning(image):
    """The scan button shows faded: it is the first of the coloured buttons of the row."""
    for x in range(image.width):
        rgb = image.rgb(x, SCANNER_ROW_TOP)
        if rgb == ACCENT_FADED or bluish(rgb):
            return rgb == ACCENT_FADED
    return False


def cancel_button(window):
    """The middle of "Cancel" on the busy card over the page area, or None while it is not shown:
    the pure white runs there as wide as a button are the inside of that button."""
    image = window_image(window)
    if image is None:
        return None
    rows = []
    for y in range(100, image.height - 50):
        run = [x for x in range(image.width // 5, image.width - 20)
               if image.rgb(x, y) == (255, 255, 255)]
        if 30 <= len(run) <= 150 and run[-1] - run[0] == len(run) - 1:
            rows.append((y, (run[0] + run[-1]) // 2))
    if len(rows) < 5:
        return None
    return rows[len(rows) // 2][1], (rows[0][0] + rows[-1][0]) // 2


def steady_cancel_button(window):
    """cancel_button once it stays where it is: the busy card sizes itself to its contents over
    its first frames."""
    first = cancel_button(window)
    return first if first is not None and cancel_button(window) == first else None


def pages_written(marks):
    """How many PAGE lines the stand-in has written so far."""
    try:
        with open(marks) as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], stdout=subprocess.PIPE, check=True).stdout.decode()
    return int(next(line.split()[1] for line in out.splitlines() if line.startswith("Pages:")))


def expected_sizes(count):
    return [(round((40 + n % 64) * 72 / RESOLUTION, 2), round((20 + n // 64) * 72 / RESOLUTION, 2))
            for n in range(1, count + 1)]


def flood_arrives_while_window_works(x, work):
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    pdf = os.path.join(work, "flood.pdf")
    marks = os.path.join(work, "pages_written")
    env = stand_in_env(x, work, tmp, os.path.join(work, "pid"))
    env.update({"TV_FAKE_PS_DEVICES": DEVICE, "TV_FAKE_PS_PAGES": "tiny*%d" % PAGES,
                "TV_FAKE_PS_PAGE_MARK": marks})
    with running_program(x, [], env) as (proc, display):
        window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
        frames = FrameWatch(x.display, window.id)
        try:
            press_scan(x, window, proc)
            wait_for(frames.watching(lambda: scan_button(window) is False), "the flood to start",
                     proc=proc)
            first = max(frames.take() - 1, 0)
            # Every page is written now, and the window has most of them still to take.
            wait_for(frames.watching(lambda: pages_written(marks) == PAGES),
                     "the script to write every page", proc=proc)
            xdotool(x.display, "mousemove", "--window", str(window.id), "70", "62", "click", "1")

            def click_shown():
                image = window_image(window)
                if image is None or not details_shown(image):
                    return None
                return "during" if scanning(image) else "after"
            when = wait_for(frames.watching(click_shown), "the click on the details toggle to show",
                            proc=proc)
            check(when == "during", "the click showed only after the flood")
            wait_for(frames.watching(lambda: scan_button(window) is True), "the flood to end",
                     proc=proc)
            last = frames.take()
            times = frames.times[first:last]
            gaps = [b - a for a, b in zip(times, times[1:])]
            print("%d pages: %d frames in %.1f s, the longest time between two: %d ms" %
                  (PAGES, len(times), (times[-1] - times[0]) / 1000, max(gaps)))
        finally:
            frames.close()

        save_pdf(x, display, window, pdf, proc, title=SAVE_TITLE_EN)
        sizes = exact_page_sizes(pdf)
        check(len(sizes) == PAGES, "pages of the PDF: %d of %d" % (len(sizes), PAGES))
        check(sizes == expected_sizes(PAGES), "the pages of the PDF are out of order")
        close_politely(display, window, proc)


def cancel_taken_during_flood(x, work):
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    pidfile = os.path.join(work, "pid")
    marks = os.path.join(work, "pages_written")
    pdf = os.path.join(work, "cancelled.pdf")
    page = os.path.join(work, "thin.png")
    write_png(page, 300, 1)
    env = stand_in_env(x, work, tmp, pidfile)
    env.update({"TV_FAKE_PS_DEVICES": DEVICE, "TV_FAKE_PS_PAGES": "ok*%d" % CANCEL_FLOOD,
                "TV_FAKE_PS_COPY": page, "TV_FAKE_PS_PAGE_MARK": marks})

    with running_program(x, [], env) as (proc, display):
        window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
        press_scan(x, window, proc)
        wait_for(lambda: pages_written(marks), "the flood to start", proc=proc)
        where = wait_for(lambda: steady_cancel_button(window), '"Cancel" on the busy card',
                         proc=proc)
        xdotool(x.display, "mousemove", "--window", str(window.id), str(where[0]), str(where[1]),
                "click", "1")
        wait_for(lambda: scan_button(window) is True, "the scan to end", proc=proc)
        pid = read_pid(pidfile)
        wait_for(lambda: not running(pid), "the scan's script to be gone", proc=proc)
        check(not scan_folders(tmp), "scan folders left: %s" % scan_folders(tmp))
        # The script may well have written every page by now: the job reads them far slower than
        # it writes. What the cancel stops is the job, and so the pages that reach the window.
        save_pdf(x, display, window, pdf, proc, title=SAVE_TITLE_EN)
        pages = page_count(pdf)
        print("cancelled after %d of %d pages" % (pages, CANCEL_FLOOD))
        check(0 < pages < CANCEL_FLOOD, "%d pages arrived: the cancel waited for the end of the "
              "flood" % pages)


def main():
    with Xvfb() as x:
        flood_arrives_while_window_works(x, temp_dir("tv-e2e-flood-"))
        cancel_taken_during_flood(x, temp_dir("tv-e2e-flood-cancel-"))
    print("ok")


if __name__ == "__main__":
    main()
