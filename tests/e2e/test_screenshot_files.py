"""Where and in which format a screenshot run writes its picture: folders are created, the
extension picks the format in any letter case, and an extension without a format writes nothing
while the run still ends normally."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, clean_env, run, temp_dir, Xvfb  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"
JPEG = b"\xff\xd8\xff"
BMP = b"BM"
TIFF = (b"II*\x00", b"MM\x00*")

# (name below a fresh folder, expected leading bytes or None for no file)
CASES = [
    ("not/yet/there/shot.png", PNG),
    ("SHOT.PNG", PNG),
    ("shot.apng", PNG),
    ("shot.jpg", JPEG),
    ("shot.JFIF", JPEG),
    ("shot.bmp", BMP),
    ("shot.tiff", TIFF),
    ("shot.gif", None),
    ("shot", None),
    (".png", None),
]


def main():
    with Xvfb() as x:
        for name, signature in CASES:
            folder = temp_dir("tv-e2e-files-")
            path = os.path.join(folder, name)
            status, _, err = run(["--screenshot", path, "--empty"], clean_env(x.display))
            check(status == 0, "%s: exit status %d, stderr: %s" % (name, status, err))
            if signature is None:
                left = [f for _, _, files in os.walk(folder) for f in files]
                check(left == [], "%s: files were written: %s" % (name, left))
                continue
            check(os.path.isfile(path), "%s: no file written" % name)
            with open(path, "rb") as f:
                head = f.read(8)
            signatures = signature if isinstance(signature, tuple) else (signature,)
            check(any(head.startswith(s) for s in signatures),
                  "%s: file starts with %r" % (name, head))
            siblings = os.listdir(os.path.dirname(path))
            check(siblings == [os.path.basename(path)],
                  "%s: stray files beside the picture: %s" % (name, siblings))
        # "--empty" right after "--screenshot" is the path, and it names no format: a
        # screenshot run without demo pages that writes nothing and still ends.
        folder = temp_dir("tv-e2e-files-")
        status, _, err = run(["--screenshot", "--empty"], clean_env(x.display), cwd=folder)
        check(status == 0, "--empty as the path: exit status %d, stderr: %s" % (status, err))
        check(os.listdir(folder) == [], "--empty as the path: files were written")
    print("ok")


if __name__ == "__main__":
    main()
