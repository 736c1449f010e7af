"""dlrate's phase times against a packet capture of the same run.

Two network namespaces joined by TUN devices and tun_relay.py, which holds every packet DELAY ms
each way (a fixed round trip of 2 * DELAY, so each phase is far from the next); nginx in the
server namespace (plain http, TLS HTTP/1.1 and TLS HTTP/2, TLS 1.3 only, a throwaway CA); dlrate
in the client namespace with -events and SSLKEYLOGFILE, and tcpdump on the client's TUN device.
wire_capture.py reads the capture; this compares, per transfer, dlrate's moments (the start
event's time plus phases_ns, and the head event's time) with the wire's: the SYN-ACK arriving
(connect), the client's TLS Finished leaving (tls), the request leaving (pretransfer), the first
byte of the answer arriving (ttfb) and the packet that completes the answer's head (head).

Errors are dlrate minus the wire, in milliseconds, the two clocks being both CLOCK_REALTIME.
libcurl stamps connect when its loop gets to the socket, which for many connections answered at
once is up to a few ms after their SYN-ACKs; it does so right before it sends the connection's
first byte (the ClientHello, or the request), so "conn win" is the error against that window:
zero anywhere from the SYN-ACK to the first byte out. The first byte and the head are also
compared as spans from the connection's end of TLS (plain http: its connect) on both sides
("rel"), where an offset shared by a transfer's phases cancels.

    sudo python3 tests/e2e/wire_phases.py --dlrate build/dlrate --case h2 --count 100

Each URL carries its transfer's index (?i=N), which the request on the wire names: that, not
timing, pairs the two sides; the connection's local port must then agree with dlrate's
`connected` event."""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import make_ca, nginx_conf, stop_process  # noqa: E402  (puts tests/ on the path)
from events_schema import ts_ns  # noqa: E402
import wire_capture  # noqa: E402

CLIENT_ADDRESS = "10.232.0.1"  # inside the test's own namespaces only
SERVER_ADDRESS = "10.232.0.2"
PORTS = {"plain": 80, "tls11": 443, "h2": 8443}
SCHEMES = {"plain": "http", "tls11": "https", "h2": "https"}
SMALL, PACED, PACED_RATE = 16384, 65536, 131072  # the paced body lasts half a second
MTU = 1500
RELAY_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
PHASES = ["connect", "tls", "pretransfer", "ttfb", "head"]
WINDOWED = ["connect", "conn win"] + PHASES[1:]  # the table's columns
RELATIVE = ["ttfb", "head"]  # spans from the connection's TLS end (plain http: its connect)


def run(*command):
    proc = subprocess.run(command, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(command), proc.stderr.strip()))
    return proc


