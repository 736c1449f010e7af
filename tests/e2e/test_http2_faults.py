"""How dlrate ends transfers whose HTTP/2 server misbehaves, scripted frame by frame."""

from harness import WithTestCA, run_dlrate
from h2faultserver import (INTERNAL_ERROR, NO_ERROR, H2FaultServer, goaway_on_first,
                           goaway_on_first_connection, refused_on_first_connection, refusing_first)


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


def head_with(*fields):
    """A final HEADERS block holding `fields` after its status."""
    def handler(conn, req):
        conn.send(conn.headers(req.stream_id, [(":status", "200"), *fields]))
        return True
    return handler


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


def close_after_request(conn, req):
    """The request read, then the connection closed with no answer and no GOAWAY."""
    conn.close()
    return False


def goaway_covering_the_request(conn, req):
    """GOAWAY whose last stream is the request's own: the server may have processed it."""
    conn.send(conn.goaway(req.stream_id))
    conn.close()
    return False


class Http2Faults(WithTestCA):
    def run_over(self, handler=None, on_connect=None, path="/fault", options=()):
        url, run, per_connection, _ = self.run_timed(handler, on_connect, path, options)
        return url, run, per_connection

    def run_timed(self, handler=None, on_connect=None, path="/fault", options=()):
        """As run_over, and when each request reached the server."""
        with H2FaultServer(self.cert, self.key) as server:
            if handler:
                server.route("/fault", handler)
            server.on_connect = on_connect
            url = server.url(path)
            run = run_dlrate(*options, url, env={"SSL_CERT_FILE": self.ca}, timeout=60)
            return url, run, server.requests_per_connection(), server.request_times()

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

    def test_requests_the_server_did_not_process_are_tried_again_on_a_schedule(self):
        # The second attempt follows the first at once, then waits of 1 s, 2 s, 4 s... come
        # between attempts: the gaps have these lower bounds and, since only the waits are long,
        # a generous upper one. Each attempt goes out on a new connection.
        cases = [
            ("REFUSED_STREAM 3 times", refusing_first(3), None, "/fault?n=1000", 4),
            ("GOAWAY(0) after the request, on 2 connections", None, goaway_on_first(2),
             "/data?n=1000", 3),
            ("GOAWAY(0) in place of SETTINGS, on 2 connections", None,
             goaway_on_first(2, before_settings=True), "/data?n=1000", 3),
        ]
        for name, handler, on_connect, path, attempts in cases:
            with self.subTest(name):
                url, run, per_connection, times = self.run_timed(handler, on_connect, path)
                self.assertFinishedNormally(run, [url])
                self.assertEqual(run.finals()[1][1], 1000)
                self.assertEqual(len(times), attempts, per_connection)
                self.assertEqual(max(per_connection), 1, per_connection)
                gaps = [later - earlier for earlier, later in zip(times, times[1:])]
                self.assertLess(gaps[0], 0.9, gaps)
                for attempt, gap in enumerate(gaps[1:], start=3):
                    wait = 2 ** (attempt - 3)
                    self.assertGreaterEqual(gap, 0.8 * wait, gaps)
                    self.assertLess(gap, wait + 10, gaps)

    def test_other_failures_before_the_head_are_not_tried_again(self):
        # The server may have processed these requests: one attempt, then the fatal stop.
        cases = [
            ("connection closed after the request", close_after_request),
            ("GOAWAY whose last stream is the request's", goaway_covering_the_request),
            ("RST_STREAM with INTERNAL_ERROR", lambda conn, req: conn.send(
                conn.rst_stream(req.stream_id, INTERNAL_ERROR)) or True),
        ]
        for name, handler in cases:
            with self.subTest(name):
                _, run, per_connection = self.run_over(handler)
                self.assertEqual(run.status, 1, run.stdout)
                self.assertIsNotNone(run.fatal_message(), run.stderr)
                self.assertEqual(sum(per_connection), 1, per_connection)

    def test_time_limits_end_a_transfer_that_waits_for_its_next_attempt(self):
        # Refused for ever, the request would take 8 attempts and 63 s of waits; each limit ends
        # it during a wait. Attempts start at 0, 0, 1 and 3 s and the next not before 7 s, so
        # the limit leaves room for at most that many; "at once" makes the first two certain.
        cases = [
            (["-max-time", "4s"], 4, "timeout: the transfer took longer than 4s"),
            (["-head-timeout", "2s"], 3, "timeout awaiting response headers"),
            (["-keep-going", "-max-time", "2s"], 3, None),
        ]
        for options, most, message in cases:
            with self.subTest(" ".join(options)):
                url, run, per_connection = self.run_over(refusing_first(None), options=options)
                self.assertIn(sum(per_connection), range(2, most + 1), per_connection)
                if message is None:
                    self.assertFinishedNormally(run, [url], status=3)
                    self.assertEqual(run.errors(), [url])
                else:
                    self.assertEqual(run.status, 1, run.stdout)
                    self.assertEqual(run.fatal_message(), message)

    def test_protocol_violations_say_what_happened(self):
        # Each ends the run before any head; the message names the fault, never a bare "EOF".
        # nghttp2 rejects a malformed header block midway, after the status has been passed on:
        # that is a malformed head, as over HTTP/1.1, not a failed body.
        cases = [
            ("PUSH_PROMISE while push is off", push_promise, "PUSH_PROMISE"),
            ("DATA before HEADERS", data_before_headers, "PROTOCOL_ERROR"),
            ("connection window overflow", window_overflow, "nghttp2"),
            ("upper-case field name", head_with(("X-Upper", "1")), "name: [X-Upper]"),
            ("connection-specific field", head_with(("connection", "close")), "name: [connection]"),
            ("upper-case field before the length",
             head_with(("X-Upper", "1"), ("content-length", "10")), "name: [X-Upper]"),
            ("upper-case field after the length",
             head_with(("content-length", "10"), ("X-Upper", "1")), "name: [X-Upper]"),
        ]
        for name, handler, word in cases:
            with self.subTest(name):
                _, run, _ = self.run_over(handler)
                self.assertEqual(run.status, 1, run.stdout)
                message = run.fatal_message()
                self.assertIsNotNone(message, run.stderr)
                self.assertNotEqual(message, "EOF")
                self.assertIn(word, message)
