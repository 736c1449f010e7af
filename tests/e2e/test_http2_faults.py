"""How dlrate ends transfers whose HTTP/2 server misbehaves, scripted frame by frame."""

from harness import WithTestCA, run_dlrate
from h2faultserver import (INTERNAL_ERROR, NO_ERROR, H2FaultServer, goaway_on_first_connection,
                           refused_on_first_connection)


def head_then(*tail):
    """HEADERS promising 1000 bytes, then `tail(conn, stream_id)` frames, all in one write."""
    def handler(conn, req):
        sid = req.stream_id
        conn.send(conn.headers(sid, [(":status", "200"), ("content-length", "1000")]),
                  *(make(conn, sid) for make in tail))
        return True
    return handler


def ends_at_the_head(conn, req):
    conn.send(conn.headers(req.stream_id, [(":status", "200"), ("content-length", "100")],
                           end_stream=True))
    return True


def push_promise(conn, req):
    conn.send(conn.push_promise(req.stream_id, 2, [(":method", "GET"), (":path", "/x"),
                                                   (":scheme", "https"), (":authority", "h")]))
    return True


def data_before_headers(conn, req):
    conn.send(conn.data(req.stream_id, b"early"))
    return True


def window_overflow(conn, req):
    conn.send(conn.window_update(0, 2**31 - 1), conn.window_update(0, 2**31 - 1))
    return True


class Http2Faults(WithTestCA):
    def run_over(self, handler=None, on_connect=None, path="/fault"):
        with H2FaultServer(self.cert, self.key) as server:
            if handler:
                server.route("/fault", handler)
            server.on_connect = on_connect
            url = server.url(path)
            run = run_dlrate(url, env={"SSL_CERT_FILE": self.ca}, timeout=60)
            return url, run, server.requests_per_connection()

    def test_head_and_failure_in_one_write_fail_the_body_only(self):
        # However the bytes are cut into reads, a head that arrived makes a failure the body's.
        cases = [
            ("reset after half the body", head_then(lambda c, s: c.data(s, b"x" * 500),
                                                    lambda c, s: c.rst_stream(s, INTERNAL_ERROR))),
            ("reset with NO_ERROR", head_then(lambda c, s: c.data(s, b"x" * 500),
                                              lambda c, s: c.rst_stream(s, NO_ERROR))),
            ("body ends short", head_then(lambda c, s: c.data(s, b"x" * 500, end_stream=True))),
            ("body runs long", head_then(lambda c, s: c.data(s, b"x" * 5000, end_stream=True))),
            ("head ends the stream but promises 100 bytes", ends_at_the_head),
        ]
        for name, handler in cases:
            with self.subTest(name):
                url, run, _ = self.run_over(handler)
                self.assertFinishedNormally(run, [url])
                self.assertEqual(run.errors(), [url])

    def test_requests_the_server_did_not_process_are_sent_again(self):
        cases = [
            ("REFUSED_STREAM", refused_on_first_connection, None, "/fault?n=1000"),
            ("GOAWAY with last stream 0", None, goaway_on_first_connection, "/data?n=1000"),
        ]
        for name, handler, on_connect, path in cases:
            with self.subTest(name):
                url, run, per_connection = self.run_over(handler, on_connect, path)
                self.assertFinishedNormally(run, [url])
                self.assertEqual(run.finals()[1][1], 1000)
                self.assertEqual(len(per_connection), 2, per_connection)

    def test_protocol_violations_say_what_happened(self):
        # Each ends the run before any head; the message names the fault, never a bare "EOF".
        cases = [
            ("PUSH_PROMISE while push is off", push_promise, "PUSH_PROMISE"),
            ("DATA before HEADERS", data_before_headers, "PROTOCOL_ERROR"),
            ("connection window overflow", window_overflow, "nghttp2"),
        ]
        for name, handler, word in cases:
            with self.subTest(name):
                _, run, _ = self.run_over(handler)
                self.assertEqual(run.status, 1, run.stdout)
                message = run.fatal_message()
                self.assertIsNotNone(message, run.stderr)
                self.assertNotEqual(message, "EOF")
                self.assertIn(word, message)
