#!/usr/bin/env python3
"""What the per-piece work costs: the share of dlrate's CPU samples spent counting pieces, reading
the clock and checking for a new second, while it downloads 1 GiB from nginx on loopback. Read
from dlrate's own -cpuprofile, decoded by an independent pprof reader; many runs are pooled
because each yields only a few dozen samples at 100 Hz."""

import json
import os
import subprocess

from common import HERE, argument_parser, nginx_serving

DECODER = os.path.join(HERE, "..", "tests", "e2e", "pprof", "decode.js")

# A plain body's callback does nothing but the per-piece work: split into pieces, count them,
# read the clock, check for a new second. Every sample under it is that work.
PER_PIECE = ("WriteCounter::Write", "Transfer::takeBody", "Transfer::onBody")


def piece_samples(profile_file):
    """(per-piece samples, all samples) of one profile."""
    summary = json.loads(subprocess.run(["node", DECODER, profile_file], capture_output=True,
                                        text=True, check=True).stdout)
    piece = total = 0
    for sample in summary["samples"]:
        count = sample["values"][0]
        names = [f["name"] for f in sample["frames"] if f]
        total += count
        if any(part in name for name in names for part in PER_PIECE):
            piece += count
    return piece, total


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)

    piece_all = total_all = 0
    with nginx_serving({"1g.bin": 1 << 30}) as (nginx, _, tmp):
        url = nginx.url("1g.bin", host="127.0.0.1", plain=True)
        profile = os.path.join(tmp, "cpu.prof")
        for _ in range(args.runs):
            subprocess.run([dlrate, "-quiet", "-cpuprofile", profile, url], check=True,
                           stdout=subprocess.DEVNULL)
            piece, total = piece_samples(profile)
            piece_all, total_all = piece_all + piece, total_all + total

    print("per-piece work: %d of %d samples over %d runs = %.2f%% of dlrate's CPU"
          % (piece_all, total_all, args.runs, piece_all / total_all * 100))


if __name__ == "__main__":
    main()
