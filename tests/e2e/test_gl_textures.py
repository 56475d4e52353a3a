"""The OpenGL tests of the platform layer in a real context: they need a display, which this gives
them. The program's binary is not used; the test binary sits beside it in the build folder.
The window's tests run once more on a 16-bit display, where no GLX configuration of 8 bits a
colour has the default visual and the window falls back to GLFW's own context."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import binary, check, clean_env, TIMEOUT, Xvfb  # noqa: E402


def main():
    tests = os.path.join(os.path.dirname(binary()), "tevrin_gl_tests")
    check(os.access(tests, os.X_OK), "no test binary at " + tests)
    with Xvfb() as x:
        result = subprocess.run([tests], env=clean_env(x.display), timeout=TIMEOUT * 2)
    check(result.returncode == 0, "the OpenGL tests failed (status %d)" % result.returncode)
    with Xvfb(depth=16) as x:
        env = clean_env(x.display)
        env["TV_GL_EXPECT_GLFW_CONTEXT"] = "1"
        result = subprocess.run([tests, "--gtest_filter=GlWindow.*"], env=env,
                                timeout=TIMEOUT * 2)
    check(result.returncode == 0,
          "the window's tests failed on a 16-bit display (status %d)" % result.returncode)
    print("ok")


main()
