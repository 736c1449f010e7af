#!/usr/bin/env python3
"""dlrate against its peers on loopback, side by side.

Starts nginx (HTTP/1.1, HTTPS + HTTP/2 with a throwaway CA, precompressed gzip), runs every
scenario for dlrate and each peer in alternating rounds, and prints per scenario: median wall
time, MB/s, CPU seconds per GB, peak RSS, RSS per transfer and each tool's throughput relative
to the best peer. Speed targets are ratios measured here, never absolute times."""

import gzip
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from common import HERE, argument_parser, nginx_serving, raise_open_files
from harness import free_port  # tests/e2e is on the path once common is imported

GIB = 1 << 30
# Not a peer but the limit: the least a client can do against the same server.
RAW = "raw reader (limit)"
RAW_READER = os.path.join(HERE, "raw_reader.py")


def measure(command, env=None):
    """(wall s, CPU s, peak RSS KiB) of one run; output discarded; failure aborts the bench.
    GNU time reports the figures: a child's peak RSS would otherwise start at this (large)
    Python process's own, which survives fork and exec."""
    with tempfile.NamedTemporaryFile("r") as figures:
        full_env = dict(os.environ, **(env or {}))
        started = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", figures.name, "-f", "%U %S %M", *command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=full_env)
        wall = time.monotonic() - started
        if proc.returncode != 0:
            sys.exit("failed: %s" % " ".join(command[:6]))
        user, system, rss = figures.read().split()[-3:]
    return wall, float(user) + float(system), int(rss)


def curl_config(tmp, name, urls, extra=""):
    """A curl config file fetching `urls` to /dev/null (command lines get long)."""
    path = os.path.join(tmp, name + ".curlrc")
    with open(path, "w") as f:
        f.write(extra)
        for url in urls:
            f.write('url = "%s"\noutput = "/dev/null"\n' % url)
    return path


