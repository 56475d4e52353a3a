"""Without a display no window can be opened: the program says why on stderr after "Error: " and
exits with status 1, in normal and in screenshot runs."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, clean_env, run, temp_dir  # noqa: E402


def main():
    shot = os.path.join(temp_dir("tv-e2e-nodisplay-"), "shot.png")
    for args in ([], ["--screenshot", shot]):
        status, _, err = run(args, clean_env(display=None))
        check(status == 1, "%s: exit status %d, want 1" % (args, status))
        check(err.startswith("Error: ") and len(err.strip()) > len("Error:"),
              "%s: stderr is %r" % (args, err))
    check(not os.path.exists(shot), "a picture was written without a window")
    print("ok")


if __name__ == "__main__":
    main()
