#!/usr/bin/env python3
"""Checks dlrate's rates against a link of known speed.

In a network namespace of its own, the loopback interface gets an MTU of 1500 and a token
bucket (tc tbf) at 10, 100 and 1000 Mbit/s. A server inside the namespace sends bodies as fast
as it can; the bucket paces them. A minimal raw-socket reader measures the payload rate of the
steady middle of a long body: that is the expected rate. dlrate and curl then measure bodies
sized for about four seconds, and their figures are compared with it.

Every dlrate run is also captured with tcpdump, which times that connection's own bytes on the
wire. When dlrate misses the expected rate but agrees with its own connection's wire time, the
link itself was slow for that run (the kernel's pacing timer fired late, or segments were
retransmitted); it is shown and measured again, at most twice. A miss that the wire does not
explain fails at once.

Needs root (network namespaces, tc). Everything it creates is removed at the end, also on
failure. Exits non-zero when a rate is off by more than its tolerance.
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))  # tests/, for the line patterns

from faultserver import FaultServer  # noqa: E402
from lines import FINAL, PROGRESS, byte_count  # noqa: E402

RATES_MBIT = (10, 100, 1000)
TOLERANCE = {10: 0.01, 100: 0.01, 1000: 0.02}
WIRE_AGREEMENT = 0.003  # dlrate against its own connection's time on the wire
RAW_READINGS = 3
SECONDS = 4.0


# ---- inside the namespace: the server and the raw reader ----

def send_body(conn, size):
    block = b"\x5a" * (1 << 20)
    left = size
    while left > 0:
        n = min(left, len(block))
        conn.send(block[:n] if n < len(block) else block)
        left -= n


def serve():
    def body(conn, req):
        n = int(req.query["n"])
        conn.head(headers=[("Content-Length", str(n))])
        send_body(conn, n)
        return True

    def late_head(conn, req):
        time.sleep(2)
        return body(conn, req)

    def paused_body(conn, req):
        n = int(req.query["n"])
        conn.head(headers=[("Content-Length", str(n))])
        time.sleep(1)
        send_body(conn, n)
        return True

    with FaultServer() as server:
        server.route("/body", body)
        server.route("/late-head", late_head)
        server.route("/paused-body", paused_body)
        print(server.port, flush=True)
        sys.stdin.read()  # runs until the parent closes our standard input


def read_raw(port, size):
    """Payload bytes per second over the middle half of a body, timed at socket level."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /body?n=%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % size)
    buf = b""
    while b"\r\n\r\n" not in buf:
        buf += s.recv(65536)
    got = len(buf.split(b"\r\n\r\n", 1)[1])
    mark_from, mark_to = size // 4, size * 3 // 4
    t_from = t_to = None
    chunk = bytearray(1 << 20)
    while got < size:
        n = s.recv_into(chunk)
        if n == 0:
            break
        got += n
        if t_from is None and got >= mark_from:
            t_from, b_from = time.monotonic(), got
        if t_to is None and got >= mark_to:
            t_to, b_to = time.monotonic(), got
    s.close()
    print("%.3f" % ((b_to - b_from) / (t_to - t_from)))


# ---- outside: the namespace, the shaping and the comparison ----

