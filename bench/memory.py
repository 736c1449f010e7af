#!/usr/bin/env python3
"""Resident memory against the number of concurrent transfers: dlrate fetches N distinct
64 KiB resources from nginx on loopback (all N at once) and its peak RSS is read from wait4.
Prints peak RSS and KiB per transfer above the run with no URLs."""

import argparse
import os
import resource
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import make_ca  # noqa: E402
from peers import Nginx  # noqa: E402


def run(command):
    """(exit status, peak RSS KiB, lines of output) of one run."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        os.dup2(w, 1)
        os.execv(command[0], command)
    os.close(w)
    out = b""
    while chunk := os.read(r, 1 << 16):
        out += chunk
    os.close(r)
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss, out.decode().splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dlrate", default=os.path.join(HERE, "..", "build", "dlrate"))
    parser.add_argument("--counts", default="100,1000,10000")
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with tempfile.TemporaryDirectory() as tmp:
        _, cert, key = make_ca(tmp)
        with Nginx(cert, key, {"64k.bin": 65536}) as nginx:
            _, base, _ = run([dlrate, "-quiet"])
            print("| concurrent transfers | peak RSS | KiB per transfer | every URL reported |")
            print("|---|---|---|---|")
            print("| 0 | %d KiB | - | - |" % base)
            for n in map(int, args.counts.split(",")):
                urls = [nginx.url("64k.bin?i=%d" % i, host="127.0.0.1", plain=True) for i in range(n)]
                status, peak, lines = run([dlrate, "-quiet", *urls])
                finals = sum(l.startswith("time = ") for l in lines)
                ok = status == 0 and finals == n and lines[-1] == "Download Finished"
                print("| %d | %d KiB | %.1f | %s |" % (n, peak, (peak - base) / n, "yes" if ok else "NO"))


if __name__ == "__main__":
    main()