class Bench:
    """The namespaces, the relay and nginx; `close` removes all of it, whatever a failed set-up
    left behind."""

    def __init__(self, delay_ms=20):
        self.delay_ms = delay_ms
        self.dir = tempfile.mkdtemp(prefix="dlrate-wire-")
        tag = "dlw%d" % os.getpid()  # unique per process: tests running at once do not meet
        self.client, self.server = tag + "c", tag + "s"
        self.namespaces = []
        self.relay = None
        self.nginx = None
        self.relay_report = ""

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def __enter__(self):
        try:
            self.build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.nginx is not None:
            stop_process(self.nginx, timeout=5)
        if self.relay is not None:
            if self.relay.poll() is None:
                self.relay.send_signal(signal.SIGTERM)
            try:
                _, err = self.relay.communicate(timeout=10)
                self.relay_report = err.strip()
            except subprocess.TimeoutExpired:
                self.relay.kill()
                self.relay.communicate()
        for ns in self.namespaces:
            for pid in subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def build(self):
        self.relay = subprocess.Popen([RELAY_PYTHON, os.path.join(HERE, "tun_relay.py"), str(self.delay_ms),
                                       self.client, self.server],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if self.relay.stdout.readline().strip() != "ready":
            raise RuntimeError("the relay did not start: %s" % self.relay.communicate()[1])
        for ns, mine, peer in ((self.client, CLIENT_ADDRESS, SERVER_ADDRESS),
                               (self.server, SERVER_ADDRESS, CLIENT_ADDRESS)):
            run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
            # The relay's device is called after the namespace it goes to.
            run("ip", "link", "set", ns, "netns", ns)
            run("ip", "-n", ns, "addr", "add", mine, "peer", peer, "dev", ns)
            run("ip", "-n", ns, "link", "set", ns, "mtu", str(MTU), "up")
        self.ca, cert, key = make_ca(self.dir, ip_addresses=[SERVER_ADDRESS])
        self.start_nginx(cert, key)

    def start_nginx(self, cert, key):
        os.makedirs(self.path("www"))
        for name, size in (("small.bin", SMALL), ("paced.bin", PACED)):
            with open(self.path("www", name), "wb") as f:
                f.write(os.urandom(size))
        with open(self.path("nginx.conf"), "w") as f:
            f.write(nginx_conf(self.dir, 1024, """\
    keepalive_requests 100000;
    http2_max_concurrent_streams 256;
    ssl_protocols TLSv1.3;
    server {{
        listen {a}:{plain};
        listen {a}:{tls11} ssl;
        listen {a}:{h2} ssl http2;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {d}/www;
        default_type application/octet-stream;
        location = /paced.bin {{ limit_rate {rate}; }}
    }}
""".format(d=self.dir, a=SERVER_ADDRESS, cert=cert, key=key, rate=PACED_RATE, **PORTS)))
        self.nginx = subprocess.Popen(["ip", "netns", "exec", self.server, "nginx", "-p", self.dir, "-c",
                                       self.path("nginx.conf")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            probe = subprocess.run(["ip", "netns", "exec", self.client, "curl", "-sf", "-o", "/dev/null",
                                    "--cacert", self.ca, "https://%s:%d/small.bin" % (SERVER_ADDRESS, PORTS["h2"])],
                                   capture_output=True)
            if probe.returncode == 0:
                return
            if self.nginx.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("nginx is not up: %s" % self.read("nginx-error.log"))
            time.sleep(0.1)

    def read(self, name):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def urls(self, case, count):
        base = "%s://%s:%d/" % (SCHEMES[case], SERVER_ADDRESS, PORTS[case])
        return [base + ("paced.bin" if i % 10 == 1 else "small.bin") + "?i=%d" % i for i in range(1, count + 1)]

    def end_capture(self, capture, seconds=30):
        """Sends a marker datagram after the run and waits until tcpdump has written it: packets
        are captured in order, so all of the run is in the file then (a capture stopped at once
        loses what tcpdump has not read yet)."""
        marker = b"dlrate-wire-end-%d" % time.monotonic_ns()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            run("ip", "netns", "exec", self.client, "bash", "-c",
                'echo -n "$0" > /dev/udp/%s/9' % SERVER_ADDRESS, marker.decode())
            for _ in range(20):
                time.sleep(0.05)
                with open(capture, "rb") as f:
                    if marker in f.read():
                        return
        raise RuntimeError("tcpdump did not catch up with the run in %d s" % seconds)

    def measure(self, dlrate, case, count, timeout=300, keep=None, realtime=None):
        """Runs dlrate over `count` URLs of `case` under capture; returns a Measurement."""
        name = "%s-%d-%d" % (case, count, len(os.listdir(self.dir)))
        capture, keylog, events = (self.path(name + x) for x in (".pcap", ".keys", ".events"))
        # Immediate mode and a packet-buffered file: each packet is in the file as soon as
        # tcpdump reads it, so the run's end can be seen there (see end_capture). Immediate mode
        # gives every packet a slot of the snapshot length in the capture ring: a snapshot just
        # above the device's MTU keeps thousands of slots in it, so a burst is not dropped.
        tcpdump = subprocess.Popen(["ip", "netns", "exec", self.client, "tcpdump", "-i", self.client, "-n", "-Z",
                                    "root", "-B", "32768", "-s", str(MTU + 100), "--immediate-mode", "-U",
                                    "--time-stamp-precision=nano", "-w", capture],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            line = tcpdump.stderr.readline()  # "listening on ..." once it captures
            if "listening on" not in line:
                raise RuntimeError("tcpdump did not start: %s%s" % (line, tcpdump.communicate()[1]))
            env = dict(os.environ, SSL_CERT_FILE=self.ca, SSLKEYLOGFILE=keylog)
            for var in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
                env.pop(var, None)
            # Under SCHED_FIFO (below the relay's), so that the other processes of a loaded machine
            # do not stand between a packet's arrival and dlrate's reading of it: that wait is
            # not what the comparison is after.
            if realtime is None:  # where allowed
                realtime = subprocess.run(["chrt", "-f", "5", "true"], capture_output=True).returncode == 0
            priority = ["chrt", "-f", "5"] if realtime else []
            proc = subprocess.run(["ip", "netns", "exec", self.client, *priority, dlrate, "-quiet", "-events",
                                   events, *self.urls(case, count)],
                                  capture_output=True, text=True, env=env, timeout=timeout)
            if proc.returncode != 0:
                raise RuntimeError("dlrate exited with %d: %s%s" % (proc.returncode, proc.stderr, proc.stdout[-2000:]))
            self.end_capture(capture)
        finally:
            tcpdump.send_signal(signal.SIGINT)
            _, err = tcpdump.communicate(timeout=30)
        if keep:
            os.makedirs(keep, exist_ok=True)
            for path in (capture, keylog, events):
                if os.path.exists(path):
                    shutil.copy(path, keep)
        dropped = re.search(r"(\d+) packets? dropped by kernel", err)
        if dropped is None or int(dropped.group(1)) != 0:
            raise RuntimeError("tcpdump lost packets: %s" % err)
        with open(events) as f:
            lines = [json.loads(l) for l in f]
        return Measurement(case, lines, wire_capture.read_capture(capture, CLIENT_ADDRESS,
                                                                  keylog if case != "plain" else None))


def ms(ns):
    return None if ns is None else ns / 1e6


class Measurement:
    """One run's transfers, each with dlrate's and the wire's moments (ns since the epoch)."""

    def __init__(self, case, events, connections):
        self.case = case
        self.connections = connections
        self.rows = []
        transfers = {}
        for e in events:
            if "index" in e:
                transfers.setdefault(e["index"], {}).setdefault(e["event"], e)
                if e["event"] == "connected":
                    transfers[e["index"]]["connected"] = e  # the last attempt's
        requests = {}
        for conn in connections:
            for r in conn.requests:
                requests[r.target.rsplit("?i=", 1)[-1]] = (conn, r)
        for index in sorted(transfers):
            self.rows.append(self.pair(index, transfers[index], requests.get(str(index))))
        # Each connection's TLS end (or connect) on both sides, from the transfer that opened it.
        opened = {}
        for row in self.rows:
            for phase in ("tls", "connect"):
                if row["dlrate"].get(phase) is not None and row["wire"].get(phase) is not None:
                    opened[row["port"]] = (row["dlrate"][phase], row["wire"][phase])
                    break
        for row in self.rows:
            row["rel"] = {}
            anchor = opened.get(row["port"])
            for phase in RELATIVE:
                d, w = row["dlrate"].get(phase), row["wire"].get(phase)
                if anchor is not None and d is not None and w is not None:
                    row["rel"][phase] = (d - anchor[0]) - (w - anchor[1])

    @staticmethod
    def pair(index, events, found):
        row = {"index": index, "problem": None, "dlrate": {}, "wire": {}, "error": {}}
        start, connected, head, end = (events.get(k) for k in ("start", "connected", "head", "end"))
        if end is None or end.get("outcome") != "ok" or start is None or connected is None or head is None:
            row["problem"] = "dlrate: no ok transfer (%s)" % (end or {}).get("error", "no end")
            return row
        row["port"] = int(connected["local"].rsplit(":", 1)[1])
        row["reused"] = connected.get("reused", False)
        zero = ts_ns(start["ts"])
        phases = end.get("phases_ns", {})
        for phase in PHASES[:-1]:
            if phase in phases:
                row["dlrate"][phase] = zero + phases[phase]
        row["dlrate"]["head"] = ts_ns(head["ts"])
        if found is None:
            row["problem"] = "wire: request not seen"
            return row
        conn, request = found
        if conn.local_port != row["port"]:
            row["problem"] = "wire: request went out on port %d, dlrate says %d" % (conn.local_port, row["port"])
            return row
        # A reused connection has no connect or TLS of its own: the wire's belong to the opener.
        if not row["reused"]:
            row["wire"]["connect"] = conn.synack
            row["wire"]["tls"] = conn.tls_done
        row["wire"].update(pretransfer=request.sent, ttfb=request.first_byte, head=request.head)
        for phase in PHASES:
            d, w = row["dlrate"].get(phase), row["wire"].get(phase)
            if d is not None and w is not None:
                row["error"][phase] = d - w
        d = row["dlrate"].get("connect")
        if d is not None and "connect" in row["error"]:
            row["error"]["conn win"] = min(0, d - conn.synack) + max(0, d - conn.first_sent)
        return row

    def errors(self, phase, relative=False):
        """The errors (ns) of every transfer that has the phase on both sides."""
        return [r["rel" if relative else "error"][phase] for r in self.rows
                if phase in r.get("rel" if relative else "error", {})]

    def problems(self):
        return ["#%d: %s" % (r["index"], r["problem"]) for r in self.rows if r["problem"]]

    def round_trips(self):
        """SYN to SYN-ACK of every connection (ns): the relay's delay both ways, as the wire saw it."""
        return [c.synack - c.syn for c in self.connections if c.synack is not None]

    def table(self):
        columns = WINDOWED + ["rel " + p for p in RELATIVE]
        out = ["%s, %d transfers, %d connections; errors in ms (dlrate - wire)" %
               (self.case, len(self.rows), len(self.connections)),
               "%5s %6s %6s " % ("#", "port", "reused") + " ".join("%11s" % c for c in columns)]

        def cell(value):
            return "%11s" % ("-" if value is None else "%+.3f" % ms(value))

        for r in self.rows:
            if r["problem"]:
                out.append("%5d %s" % (r["index"], r["problem"]))
                continue
            cells = [r["error"].get(p) for p in WINDOWED] + [r["rel"].get(p) for p in RELATIVE]
            out.append("%5d %6d %6s " % (r["index"], r["port"], "yes" if r["reused"] else "no")
                       + " ".join(cell(c) for c in cells))
        medians = [self.errors(p) for p in WINDOWED] + [self.errors(p, True) for p in RELATIVE]
        out.append("%-19s " % "median" + " ".join(cell(statistics.median(v) if v else None) for v in medians))
        out.append("%-19s " % "largest |error|" + " ".join(cell(max(v, key=abs) if v else None)
                                                           for v in medians))
        trips = self.round_trips()
        if trips:
            out.append("SYN to SYN-ACK on the wire: median %.3f ms, largest %.3f ms"
                       % (ms(statistics.median(trips)), ms(max(trips))))
        return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dlrate", default=os.path.join(HERE, "..", "..", "build", "dlrate"))
    parser.add_argument("--case", choices=sorted(PORTS) + ["all"], default="all")
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--delay", type=float, default=20, help="ms each way")
    parser.add_argument("--no-realtime", action="store_true",
                        help="run dlrate at normal priority (its errors then include the machine's load)")
    parser.add_argument("--keep", metavar="DIR", help="copy each run's capture, key log and events file here")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root: network namespaces, TUN devices and tcpdump")
    dlrate = os.path.abspath(args.dlrate)
    cases = sorted(PORTS) if args.case == "all" else [args.case]
    bench = Bench(args.delay)
    with bench:
        for case in cases:
            m = bench.measure(dlrate, case, args.count, keep=args.keep, realtime=False if args.no_realtime else None)
            print(m.table())
            for p in m.problems():
                print("problem: " + p)
            print()
    print("relay: " + bench.relay_report)


if __name__ == "__main__":
    main()