class Namespace:
    def __init__(self):
        self.name = "dlrate-accuracy-%d" % os.getpid()
        self.server = None

    def run(self, *command, **kw):
        return subprocess.run(["ip", "netns", "exec", self.name, *command], check=True, **kw)

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.run("ip", "link", "set", "lo", "mtu", "1500")
        self.run("ip", "link", "set", "lo", "up")
        # Every received packet is handed to one CPU's queue. Otherwise the packets the bucket
        # releases from a timer on one CPU and those it releases while another CPU sends an
        # acknowledgement land in two queues and overtake each other; the receiver takes the
        # reordering for loss, retransmits and slows down, and that connection is no longer
        # paced by the bucket alone.
        self.run("sh", "-c", "echo 1 > /sys/class/net/lo/queues/rx-0/rps_cpus")
        self.server = subprocess.Popen(["ip", "netns", "exec", self.name, sys.executable, __file__, "--serve"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())
        return self

    def __exit__(self, *exc):
        if self.server:
            self.server.stdin.close()
            self.server.kill()
            self.server.wait()
        subprocess.run(["ip", "netns", "del", self.name], check=False)

    def shape(self, mbit):
        burst = max(8 * 1024, mbit * 1000 * 1000 // 8 // 500)  # at least a packet, at least 2 ms
        # A deep queue: a shallow one drops packets while a fresh connection's slow start
        # overshoots, and the loss recovery stalls the first second for any client alike.
        self.run("tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate", "%dmbit" % mbit,
                 "burst", str(burst), "latency", "400ms")
        return burst

    def retransmitted(self):
        """TCP segments retransmitted in the namespace so far."""
        lines = [l.split() for l in self.run("cat", "/proc/net/snmp", capture_output=True,
                                               text=True).stdout.splitlines() if l.startswith("Tcp:")]
        return int(lines[1][lines[0].index("RetransSegs")])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


class Capture:
    """tcpdump of the server's data packets during one run: the wire rate of that connection,
    from the first payload byte (the head) to the last."""
    SEGMENT = re.compile(r"^(\d+\.\d+) .* seq (\d+):(\d+),")

    def __init__(self, ns):
        self.ns = ns
        self.file = tempfile.NamedTemporaryFile(suffix=".pcap")

    def __enter__(self):
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns.name, "tcpdump", "-i", "lo", "-n", "-s", "80", "-B", "32768",
             "-w", self.file.name, "tcp src port %d and tcp[tcpflags] & tcp-syn == 0" % self.ns.port],
            stderr=subprocess.PIPE, text=True)
        self.proc.stderr.readline()  # "listening on lo ...": capturing from here on
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGINT)
        self.proc.communicate()

    def rate(self):
        out = subprocess.run(["tcpdump", "-r", self.file.name, "-tt", "-n", "-S"], capture_output=True,
                             text=True).stdout
        first = last = None
        for line in out.splitlines():
            m = self.SEGMENT.match(line)
            if m:
                first = first or m
                last = m
        self.file.close()
        if first is None or last is first:
            return None
        seconds = float(last.group(1)) - float(first.group(1))
        sent = (int(last.group(3)) - int(first.group(2))) % (1 << 32)  # sequence numbers wrap
        return sent * 8 / seconds


def progress_lines(out):
    """(whole seconds, bytes read, rounding of that figure) for each progress line."""
    rows = []
    for line in out.splitlines():
        m = PROGRESS.match(line)
        if m:
            shown, unit = byte_count(m["read"])
            rounding = (0.05 if "." in m["read"] else 0.5) * unit
            rows.append((int(m["seconds"]), shown, rounding))
    return rows


def dlrate_run(ns, dlrate, path):
    """(bit/s, time text, progress lines) of one dlrate run inside the namespace."""
    out = ns.run(dlrate, ns.url(path), capture_output=True, text=True).stdout
    final = [m for m in map(FINAL.match, out.splitlines()) if m][0]
    return int(final["bps"]), final["time"], progress_lines(out)


def expected_rate(ns, size):
    """The link's payload rate: the best of a few raw readings. A late pacing timer or a
    retransmission can only slow a reading down, never speed up its steady middle."""
    return max(float(ns.run(sys.executable, __file__, "--read", str(ns.port), str(size * 2),
                            capture_output=True, text=True).stdout) * 8 for _ in range(RAW_READINGS))


def curl_rate(ns, path):
    out = ns.run("curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}", ns.url(path),
                 capture_output=True, text=True).stdout
    return float(out) * 8


