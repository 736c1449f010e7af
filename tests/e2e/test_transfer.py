"""Transfers against the fault server: what is sent, what is counted, what is printed."""

import gzip
import socket
import time
import zlib

from harness import DlrateTest, run_dlrate
from faultserver import FaultServer


def chunked(*parts):
    return b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in parts) + b"0\r\n\r\n"


class Reports(DlrateTest):
    def test_three_urls_each_measured_and_closing_line_last(self):
        with FaultServer() as server:
            urls = [server.url("/data?n=%d" % n) for n in (1, 1000000, 0)]
            run = run_dlrate(*urls)
        self.assertFinishedNormally(run, urls)
        finals = run.finals()
        self.assertEqual({i: f[1] for i, f in finals.items()}, {1: 1, 2: 1000000, 3: 0})
        self.assertEqual({i: f[2] for i, f in finals.items()}, {1: urls[0], 2: urls[1], 3: urls[2]})

    def test_same_url_twice_is_two_transfers(self):
        with FaultServer() as server:
            url = server.url("/data?n=5")
            run = run_dlrate(url, url)
            self.assertEqual(len(server.requests), 2)
        self.assertFinishedNormally(run, [url, url])
        self.assertEqual(sorted(run.finals()), [1, 2])

    def test_exact_request_bytes(self):
        with FaultServer() as server:
            run = run_dlrate(server.url("/a%20b/c d?q=1&r=x y#frag"))
            self.assertEqual(run.status, 0, run.stderr)
            self.assertEqual(server.requests[0].raw.decode(),
                             "GET /a%%20b/c%%20d?q=1&r=x%%20y HTTP/1.1\r\n"
                             "Host: 127.0.0.1:%d\r\n"
                             "User-Agent: dlrate/1.1\r\n"
                             "Accept-Encoding: gzip\r\n\r\n" % server.port)

    def test_ipv6_loopback(self):
        with FaultServer(host="::1") as server:
            url = server.url("/data?n=4321")
            run = run_dlrate(url)
            self.assertIn("Host: [::1]:%d\r\n" % server.port, server.requests[0].raw.decode())
        self.assertFinishedNormally(run, [url])
        self.assertEqual(run.finals()[1][1], 4321)

    def test_password_is_never_printed_nor_sent(self):
        with FaultServer() as server:
            url = server.url("/data?n=3").replace("://", "://me:s3cret@")
            run = run_dlrate(url)
            self.assertNotIn("Authorization", server.requests[0].raw.decode())
        shown = url.replace("s3cret", "xxxxx")
        self.assertFinishedNormally(run, [shown])
        self.assertNotIn("s3cret", run.stdout + run.stderr)
        self.assertEqual(run.finals()[1][2], shown)

    def test_password_with_a_reserved_character_is_hidden_too(self):
        # Such a URL does not parse; its lines still hide what would have been the password.
        urls = ["http://me:pa/ss@127.0.0.1:1/x", "http://me:pa?ss@127.0.0.1:1/x",
                "http://me:pa#ss@127.0.0.1:1/x"]
        run = run_dlrate(*urls)
        shown = ["http://me:xxxxx@127.0.0.1:1/x"] * 3
        self.assertFinishedNormally(run, shown)
        self.assertEqual(run.errors(), shown)
        for secret in ("pa/ss", "pa?ss", "pa#ss"):
            self.assertNotIn(secret, run.stdout + run.stderr)

    def test_status_codes_are_measured_not_followed(self):
        with FaultServer() as server:
            server.route("/moved", lambda c, r: c.reply("gone", "301 Moved Permanently",
                                                         [("Location", "/data?n=99")]) or True)
            server.route("/missing", lambda c, r: c.reply("x" * 1234, "404 Not Found") or True)
            server.route("/empty", lambda c, r: c.head("204 No Content") or True)
            urls = [server.url(p) for p in ("/moved", "/missing", "/empty")]
            run = run_dlrate(*urls)
            self.assertEqual(sorted(r.path for r in server.requests), ["/empty", "/missing", "/moved"])
        self.assertFinishedNormally(run, urls)
        self.assertEqual({i: f[1] for i, f in run.finals().items()}, {1: 4, 2: 1234, 3: 0})

    def test_informational_answers_are_skipped(self):
        def early_hints(conn, req):
            conn.send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n")
            conn.reply("final body")
            return True
        with FaultServer() as server:
            server.route("/hints", early_hints)
            run = run_dlrate(server.url("/hints"))
        self.assertEqual(run.finals()[1][1], len("final body"))

    def test_progress_lines_reach_standard_output(self):
        # The once-per-second rule itself is a unit table (write_counter_test); this checks the
        # clock and the counts on the real path, and that -quiet silences the lines.
        def paced(conn, req):
            conn.head(headers=[("Content-Length", "3000")])
            time.sleep(0.25)
            conn.trickle(3000, 1000, 0.5)  # pieces at 0.25 s, 0.75 s and 1.25 s
            return True
        with FaultServer() as server:
            server.route("/paced", paced)
            url = server.url("/paced")
            run = run_dlrate(url)
            quiet = run_dlrate("-quiet", url)
        self.assertFinishedNormally(run, [url])
        # On an idle machine: one line, at second 1 with all 3000 bytes. A busy one may delay a
        # piece past a second; the lines must still count up, once per second.
        rows = run.progress()
        self.assertTrue(rows, run.stdout)
        seconds = [int(r[1]) for r in rows]
        self.assertEqual(seconds, sorted(set(seconds)))
        self.assertGreaterEqual(seconds[0], 1)
        for _, _, read, total, step, shown in rows:
            self.assertIn(read, ("1.0 kB", "2.0 kB", "3.0 kB"))
            self.assertEqual((total, step, shown), ("3.0 kB", "1000", url))
        self.assertFinishedNormally(quiet, [url])
        self.assertEqual(quiet.progress(), [])
        self.assertEqual(quiet.finals()[1][1], 3000)

    def test_big_reads_are_split_into_pieces_of_at_most_8192(self):
        def burst(conn, req):
            conn.head(headers=[("Content-Length", str(200000))])
            time.sleep(1.1)
            conn.send(b"z" * 200000)  # arrives in large reads, long after the first second
            return True
        with FaultServer() as server:
            server.route("/burst", burst)
            run = run_dlrate(server.url("/burst"))
        rows = run.progress()
        self.assertEqual(len(rows), 1)
        self.assertLessEqual(int(rows[0][4]), 8192)

    def test_chunked_and_close_delimited_bodies(self):
        def chunks(conn, req):
            conn.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            conn.send(chunked(b"a" * 10, b"b" * 20000, b"c"))
            return True
        def until_close(conn, req):
            conn.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"q" * 777)
            return False
        with FaultServer() as server:
            server.route("/chunks", chunks)
            server.route("/close", until_close)
            urls = [server.url("/chunks"), server.url("/close")]
            run = run_dlrate(*urls)
        self.assertFinishedNormally(run, urls)
        self.assertEqual({i: f[1] for i, f in run.finals().items()}, {1: 20011, 2: 777})


