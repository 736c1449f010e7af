"""The opt-in options of runs that meet the real world: failure handling, time limits, URL
lists and aiming. Without them a run is what the other suites pin; here each option is tried
against servers that misbehave on purpose."""

import gzip
import os
import socket
import subprocess
import tempfile
import threading
import time

from harness import DLRATE, ORIGIN, DlrateTest, WithTestCA, run_dlrate
from faultserver import FaultServer


def refused_port():
    """A port that refuses connections: bound, never listening (no other test can take it)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


def unanswered_port():
    """A port whose connections never complete: its accept queue is full and never drained."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    fill = []
    for _ in range(3):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(listener.getsockname())
        except BlockingIOError:
            pass
        fill.append(c)
    time.sleep(0.1)
    return listener, fill


def silent(conn, req):
    time.sleep(5)  # never answers within the limits the tests set
    return False


def stalling(conn, req):
    conn.head(headers=[("Content-Length", "100000")])
    conn.send(b"s" * 1000)
    time.sleep(5)
    return False


def status(code):
    def handler(conn, req):
        conn.reply("body of a %s\n" % code, code)
        return True
    return handler


class FailureHandling(DlrateTest):
    def test_mixed_batch(self):
        """One dead host, one name that does not resolve, one 404, one stall and one good
        transfer, with and without the options that let a run survive them."""
        dead = refused_port()
        with dead, FaultServer() as server:
            server.route("/missing", status("404 Not Found"))
            server.route("/moved", status("302 Found"))
            server.route("/stall", stalling)
            good, missing, moved, stall = (server.url(p) for p in
                                           ("/data?n=5000", "/missing", "/moved", "/stall"))
            dead_url = "http://127.0.0.1:%d/" % dead.getsockname()[1]
            nowhere = "http://does-not-resolve.invalid/"
            cases = [
                # options, URLs, exit status, URLs with an "error for" line, fatal?
                ([], [good, missing, moved], 0, [], False),
                (["-fail"], [good, missing, moved], 3, [missing, moved], False),
                (["-fail"], [good], 0, [], False),
                ([], [good, dead_url], 1, [], True),
                (["-keep-going"], [dead_url, good, nowhere], 3, [dead_url, nowhere], False),
                (["-keep-going"], [good], 0, [], False),
                (["-stall-timeout", "500ms"], [good, stall], 0, [stall], False),
                (["-keep-going", "-fail", "-stall-timeout", "500ms"],
                 [dead_url, missing, stall, good], 3, [dead_url, missing, stall], False),
                (["-max-time", "700ms"], [stall, good], 0, [stall], False),
            ]
            for options, urls, want_status, failed, fatal in cases:
                with self.subTest(options=options, urls=urls):
                    started = time.monotonic()
                    run = run_dlrate(*options, *urls)
                    self.assertLess(time.monotonic() - started, 4.5)  # no limit waits for 5 s
                    self.assertEqual(run.status, want_status, run.stdout + run.stderr)
                    if fatal:
                        self.assertIsNotNone(run.fatal_message(), run.stderr)
                        continue
                    self.assertFinishedNormally(run, urls, status=want_status)
                    self.assertEqual(sorted(run.errors()), sorted(failed))
                    measured = {f[2] for f in run.finals().values()}
                    self.assertEqual(measured, set(urls) - set(failed))

    def test_time_limits_before_the_head(self):
        listener, fill = unanswered_port()
        with listener, FaultServer() as server:
            server.route("/silent", silent)
            hung = "http://127.0.0.1:%d/" % listener.getsockname()[1]
            cases = [
                (["-connect-timeout", "700ms"], hung,
                 "Connection timed out after", 0.7),
                (["-head-timeout", "600ms"], server.url("/silent"),
                 "timeout awaiting response headers", 0.6),
                (["-max-time", "800ms"], server.url("/silent"),
                 "timeout: the transfer took longer than 800ms", 0.8),
                # 0 is no limit, as for every limit: the connect waits until another one ends it.
                (["-connect-timeout", "0", "-max-time", "900ms"], hung,
                 "timeout: the transfer took longer than 900ms", 0.9),
            ]
            for options, url, message, limit in cases:
                with self.subTest(options=options):
                    started = time.monotonic()
                    run = run_dlrate(*options, url)
                    took = time.monotonic() - started
                    self.assertEqual(run.status, 1)
                    self.assertIn(message, run.fatal_message() or run.stderr)
                    self.assertGreaterEqual(took, limit)
                    self.assertLess(took, 4.5)
                    kept = run_dlrate("-keep-going", *options, url)
                    self.assertFinishedNormally(kept, [url], status=3)
                    self.assertEqual(kept.errors(), [url])
        for c in fill:
            c.close()


