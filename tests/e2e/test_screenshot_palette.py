"""A screenshot run writes a 1120 x 740 picture of the window whose panels carry the palette's
fills: the light values by default, the dark ones with --theme dark; with and without demo
pages."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, clean_env, pixel, read_png, run, temp_dir, Xvfb  # noqa: E402

PALETTE = {
    # name: (light, dark)
    "PANEL_FILL": ((246, 246, 247), (43, 45, 50)),
    "SIDE_PANEL_FILL": ((238, 239, 241), (35, 37, 41)),
    "PAGE_AREA_FILL": ((226, 228, 231), (24, 25, 28)),
}

# Points inside the panels' inner margins, where nothing but the fill is drawn.
POINTS = [
    ("top panel, top left", (3, 3), "PANEL_FILL"),
    ("top panel, top right", (1116, 3), "PANEL_FILL"),
    ("status bar, bottom left", (3, 737), "PANEL_FILL"),
    ("status bar, bottom right", (1116, 737), "PANEL_FILL"),
    ("thumbnail panel, left margin", (3, 370), "SIDE_PANEL_FILL"),
]

# The page area's place depends on the rows above it, so its fill is counted instead: it must
# cover a good part of the window.
MIN_PAGE_AREA_PIXELS = 20000


def count_colour(png, colour):
    width, height, channels, rows = png
    target = bytes(colour)
    total = 0
    for row in rows:
        for x in range(0, width * channels, channels):
            if row[x:x + 3] == target:
                total += 1
    return total


def main():
    out = temp_dir("tv-e2e-shot-")
    runs = [
        ("demo, light", [], 0),
        ("demo, dark", ["--theme", "dark"], 1),
        ("empty, light", ["--empty"], 0),
        ("empty, dark", ["--empty", "--theme", "dark"], 1),
    ]
    with Xvfb() as x:
        for label, extra, column in runs:
            path = os.path.join(out, label.replace(", ", "_") + ".png")
            status, _, err = run(["--screenshot", path] + extra, clean_env(x.display))
            check(status == 0, "%s: exit status %d, stderr: %s" % (label, status, err))
            check(os.path.isfile(path), "%s: no picture written" % label)
            png = read_png(path)
            check(png[0] == 1120 and png[1] == 740,
                  "%s: picture is %d x %d, not 1120 x 740" % (label, png[0], png[1]))
            for where, (px, py), name in POINTS:
                want = PALETTE[name][column]
                got = pixel(png, px, py)
                check(got == want, "%s: %s at (%d, %d) is %s, want %s %s" %
                      (label, where, px, py, got, name, want))
            area = count_colour(png, PALETTE["PAGE_AREA_FILL"][column])
            check(area >= MIN_PAGE_AREA_PIXELS,
                  "%s: only %d pixels of PAGE_AREA_FILL" % (label, area))
    print("ok")


if __name__ == "__main__":
    main()
