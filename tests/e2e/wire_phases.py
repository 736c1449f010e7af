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
`connected` event.

HTTP/3 (`--case h3`, `--case h3seq`): Caddy next to nginx serves the same files over QUIC, and
dlrate runs with -http3. QUIC is not decrypted: wire_quic.py reads the datagrams' times and the
forms of their packets' headers, and H3Measurement says which moment stands for which phase.
What libcurl 8.14 (ngtcp2, GnuTLS) does, as the captures show it:
- connect is the moment libcurl read the server's first datagram (its Initial, with the start of
  its Handshake): for QUIC, libcurl takes the first byte from the peer as "connected". It is not
  the end of the handshake, which comes later: here some 20 ms later, all of it the client's own
  turn (the server's whole flight arrives within a millisecond), most of it spent loading the
  run's CA bundle: libcurl reads it (/proc/self/fd/N) after the socket turned readable and
  before it reads the datagrams (over TCP it reads it while the ClientHello's answer is on its
  way, so there it costs nothing);
- tls is stamped when ngtcp2 reports the handshake complete, some 0.6 ms before the datagram with
  the client's Finished (a Handshake packet, coalesced with an Initial acknowledgement and the
  first 1-RTT packet) leaves;
- the requests made while the handshake ran leave right after it, each in its own small 1-RTT
  datagram, in the same flight as the Finished; on a connection already up, libcurl stamps
  pretransfer some 20 us after the request's datagram left;
- ttfb comes with the answer's first datagram: a round trip after the request, after the
  server's acknowledgements and HANDSHAKE_DONE (which arrive at the same time when the request
  went out with the Finished) and Caddy's own turn;
