"""Files that are no pictures and would each hold up a careless reader, dropped on the window: a
named pipe that nobody writes to and a sparse file of a gigabyte. The window answers right after
the drop, its memory does not grow by the file's size, neither file becomes a page, and a
picture dropped afterwards is saved as the only page of the PDF."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely,  # noqa: E402
                         running_program, temp_dir, wait_for, Xvfb)
from e2e_dialogs import find_titled, page_sizes, save_pdf, write_png  # noqa: E402
from e2e_drop import drop_files, window_answers  # noqa: E402


def peak_memory(pid):
    """The process's peak resident memory so far, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    work = temp_dir("tv-e2e-drop-hostile-")
    pipe = os.path.join(work, "pipe.png")
    os.mkfifo(pipe)
    big = os.path.join(work, "film.mkv")
    with open(big, "wb") as f:
        f.write(b"not a picture")
        f.truncate(1 << 30)
    picture = os.path.join(work, "picture.png")
    write_png(picture, 200, 300)
    pdf = os.path.join(work, "after.pdf")

    with Xvfb() as x:
        with running_program(x, ["--lang", "de"], clean_env(x.display)) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            check(window_answers(display, window), "the window does not answer before the drop")
            before = peak_memory(proc.pid)
            drop_files(display, window, [pipe, big])
            check(window_answers(display, window),
                  "the window stopped answering after the pipe and the large file were dropped")
            grown = peak_memory(proc.pid) - before
            check(grown < (256 << 20), "peak memory grew by %d MiB" % (grown >> 20))
            drop_files(display, window, [picture])
            save_pdf(x, display, window, pdf, proc)
            sizes = page_sizes(pdf)
            check(sizes == [(200, 300)], "pages of the PDF: %s" % sizes)
            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
