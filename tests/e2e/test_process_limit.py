"""Under a low process limit the program either starts or says why it cannot, after "Error: "
with status 1: it never aborts with an uncaught exception or a library's fatal error. The limit
binds only an ordinary user (root is above it), so a run as root starts the program as nobody."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import TIMEOUT, binary, check, clean_env, temp_dir, Xvfb  # noqa: E402

LIMITS = (2, 4, 8, 12, 16)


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
        for limit in LIMITS:
            shot = os.path.join(work, "shot-%d.png" % limit)
            command = as_ordinary_user() + ["prlimit", "--nproc=%d" % limit, binary(),
                                            "--screenshot", shot]
            proc = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT)
            err = proc.stderr.decode(errors="replace")
            print("limit %d: status %d" % (limit, proc.returncode))
            if proc.returncode == 0:
                check(os.path.exists(shot), "limit %d: no picture after a start" % limit)
            else:
                check(proc.returncode == 1 and "Error: " in err,
                      "limit %d: status %d, stderr %r" % (limit, proc.returncode, err[-400:]))
    print("ok")


if __name__ == "__main__":
    main()
