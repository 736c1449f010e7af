"""The HTTP/2 fault server checked against real clients (curl, nghttp), and dlrate run over it."""

import re
import subprocess
import unittest

from harness import WithTestCA, needs_tool, run_dlrate
from h2faultserver import (ENABLE_PUSH, INTERNAL_ERROR, PREFACE, H2FaultServer,
                           goaway_on_first_connection, h2frame, refused_on_first_connection)


def half_then_reset(conn, req):
    """HEADERS promising 1000 bytes, 500 of them, then RST_STREAM: all in one write."""
    conn.send(conn.headers(req.stream_id, [(":status", "200"), ("content-length", "1000")]),
              conn.data(req.stream_id, b"x" * 500),
              conn.rst_stream(req.stream_id, INTERNAL_ERROR))
    return True


# One row per scenario: the path curl asks for (the server routes "/fault" to `handler`), the
# server's on_connect hook, what curl gives (exit status, the -w text of
# "%{http_version} %{size_download}" when it succeeds, a piece of its error message when not),
# and how many requests each connection carried. Curl (8.4 on) retries a stream refused by
# RST_STREAM or turned away by a GOAWAY on a new connection by itself; a connection that just
# closes after the request fails it (exit 16), so the GOAWAY row passes only if the GOAWAY came.
CURL_CASES = [
    ("plain answer, several DATA frames", "/data?n=100000", None, None, 0, "2 100000", "", [1]),
    ("HEADERS, DATA and RST_STREAM in one write", "/fault", half_then_reset, None,
     92, None, "INTERNAL_ERROR", [1]),
    ("REFUSED_STREAM, then served on a new connection", "/fault?n=1000", refused_on_first_connection,
     None, 0, "2 1000", "", [1, 1]),
    ("GOAWAY(0) on the first connection, then served on a second", "/data?n=1000", None,
     goaway_on_first_connection, 0, "2 1000", "", [1, 1]),
]

# Curl's account of the request it sends, under -v: "* [HTTP/2] [1] [:method: GET]".
CURL_SENT_FIELD = re.compile(r"^\* \[HTTP/2\] \[1\] \[(:?[a-z-]+): (.*)\]$", re.M)


@needs_tool("curl")
class AgainstCurl(WithTestCA):
    def curl(self, url, *options):
        return subprocess.run(["curl", "--http2", "-sS", "--cacert", self.ca, "-o", "/dev/null",
                               "-w", "%{http_version} %{size_download}", *options, url],
                              capture_output=True, text=True, timeout=60)

    def test_scenarios(self):
        for name, path, handler, on_connect, status, written, message, per_connection in CURL_CASES:
            with self.subTest(name), H2FaultServer(self.cert, self.key) as server:
                if handler:
                    server.route("/fault", handler)
                server.on_connect = on_connect
                proc = self.curl(server.url(path))
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertIn(message, proc.stderr)
                if written is not None:
                    self.assertEqual(proc.stdout, written)
                self.assertEqual(server.requests_per_connection(), per_connection)
                self.assertEqual([c.alpn for c in server.connections], ["h2"] * len(per_connection))
                self.assertEqual(server.errors(), [])

    def test_records_what_the_client_sent(self):
        with H2FaultServer(self.cert, self.key) as server:
            proc = self.curl(server.url("/data?n=10&x=y"), "-v")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            conn, = server.connections
            req, = conn.requests
        self.assertEqual((conn.serial, conn.preface), (1, PREFACE))
        self.assertEqual(conn.client_settings[ENABLE_PUSH], 0)  # curl turns push off
        self.assertEqual(req.headers, CURL_SENT_FIELD.findall(proc.stderr))
        self.assertEqual(sorted(req.headers[:4]), [(":authority", "127.0.0.1:%d" % server.port),
                                                   (":method", "GET"), (":path", "/data?n=10&x=y"),
                                                   (":scheme", "https")])
        self.assertEqual((req.stream_id, req.path, req.query, req.end_stream),
                         (1, "/data", {"n": "10", "x": "y"}, True))


@needs_tool("nghttp")
class FlowControl(WithTestCA):
    def test_body_larger_than_the_window_waits_for_window_updates(self):
        # nghttp keeps the initial 65535-byte windows (curl opens 32 MiB), so the server must
        # stop and read the client's WINDOW_UPDATEs to send this body.
        with H2FaultServer(self.cert, self.key) as server:
            proc = subprocess.run(["nghttp", server.url("/data?n=300000")], capture_output=True,
                                  timeout=60)
            updates = [f for f in server.connections[0].received
                       if isinstance(f, h2frame.WindowUpdateFrame)]
            self.assertEqual(server.errors(), [])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, b"d" * 300000)
        self.assertGreater(len(updates), 0)


class DlrateOverIt(WithTestCA):
    """dlrate's own client against the server: it must speak HTTP/2 there."""

    def test_plain_answer_is_measured(self):
        with H2FaultServer(self.cert, self.key) as server:
            url = server.url("/data?n=100000")
            run = run_dlrate(url, env={"SSL_CERT_FILE": self.ca})
            req, = server.connections[0].requests
        self.assertFinishedNormally(run, [url])
        self.assertEqual(run.finals()[1][1], 100000)
        self.assertEqual(req.header("user-agent"), "dlrate/2.0")

    def test_reset_body_is_never_a_complete_download(self):
        # What dlrate prints for this (a fatal stop, or an "error for" line) is for its own tests
        # to pin down; a broken stream must in no case be measured as a finished transfer.
        with H2FaultServer(self.cert, self.key) as server:
            server.route("/fault", half_then_reset)
            run = run_dlrate(server.url("/fault"), env={"SSL_CERT_FILE": self.ca})
            self.assertEqual(server.requests_per_connection(), [1])
        self.assertEqual(run.finals(), {}, run.stdout)


if __name__ == "__main__":
    unittest.main()