class Requests(DlrateTest):
    def test_headers_on_the_wire(self):
        with FaultServer() as server:
            url = server.url("/data?n=10")
            run = run_dlrate("-header", "X-Token: s3cret", "-header", "user-agent: probe/1",
                             "-header=Accept: */*", url)
            self.assertFinishedNormally(run, [url])
            raw = server.requests[0].raw.decode()
        self.assertEqual(raw, "GET /data?n=10 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                              "user-agent: probe/1\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n"
                              "X-Token: s3cret\r\n\r\n" % server.port)
        self.assertNotIn("s3cret", run.stdout + run.stderr)

    def test_repeated_and_empty_headers_are_all_sent(self):
        # Each -header is one more line: a repeated name is sent twice, an empty value as an
        # empty field, and only the first of a name takes the place of the tool's own.
        with FaultServer() as server:
            url = server.url("/data?n=10")
            run = run_dlrate("-header", "Cookie: a=1", "-header", "Cookie: b=2", "-header",
                             "X-Empty:", "-header", "User-Agent: one", "-header", "user-agent: two",
                             url)
            self.assertFinishedNormally(run, [url])
            raw = server.requests[0].raw.decode()
        self.assertEqual(raw, "GET /data?n=10 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                              "User-Agent: one\r\nAccept-Encoding: gzip\r\nCookie: a=1\r\n"
                              "Cookie: b=2\r\nX-Empty:\r\nuser-agent: two\r\n\r\n" % server.port)

    def test_refused_header_is_an_option_error_that_hides_it(self):
        run = run_dlrate("-header", "Bad Name: s3cret", "http://127.0.0.1:1/")
        self.assertEqual((run.status, run.stdout), (2, ""))
        self.assertTrue(run.stderr.startswith(
            "invalid value for flag -header: the header name is not a token\nUsage of "), run.stderr)
        self.assertNotIn("s3cret", run.stderr)

    def test_without_gzip_bodies_count_as_sent(self):
        plain = b"compressible " * 10000
        body = gzip.compress(plain)
        with FaultServer() as server:
            server.route("/gz", lambda c, r: c.reply(body, headers=[("Content-Encoding", "gzip")]) or True)
            url = server.url("/gz")
            asked = run_dlrate(url)
            unasked = run_dlrate("-gzip=false", url)
            heads = [r.raw.decode() for r in server.requests]
        self.assertEqual(asked.finals()[1][1], len(plain))
        self.assertEqual(unasked.finals()[1][1], len(body))
        self.assertIn("Accept-Encoding: gzip\r\n", heads[0])
        self.assertNotIn("Accept-Encoding", heads[1])

    def test_address_family(self):
        with FaultServer("127.0.0.1") as v4, FaultServer("::1") as v6:
            # "localhost" names both loopback addresses; each server listens on one of them.
            on4 = v4.url("/data?n=4").replace("127.0.0.1", "localhost")
            on6 = v6.url("/data?n=6").replace("[::1]", "localhost")
            cases = [(["-4"], on4, True), (["-4"], on6, False), (["-6"], on6, True), (["-6"], on4, False)]
            for options, url, reaches in cases:
                with self.subTest(options=options, url=url):
                    run = run_dlrate("-keep-going", *options, url)
                    self.assertEqual(run.status, 0 if reaches else 3, run.stdout + run.stderr)
                    self.assertEqual(len(run.finals()), int(reaches))


