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
where an offset shared by a transfer's phases cancels and only their spacing counts.

The same for -http3 against Caddy on the same link, read from the QUIC datagrams' times and
header forms alone (Http3PhasesOnTheWire), and the reader's header forms by a table of
datagrams (QuicHeaderForms)."""

import os
import statistics
import unittest

from harness import DLRATE, needs, needs_root, needs_tool, sanitized_build
from test_http3 import linked_with_http3
from wire_phases import Bench
from wire_quic import HANDSHAKE, INITIAL, ONE_RTT, RETRY, VERSION_NEGOTIATION, ZERO_RTT, packet_forms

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


# HTTP/3 has fewer transfers compared exactly (one connection, one handshake), so its median
# bound covers the step from the server's first 1-RTT datagram of an answer to the one carrying
# its data (under a millisecond on this bench); each transfer's bound stays well under the 20 ms
# from connect to TLS and the 40 ms from request to answer that a phase stamped at the wrong
# moment would cost.
# On a sanitized build the opener's Finished leaves with its request, after the transfer's own
# callbacks, which run several times slower there (6.2 ms seen for the one TLS phase of a run).
H3_MEDIAN_MS, H3_EACH_MS = (15.0, 25.0) if sanitized_build() else (2.0, 8.0)
H3_COUNT = 10


@needs_root("network namespaces, TUN devices and tcpdump")
@needs(os.path.exists("/dev/net/tun"), "needs /dev/net/tun")
@needs_tool("ip", "ss", "nginx", "caddy", "openssl", "tcpdump", "curl", "chrt", "bash")
@unittest.skipUnless(linked_with_http3(), "this build's libcurl has no HTTP/3")
class Http3PhasesOnTheWire(unittest.TestCase):
    """-http3 against Caddy over the same link: the phases against the QUIC datagrams' times and
    header forms, nothing decrypted (wire_phases.H3Measurement says which moment is which). One
    large body; small ones one after the other on one connection, each compared exactly; and
    small ones all at once, where the wire cannot tell their streams apart: the opener's
    handshake, every request's flight, the first answer and the last end exactly, the rest
    loosely."""

    @classmethod
    def setUpClass(cls):
        cls.bench = Bench(ROUND_TRIP_MS / 2, caddy=True)
        cls.addClassCleanup(cls.bench.close)
        cls.bench.build()

    def check(self, count, sequential=False):
        m = self.bench.measure_h3(DLRATE, count, sequential, timeout=600)
        table = m.table()
        self.assertEqual(m.problems(), [], table)
        self.assertEqual(len(m.rows), count, table)
        # One QUIC connection, opened by one transfer and shared by the rest, on the port the
        # wire shows.
        self.assertEqual([c.local_port for c in m.connections], [r["port"] for r in m.openers()], table)
        self.assertEqual({r["port"] for r in m.rows}, {m.connections[0].local_port}, table)
        conn = m.connections[0]
        for trip in m.round_trips():
            self.assertGreaterEqual(trip / 1e6, ROUND_TRIP_MS, table)
        # Whatever libcurl calls connected, it cannot be before the server's first answer could
        # come back: a round trip after the first Initial left.
        opener = m.openers()[0]
        for phase in ("connect", "tls"):
            self.assertGreaterEqual((opener["dlrate"][phase] - conn.first_initial) / 1e6, ROUND_TRIP_MS, table)
        exact = ["connect", "tls", "pretransfer", "ttfb", "head", "total", "ttfb span"]
        for phase in exact:
            with self.subTest(phase=phase):
                errors = [e / 1e6 for e in m.errors(phase)]
                self.assertTrue(errors, table)
                median, largest = statistics.median(errors), max(errors, key=abs)
                self.assertLessEqual(abs(median), H3_MEDIAN_MS, "median %+.3f ms\n%s" % (median, table))
                self.assertLessEqual(abs(largest), H3_EACH_MS, "largest %+.3f ms\n%s" % (largest, table))
        for phase in ("ttfb", "head", "total"):
            with self.subTest(phase=phase, loose=True):
                errors = [e / 1e6 for e in m.errors(phase, loose=True)]
                self.assertEqual(len(errors), 0 if sequential or count == 1 else count - 1, table)
                for e in errors:
                    self.assertLessEqual(e, H3_EACH_MS, table)
        for r in m.rows:
            self.assertLessEqual(r["too early"] / 1e6, H3_EACH_MS, "#%d\n%s" % (r["index"], table))
        return m

    def test_one_large_body(self):
        self.check(1)

    def test_transfers_one_after_the_other_share_the_connection(self):
        self.check(H3_COUNT, sequential=True)

    def test_transfers_at_once_share_the_connection(self):
        m = self.check(H3_COUNT)
        # Every request made during the handshake left in the client's first 1-RTT flight.
        self.assertEqual([r["error"]["pretransfer"] for r in m.rows], [0] * H3_COUNT, m.table())


def long_header(kind_bits, body_length, version=1, token=b"", dcid=b"\x11" * 8, scid=b"\x22" * 4):
    """A long-header packet of `body_length` bytes after its Length field."""
    packet = bytes([0xC0 | kind_bits << 4]) + version.to_bytes(4, "big")
    packet += bytes([len(dcid)]) + dcid + bytes([len(scid)]) + scid
    if kind_bits == 0 and version == 1 or kind_bits == 1 and version == 0x6B3343CF:
        packet += bytes([len(token)]) + token  # an Initial's token
    return packet + (0x4000 | body_length).to_bytes(2, "big") + b"\xAA" * body_length


class QuicHeaderForms(unittest.TestCase):
    """The capture reader tells the coalesced packets of a datagram apart by their headers."""

    def test_forms(self):
        cases = [
            ("an Initial alone", long_header(0, 1150), [INITIAL]),
            ("Initial, Handshake and 1-RTT coalesced", long_header(0, 40, token=b"t" * 20) + long_header(2, 300)
             + b"\x41" + b"\x00" * 60, [INITIAL, HANDSHAKE, ONE_RTT]),
            ("0-RTT after an Initial", long_header(0, 100) + long_header(1, 50), [INITIAL, ZERO_RTT]),
            ("a datagram padded with zeros after its packets", long_header(2, 30) + b"\x00" * 900, [HANDSHAKE]),
            ("a Retry has no length", bytes([0xF0]) + (1).to_bytes(4, "big") + b"\x00\x00" + b"r" * 40, [RETRY]),
            ("version negotiation", bytes([0x80]) + b"\x00" * 4 + b"\x00\x00" + b"\x00\x00\x00\x01",
             [VERSION_NEGOTIATION]),
            ("QUIC version 2 numbers the types otherwise", long_header(1, 60, version=0x6B3343CF)
             + long_header(3, 60, version=0x6B3343CF), [INITIAL, HANDSHAKE]),
            ("a short header fills the datagram", b"\x5f" + bytes(range(200)), [ONE_RTT]),
            ("a 1-RTT packet after a long Handshake", long_header(2, 1000) + b"\x40\x01", [HANDSHAKE, ONE_RTT]),
        ]
        for name, payload, forms in cases:
            with self.subTest(name):
                self.assertEqual(packet_forms(payload), forms)


if __name__ == "__main__":
    unittest.main()
