#!/usr/bin/env python3
"""What -cpuprofile and -memprofile cost: dlrate's own CPU time for a 1 GiB download from nginx
on loopback, with and without both profiles, in alternating rounds. Prints the medians and the
ratio."""

import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import make_ca  # noqa: E402
from peers import Nginx  # noqa: E402


def cpu_seconds(command):
    """Runs `command` with output discarded; returns (user + system CPU seconds, wall seconds)."""
    started = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.execv(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % command)
    return usage.ru_utime + usage.ru_stime, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dlrate", default=os.path.join(HERE, "..", "build", "dlrate"))
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)

    with tempfile.TemporaryDirectory() as tmp:
        _, cert, key = make_ca(tmp)
        with Nginx(cert, key, {"1g.bin": 1 << 30}) as nginx:
            url = nginx.url("1g.bin", host="127.0.0.1", plain=True)
            plain = [dlrate, "-quiet", url]
            profiled = [dlrate, "-quiet", "-cpuprofile", os.path.join(tmp, "cpu.prof"),
                        "-memprofile", os.path.join(tmp, "mem.prof"), url]
            cpu_seconds(plain)  # warm the page cache
            results = {"plain": [], "profiled": []}
            for _ in range(args.rounds):
                for name, command in (("plain", plain), ("profiled", profiled)):
                    results[name].append(cpu_seconds(command))

    print("| run (1 GiB over loopback, %d rounds) | median CPU s | quartiles CPU s | median wall s |"
          % args.rounds)
    print("|---|---|---|---|")
    medians = {}
    for name, rows in results.items():
        cpu = [c for c, _ in rows]
        medians[name] = statistics.median(cpu)
        q = statistics.quantiles(cpu, n=4)
        print("| %s | %.3f | %.3f-%.3f | %.3f |"
              % (name, medians[name], q[0], q[2], statistics.median(w for _, w in rows)))
    print()
    print("profiles add %+.1f%% CPU time" % ((medians["profiled"] / medians["plain"] - 1) * 100))


if __name__ == "__main__":
    main()
