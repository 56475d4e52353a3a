"""A scan with the demo scanner saved as PDF, as a user does it: settings ask for 150 dpi,
Ctrl+Enter scans a page, Ctrl+S and a path typed into the save dialog give a one-page A4 PDF at
that resolution, and the window then closes without asking about unsaved pages."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, demo_only_env, close_politely,  # noqa: E402
                         running_program, temp_dir, wait_for, Xvfb)
from e2e_dialogs import (exact_page_sizes, find_titled, save_pdf,  # noqa: E402
                         SAVE_TITLE_EN, scan_demo_page)

# Where the thumbnails of the 1120 x 740 window are, clear of the panel's edges.
THUMBNAILS = (12, 140, 164, 660)

# Every other key keeps its default; the neutral locale makes the program speak English.
SETTINGS = "dpi=150\n"


def main():
    work = temp_dir("tv-e2e-demo-scan-")
    home = os.path.join(work, "home")
    settings = os.path.join(home, ".config", "Tevrin Velmora", "settings.txt")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        f.write(SETTINGS)
    pdf = os.path.join(work, "scan.pdf")

    with Xvfb() as x:
        env = demo_only_env(x.display, home=home)
        with running_program(x, [], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)
            scan_demo_page(x, window, proc, THUMBNAILS, lambda n: n > 1000)
            save_pdf(x, display, window, pdf, proc, title=SAVE_TITLE_EN)
            # A4 is 8.27 x 11.69 in: 1240 x 1753 pixels at 150 dpi.
            sizes = exact_page_sizes(pdf)
            check(sizes == [(595.2, 841.44)], "pages of the PDF: %s" % sizes)

            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
