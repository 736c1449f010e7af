#!/usr/bin/env python3
"""dlrate against its peers on loopback, side by side.

Starts nginx (HTTP/1.1, HTTPS + HTTP/2 with a throwaway CA, precompressed gzip), runs every
scenario for dlrate and each peer in alternating rounds, and prints per scenario: median wall
time, MB/s, CPU seconds per GB, peak RSS, RSS per transfer and each tool's throughput relative
to the best peer. Speed targets are ratios measured here, never absolute times."""

import collections
import gzip
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

from common import (BOOKWORM_CURL, HERE, argument_parser, caddy_serving, curl_peers, nginx_serving,
                    raise_open_files)
from harness import free_port  # tests/e2e is on the path once common is imported
from lines import FINAL, FINISHED  # and tests/

GIB = 1 << 30
# Not a peer but the limit: the least a client can do against the same server.
RAW = "raw reader (limit)"
RAW_READER = os.path.join(HERE, "raw_reader.py")
# dlrate writing an events file, beside dlrate without one (--events).
EVENTS = "dlrate -events"
EVENTS_SCENARIOS = ("S1", "S3")
EVENTS_CPU_TARGET = 1.02

# One tool's run: its command line, what it adds to the environment, and a check of its standard
# output that returns what is wrong, or None.
Tool = collections.namedtuple("Tool", "command env check", defaults=(None, None))
# `against` names the peer whose wall and CPU time dlrate's are divided by in a line under the
# table, with `targets` ({"wall": 1.3, ...}) as the ratios not to exceed.
Scenario = collections.namedtuple("Scenario", "name title total transfers tools against targets",
                                  defaults=(None, {}))


def measure(tool):
    """(wall s, CPU s, peak RSS KiB) of one run; a failure, or output its check rejects, aborts
    the bench. GNU time reports the figures: a child's peak RSS would otherwise start at this
    (large) Python process's own, which survives fork and exec."""
    with tempfile.NamedTemporaryFile("r") as figures, tempfile.TemporaryFile("w+") as out:
        env = dict(os.environ, **(tool.env or {}))
        started = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", figures.name, "-f", "%U %S %M", *tool.command],
                              stdout=out if tool.check else subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=env)
        wall = time.monotonic() - started
        if proc.returncode != 0:
            sys.exit("failed: %s" % " ".join(tool.command[:6]))
        out.seek(0)
        wrong = tool.check and tool.check(out.read())
        if wrong:
            sys.exit("%s: %s" % (" ".join(tool.command[:6]), wrong))
        user, system, rss = figures.read().split()[-3:]
    return wall, float(user) + float(system), int(rss)


def all_reported(n):
    """dlrate's check: one final line per URL and "Download Finished" last."""
    def check(out):
        lines = out.splitlines()
        finals = sum(bool(FINAL.match(l)) for l in lines)
        if finals != n or lines[-1:] != [FINISHED]:
            return "%d of %d URLs reported" % (finals, n)
    return check


def all_succeeded(n):
    """h2load's check: every request succeeded (it exits with 0 either way)."""
    def check(out):
        m = re.search(r"^requests: .* (\d+) succeeded", out, re.M)
        if not m or int(m[1]) != n:
            return "%s of %d requests succeeded" % (m[1] if m else "no count:", n)
    return check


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


# dlrate built on libcurl's other flavour (--other-build), beside the build under test.
OTHER_BUILD = "dlrate, OpenSSL build"


def test_ca_only(ca):
    """dlrate's environment for the HTTPS scenarios: the test CA alone, as curl gets it with
    --cacert. An SSL_CERT_DIR in the environment (some images set the system's) would add every
    system CA to the run's bundle, parsed once per event loop."""
    return {"SSL_CERT_FILE": ca, "SSL_CERT_DIR": ""}


