"""Under a low process limit or a small address space the program either starts or says why it
cannot, after "Error: " with status 1: it never aborts with an uncaught exception, a library's
fatal error or a crash. Under a small stack limit, soft and hard, it starts. The process limit binds only an ordinary user (root is above it), so a run
as root starts the program as nobody."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import TIMEOUT, binary, check, clean_env, temp_dir, Xvfb  # noqa: E402

# (the prlimit option, its values)
LIMITS = (
    ("--nproc", (2, 4, 8, 12, 16)),
    # Below about 24 KiB the process may crash in the system's loader, before its own first line.
    ("--stack", tuple(kib << 10 for kib in (32, 48, 64, 80))),
    # Below about 1.6 GiB the start is refused, where the software GL driver could crash; above,
    # memory may still run short at different places.
    ("--as", tuple(mib << 20 for mib in (512, 1024, 1408, 1472, 1536, 1600, 1648, 1700, 2048))),
)


def sanitized():
    """Whether the program is built with AddressSanitizer or ThreadSanitizer."""
    libraries = subprocess.run(["ldd", binary()], stdout=subprocess.PIPE).stdout
    return b"libasan" in libraries or b"libtsan" in libraries


def as_ordinary_user():
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def main():
    work = temp_dir("tv-e2e-nproc-")
    os.chmod(work, 0o777)
    with Xvfb() as x:
        env = clean_env(x.display)
        os.chmod(env["HOME"], 0o777)
        for option, values in LIMITS:
            if option in ("--as", "--stack") and sanitized():
                # Their run-time reserves terabytes of address space and needs more stack of its
                # own, before the program's first line, than these limits give.
                print("%s limits skipped under a sanitizer" % option)
                continue
            for limit in values:
                shot = os.path.join(work, "shot%s-%d.png" % (option, limit))
                command = as_ordinary_user() + ["prlimit", "%s=%d" % (option, limit), binary(),
                                                "--screenshot", shot]
                proc = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=TIMEOUT)
                err = proc.stderr.decode(errors="replace")
                what = "%s %d" % (option, limit)
                print("%s: status %d" % (what, proc.returncode))
                if option == "--stack":
                    check(proc.returncode == 0 and os.path.exists(shot),
                          "%s: status %d, stderr %r" % (what, proc.returncode, err[-400:]))
                elif proc.returncode == 0:
                    check(os.path.exists(shot), "%s: no picture after a start" % what)
                else:
                    check(proc.returncode == 1 and "Error: " in err,
                          "%s: status %d, stderr %r" % (what, proc.returncode, err[-400:]))
    print("ok")


if __name__ == "__main__":
    main()
