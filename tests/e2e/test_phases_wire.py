"""The phase times of the events file against a packet capture of the same run (wire_phases.py):
over a link of 20 ms each way to nginx, each transfer's connect, TLS handshake, first byte and
head arrival as dlrate reports them against the moments its packets show on the client's side.

The median error of each phase must stay within 1 ms, and every transfer's within 15 ms (in a
sanitizer's build, 5 and 30 ms): a
phase counted from the wrong zero (a queue wait counted twice is about one round trip or more
here) is far outside, a loaded machine's scheduling is not. Connect is held to the window from
the SYN-ACK to the connection's first byte out, where libcurl stamps it when its loop gets to
the socket (several connections answered at once wait their turn). The first byte and the head
are also checked as spans from the connection's end of TLS (plain http: connect) on both sides,
where an offset shared by a transfer's phases cancels and only their spacing counts."""

import os
import statistics
import unittest

from harness import DLRATE, needs, needs_root, needs_tool, sanitized_build
from wire_phases import Bench

COUNT = 10
ROUND_TRIP_MS = 40.0  # the relay's 20 ms each way
# A sanitizer slows every callback several times over; the bounds then leave more room for the
# tool's own turn, still far less than the round trip a wrong zero costs.
MEDIAN_MS, EACH_MS = (5.0, 30.0) if sanitized_build() else (1.0, 15.0)


@needs_root("network namespaces, TUN devices and tcpdump")
@needs(os.path.exists("/dev/net/tun"), "needs /dev/net/tun")
@needs_tool("ip", "nginx", "openssl", "tcpdump", "curl", "chrt", "bash")
class PhasesOnTheWire(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = Bench(ROUND_TRIP_MS / 2)
        cls.addClassCleanup(cls.bench.close)
        cls.bench.build()

    def check(self, case, phases):
        m = self.bench.measure(DLRATE, case, COUNT, timeout=600)
        table = m.table()
        self.assertEqual(m.problems(), [], table)
        self.assertEqual(len(m.rows), COUNT, table)
        # The link is what the comparison leans on: the wire must show its round trip.
        for trip in m.round_trips():
            self.assertGreaterEqual(trip / 1e6, ROUND_TRIP_MS, table)
            self.assertLess(trip / 1e6, ROUND_TRIP_MS + EACH_MS, table)
        checks = [(p, False) for p in phases] + [(p, True) for p in ("ttfb", "head")]
        for phase, relative in checks:
            with self.subTest(case=case, phase=phase, relative=relative):
                errors = [e / 1e6 for e in m.errors(phase, relative)]
                self.assertTrue(errors, table)
                median, largest = statistics.median(errors), max(errors, key=abs)
                self.assertLessEqual(abs(median), MEDIAN_MS, "median %+.3f ms\n%s" % (median, table))
                self.assertLessEqual(abs(largest), EACH_MS, "largest %+.3f ms\n%s" % (largest, table))

    def test_plain_http(self):
        self.check("plain", ["conn win", "pretransfer", "ttfb", "head"])

    def test_tls_http1(self):
        self.check("tls11", ["conn win", "tls", "pretransfer", "ttfb", "head"])

    def test_tls_http2(self):
        self.check("h2", ["conn win", "tls", "ttfb", "head"])


if __name__ == "__main__":
    unittest.main()
