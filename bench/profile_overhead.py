#!/usr/bin/env python3
"""What -cpuprofile and -memprofile cost: dlrate's own CPU time for a 1 GiB download from nginx
on loopback, with and without both profiles, in alternating rounds. Prints the medians and the
ratio."""

import os
import statistics
import sys

from common import argument_parser, nginx_serving, run_child


def cpu_seconds(command):
    """(user + system CPU seconds, wall seconds) of one run of `command`."""
    status, usage, wall, _ = run_child(command)
    if status != 0:
        sys.exit("%s failed" % command)
    return usage.ru_utime + usage.ru_stime, wall


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)

    with nginx_serving({"1g.bin": 1 << 30}) as (nginx, _, tmp):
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
