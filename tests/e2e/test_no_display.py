"""Without a display no window can be opened: the program says why on stderr after "Error: " and
exits with status 1, in normal and in screenshot runs. A display whose OpenGL stops below 3.2
gives the reason of the program's own attempt, not the GLX error code of GLFW's."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Xvfb, check, clean_env, run, temp_dir  # noqa: E402


def main():
    shot = os.path.join(temp_dir("tv-e2e-nodisplay-"), "shot.png")
    for args in ([], ["--screenshot", shot]):
        status, _, err = run(args, clean_env(display=None))
        check(status == 1, "%s: exit status %d, want 1" % (args, status))
        check(err.startswith("Error: ") and len(err.strip()) > len("Error:"),
              "%s: stderr is %r" % (args, err))
    check(not os.path.exists(shot), "a picture was written without a window")

    with Xvfb() as x:
        env = clean_env(display=x.display)
        env["MESA_GL_VERSION_OVERRIDE"] = "3.0"
        status, _, err = run(["--screenshot", shot], env)
        check(status == 1, "OpenGL 3.0: exit status %d, want 1" % status)
        check(err.startswith("Error: no OpenGL 3.2 core context: ") and "GLX" not in err,
              "OpenGL 3.0: stderr is %r" % err)
    check(not os.path.exists(shot), "a picture was written without a context")
    print("ok")


if __name__ == "__main__":
    main()