def make_files():
    """name -> bytes or size, for nginx."""
    rng = random.Random(1)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    text = b" ".join(rng.choice(words) for _ in range(60000)) + b"\n"
    body = (text * (256 * 1024 * 1024 // len(text) + 1))[: 256 * 1024 * 1024]
    return {"1g.bin": GIB, "64k.bin": bytes(rng.getrandbits(8) for _ in range(65536)),
            "256m.bin": 256 * 1024 * 1024, "256m.bin.gz": gzip.compress(body, 6)}


def iperf3_bytes_per_second(streams=1):
    port = free_port()
    server = subprocess.Popen(["iperf3", "-s", "-1", "-p", str(port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    out = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", "3", "-J",
                          "-P", str(streams)],
                         capture_output=True, text=True, check=True).stdout
    server.wait(timeout=10)
    return json.loads(out)["end"]["sum_received"]["bits_per_second"] / 8


def scenarios(nginx, tmp, dlrate, ca):
    plain = lambda name, i=None: nginx.url(name + ("?i=%d" % i if i is not None else ""), host="127.0.0.1", plain=True)
    secure = lambda name, i=None: nginx.url(name + ("?i=%d" % i if i is not None else ""), host="localhost")
    tls = {"SSL_CERT_FILE": ca}
    s2 = [plain("1g.bin", i) for i in range(8)]
    s3 = [plain("64k.bin", i) for i in range(2000)]
    s4 = [plain("256m.bin", i) for i in range(4)]
    s5b = [secure("64k.bin", i) for i in range(200)]
    gz = 256 * 1024 * 1024
    return [
        ("S1", "one 1 GiB body, plain HTTP", GIB, 1, {
            "dlrate": ([dlrate, "-quiet", plain("1g.bin")], None),
            RAW: ([sys.executable, RAW_READER, plain("1g.bin")], None),
            "curl": (["curl", "-s", "-o", "/dev/null", plain("1g.bin")], None),
            "wget": (["wget", "-q", "-O", "/dev/null", plain("1g.bin")], None),
        }),
        ("S2", "eight 1 GiB bodies at once", 8 * GIB, 8, {
            "dlrate": ([dlrate, "-quiet", *s2], None),
            RAW: ([sys.executable, RAW_READER, *s2], None),
            "curl --parallel": (["curl", "-s", "-Z", "--parallel-max", "8", "-K", curl_config(tmp, "s2", s2)], None),
        }),
        ("S3", "2000 distinct 64 KiB bodies at once", 2000 * 65536, 2000, {
            "dlrate": ([dlrate, "-quiet", *s3], None),
            "curl --parallel (max 300)": (["curl", "-s", "-Z", "--parallel-max", "300", "-K", curl_config(tmp, "s3", s3)], None),
            "aria2c -j2000": (["aria2c", "-q", "-j", "2000", "-x", "1", "--max-connection-per-server=16",
                               "-d", os.path.join(tmp, "aria"), "--allow-overwrite=true", "--auto-file-renaming=false",
                               "-i", aria_input(tmp, s3)], None),
        }),
        ("S4", "256 MiB gzip body, decoded", gz, 1, {
            "dlrate": ([dlrate, "-quiet", plain("256m.bin")], None),
            "curl --compressed": (["curl", "-s", "--compressed", "-o", "/dev/null", plain("256m.bin")], None),
        }),
        ("S4x4", "four 256 MiB gzip bodies at once, decoded", 4 * gz, 4, {
            "dlrate": ([dlrate, "-quiet", *s4], None),
            "curl --compressed --parallel": (["curl", "-s", "-Z", "-K", curl_config(tmp, "s4", s4, "compressed\n")], None),
        }),
        ("S5a", "one 1 GiB body over HTTPS + HTTP/2", GIB, 1, {
            "dlrate": ([dlrate, "-quiet", secure("1g.bin")], tls),
            "curl --http2": (["curl", "-s", "--http2", "--cacert", ca, "-o", "/dev/null", secure("1g.bin")], None),
            "h2load": (["h2load", "-n", "1", "-c", "1", secure("1g.bin")], None),
        }),
        ("S5b", "200 x 64 KiB over HTTPS + HTTP/2", 200 * 65536, 200, {
            "dlrate": ([dlrate, "-quiet", *s5b], tls),
            "curl --parallel --http2": (["curl", "-s", "--http2", "-Z", "--parallel-max", "200", "--cacert", ca,
                                         "-K", curl_config(tmp, "s5b", s5b)], None),
            "h2load": (["h2load", "-n", "200", "-c", "1", "-m", "200", secure("64k.bin")], None),
        }),
    ]


def aria_input(tmp, urls):
    path = os.path.join(tmp, "aria.txt")
    with open(path, "w") as f:
        for i, url in enumerate(urls):
            f.write("%s\n  out=f%d\n" % (url, i))
    os.makedirs(os.path.join(tmp, "aria"), exist_ok=True)
    return path


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", help="comma-separated scenario names")
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)
    raise_open_files()

    with nginx_serving(make_files()) as (nginx, ca, tmp):
        iperf3 = {n: iperf3_bytes_per_second(n) / 1e6 for n in (1, 8)}
        print("iperf3 loopback: %.0f MB/s on one connection, %.0f MB/s on eight\n" % (iperf3[1], iperf3[8]))
        for name, title, total, transfers, tools in scenarios(nginx, tmp, dlrate, ca):
            if args.only and name not in args.only.split(","):
                continue
            for command, env in tools.values():  # warm caches and connections
                measure(command, env)
            runs = {tool: [] for tool in tools}
            for _ in range(args.rounds):
                for tool, (command, env) in tools.items():
                    runs[tool].append(measure(command, env))
            report(name, title, total, transfers, runs, iperf3)


def report(name, title, total, transfers, runs, iperf3):
    print("## %s: %s (%d rounds, medians)" % (name, title, len(next(iter(runs.values())))))
    print()
    print("| tool | wall s | MB/s | CPU s per GB | peak RSS MiB | RSS KiB per transfer | vs best peer |")
    print("|---|---|---|---|---|---|---|")
    rows = {}
    for tool, samples in runs.items():
        wall = statistics.median(s[0] for s in samples)
        cpu = statistics.median(s[1] for s in samples)
        rss = statistics.median(s[2] for s in samples)
        rows[tool] = (wall, total / wall / 1e6, cpu / (total / 1e9), rss / 1024, rss / transfers)
    best = max(r[1] for t, r in rows.items() if t not in ("dlrate", RAW))
    for tool, (wall, mbs, cpu_gb, rss_mib, per) in rows.items():
        print("| %s | %.3f | %.0f | %.3f | %.1f | %.1f | %.2f |" % (tool, wall, mbs, cpu_gb, rss_mib, per, mbs / best))
    print()
    if RAW in rows:
        print("dlrate reaches %.2f of the raw reader's throughput\n" % (rows["dlrate"][1] / rows[RAW][1]))
        if transfers in iperf3:
            print("dlrate reaches %.2f of iperf3's, the raw reader %.2f\n"
                  % (rows["dlrate"][1] / iperf3[transfers], rows[RAW][1] / iperf3[transfers]))


if __name__ == "__main__":
    main()