def check_progress(mbit, raw, burst, progress):
    """Exactly one line per newly elapsed whole second, none in the first, and each line's byte
    count where the link's rate puts it: within the rate's own tolerance, plus the bucket's burst
    and the notation's rounding."""
    problems = []
    seconds = [s for s, _, _ in progress]
    if seconds != list(range(1, int(SECONDS) + 1))[: len(seconds)] or len(seconds) < int(SECONDS) - 1:
        problems.append("%d Mbit/s: progress lines at seconds %s" % (mbit, seconds))
    for s, read, rounding in progress:
        expected = raw / 8 * s
        if abs(read - expected) > burst + rounding + expected * TOLERANCE[mbit]:
            problems.append("%d Mbit/s: %.0f bytes read at second %d, expected about %.0f"
                            % (mbit, read, s, expected))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--read", nargs=2, type=int, help=argparse.SUPPRESS)
    parser.add_argument("--dlrate", default=os.path.join(HERE, "..", "..", "build", "dlrate"))
    args = parser.parse_args()
    if args.serve:
        return serve()
    if args.read:
        return read_raw(*args.read)

    dlrate = os.path.abspath(args.dlrate)
    # A terminated check still removes its namespace.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    failures, rows, waits = [], [], []
    with Namespace() as ns:
        for mbit in RATES_MBIT:
            burst = ns.shape(mbit)
            size = int(mbit * 1e6 / 8 * SECONDS)
            raw = expected_rate(ns, size)
            for attempt in range(3):
                before = ns.retransmitted()
                with Capture(ns) as capture:
                    got, _, progress = dlrate_run(ns, dlrate, "/body?n=%d" % size)
                lost = ns.retransmitted() - before
                wire = capture.rate()
                curl = curl_rate(ns, "/body?n=%d" % size)
                rows.append((mbit, raw, got, got / raw - 1, wire, curl, curl / raw - 1))
                problems = check_progress(mbit, raw, burst, progress)
                if abs(got / raw - 1) > TOLERANCE[mbit]:
                    problems.append("%d Mbit/s: dlrate's %d bit/s is %+.2f%% off the expected %.0f"
                                    % (mbit, got, (got / raw - 1) * 100, raw))
                agrees = wire is not None and abs(got / wire - 1) <= WIRE_AGREEMENT
                if not agrees:
                    problems.append("%d Mbit/s: dlrate's %d bit/s disagrees with its connection's %s bit/s on the wire"
                                    % (mbit, got, "%.0f" % wire if wire else "(no capture)"))
                for problem in problems:
                    print("attempt %d: %s (wire %s bit/s, %d segments retransmitted)"
                          % (attempt + 1, problem, "%.0f" % wire if wire else "?", lost))
                slow_link = agrees and wire < raw * (1 - TOLERANCE[mbit])
                if not problems or not slow_link:
                    break
            failures += problems

        ns.shape(100)
        size = int(100e6 / 8 * 2)
        for path, what in (("/late-head", "waits 2 s before the head"),
                           ("/paused-body", "pauses 1 s between head and body")):
            got, elapsed, _ = dlrate_run(ns, dlrate, "%s?n=%d" % (path, size))
            waits.append((what, got, elapsed, curl_rate(ns, "%s?n=%d" % (path, size))))

    print("| link | expected payload rate (raw reader) | payload share of link | dlrate | error "
          "| dlrate against its connection on the wire | curl | error |")
    print("|---|---|---|---|---|---|---|---|")
    for mbit, raw, got, err, wire, curl, curl_err in rows:
        print("| %d Mbit/s | %.0f bit/s | %.2f%% | %d bit/s | %+.3f%% | %s | %.0f bit/s | %+.3f%% |"
              % (mbit, raw, raw / (mbit * 1e6) * 100, got, err * 100,
                 "%+.3f%%" % ((got / wire - 1) * 100) if wire else "?", curl, curl_err * 100))
    print()
    print("| server (100 Mbit/s link, 25 MB body) | dlrate | dlrate's time | curl |")
    print("|---|---|---|---|")
    for what, got, elapsed, curl in waits:
        print("| %s | %d bit/s | %s | %.0f bit/s |" % (what, got, elapsed, curl))
    print()
    for failure in failures:
        print("FAIL:", failure)
    checks = len(RATES_MBIT) * 2
    print("%d passed, %d failed" % (max(0, checks - len(failures)), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
