"""Files dropped on the window become pages, in the order the drop lists them: two pictures are
dragged onto the window over the X drag-and-drop protocol, and the saved PDF holds them as its
two pages."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, running_program,  # noqa: E402
                         send_delete_window, temp_dir, TIMEOUT, wait_for, Xvfb)
from e2e_dialogs import find_titled, page_sizes, save_pdf, write_png  # noqa: E402
from e2e_drop import drop_files  # noqa: E402


def main():
    work = temp_dir("tv-e2e-drop-")
    # Two shapes, so that the PDF shows which page came first; one name needs quoting in a URI.
    first = os.path.join(work, "upright page.png")
    second = os.path.join(work, "wide.png")
    write_png(first, 240, 320)
    write_png(second, 320, 240)
    pdf = os.path.join(work, "dropped.pdf")

    with Xvfb() as x:
        with running_program(x, ["--lang", "de"], clean_env(x.display)) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            drop_files(display, window, [first, second])
            save_pdf(x, display, window, pdf, proc)
            sizes = page_sizes(pdf)
            check(sizes == [(240, 320), (320, 240)], "pages of the PDF: %s" % sizes)
            send_delete_window(display, window)
            check(proc.wait(TIMEOUT) == 0, "exit status %d" % proc.returncode)
    print("ok")


if __name__ == "__main__":
    main()