def scenarios(nginx, tmp, dlrate, ca, curls, other=None):
    def plain(name, i=None):
        return nginx.url(name + ("?i=%d" % i if i is not None else ""), host="127.0.0.1", plain=True)

    def secure(name, i=None, http1=False, host="localhost"):
        return nginx.url(name + ("?i=%d" % i if i is not None else ""), host=host, http1=http1)

    def dl(urls, env=None, binary=dlrate):
        return Tool([binary, "-quiet", *urls], env, all_reported(len(urls)))

    def other_build(urls, env):
        return {OTHER_BUILD: dl(urls, env, other)} if other else {}

    def curl(what, *args):
        """One peer per curl, "curl 8.14 WHAT" and so on; `args` follow "curl -s"."""
        return {("%s %s" % (label, what)).strip(): Tool([*command, "-s", *args], env)
                for label, command, env in curls}

    def h2load(n, url, *args):
        return Tool(["h2load", "-n", str(n), *args, url], None, all_succeeded(n))

    def raw(urls):
        return Tool([sys.executable, RAW_READER, *urls])

    tls = test_ca_only(ca)
    s2 = [plain("1g.bin", i) for i in range(8)]
    s3 = [plain("64k.bin", i) for i in range(2000)]
    s4 = [plain("256m.bin", i) for i in range(4)]
    s5b = [secure("64k.bin", i) for i in range(200)]
    s6 = [secure("64k.bin", i, http1=True, host="127.0.0.1") for i in range(1000)]
    gz = 256 * 1024 * 1024
    h2load_s3, h2load_s6 = "h2load --h1 (2000 connections)", "h2load --h1 (1000 connections)"
    return [
        Scenario("S1", "one 1 GiB body, plain HTTP", GIB, 1, {
            "dlrate": dl([plain("1g.bin")]),
            RAW: raw([plain("1g.bin")]),
            **curl("", "-o", "/dev/null", plain("1g.bin")),
            "wget": Tool(["wget", "-q", "-O", "/dev/null", plain("1g.bin")]),
        }),
        Scenario("S2", "eight 1 GiB bodies at once", 8 * GIB, 8, {
            "dlrate": dl(s2),
            RAW: raw(s2),
            **curl("--parallel", "-Z", "--parallel-max", "8", "-K", curl_config(tmp, "s2", s2)),
        }),
        # h2load fetches one path: with one request per connection every connection takes the
        # first of its URIs, so distinct query strings would not reach the server. nginx serves
        # the same file either way.
        Scenario("S3", "2000 distinct 64 KiB bodies at once", 2000 * 65536, 2000, {
            "dlrate": dl(s3),
            **curl("--parallel (max 300)", "-Z", "--parallel-max", "300", "-K", curl_config(tmp, "s3", s3)),
            "aria2c -j2000": Tool(["aria2c", "-q", "-j", "2000", "-x", "1", "--max-connection-per-server=16",
                                   "-d", os.path.join(tmp, "aria"), "--allow-overwrite=true",
                                   "--auto-file-renaming=false", "-i", aria_input(tmp, s3)]),
            h2load_s3: h2load(2000, plain("64k.bin"), "--h1", "-c", "2000"),
        }, against=h2load_s3, targets={"wall": 1.3, "CPU": 1.5}),
        Scenario("S4", "256 MiB gzip body, decoded", gz, 1, {
            "dlrate": dl([plain("256m.bin")]),
            **curl("--compressed", "--compressed", "-o", "/dev/null", plain("256m.bin")),
        }),
        Scenario("S4x4", "four 256 MiB gzip bodies at once, decoded", 4 * gz, 4, {
            "dlrate": dl(s4),
            **curl("--compressed --parallel", "-Z", "-K", curl_config(tmp, "s4", s4, "compressed\n")),
        }),
        Scenario("S5a", "one 1 GiB body over HTTPS + HTTP/2", GIB, 1, {
            "dlrate": dl([secure("1g.bin")], tls),
            **curl("--http2", "--http2", "--cacert", ca, "-o", "/dev/null", secure("1g.bin")),
            "h2load": h2load(1, secure("1g.bin"), "-c", "1"),
        }),
        Scenario("S5b", "200 x 64 KiB over HTTPS + HTTP/2", 200 * 65536, 200, {
            "dlrate": dl(s5b, tls),
            **other_build(s5b, tls),
            **curl("--parallel --http2", "--http2", "-Z", "--parallel-max", "200", "--cacert", ca,
                   "-K", curl_config(tmp, "s5b", s5b)),
            "h2load": h2load(200, secure("64k.bin"), "-c", "1", "-m", "200"),
        }),
        # An nginx port with TLS but no HTTP/2: one TLS handshake per connection. curl takes at
        # most 300 transfers at once.
        Scenario("S6", "1000 x 64 KiB over HTTPS, HTTP/1.1 only", 1000 * 65536, 1000, {
            "dlrate": dl(s6, tls),
            **other_build(s6, tls),
            **curl("--parallel (max 300)", "-Z", "--parallel-max", "300", "--cacert", ca,
                   "-K", curl_config(tmp, "s6", s6)),
            h2load_s6: h2load(1000, secure("64k.bin", http1=True, host="127.0.0.1"), "--h1", "-c", "1000"),
        }, against=h2load_s6),
    ]


