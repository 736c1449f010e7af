"""HTTPS and HTTP/2 against nginx with a throwaway CA."""

import gzip
import socket
import tempfile
import time
import unittest

from harness import DlrateTest, ORIGIN, WRONG_NAME, make_ca, needs_root, needs_tool, run_dlrate
from peers import Nginx

FILES = {
    "one.bin": bytes(range(256)) * 4096,  # 1 MiB
    "small.bin": b"s" * 65536,
    "text.txt": b"compressible line of text\n" * 40000,
    "paced/a.bin": 3_000_000,  # about 3 s each at nginx's 1 MB/s
    "paced/b.bin": 3_000_000,
    "paced/c.bin": 3_000_000,
}
PACED = ["paced/a.bin", "paced/b.bin", "paced/c.bin"]
SHORT_PACED = ["paced/short%d.bin" % i for i in range(7)]  # about 0.2 s each
FILES.update({name: 200_000 for name in SHORT_PACED})


@needs_root("peers run in a mount namespace that knows the test names")
@needs_tool("nginx", "openssl")
class NginxTls(DlrateTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.ca, cls.cert, cls.key = make_ca(cls.tmp.name)
        cls.nginx = Nginx(cls.cert, cls.key, FILES).__enter__()
        cls.env = {"SSL_CERT_FILE": cls.ca}

    @classmethod
    def tearDownClass(cls):
        cls.nginx.__exit__(None, None, None)
        cls.tmp.cleanup()

    def requests_since(self, before, count):
        return self.nginx.logged(self.nginx.access_log, before, count)

    def test_http2_and_http1_over_tls(self):
        before = len(self.nginx.access_log())
        urls = [self.nginx.url("one.bin"), self.nginx.url("one.bin", http1=True),
                self.nginx.url("one.bin", host="127.0.0.1")]
        run = run_dlrate(*urls, env=self.env)
        self.assertFinishedNormally(run, urls)
        self.assertEqual([f[1] for f in run.finals().values()], [len(FILES["one.bin"])] * 3)
        seen = sorted((r[1], r[2]) for r in self.requests_since(before, 3))
        self.assertEqual(seen, [("HTTP/1.1", "dlrate/1.1"), ("HTTP/2.0", "dlrate/2.0"),
                                ("HTTP/2.0", "dlrate/2.0")])

    def test_gzip_from_nginx_is_decoded(self):
        for http1 in (False, True):
            with self.subTest(http1=http1):
                url = self.nginx.url("text.txt", http1=http1)
                run = run_dlrate(url, env=self.env)
                self.assertFinishedNormally(run, [url])
                self.assertEqual(run.finals()[1][1], len(FILES["text.txt"]))

    def test_fifty_transfers_share_one_http2_connection(self):
        before = len(self.nginx.access_log())
        urls = [self.nginx.url("small.bin")] * 50
        run = run_dlrate("-quiet", *urls, env=self.env)
        self.assertFinishedNormally(run, urls)
        rows = self.requests_since(before, 50)
        self.assertEqual(len(rows), 50)
        self.assertEqual(len({r[0] for r in rows}), 1, rows)

    def test_concurrent_transfers_run_at_once_whatever_the_protocol(self):
        # Each request's start on nginx's own clock: over HTTP/1.1 each transfer needs a
        # connection of its own, and none may wait for another's body to end (a paced body
        # lasts about 3 s); over HTTP/2 they share one connection, at once too.
        for name, http1, connections in [("TLS HTTP/1.1", True, 3), ("HTTP/2", False, 1)]:
            with self.subTest(name):
                before = len(self.nginx.request_times())
                urls = [self.nginx.url(f, http1=http1) for f in PACED]
                run = run_dlrate("-quiet", *urls, env=self.env)
                self.assertFinishedNormally(run, urls)
                rows = self.nginx.logged(self.nginx.request_times, before, len(urls))
                starts = [start for _, start, _, _ in rows]
                self.assertLess(max(starts) - min(starts), 0.5, rows)
                self.assertEqual(len({serial for serial, _, _, _ in rows}), connections, rows)

    def test_parallel_caps_the_transfers_in_flight(self):
        # nginx's own clock: no request may overlap more than N-1 others (a few ms of slack for
        # its millisecond log); past the first N, each is announced when it starts.
        for most, protocol in [(1, "plain"), (3, "plain"), (2, "HTTP/2")]:
            with self.subTest(most=most, protocol=protocol):
                before = len(self.nginx.request_times())
                urls = [self.nginx.url(f, plain=protocol == "plain") for f in SHORT_PACED]
                run = run_dlrate("-quiet", "-parallel", str(most), *urls, env=self.env)
                self.assertFinishedNormally(run, urls)
                rows = self.nginx.logged(self.nginx.request_times, before, len(urls))
                self.assertEqual(sorted(path for _, _, _, path in rows), sorted("/" + f for f in SHORT_PACED))
                slack = 0.005
                for _, start, _, path in rows:
                    overlapping = [p for _, s, e, p in rows if p != path and s < start - slack and e > start + slack]
                    self.assertLessEqual(len(overlapping), most - 1, (path, rows))
                # A transfer past the first N is announced only once an earlier one has ended.
                lines = run.lines
                first_final = min(i for i, l in enumerate(lines) if l.startswith("time = "))
                announced_after = [l for l in lines[first_final:] if l.startswith("Spawning")]
                self.assertEqual(len(announced_after), len(urls) - most, run.stdout)

    def test_verification_failures_are_fatal(self):
        cases = [
            ("unknown CA", self.nginx.url("small.bin"), {}, False),
            ("wrong host name", self.nginx.url("small.bin", host=WRONG_NAME), self.env, True),
        ]
        for name, url, env, names in cases:
            with self.subTest(name):
                run = run_dlrate(url, env=env, test_names=names)
                self.assertEqual(run.status, 1)
                self.assertIsNotNone(run.fatal_message(), run.stderr)
                self.assertNotIn("Download Finished", run.stdout)


def port_443_free():
    try:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", 443))
        return True
    except OSError:
        return False


@needs_root("the default https port, and test names in a mount namespace")
@needs_tool("nginx", "openssl")
class OneOriginManySpellings(DlrateTest):
    """An https origin written with other letter case, its default port or user information is
    still one origin: its transfers share one HTTP/2 connection."""

    @unittest.skipUnless(port_443_free(), "needs 127.0.0.1:443 free")
    def test_spellings_of_one_origin_share_a_connection(self):
        with tempfile.TemporaryDirectory() as tmp:
            ca, cert, key = make_ca(tmp)
            with Nginx(cert, key, FILES, extra_listen=["127.0.0.1:443 ssl http2"]) as nginx:
                host = ORIGIN.upper()
                urls = ["https://%s/small.bin" % ORIGIN, "https://%s/small.bin?b" % host,
                        "https://%s:443/small.bin" % ORIGIN, "https://u@%s/small.bin" % ORIGIN,
                        "https://u:pw@%s:443/small.bin#d" % host.lower().capitalize()]
                run = run_dlrate("-quiet", *urls, env={"SSL_CERT_FILE": ca}, test_names=True)
                shown = [u.replace(":pw@", ":xxxxx@") for u in urls]
                self.assertFinishedNormally(run, shown)
                rows = nginx.logged(nginx.access_log, 0, len(urls))
                self.assertEqual(len(rows), len(urls))
                self.assertEqual({r[1] for r in rows}, {"HTTP/2.0"})
                self.assertEqual(len({r[0] for r in rows}), 1, rows)
