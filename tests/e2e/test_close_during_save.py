"""Closing the window, a signal from outside or the loss of the display while a big save is still
writing: forty 300 dpi
pages are dropped on the window and saved, and the end is asked for as soon as the save dialog has
gone. The program must end only after the PDF is complete (qpdf accepts it and counts forty
pages), with status 0 after the close, a death by the signal after a signal and status 1 after the
display is lost, and no temporary file beside the PDF."""
import os
import signal
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, running_program,  # noqa: E402
                         send_delete_window, temp_dir, TIMEOUT, wait_for, Xvfb)
from e2e_dialogs import (SAVE_TITLE, answer_dialog, find_titled,  # noqa: E402
                         open_save_dialog, xdotool)
from e2e_drop import drop_files  # noqa: E402

PAGES = 40
# A4 at 300 dpi: the program takes a picture's width as the width of an A4 page.
WIDTH, HEIGHT = 2480, 3508


def write_page(path):
    """An RGB picture of broad diagonal bands: every page still costs the full encoding work of
    its pixels, but the PDF stays small enough for qpdf to check in seconds rather than minutes
    (fine stripes made a PDF of some 280 MB)."""
    stride = WIDTH * 3
    base = bytes((i // 48) % 251 for i in range(stride + 3 * HEIGHT))
    raw = bytearray()
    for y in range(HEIGHT):
        raw.append(0)
        raw += base[3 * y:3 * y + stride]

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 1)) + chunk(b"IEND", b""))


def page_count(pdf):
    out = subprocess.run(["qpdf", "--show-npages", pdf], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    return int(out.stdout) if out.returncode == 0 else None


def signal_end(sig):
    return lambda display, window, proc: proc.send_signal(sig)


def window_killed(display, window, proc):
    """As a window manager's force quit or xkill: the program's connection is closed under it."""
    xdotool(display.get_display_name(), "windowkill", str(window.id))


# (how the end is asked for, the exit status it ends with). SIGQUIT dumps core by default.
ENDS = (
    ("a window close", lambda display, window, proc: send_delete_window(display, window), 0),
    ("SIGTERM", signal_end(signal.SIGTERM), -signal.SIGTERM),
    ("SIGQUIT", signal_end(signal.SIGQUIT), -signal.SIGQUIT),
    ("SIGUSR1", signal_end(signal.SIGUSR1), -signal.SIGUSR1),
    ("the window killed", window_killed, 1),
)
NO_CORE_FILE = ["prlimit", "--core=0", "--"]


def main():
    work = temp_dir("tv-e2e-close-saving-")
    picture = os.path.join(work, "page.png")
    write_page(picture)

    with Xvfb() as x:
        for name, end, expected_status in ENDS:
            print(name)
            out_dir = os.path.join(work, "out " + name)
            os.mkdir(out_dir)
            pdf = os.path.join(out_dir, "vierzig.pdf")
            with running_program(x, ["--lang", "de"], clean_env(x.display),
                                 launcher=NO_CORE_FILE) as (proc, display):
                window = wait_for(lambda: find_titled(display, APP_TITLE), "the window",
                                  proc=proc)
                drop_files(display, window, [picture] * PAGES)
                open_save_dialog(x, display, window, proc)
                answer_dialog(x, display, SAVE_TITLE, pdf, proc, select_all=True,
                              done=lambda: find_titled(display, SAVE_TITLE) is None)
                if os.path.exists(pdf):
                    print("note: the save was over before the end was asked for")
                end(display, window, proc)
                status = proc.wait(TIMEOUT)
                check(status == expected_status, "exit status %d" % status)
                check(page_count(pdf) == PAGES, "pages in the PDF: %s" % page_count(pdf))
                check(subprocess.run(["qpdf", "--check", pdf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL).returncode == 0,
                      "qpdf does not accept the PDF")
                check(os.listdir(out_dir) == ["vierzig.pdf"], "files beside the PDF: %s" %
                      os.listdir(out_dir))
    print("ok")


if __name__ == "__main__":
    main()
