"""The GTK file dialogs as a user meets them: Ctrl+O opens the picture dialog, a path typed into
its location field adds the picture as a page; Ctrl+S opens the save dialog, a typed path gets the
PDF, and saving over it again asks before replacing the file."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely,  # noqa: E402
                         running_program, temp_dir, wait_for, Xvfb)
from e2e_dialogs import (OPEN_TITLE, SAVE_TITLE, answer_dialog, answer_question,  # noqa: E402
                         cancel_dialog, find_titled, key, open_save_dialog, page_sizes,
                         question, save_pdf, write_png)


def main():
    work = temp_dir("tv-e2e-dialogs-")
    picture = os.path.join(work, "page.png")
    write_png(picture)
    pdf = os.path.join(work, "out", "scan.pdf")
    os.makedirs(os.path.dirname(pdf))

    with Xvfb() as x:
        # A German desktop: GTK takes on its locale, which must not change how numbers are
        # written into the PDF.
        env = dict(clean_env(x.display), LC_ALL="de_DE.UTF-8")
        with running_program(x, ["--lang", "de"], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)

            key(x, window, "ctrl+o")
            answer_dialog(x, display, OPEN_TITLE, picture, proc,
                          done=lambda: find_titled(display, OPEN_TITLE) is None)

            save_pdf(x, display, window, pdf, proc)
            check(page_sizes(pdf) == [(240, 320)], "pages of the PDF: %s" % page_sizes(pdf))

            # Saving over the file: the dialog asks first, and declining keeps the file.
            before = os.stat(pdf).st_mtime_ns
            dialog = open_save_dialog(x, display, window, proc)
            _, asked = answer_dialog(x, display, SAVE_TITLE, pdf, proc, select_all=True,
                                     done=lambda: question(display, dialog))
            answer_question(x, display, proc, dialog, asked, "Escape")
            cancel_dialog(x, display, proc, dialog, SAVE_TITLE)
            check(os.stat(pdf).st_mtime_ns == before, "the PDF was replaced without consent")

            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
