"""The save dialog in a folder whose name is no plain text: bytes that are no UTF-8 (a Latin-1
name, as old archives carry), a line break, or characters a path field may read in its own way.
"report" typed beside an existing report.pdf: the program asks about report.pdf; answered no,
the old file stays and the name field shows, as text, the very file it asked about; answered yes
(Latin-1 folder), the file is replaced by the new PDF."""
import os
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely,  # noqa: E402
                         running_program, temp_dir, wait_for, Xvfb)
from e2e_dialogs import (SAVE_TITLE_EN, answer_dialog, answer_question,  # noqa: E402
                         cancel_dialog, find_titled, open_save_dialog, page_sizes, question,
                         taking_keys, write_png, xdotool)
from e2e_drop import drop_files  # noqa: E402

OLD = b"%PDF-1.4\n% an older report that must survive a no\n%%EOF\n"
FOLDERS = [
    ("Latin-1", b"caf\xe9"),
    ("line break", b"two\nlines"),
    ("tilde, colon, percent, hash", b"~a:b 50% #1"),
]


def path_of_field(text):
    """The file a path field's text names: a file: address is read back to its bytes."""
    if text.startswith("file://"):
        return urllib.parse.unquote_to_bytes(text[len("file://"):])
    return text.encode()


def one(x, what, folder, answers):
    work = temp_dir("tv-e2e-odd-folder-")
    home = os.path.join(os.fsencode(work), folder)
    docs = os.path.join(home, b"Documents")
    os.makedirs(docs)
    report = os.path.join(docs, b"report.pdf")
    with open(report, "wb") as f:
        f.write(OLD)
    picture = os.path.join(work, "page.png")
    write_png(picture, 240, 320)
    # The dialog starts in the Documents folder of the home folder.
    env = clean_env(x.display, home=os.fsdecode(home))
    with running_program(x, ["--lang", "en"], env) as (proc, display):
        window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
        drop_files(display, window, [picture])
        for answer in answers:
            open_save_dialog(x, display, window, proc, title=SAVE_TITLE_EN)

            def asked():
                shown = find_titled(display, SAVE_TITLE_EN)
                return "gone" if shown is None else question(display, shown)
            dialog, ask = answer_dialog(x, display, SAVE_TITLE_EN, "report", proc,
                                        select_all=True, done=asked)
            check(ask != "gone", "%s: report.pdf replaced without a question" % what)
            answer_question(x, display, proc, dialog, ask, answer)
            if answer == "Escape":
                with open(report, "rb") as f:
                    check(f.read() == OLD, "%s: the old file changed after no" % what)
                # No window manager gives the dialog its focus back once the question has gone.
                xdotool(x.display, "windowfocus", "--sync", str(dialog.id))
                field = taking_keys(proc, lambda focus: focus["window"] == SAVE_TITLE_EN and
                                    focus["focus"] == "text", "the name field after no")
                shown = path_of_field(field["text"] or "")
                check(shown == report, "%s: the name field shows %r, not the file asked about"
                      % (what, field["text"]))
                cancel_dialog(x, display, proc, dialog, SAVE_TITLE_EN)
                check(os.listdir(docs) == [b"report.pdf"], "%s: files after no: %s"
                      % (what, os.listdir(docs)))
            else:
                wait_for(lambda: subprocess.run(
                    ["qpdf", "--check", report], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0, "the new PDF", proc=proc)
                check(page_sizes(os.fsdecode(report)) == [(240, 320)],
                      "%s: pages: %s" % (what, page_sizes(os.fsdecode(report))))
                check(os.listdir(docs) == [b"report.pdf"], "%s: files after yes: %s"
                      % (what, os.listdir(docs)))
        if "Return" in answers:
            close_politely(display, window, proc)


def main():
    with Xvfb() as x:
        for what, folder in FOLDERS:
            answers = ("Escape", "Return") if folder == FOLDERS[0][1] else ("Escape",)
            one(x, what, folder, answers)
    print("ok")


if __name__ == "__main__":
    main()