class Aiming(WithTestCA):
    def test_resolve_keeps_the_name_for_host_and_certificate(self):
        # The test name resolves nowhere here: only -resolve says where it is.
        with FaultServer("127.0.0.2", tls=(self.cert, self.key)) as server:
            url = "https://%s:%d/data?n=77" % (ORIGIN, server.port)
            env = {"SSL_CERT_FILE": self.ca}
            run = run_dlrate("-resolve", "%s:%d:127.0.0.2" % (ORIGIN.upper(), server.port), url, env=env)
            self.assertFinishedNormally(run, [url])
            self.assertEqual(run.finals()[1][1], 77)
            self.assertIn("Host: %s:%d\r\n" % (ORIGIN, server.port), server.requests[0].raw.decode())
            # The certificate is checked against the URL's name, not the address.
            other = "https://unknown.dlrate.test:%d/data?n=1" % server.port
            refused = run_dlrate("-resolve", "unknown.dlrate.test:%d:127.0.0.2" % server.port, other, env=env)
            self.assertEqual(refused.status, 1)
            self.assertIn("unknown.dlrate.test", refused.fatal_message() or refused.stderr)


class URLLists(DlrateTest):
    def test_input_file_and_standard_input(self):
        with FaultServer() as server, tempfile.TemporaryDirectory() as tmp:
            a, b = server.url("/data?n=1"), server.url("/data?n=2")
            listed = os.path.join(tmp, "urls.txt")
            with open(listed, "w") as f:
                f.write("# mirrors\n\n  %s  \r\n" % b)
            run = run_dlrate("-input", listed, a)
            self.assertFinishedNormally(run, [a, b])  # listed URLs follow, indexes go on
            # 20,000 lines from standard input: all but two of them URLs that do not parse, so
            # that every line is read and reported without 20,000 connections.
            lines = ["http://h/%%zz%d" % i for i in range(19998)] + [a, b]
            proc = subprocess.run([DLRATE, "-quiet", "-input", "-"], input="\n".join(lines),
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            out = proc.stdout.splitlines()
            self.assertEqual(out[-1], "Download Finished")
            self.assertIn("Spawning download of  %s index 19999" % a, out)
            self.assertIn("Spawning download of  %s index 20000" % b, out)
            self.assertEqual(sum(l.startswith("error for  ") for l in out), 19998)
            self.assertEqual(sum(l.startswith("time = ") for l in out), 2)

    def test_listed_url_longer_than_libcurl_takes_fails_with_its_reason(self):
        # libcurl refuses a request target over 8,000,000 bytes; it must never send "/" instead.
        with FaultServer() as server, tempfile.TemporaryDirectory() as tmp:
            url = server.url("/") + "p" * 9000000
            listed = os.path.join(tmp, "urls.txt")
            with open(listed, "w") as f:
                f.write(url + "\n")
            run = run_dlrate("-quiet", "-input", listed)
            self.assertEqual(run.status, 1, run.stderr[-300:])
            self.assertEqual(run.fatal_message(), "the request target is 9000001 bytes, over "
                                                  "libcurl's limit of 8000000")
            self.assertEqual(server.requests, [])

    def test_unreadable_list_is_an_option_error(self):
        run = run_dlrate("-input", "/nonexistent/list.txt")
        self.assertEqual((run.status, run.stdout), (2, ""))
        self.assertTrue(run.stderr.startswith(
            'invalid value "/nonexistent/list.txt" for flag -input: open /nonexistent/list.txt: '
            "No such file or directory\nUsage of "), run.stderr)


class Version(DlrateTest):
    def test_version(self):
        run = run_dlrate("-version")
        self.assertEqual((run.status, run.stderr), (0, ""))
        first, second = run.lines
        self.assertRegex(first, r"^dlrate \d+\.\d+")
        # The TLS library of the flavour built, then HTTP/2's, then QUIC's where the flavour has them.
        self.assertRegex(second, r"^libcurl 8\.\d+\.\d+, (OpenSSL/3\.\S+|GnuTLS/3\.\S+), "
                                 r"nghttp2/1\.\d+\.\d+(, ngtcp2/1\.\d+\.\d+ nghttp3/1\.\d+\.\d+)?$")
