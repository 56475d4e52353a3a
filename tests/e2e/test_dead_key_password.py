"""A password typed with a dead key (dead_acute, then e: "é") on a desktop whose XMODIFIERS names
an input method that does not run (ibus stopped or crashed): the saved PDF opens with the password
the user typed, "é" and all, as on a desktop that names none. Its field shows only asterisks, so a
bare accent in its place would lock the user out unseen."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, demo_only_env, running_program, temp_dir,  # noqa: E402
                         wait_for, Xvfb)
from e2e_dialogs import (answer_dialog, find_titled, framed_buttons,  # noqa: E402
                         open_save_dialog, SAVE_TITLE_EN, scan_demo_page, xdotool)

THUMBNAILS = (12, 140, 164, 660)
# The password field of the details row in the 1120 x 740 window.
PASSWORD_FIELD = (580, 130)
TYPED = "abé"


def opens_with(pdf, password):
    return subprocess.run(["qpdf", "--check", "--password=" + password, pdf],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def encrypted(pdf):
    return subprocess.run(["qpdf", "--is-encrypted", pdf]).returncode == 0


def main():
    work = temp_dir("tv-e2e-dead-key-")
    pdf = os.path.join(work, "locked.pdf")
    with Xvfb() as x:
        env = demo_only_env(x.display)
        env.update({"XMODIFIERS": "@im=ibus", "LANG": "C.UTF-8"})
        with running_program(x, ["--lang", "en"], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            # A German keyboard, which has the dead acute; set while a client is connected.
            subprocess.run(["setxkbmap", "-display", x.display, "de"], check=True)
            scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1000)
            buttons = wait_for(lambda: (lambda b: b if b else None)(framed_buttons(window, 51)),
                               "the toolbar row", proc=proc)
            left, right = buttons[0]  # the details toggle
            xdotool(x.display, "mousemove", "--window", str(window.id), str((left + right) // 2),
                    "62", "click", "1")
            xdotool(x.display, "mousemove", "--window", str(window.id), str(PASSWORD_FIELD[0]),
                    str(PASSWORD_FIELD[1]), "click", "1")
            xdotool(x.display, "type", "--delay", "40", "ab")
            xdotool(x.display, "key", "--delay", "40", "dead_acute", "e")
            # Out of the field, so that Ctrl+S goes to the window.
            xdotool(x.display, "mousemove", "--window", str(window.id), "1000", "400",
                    "click", "1")
            open_save_dialog(x, display, window, proc, SAVE_TITLE_EN)
            answer_dialog(x, display, SAVE_TITLE_EN, pdf, proc, select_all=True,
                          done=lambda: find_titled(display, SAVE_TITLE_EN) is None)
            wait_for(lambda: os.path.exists(pdf) and encrypted(pdf) and
                     (opens_with(pdf, TYPED) or opens_with(pdf, "ab´e")), "the locked PDF",
                     proc=proc)
            check(opens_with(pdf, TYPED) and not opens_with(pdf, "ab´e"),
                  "the PDF does not open with the password typed, %r" % TYPED)
    print("ok")


if __name__ == "__main__":
    main()