HTTP3_SCENARIOS = ("S7a", "S7b")


def libcurl_client(dlrate, tmp):
    """bench/libcurl_client.cpp built against the libcurl that `dlrate` links (its flavour, HTTP/3
    and all): the limit of that stack."""
    linked = subprocess.run(["ldd", dlrate], capture_output=True, text=True, check=True).stdout
    library = re.search(r"^\s*libcurl\S*\s+=>\s+(\S+)", linked, re.M)
    if not library:
        sys.exit("%s links no libcurl" % dlrate)
    binary = os.path.join(tmp, "libcurl_client")
    subprocess.run(["g++", "-O2", "-std=c++20", "-o", binary, os.path.join(HERE, "libcurl_client.cpp"),
                    library[1]], check=True)
    return binary


def http3_scenarios(caddy, tmp, dlrate, ca):
    """HTTP/3 against HTTP/2 from the same Caddy, and a bare libcurl client on the same stack."""
    client = libcurl_client(dlrate, tmp)
    tls = test_ca_only(ca)

    def tools(urls):
        return {
            "dlrate": Tool([dlrate, "-quiet", "-http3", *urls], tls, all_reported(len(urls))),
            "dlrate over HTTP/2": Tool([dlrate, "-quiet", *urls], tls, all_reported(len(urls))),
            "libcurl client --http3 (limit)": Tool([client, "--http3", ca, *urls]),
            "libcurl client --http2": Tool([client, "--http2", ca, *urls]),
        }

    small = [caddy.url("64k.bin?i=%d" % i) for i in range(200)]
    return [
        Scenario("S7a", "200 x 64 KiB over HTTP/3 from Caddy", 200 * 65536, 200, tools(small),
                 against="libcurl client --http3 (limit)"),
        Scenario("S7b", "one 1 GiB body over HTTP/3 from Caddy", GIB, 1, tools([caddy.url("1g.bin")]),
                 against="libcurl client --http3 (limit)"),
    ]


def events_scenarios(chosen, tmp):
    """S1 and S3 with dlrate alone, without and with an events file (on the scratch folder's
    disk, as a user would write one)."""
    paired = []
    for scenario in chosen:
        if scenario.name not in EVENTS_SCENARIOS:
            continue
        plain = scenario.tools["dlrate"]
        events = plain._replace(command=[plain.command[0], "-events", os.path.join(tmp, "run.events"),
                                         *plain.command[1:]])
        paired.append(scenario._replace(tools={"dlrate": plain, EVENTS: events}, against=None, targets={}))
    return paired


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
    parser.add_argument("--events", action="store_true",
                        help="only dlrate, without and with -events, in %s" % " and ".join(EVENTS_SCENARIOS))
    parser.add_argument("--other-build", metavar="DLRATE",
                        help="dlrate built on libcurl's OpenSSL flavour, beside the one under test in S5b and S6")
    parser.add_argument("--bookworm-curl", default=BOOKWORM_CURL,
                        help="where bench/bookworm-curl.sh unpacked curl 7.88 (default: %(default)s)")
    args = parser.parse_args()
    dlrate = os.path.abspath(args.dlrate)
    raise_open_files()
    curls = curl_peers(args.bookworm_curl)

    wanted = args.only.split(",") if args.only else None
    with nginx_serving(make_files()) as (nginx, ca, tmp):
        other = os.path.abspath(args.other_build) if args.other_build else None
        chosen = [s for s in scenarios(nginx, tmp, dlrate, ca, curls, other) if not wanted or s.name in wanted]
        if args.events:
            chosen = events_scenarios(chosen, tmp)
        iperf3 = {}
        if any(RAW in s.tools for s in chosen):  # the raw reader's scenarios compare with it
            iperf3 = {n: iperf3_bytes_per_second(n) / 1e6 for n in (1, 8)}
            print("iperf3 loopback: %.0f MB/s on one connection, %.0f MB/s on eight\n" % (iperf3[1], iperf3[8]))
        for scenario in chosen:
            run_scenario(scenario, args.rounds, iperf3)
    if args.events or (wanted and not set(wanted) & set(HTTP3_SCENARIOS)):
        return
    if "ngtcp2/" not in subprocess.run([dlrate, "-version"], capture_output=True, text=True).stdout:
        print("S7 left out: %s has no HTTP/3\n" % dlrate)
        return
    with caddy_serving({"64k.bin": os.urandom(65536), "1g.bin": GIB}) as (caddy, ca, tmp):
        for scenario in http3_scenarios(caddy, tmp, dlrate, ca):
            if not wanted or scenario.name in wanted:
                run_scenario(scenario, args.rounds, {})


