"""A name typed without ".pdf" beside an existing PDF of that name: the program adds ".pdf", so
it must ask before it replaces the file. Answering no leaves the old file byte for byte and saves
nothing, also when the name is typed once more; asked again and answered yes, the file is
replaced by the new PDF."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely,  # noqa: E402
                         running_program, temp_dir, wait_for, Xvfb)
from e2e_dialogs import (SAVE_TITLE, answer_dialog, answer_question,  # noqa: E402
                         cancel_dialog, find_titled, open_save_dialog, page_sizes, question,
                         write_png)
from e2e_drop import drop_files  # noqa: E402

OLD = b"%PDF-1.4\n% an older report that must survive a no\n%%EOF\n"


def main():
    work = temp_dir("tv-e2e-overwrite-")
    picture = os.path.join(work, "page.png")
    write_png(picture, 240, 320)
    out_dir = os.path.join(work, "out")
    os.mkdir(out_dir)
    report = os.path.join(out_dir, "Bericht.pdf")
    with open(report, "wb") as f:
        f.write(OLD)

    with Xvfb() as x:
        with running_program(x, ["--lang", "de"], clean_env(x.display)) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            drop_files(display, window, [picture])

            for answer in ("Escape", "Return"):
                open_save_dialog(x, display, window, proc)

                def asked():
                    shown = find_titled(display, SAVE_TITLE)
                    if shown is None:
                        return "gone"  # accepted without a question
                    return question(display, shown)

                dialog, ask = answer_dialog(x, display, SAVE_TITLE,
                                            os.path.join(out_dir, "Bericht"), proc,
                                            select_all=True, done=asked)
                check(ask != "gone", "the dialog took the name without asking about Bericht.pdf")
                # Escape is GTK's no; Return takes the question's default, which replaces.
                answer_question(x, display, proc, dialog, ask, answer)
                if answer == "Escape":
                    with open(report, "rb") as f:
                        check(f.read() == OLD, "the old file changed after answering no")
                    check(find_titled(display, SAVE_TITLE) is not None,
                          "the save dialog should stay open after a no")
                    # The name typed once more after the no: that no is not taken for a yes.
                    dialog, ask = answer_dialog(x, display, SAVE_TITLE,
                                                os.path.join(out_dir, "Bericht"), proc,
                                                select_all=True, done=asked)
                    check(ask != "gone", "after a no, the name typed again replaced Bericht.pdf "
                          "without a question")
                    answer_question(x, display, proc, dialog, ask, answer)
                    cancel_dialog(x, display, proc, dialog, SAVE_TITLE)
                    with open(report, "rb") as f:
                        check(f.read() == OLD, "the old file changed after cancelling")
                    check(sorted(os.listdir(out_dir)) == ["Bericht.pdf"],
                          "files after no: %s" % os.listdir(out_dir))
                else:
                    wait_for(lambda: subprocess.run(
                        ["qpdf", "--check", report], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode == 0, "the new PDF", proc=proc)
                    check(page_sizes(report) == [(240, 320)], "pages: %s" % page_sizes(report))
                    check(sorted(os.listdir(out_dir)) == ["Bericht.pdf"],
                          "files after yes: %s" % os.listdir(out_dir))
            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