class Gzip(DlrateTest):
    def test_gzip_bodies_count_decompressed_bytes(self):
        plain = bytes(range(256)) * 4000
        def one(conn, req):
            conn.reply(gzip.compress(plain), headers=[("Content-Encoding", "GZIP")])
            return True
        def members(conn, req):
            conn.send(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n")
            conn.send(chunked(gzip.compress(b"first "), gzip.compress(b"second")))
            return True
        def other(conn, req):
            conn.reply(zlib.compress(plain), headers=[("Content-Encoding", "deflate")])
            return True
        with FaultServer() as server:
            server.route("/one", one)
            server.route("/members", members)
            server.route("/deflate", other)
            urls = [server.url(p) for p in ("/one", "/members", "/deflate")]
            run = run_dlrate(*urls)
        self.assertFinishedNormally(run, urls)
        sizes = {i: f[1] for i, f in run.finals().items()}
        self.assertEqual(sizes, {1: len(plain), 2: len("first second"), 3: len(zlib.compress(plain))})

    def test_declared_length_of_a_gzip_body_is_unknown(self):
        plain = b"p" * 300000
        def slow(conn, req):
            body = gzip.compress(plain)
            conn.head(headers=[("Content-Encoding", "gzip"), ("Content-Length", str(len(body)))])
            conn.send(body[:100])
            time.sleep(1.1)
            conn.send(body[100:])
            return True
        with FaultServer() as server:
            server.route("/slow", slow)
            run = run_dlrate(server.url("/slow"))
        self.assertEqual([r[3] for r in run.progress()], ["unknown"])
        self.assertEqual(run.finals()[1][1], len(plain))

    def test_corrupt_gzip_is_a_body_failure(self):
        member = gzip.compress(b"k" * 50000)
        bodies = {
            "/garbage": member + b"this is not gzip",
            "/broken": member[:20] + b"\xff" * 40 + member[60:],
            "/cut": member[: len(member) // 2],
        }
        with FaultServer() as server:
            for path, body in bodies.items():
                server.route(path, lambda c, r, body=body: c.reply(body, headers=[("Content-Encoding", "gzip")]) or True)
            server.route("/fine", lambda c, r: c.reply(member, headers=[("Content-Encoding", "gzip")]) or True)
            urls = [server.url(p) for p in bodies] + [server.url("/fine")]
            run = run_dlrate(*urls)
        self.assertFinishedNormally(run, urls)
        self.assertEqual(sorted(run.errors()), sorted(urls[:3]))
        self.assertEqual(run.finals()[4][1], 50000)


class BodyFailures(DlrateTest):
    def test_failures_after_the_head_are_reported_and_others_go_on(self):
        def short(conn, req):
            conn.head(headers=[("Content-Length", "1000")])
            conn.send(b"s" * 500)
            return False
        def reset(conn, req):
            conn.head(headers=[("Content-Length", "100000")])
            conn.send(b"r" * 5000)
            time.sleep(0.1)
            conn.reset()
            return False
        def bad_chunk(conn, req):
            conn.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n")
            return False
        def chunk_cut(conn, req):
            conn.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
            return False
        with FaultServer() as server:
            for name, handler in [("/short", short), ("/reset", reset), ("/badchunk", bad_chunk),
                                  ("/chunkcut", chunk_cut)]:
                server.route(name, handler)
            urls = [server.url(p) for p in ("/short", "/data?n=42", "/reset", "/badchunk", "/chunkcut")]
            run = run_dlrate(*urls)
        self.assertFinishedNormally(run, urls)
        self.assertEqual(sorted(run.errors()), sorted(urls[:1] + urls[2:]))
        self.assertEqual(run.finals()[2][1], 42)

    def test_unparsable_url_is_reported_without_network(self):
        with FaultServer() as server:
            urls = ["http://127.0.0.1:%d/%%zz" % server.port, "http://h/\x01",
                    server.url("/data?n=1")]
            run = run_dlrate(*urls)
            self.assertEqual([r.path for r in server.requests], ["/data"])
        shown = [urls[0], "http://h/%01", urls[2]]  # control bytes print percent-encoded
        self.assertFinishedNormally(run, shown)
        self.assertEqual(sorted(run.errors()), sorted(shown[:2]))  # loops report in any order


class FatalStops(DlrateTest):
    def test_round_trip_failures_end_the_run(self):
        with FaultServer() as server:
            server.route("/hangup", lambda c, r: False)
            cases = [
                (["example.com/path"], 'unsupported protocol scheme ""'),
                (["ftp://127.0.0.1/"], 'unsupported protocol scheme "ftp"'),
                (["http:///nohost"], "http: no Host in request URL"),
                ([server.url("/hangup")], "EOF"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    self.assertFatal(run_dlrate(*args), message)

    def test_refused_connection_is_fatal(self):
        # Bound but not listening: connections are refused, and no other test can take the port.
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            run = run_dlrate("http://127.0.0.1:%d/" % closed.getsockname()[1])
        self.assertEqual(run.status, 1)
        self.assertIsNotNone(run.fatal_message(), run.stderr)

    def test_only_the_first_fatal_stop_is_printed(self):
        # Both loops meet refused connections at the same moment; the first fatal line must be
        # the only one on standard error.
        with socket.socket() as a, socket.socket() as b:
            a.bind(("127.0.0.1", 0))
            b.bind(("127.0.0.1", 0))
            urls = ["http://127.0.0.1:%d/" % s.getsockname()[1] for s in (a, b)] * 50
            for _ in range(60):
                run = run_dlrate("-quiet", *urls)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertIsNotNone(run.fatal_message(), run.stderr)

    def test_bad_heads_are_fatal(self):
        def many_1xx(conn, req):
            conn.send("HTTP/1.1 103 Early Hints\r\n\r\n" * 6)
            conn.reply("never measured")
            return True
        def two_lengths(conn, req):
            conn.send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")
            return True
        def bad_length(conn, req):
            conn.send("HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc")
            return True
        with FaultServer() as server:
            for name, handler, message in [
                ("/1xx", many_1xx, "net/http: too many 1xx informational responses"),
                ("/twolengths", two_lengths,
                 'http: message cannot contain multiple Content-Length headers; got ["3" "4"]'),
                ("/badlength", bad_length, 'bad Content-Length "3x"'),
            ]:
                server.route(name, handler)
                with self.subTest(path=name):
                    self.assertFatal(run_dlrate(server.url(name)), message)

    def test_fatal_stop_cuts_off_other_transfers(self):
        def endless(conn, req):
            conn.head(headers=[("Content-Length", "100000000")])
            conn.trickle(100000000, 1000, 0.1)
            return False
        with FaultServer() as server:
            server.route("/endless", endless)
            server.route("/hangup", lambda c, r: time.sleep(1.5) or False)
            started = time.monotonic()
            run = run_dlrate(server.url("/endless"), server.url("/hangup"))
            self.assertLess(time.monotonic() - started, 10)
        self.assertFatal(run, "EOF")
        self.assertLess(len(run.progress(1)), 8)  # cut off a second or two in, not at 100 MB
