"""A scan from a device saved as PDF: with a stand-in PowerShell first on PATH the program lists
its device first and chooses it, Ctrl+Enter scans a page from it, Ctrl+S and a path typed into the
save dialog give a PDF whose page has the device page's size at the resolution scanned, and the
scan leaves no folder behind in the temporary folder."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_TITLE, check, clean_env, close_politely,  # noqa: E402
                         running_program, temp_dir, wait_for, Xvfb)
from e2e_dialogs import (exact_page_sizes, find_titled, press_scan, save_pdf,  # noqa: E402
                         SAVE_TITLE_EN, scan_button, write_png)

DEVICE_ID = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000"
# 300 x 400 pixels at the default 200 dpi: 108 x 144 points, far from any paper size.
PAGE_PIXELS = (300, 400)


def scan_folders(tmp):
    return [os.path.join(root, name) for root, dirs, _ in os.walk(tmp)
            for name in dirs if name.startswith("ScanResultsTemp_")]


def main():
    work = temp_dir("tv-e2e-device-scan-")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    page = os.path.join(work, "device_page.png")
    write_png(page, *PAGE_PIXELS)
    dump = os.path.join(work, "script.ps1")
    pdf = os.path.join(work, "scan.pdf")
    stand_in = os.path.join(os.environ.get("TV_SOURCE_DIR", os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")), "tests", "scan")

    with Xvfb() as x:
        env = clean_env(x.display)
        env.update(PATH=stand_in + os.pathsep + env.get("PATH", ""), TMPDIR=tmp,
                   TV_FAKE_PS_DEVICES=DEVICE_ID + "|Stand-in Flatbed",
                   TV_FAKE_PS_EXPECT_DEVICE=DEVICE_ID, TV_FAKE_PS_PAGES="ok",
                   TV_FAKE_PS_COPY=page, TV_FAKE_PS_DUMP=dump)
        with running_program(x, [], env) as (proc, display):
            window = wait_for(lambda: find_titled(display, APP_TITLE), "the window", proc=proc)

            def dumped():
                try:
                    with open(dump, encoding="utf-8") as f:
                        return f.read()
                except FileNotFoundError:
                    return ""

            # The scan script reaching the stand-in shows that the scan started; the scan
            # button usable again, that the program has taken its end.
            press_scan(x, window, proc)
            wait_for(lambda: "ScanResultsTemp_" in dumped(), "the scan to start", proc=proc)
            wait_for(lambda: scan_button(window) is True, "the scan to end", proc=proc)
            save_pdf(x, display, window, pdf, proc, title=SAVE_TITLE_EN)

            sizes = exact_page_sizes(pdf)
            check(sizes == [(108.0, 144.0)], "pages of the PDF: %s" % sizes)
            check(not scan_folders(tmp), "scan folders left: %s" % scan_folders(tmp))

            close_politely(display, window, proc)
    print("ok")


if __name__ == "__main__":
    main()
