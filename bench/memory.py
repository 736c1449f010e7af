#!/usr/bin/env python3
"""Resident memory and wall time against the number of concurrent transfers: dlrate fetches N
distinct 64 KiB resources from nginx on loopback, all N at once, and its peak RSS is read from
wait4. Prints, per N, peak RSS, KiB per transfer above the run with no URLs, wall time and
whether every URL was reported.

One destination address offers 28,232 ephemeral ports (32768-60999), shared with the TIME_WAIT
connections of earlier runs, so the URLs are spread in turn over loopback addresses 127.0.0.1,
127.0.0.2, ..., at most --per-address each, nginx listening on every one.

With --one-name, every URL names one host name instead, origin.dlrate.test, which a private
/etc/hosts (in a mount namespace of the run's own; needs root) resolves to 127.0.0.1 alone,
without any network: "localhost" would not do, as libcurl answers it without asking the system.
Besides wall time and peak RSS, a second run under strace counts how often /etc/hosts was
opened, one per getaddrinfo call that reached it: how many name lookups the run made."""

import ipaddress
import os
import tempfile

from common import argument_parser, nginx_serving, raise_open_files, run_child
from harness import ORIGIN, with_test_names  # tests/e2e is on the path once common is imported
from lines import FINAL, FINISHED  # and tests/


def loopback(k):
    """The k-th loopback address from 127.0.0.1 on."""
    return str(ipaddress.IPv4Address("127.0.0.1") + k)


def run(command, n):
    """(peak RSS KiB, wall s, every one of the n URLs reported)."""
    status, usage, wall, lines = run_child(command)
    finals = sum(bool(FINAL.match(l)) for l in lines)
    return usage.ru_maxrss, wall, status == 0 and finals == n and lines[-1:] == [FINISHED]


def hosts_opened(command):
    """How many times `command` and its threads open /etc/hosts: strace runs inside the private
    mount namespace, so that it sees the run alone."""
    with tempfile.NamedTemporaryFile("r") as log:
        run_child(with_test_names(["strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=openat",
                                   "-e", "signal=none", "-o", log.name, *command]))
        return sum('"/etc/hosts"' in line for line in log)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--counts", help="comma-separated numbers of transfers "
                        "(default: 1000,10000,19000; with --one-name, 10000)")
    parser.add_argument("--per-address", type=int, default=5000,
                        help="URLs per loopback address at most (default: %(default)s)")
    parser.add_argument("--one-name", action="store_true",
                        help="every URL names %s; counts name lookups too" % ORIGIN)
    args = parser.parse_args()
    counts = [int(c) for c in (args.counts or ("10000" if args.one_name else "1000,10000,19000")).split(",")]
    dlrate = os.path.abspath(args.dlrate)
    if args.one_name and os.geteuid() != 0:
        print("--one-name left out: it needs root, for a private /etc/hosts")
        return
    raise_open_files()

    spread = lambda n: 1 if args.one_name else -(-n // args.per_address)  # addresses for n URLs
    addresses = [loopback(k) for k in range(spread(max(counts)))]
    with nginx_serving({"64k.bin": 65536}, plain_addresses=addresses, backlog=4096) as (nginx, _, _):
        base = run_child([dlrate, "-quiet"])[1].ru_maxrss
        row("concurrent transfers", "URLs name", "peak RSS", "KiB per transfer", "wall s",
            "every URL reported", "/etc/hosts opened")
        row(*["---"] * 7)
        row(0, "-", "%d KiB" % base, "-", "-", "-", "-")
        for n in counts:
            hosts = [ORIGIN] if args.one_name else addresses[:spread(n)]
            command = [dlrate, "-quiet", *(nginx.url("64k.bin?i=%d" % i, host=hosts[i % len(hosts)], plain=True)
                                           for i in range(n))]
            if args.one_name:
                peak, wall, ok = run(with_test_names(command), n)
                lookups = hosts_opened(command)
            else:
                peak, wall, ok = run(command, n)
                lookups = "-"
            row(n, " ".join(hosts) if len(hosts) < 3 else "%s to %s" % (hosts[0], hosts[-1]),
                "%d KiB" % peak, "%.1f" % ((peak - base) / n), "%.2f" % wall, "yes" if ok else "NO", lookups)


def row(*cells):
    print("| %s |" % " | ".join(map(str, cells)))


if __name__ == "__main__":
    main()
