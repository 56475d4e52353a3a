"""A system sans-serif font that fontconfig still lists but whose file is damaged (cut short by an
interrupted copy or a half-synced home, after fontconfig cached it whole) does not keep the
program from starting: a screenshot run ends normally with the built-in font."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import TIMEOUT, check, clean_env, read_png, run, temp_dir, Xvfb  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
# Longest first: each run cuts the same file further, under the cache made while it was whole.
SIZES = (300000, 20000, 5000, 100, 0)


def font_setup(folder):
    """A fontconfig setup whose only font is a copy of FONT, cached while whole; returns the
    configuration file and the copy's path."""
    fonts = os.path.join(folder, "fonts")
    os.mkdir(fonts)
    copy = os.path.join(fonts, os.path.basename(FONT))
    shutil.copyfile(FONT, copy)
    config = os.path.join(folder, "fonts.conf")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?>\n<fontconfig>\n  <dir>%s</dir>\n'
                '  <cachedir>%s</cachedir>\n</fontconfig>\n'
                % (fonts, os.path.join(folder, "cache")))
    subprocess.run(["fc-cache", fonts], env=dict(os.environ, FONTCONFIG_FILE=config), check=True,
                   timeout=TIMEOUT)
    return config, copy


def sans_serif(env):
    proc = subprocess.run(["fc-match", "-f", "%{file}", "sans-serif"], env=env,
                          stdout=subprocess.PIPE, check=True, timeout=TIMEOUT)
    return proc.stdout.decode()


def main():
    folder = temp_dir("tv-e2e-font-")
    config, copy = font_setup(folder)
    with Xvfb() as x:
        env = clean_env(x.display)
        env["FONTCONFIG_FILE"] = config
        for size in SIZES:
            os.truncate(copy, size)
            # The stale cache is what makes the damaged file the match: without it this test
            # would only see a missing font.
            check(sans_serif(env) == copy, "%d bytes: fontconfig no longer names the copy" % size)
            shot = os.path.join(folder, "shot-%d.png" % size)
            status, _, err = run(["--screenshot", shot], env)
            print("%d bytes: status %d" % (size, status))
            check(status == 0, "%d bytes: exit status %d, stderr: %s" % (size, status, err[-600:]))
            check(os.path.isfile(shot), "%d bytes: no picture written" % size)
            width, height, _, _ = read_png(shot)
            check((width, height) == (1120, 740), "%d bytes: picture is %d x %d"
                  % (size, width, height))
    print("ok")


if __name__ == "__main__":
    main()