def run_scenario(scenario, rounds, iperf3):
    for tool in scenario.tools.values():  # warm caches and connections
        measure(tool)
    runs = {name: [] for name in scenario.tools}
    for _ in range(rounds):
        for name, tool in scenario.tools.items():
            runs[name].append(measure(tool))
    report(scenario, runs, iperf3)


def report(scenario, runs, iperf3):
    """The scenario's table of medians; dlrate's wall and CPU time over each tool's in the last
    two columns."""
    total, transfers = scenario.total, scenario.transfers
    print("## %s: %s (%d rounds, medians)" % (scenario.name, scenario.title, len(next(iter(runs.values())))))
    print()
    print("| tool | wall s | MB/s | CPU s per GB | peak RSS MiB | RSS KiB per transfer | vs best peer "
          "| dlrate wall / this | dlrate CPU / this |")
    print("|---|---|---|---|---|---|---|---|---|")
    rows = {}
    for tool, samples in runs.items():
        wall = statistics.median(s[0] for s in samples)
        cpu = statistics.median(s[1] for s in samples)
        rss = statistics.median(s[2] for s in samples)
        rows[tool] = (wall, cpu, rss)
    best = min(r[0] for t, r in rows.items() if t not in ("dlrate", RAW, OTHER_BUILD))
    own_wall, own_cpu, _ = rows["dlrate"]
    for tool, (wall, cpu, rss) in rows.items():
        print("| %s | %.3f | %.0f | %.3f | %.1f | %.1f | %.2f | %.2f | %.2f |"
              % (tool, wall, total / wall / 1e6, cpu / (total / 1e9), rss / 1024, rss / transfers,
                 best / wall, own_wall / wall, own_cpu / cpu))
    print()
    if scenario.against:
        ratios = {"wall": own_wall / rows[scenario.against][0], "CPU": own_cpu / rows[scenario.against][1]}
        print("dlrate / %s: %s\n" % (scenario.against, ", ".join(
            "%s %.2f ×%s" % (what, ratio, " (target ≤ %.1f: %s)" % (
                scenario.targets[what], "met" if ratio <= scenario.targets[what] else "not met")
                if what in scenario.targets else "")
            for what, ratio in ratios.items())))
    if EVENTS in rows:
        ratio = rows[EVENTS][1] / own_cpu
        print("CPU with -events / without: %.3f (target ≤ %.2f: %s)\n"
              % (ratio, EVENTS_CPU_TARGET, "met" if ratio <= EVENTS_CPU_TARGET else "not met"))
    if RAW in rows:
        mbs = {t: total / rows[t][0] / 1e6 for t in ("dlrate", RAW)}
        print("dlrate reaches %.2f of the raw reader's throughput\n" % (mbs["dlrate"] / mbs[RAW]))
        if transfers in iperf3:
            print("dlrate reaches %.2f of iperf3's, the raw reader %.2f\n"
                  % (mbs["dlrate"] / iperf3[transfers], mbs[RAW] / iperf3[transfers]))


if __name__ == "__main__":
    main()