- total comes with the last server datagram of the answer, just before the client's last one
  (its CONNECTION_CLOSE, sent when the run ends).

    sudo python3 tests/e2e/wire_phases.py --dlrate build/dlrate --case h3seq --count 10"""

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
import wire_quic  # noqa: E402

CLIENT_ADDRESS = "10.232.0.1"  # inside the test's own namespaces only
SERVER_ADDRESS = "10.232.0.2"
PORTS = {"plain": 80, "tls11": 443, "h2": 8443}
SCHEMES = {"plain": "http", "tls11": "https", "h2": "https"}
SMALL, PACED, PACED_RATE = 16384, 65536, 131072  # the paced body lasts half a second
LARGE = 1 << 20  # HTTP/3's single transfer: a body of many round trips
H3_PORT = 9443  # Caddy: HTTP/3 on UDP (and HTTP/1.1 and HTTP/2 on TCP, for its readiness probe)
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

    def __init__(self, delay_ms=20, caddy=False):
        self.delay_ms = delay_ms
        self.with_caddy = caddy
        self.dir = tempfile.mkdtemp(prefix="dlrate-wire-")
        tag = "dlw%d" % os.getpid()  # unique per process: tests running at once do not meet
        self.client, self.server = tag + "c", tag + "s"
        self.namespaces = []
        self.relay = None
        self.nginx = None
        self.caddy = None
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
        for server in (self.nginx, self.caddy):
            if server is not None:
                stop_process(server, timeout=5)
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
        if self.with_caddy:
            self.start_caddy(cert, key)

    def start_nginx(self, cert, key):
        os.makedirs(self.path("www"))
        for name, size in (("small.bin", SMALL), ("paced.bin", PACED), ("large.bin", LARGE)):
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

    def start_caddy(self, cert, key):
        """Caddy next to nginx, on its own port, serving the same files. It is bound to the
        server's address alone (bound to every address, it did not answer QUIC over IPv4), never
        touches the system's trust store, has no admin endpoint and keeps its files here."""
        home = self.path("caddy")
        os.makedirs(home)
        with open(self.path("caddy", "Caddyfile"), "w") as f:
            f.write("""{{
	admin off
	skip_install_trust
	storage file_system {h}/storage
	auto_https off
	servers {{
		protocols h1 h2 h3
	}}
}}
https://{a}:{port} {{
	bind {a}
	tls {cert} {key}
	root * {d}/www
	file_server
}}
""".format(h=home, d=self.dir, a=SERVER_ADDRESS, port=H3_PORT, cert=cert, key=key))
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))
        with open(self.path("caddy", "stderr"), "w") as err:
            self.caddy = subprocess.Popen(["ip", "netns", "exec", self.server, "caddy", "run", "--config",
                                           self.path("caddy", "Caddyfile"), "--adapter", "caddyfile"],
                                          stdout=subprocess.DEVNULL, stderr=err, env=env)
        # Up once it answers on TCP and holds its UDP socket (both are opened by the same step).
        deadline = time.monotonic() + 20
        while True:
            probe = subprocess.run(["ip", "netns", "exec", self.client, "curl", "-sf", "-o", "/dev/null",
                                    "--cacert", self.ca, "https://%s:%d/small.bin" % (SERVER_ADDRESS, H3_PORT)],
                                   capture_output=True)
            udp = run("ip", "netns", "exec", self.server, "ss", "-Hnlu", "sport = :%d" % H3_PORT).stdout
            if probe.returncode == 0 and udp.strip():
                return
            if self.caddy.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("caddy is not up: %s" % self.read("caddy/stderr")[-2000:])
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
        lines, capture, keylog = self.captured_run(dlrate, name, self.urls(case, count), timeout, keep, realtime)
        return Measurement(case, lines, wire_capture.read_capture(capture, CLIENT_ADDRESS,
                                                                  keylog if case != "plain" else None))

    def h3_urls(self, count):
        """One transfer of the large body, or `count` small ones sharing one QUIC connection."""
        base = "https://%s:%d/" % (SERVER_ADDRESS, H3_PORT)
        if count == 1:
            return [base + "large.bin?i=1"]
        return [base + "small.bin?i=%d" % i for i in range(1, count + 1)]

    def measure_h3(self, dlrate, count, sequential=False, timeout=300, keep=None, realtime=None):
        """Runs `dlrate -http3` over `count` URLs of Caddy's under capture, all at once or (with
        `sequential`, -parallel 1) one after the other on the same QUIC connection; returns an
        H3Measurement. Nothing is decrypted: no key log is even written."""
        if self.caddy is None:
            raise RuntimeError("the bench was made without Caddy")
        name = "h3-%s-%d-%d" % ("seq" if sequential else "all", count, len(os.listdir(self.dir)))
        args = ["-http3", *(["-parallel", "1"] if sequential else []), *self.h3_urls(count)]
        lines, capture, _ = self.captured_run(dlrate, name, args, timeout, keep, realtime, with_keylog=False)
        return H3Measurement(lines, wire_quic.quic_connections(capture, CLIENT_ADDRESS, H3_PORT),
                             int(2 * self.delay_ms * 1e6), sequential)

    def captured_run(self, dlrate, name, args, timeout, keep, realtime, with_keylog=True):
        """Runs dlrate with `args` under capture; returns its events, the capture's path and the
        key log's (written only `with_keylog`)."""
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
            if not with_keylog:
                del env["SSLKEYLOGFILE"]
            for var in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
                env.pop(var, None)
            # Under SCHED_FIFO (below the relay's), so that the other processes of a loaded machine
            # do not stand between a packet's arrival and dlrate's reading of it: that wait is
            # not what the comparison is after.
            if realtime is None:  # where allowed
                realtime = subprocess.run(["chrt", "-f", "5", "true"], capture_output=True).returncode == 0
            priority = ["chrt", "-f", "5"] if realtime else []
            proc = subprocess.run(["ip", "netns", "exec", self.client, *priority, dlrate, "-quiet", "-events",
                                   events, *args],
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
            return [json.loads(l) for l in f], capture, keylog


def ms(ns):
    return None if ns is None else ns / 1e6


def events_by_transfer(events):
    """index -> event name -> its first event of that name; "connected" is the last attempt's."""
    transfers = {}
    for e in events:
        if "index" in e:
            transfers.setdefault(e["index"], {}).setdefault(e["event"], e)
            if e["event"] == "connected":
                transfers[e["index"]]["connected"] = e
    return transfers


class Measurement:
    """One run's transfers, each with dlrate's and the wire's moments (ns since the epoch)."""

    def __init__(self, case, events, connections):
        self.case = case
        self.connections = connections
        self.rows = []
        transfers = events_by_transfer(events)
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


H3_COLUMNS = ["connect", "tls", "pretransfer", "ttfb", "head", "total", "ttfb span"]


class H3Measurement:
    """One `-http3` run's transfers against the QUIC datagrams of its capture, nothing decrypted
    (times in ns since the epoch). The wire's moments, per connection (found by the `connected`
    event's local port):
    - connect: the server's first datagram arrived. libcurl's connect time for QUIC is the first
      datagram read from the peer (its Initial), not the end of the handshake;
    - tls: the client's Finished left: its last Handshake packet sent at or before its first
      1-RTT packet (the two often share a datagram). libcurl stamps it when ngtcp2 reports the
      handshake complete, just before the Finished is written: a little ahead of the wire;
    - pretransfer: the transfer's request left. Requests made while the handshake ran all go out
      in the client's first 1-RTT flight (from its first such datagram to the last one before the
      server's next datagram arrived): for them the error is against that window, zero anywhere
      inside. A request on a connection already up is the client's 1-RTT datagram nearest
      dlrate's moment: libcurl stamps pretransfer within some 20 us of writing an HTTP/3
      request (after it, on a connection already up), and the wire cannot tell a request from an
      acknowledgement sent at the same time, so this pairs rather than checks; the checks are on
      the answer, which is timed from that datagram;
    - ttfb and head: the answer's first datagram, a window (zero anywhere inside) from the
      server's first 1-RTT datagram to arrive a round trip or more after the request left to its
      first full-size one from then on (see `answer`). The server's 1-RTT datagrams that came
      earlier answer the handshake (its SETTINGS, acknowledgements); the small ones at the
      window's start, when the request went out with the Finished, are its HANDSHAKE_DONE and
      acknowledgements, and the answers follow after Caddy's own turn (1 to 4 ms here). "ttfb
      span" compares the time from request to answer on both sides, where an offset shared by
      the two moments cancels;
    - total: the last server datagram to arrive before the next request left, or before the
      client's last datagram (its CONNECTION_CLOSE at the run's end).
    Transfers run one after the other (`sequential`) have their request and answer each to
    themselves, and every one is compared so. Transfers run at once share the first flight and
    the answers' datagrams, which the wire cannot tell apart by stream: the answer that came
    first (dlrate's earliest ttfb) and the transfer that ended last are compared exactly, the
    others loosely ("loose": against the last server datagram that arrived before dlrate's
    moment, and never before the first answer could have come)."""

    def __init__(self, events, connections, round_trip_ns, sequential=False):
        self.connections = connections
        self.round_trip = round_trip_ns
        self.sequential = sequential
        self.rows = []
        transfers = events_by_transfer(events)
        for index in sorted(transfers):
            self.rows.append(self.moments(index, transfers[index]))
        by_port = {c.local_port: c for c in connections}
        for port in sorted({r["port"] for r in self.rows if not r["problem"]}):
            mine = [r for r in self.rows if not r["problem"] and r["port"] == port]
            if port not in by_port:
                for r in mine:
                    r["problem"] = "wire: no QUIC datagram on port %d" % port
                continue
            self.compare(by_port[port], mine)

    @staticmethod
    def moments(index, events):
        row = {"index": index, "problem": None, "dlrate": {}, "error": {}, "loose": set()}
        start, connected, head, end = (events.get(k) for k in ("start", "connected", "head", "end"))
        if end is None or end.get("outcome") != "ok" or start is None or connected is None or head is None:
            row["problem"] = "dlrate: no ok transfer (%s)" % (end or {}).get("error", "no end")
            return row
        if connected.get("http") != "3":
            row["problem"] = "dlrate: HTTP/%s, not 3" % connected.get("http")
            return row
        row["port"] = int(connected["local"].rsplit(":", 1)[1])
        row["reused"] = connected.get("reused", False)
        zero = ts_ns(start["ts"])
        for phase, value in end.get("phases_ns", {}).items():
            row["dlrate"][phase] = zero + value
        row["dlrate"]["head"] = ts_ns(head["ts"])
        if "pretransfer" not in row["dlrate"] or "ttfb" not in row["dlrate"]:
            row["problem"] = "dlrate: no pretransfer or ttfb in phases_ns"
        return row

    def compare(self, conn, rows):
        received = [d.t for d in conn.received()]
        short_in = [d.t for d in conn.received(wire_quic.ONE_RTT)]
        short_out = [d.t for d in conn.sent(wire_quic.ONE_RTT)]
        flight = self.first_flight(conn)

        def first_at(times, moment):
            return next((t for t in times if t >= moment), None)

        def windowed(moment, wire):
            """The error against a moment, or against a window (zero anywhere inside)."""
            lo, hi = wire if isinstance(wire, tuple) else (wire, wire)
            return min(0, moment - lo) + max(0, moment - hi)

        def nearest(times, moment):
            return min(times, key=lambda t: abs(t - moment), default=None)

        def last_before(times, moment):
            earlier = [t for t in times if t <= moment]
            return earlier[-1] if earlier else None

        rows = sorted(rows, key=lambda r: r["dlrate"]["pretransfer"])
        for r in rows:
            r["wire"] = {}
            r["wire"]["pretransfer"] = nearest(short_out, r["dlrate"]["pretransfer"])
            sent = r["wire"]["pretransfer"]
            r["wire"]["ttfb"] = r["wire"]["head"] = None if sent is None else self.answer(conn, sent)
        first_answer = min(rows, key=lambda r: r["dlrate"]["ttfb"])
        last_end = max(rows, key=lambda r: r["dlrate"]["total"])
        earliest = None if flight is None else first_at(short_in, flight[0] + self.round_trip)
        for n, r in enumerate(rows):
            d, w, err = r["dlrate"], r["wire"], r["error"]
            if not r["reused"]:
                w.update(connect=conn.first_answer, tls=conn.finished)
                for phase in ("connect", "tls"):
                    if phase in d and w[phase] is not None:
                        err[phase] = d[phase] - w[phase]
            if w["pretransfer"] is not None:
                if flight is not None and w["pretransfer"] <= flight[1]:
                    err["pretransfer"] = (min(0, d["pretransfer"] - flight[0])
                                          + max(0, d["pretransfer"] - flight[1]))
                else:
                    err["pretransfer"] = d["pretransfer"] - w["pretransfer"]
            if self.sequential and n + 1 < len(rows) and rows[n + 1]["wire"]["pretransfer"] is not None:
                w["total"] = last_before(received, rows[n + 1]["wire"]["pretransfer"])
            else:
                w["total"] = conn.last_received_before_close()
            exact = {"ttfb": self.sequential or r is first_answer, "total": self.sequential or r is last_end}
            exact["head"] = exact["ttfb"]
            for phase in ("ttfb", "head", "total"):
                if phase not in d:
                    continue
                if not exact[phase]:
                    r["loose"].add(phase)
                    w[phase] = last_before(received if phase == "total" else short_in, d[phase])
                if w[phase] is not None:
                    err[phase] = windowed(d[phase], w[phase])
            if exact["ttfb"] and w["ttfb"] is not None and w["pretransfer"] is not None:
                err["ttfb span"] = windowed(d["ttfb"] - d["pretransfer"],
                                            tuple(t - w["pretransfer"] for t in w["ttfb"]))
            # However loose, no answer can come before the first one could have arrived.
            r["too early"] = 0 if earliest is None else max(0, earliest - d["ttfb"])

    def answer(self, conn, sent):
        """The window in which the first byte of an answer to a request sent at `sent` arrived:
        from the server's first 1-RTT datagram to arrive a round trip or more later to its first
        full-size one (as large as its first datagram, an Initial padded to its largest size)
        from then on. The server's acknowledgements, and its HANDSHAKE_DONE when the request went
        out with the client's Finished, arrive first and are small; an answer's head usually
        shares a full-size datagram with the start of its body, but can come alone just before
        it. A path MTU probe (one datagram larger than the rest) that arrives first ends the
        window early: the answer then lies up to a few ms past it. None when the wire has no
        such datagram."""
        full = conn.received()[0].size
        later = [d for d in conn.received(wire_quic.ONE_RTT) if d.t >= sent + self.round_trip]
        if not later:
            return None
        first_full = next((d.t for d in later if d.size >= full), later[-1].t)
        return later[0].t, first_full

    @staticmethod
    def first_flight(conn):
        """(first, last) time of the client's first 1-RTT datagrams, those sent before the
        server's next datagram arrived."""
        first = conn.first_short_sent
        if first is None:
            return None
        last = first
        for d in conn.datagrams:
            if d.t <= first:
                continue
            if not d.outgoing:
                break
            if d.has(wire_quic.ONE_RTT):
                last = d.t
        return first, last

    def errors(self, phase, loose=False):
        """The errors (ns) of the transfers compared on the phase exactly (or, with `loose`,
        loosely)."""
        return [r["error"][phase] for r in self.rows
                if not r["problem"] and phase in r["error"] and (phase in r["loose"]) == loose]

    def problems(self):
        return ["#%d: %s" % (r["index"], r["problem"]) for r in self.rows if r["problem"]]

    def openers(self):
        """The rows of the transfers that opened a connection."""
        return [r for r in self.rows if not r["problem"] and not r["reused"]]

    def round_trips(self):
        """The client's first Initial out to the server's first datagram in, per connection (ns):
        the relay's delay both ways and the server's own turn."""
        return [c.first_answer - c.first_initial for c in self.connections
                if c.first_answer is not None and c.first_initial is not None]

    def table(self):
        out = ["h3 %s, %d transfers, %d QUIC connections; errors in ms (dlrate - wire), ~ loose"
               % ("one after the other" if self.sequential else "all at once", len(self.rows),
                  len(self.connections)),
               "%5s %6s %6s " % ("#", "port", "reused") + " ".join("%11s" % c for c in H3_COLUMNS)]

        def cell(value, loose=False):
            return "%11s" % ("-" if value is None else ("~" if loose else "") + "%+.3f" % ms(value))

        for r in self.rows:
            if r["problem"]:
                out.append("%5d %s" % (r["index"], r["problem"]))
                continue
            out.append("%5d %6d %6s " % (r["index"], r["port"], "yes" if r["reused"] else "no")
                       + " ".join(cell(r["error"].get(p), p in r["loose"]) for p in H3_COLUMNS))
        for phase in H3_COLUMNS:
            exact = self.errors(phase)
            if len(exact) > 1:
                out.append("%-11s exact: median %+.3f ms, largest |error| %+.3f ms (%d)"
                           % (phase, ms(statistics.median(exact)), ms(max(exact, key=abs)), len(exact)))
        for conn in self.connections:
            out.append("port %d: %d datagrams; first Initial out to first answer in %.3f ms, server's "
                       "first Handshake in to client's Finished out %.3f ms"
                       % (conn.local_port, len(conn.datagrams),
                          ms((conn.first_answer or 0) - (conn.first_initial or 0)),
                          ms((conn.finished or 0) - (conn.server_handshake or 0))))
        return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dlrate", default=os.path.join(HERE, "..", "..", "build", "dlrate"))
    parser.add_argument("--case", choices=sorted(PORTS) + ["h3", "h3seq", "all"], default="all",
                        help="all: the TCP cases; h3: -http3 against Caddy, all at once (--count 1: one "
                             "large body); h3seq: the same URLs one after the other (-parallel 1)")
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
    bench = Bench(args.delay, caddy=any(c.startswith("h3") for c in cases))
    with bench:
        for case in cases:
            realtime = False if args.no_realtime else None
            if case.startswith("h3"):
                m = bench.measure_h3(dlrate, args.count, case == "h3seq", keep=args.keep, realtime=realtime)
            else:
                m = bench.measure(dlrate, case, args.count, keep=args.keep, realtime=realtime)
            print(m.table())
            for p in m.problems():
                print("problem: " + p)
            print()
    print("relay: " + bench.relay_report)


if __name__ == "__main__":
    main()
