#!/usr/bin/env python3
"""What the per-piece work costs: the share of dlrate's CPU samples spent counting pieces, reading
the clock and checking for a new second, while it downloads 1 GiB from nginx on loopback. Read
from dlrate's own -cpuprofile, decoded by an independent pprof reader; many runs are pooled
because each yields only a few dozen samples at 100 Hz."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import make_ca  # noqa: E402
from peers import Nginx  # noqa: E402

DECODER = os.path.join(HERE, "..", "tests", "e2e", "pprof", "decode.js")

# A plain body's callback does nothing but the per-piece work: split into pieces, count them,
# read the clock, check for a new second. Every sample under it is that work.
PER_PIECE = ("WriteCounter::Write", "Transfer::takeBody", "Transfer::onBody")


def leaf_counts(profile_file):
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
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dlrate", default=os.path.join(HERE, "..", "build", "dlrate"))
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)

    shares, piece_all, total_all = [], 0, 0
    with tempfile.TemporaryDirectory() as tmp:
        _, cert, key = make_ca(tmp)
        with Nginx(cert, key, {"1g.bin": 1 << 30}) as nginx:
            url = nginx.url("1g.bin", host="127.0.0.1", plain=True)
            profile = os.path.join(tmp, "cpu.prof")
            for _ in range(args.runs):
                subprocess.run([dlrate, "-quiet", "-cpuprofile", profile, url], check=True,
                               stdout=subprocess.DEVNULL)
                piece, total = leaf_counts(profile)
                piece_all, total_all = piece_all + piece, total_all + total
                if total:
                    shares.append(piece / total)

    print("per-piece work: %d of %d samples over %d runs = %.2f%% of dlrate's CPU "
          "(per run: median %.2f%%, max %.2f%%)"
          % (piece_all, total_all, args.runs, piece_all / total_all * 100,
             statistics.median(shares) * 100, max(shares) * 100))


if __name__ == "__main__":
    main()
