#!/usr/bin/env python3
"""Resident memory against the number of concurrent transfers: dlrate fetches N distinct
64 KiB resources from nginx on loopback (all N at once) and its peak RSS is read from wait4.
Prints peak RSS and KiB per transfer above the run with no URLs."""

import os

from common import argument_parser, nginx_serving, raise_open_files, run_child
from lines import FINAL, FINISHED  # tests/ is on the path once common is imported


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--counts", default="100,1000,10000")
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)
    raise_open_files()

    with nginx_serving({"64k.bin": 65536}) as (nginx, _, _):
        base = run_child([dlrate, "-quiet"])[1].ru_maxrss
        print("| concurrent transfers | peak RSS | KiB per transfer | every URL reported |")
        print("|---|---|---|---|")
        print("| 0 | %d KiB | - | - |" % base)
        for n in map(int, args.counts.split(",")):
            urls = [nginx.url("64k.bin?i=%d" % i, host="127.0.0.1", plain=True) for i in range(n)]
            status, usage, _, lines = run_child([dlrate, "-quiet", *urls])
            peak = usage.ru_maxrss
            finals = sum(bool(FINAL.match(l)) for l in lines)
            ok = status == 0 and finals == n and lines[-1] == FINISHED
            print("| %d | %d KiB | %.1f | %s |" % (n, peak, (peak - base) / n, "yes" if ok else "NO"))


if __name__ == "__main__":
    main()
