"""-location and -cacert against nginx: redirects followed to the final response (only its bytes
measured, as nginx's own log tells which response carried what), the -header rule across
origins, and CAs trusted from a file besides the system's."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from faultserver import FaultServer
from harness import (ORIGIN, DlrateTest, free_port, make_ca, needs_root, needs_tool, nginx_conf,
                     run_dlrate, stop_process)
from peers import RecordingProxy, wait_for_port

FILE = bytes(range(256)) * 1200  # 307200 bytes
MISSING = "/missing.bin"
PACED = 2_000_000  # about 2 s at nginx's 1 MB/s


class Origins:
    """One nginx with two origins: A (plain http; TLS with HTTP/2 and a certificate from CA 1;
    TLS with HTTP/1.1 only, where /paced/ goes at 1 MB/s) and B (plain http, another port), each
    logging every request with its port, status, body bytes sent, X-Token header, connection
    serial, start on nginx's clock and User-Agent; C (TLS, a certificate from CA 2). Locations are sent as written
    (absolute_redirect off), so a relative one reaches the tool relative."""

    def __init__(self, folder):
        self.dir = folder
        for ca in ("ca1", "ca2"):
            os.makedirs(os.path.join(folder, ca))
        self.ca1, cert1, key1 = make_ca(os.path.join(folder, "ca1"))
        self.ca2, cert2, key2 = make_ca(os.path.join(folder, "ca2"))
        os.makedirs(os.path.join(folder, "www", "dir"))
        with open(os.path.join(folder, "www", "file.bin"), "wb") as f:
            f.write(FILE)
        os.makedirs(os.path.join(folder, "www", "paced"))
        with open(os.path.join(folder, "www", "paced", "p.bin"), "wb") as f:
            f.truncate(PACED)
        self.a, self.a_tls, self.a_h1, self.b, self.c_tls = (free_port() for _ in range(5))
        a, b = "http://127.0.0.1:%d" % self.a, "http://127.0.0.1:%d" % self.b
        redirects = {
            # status table: each to the file, relative to the root
            **{"/r%d" % code: "%d /file.bin" % code for code in (301, 302, 303, 307, 308)},
            "/dir/relative": "302 ../file.bin",
            "/chain1": "302 /chain2", "/chain2": "302 /chain3", "/chain3": "302 /file.bin",
            "/loop1": "302 /loop2", "/loop2": "302 %s/loop1" % a,
            "/to-https": "301 https://localhost:%d/file.bin" % self.a_tls,
            "/to-missing": "302 %s" % MISSING,
            "/no-location": "301",
            "/to-b": "302 %s/back-to-a" % b,
            "/back-to-a": "302 %s/file.bin" % a,
            "/to-h1-paced": "302 https://localhost:%d/paced/p.bin" % self.a_h1,
            "/to-origin-https": "301 https://%s:%d/file.bin" % (ORIGIN, self.a_tls),
        }
        locations = "".join("        location = %s { return %s; }\n" % item for item in redirects.items())
        http = """
    log_format heads '$server_port $request_uri $status $body_bytes_sent "$http_x_token" $connection $msec $request_time $http_user_agent';
    absolute_redirect off;
    keepalive_requests 1000;
    server {{
        listen 127.0.0.1:{a}; listen 127.0.0.1:{a_tls} ssl http2; listen 127.0.0.1:{b};
        listen 127.0.0.1:{a_h1} ssl;
        location /paced/ {{ limit_rate 1m; }}
        ssl_certificate {cert1}; ssl_certificate_key {key1};
        access_log {d}/access.log heads;
        root {d}/www;
{locations}    }}
    server {{
        listen 127.0.0.1:{c_tls} ssl;
        ssl_certificate {cert2}; ssl_certificate_key {key2};
        access_log {d}/access.log heads;
        root {d}/www;
    }}
""".format(a=self.a, a_tls=self.a_tls, a_h1=self.a_h1, b=self.b, c_tls=self.c_tls, cert1=cert1, key1=key1,
           cert2=cert2, key2=key2, d=folder, locations=locations)
        with open(os.path.join(folder, "nginx.conf"), "w") as f:
            f.write(nginx_conf(folder, 256, http))
        self.proc = subprocess.Popen(["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for port in (self.a, self.a_tls, self.a_h1, self.b, self.c_tls):
            wait_for_port(port, proc=self.proc)

    def stop(self):
        stop_process(self.proc, timeout=5)

    def url(self, path, port=None):
        return "http://127.0.0.1:%d%s" % (port or self.a, path)

    def log(self):
        """(port, path, status, body bytes sent, X-Token or "-") per request, in order; the
        connection serials in `self.connections`, in the same order."""
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        rows, self.connections, self.started, self.agents = [], [], [], []
        for line in lines:
            port, path, status, sent, token, connection, end, took, agent = line.split(" ")
            self.agents.append(agent)
            rows.append((int(port), path, int(status), int(sent), token.strip('"')))
            self.connections.append(int(connection))
            self.started.append(float(end) - float(took))
        return rows

    def requests(self, before, count):
        """The requests logged after the first `before`, once `count` are there (nginx logs a
        request after its last byte, which may be after the tool has exited)."""
        import time
        deadline = time.monotonic() + 10
        while True:
            rows = self.log()[before:]
            if len(rows) >= count or time.monotonic() > deadline:
                return rows
            time.sleep(0.02)


@needs_root("nginx runs as root with its files in a temporary folder")
@needs_tool("nginx", "openssl")
class Location(DlrateTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dlrate-location-")
        os.chmod(cls.tmp, 0o755)
        cls.origins = Origins(cls.tmp)
        cls.env = {"SSL_CERT_FILE": cls.origins.ca1}

    @classmethod
    def tearDownClass(cls):
        cls.origins.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def measure(self, *args, status=0):
        """Runs dlrate with an events file; returns the run, its events and the requests nginx
        logged for it (as many as the run's URLs and redirects made)."""
        before = len(self.origins.log())
        events_path = os.path.join(self.tmp, "run.events")
        run = run_dlrate("-events", events_path, *args, env=self.env)
        self.assertEqual(run.status, status, run.stderr)
        with open(events_path) as f:
            events = [json.loads(line) for line in f]
        ends = [e for e in events if e["event"] == "end"]
        # Each transfer's first request and one per redirect it followed (a redirect that could
        # not be followed was the answer to the last of them).
        expected = sum(1 + e.get("redirects", 0) for e in ends)
        return run, events, self.origins.requests(before, expected)

    @staticmethod
    def of(events, kind):
        return [e for e in events if e["event"] == kind]

    def test_each_redirect_status_leads_to_the_file_whose_bytes_alone_count(self):
        for code in (301, 302, 303, 307, 308):
            with self.subTest(code=code):
                url = self.origins.url("/r%d" % code)
                run, events, logged = self.measure("-location", url)
                self.assertFinishedNormally(run, [url])
                # nginx sent a redirect page, then the file: the final line counts the file only,
                # under the URL as given.
                (redirect, final) = logged
                # The redirect's body was read to its end: the next request reused the connection.
                self.assertEqual(len(set(self.origins.connections[-2:])), 1)
                self.assertEqual(redirect[1:3], ("/r%d" % code, code))
                self.assertGreater(redirect[3], 0)
                self.assertEqual(final[1:4], ("/file.bin", 200, len(FILE)))
                self.assertEqual(run.finals()[1][1:3], (len(FILE), url))
                (hop,) = self.of(events, "redirect")
                self.assertEqual((hop["hop"], hop["status"], hop["target"]),
                                 (1, code, self.origins.url("/file.bin")))
                (end,) = self.of(events, "end")
                self.assertEqual((end["outcome"], end["status"], end["bytes"], end["redirects"]),
                                 ("ok", 200, len(FILE), 1))
                (head,) = self.of(events, "head")
                self.assertEqual((head["status"], head["length"]), (200, len(FILE)))

    def test_without_location_a_redirect_is_the_measured_answer(self):
        url = self.origins.url("/r301")
        run, events, logged = self.measure(url)
        self.assertFinishedNormally(run, [url])
        (redirect,) = logged
        self.assertEqual(run.finals()[1][1], redirect[3])
        self.assertEqual(self.of(events, "redirect"), [])
        self.assertNotIn("redirects", self.of(events, "end")[0])

    def test_hops_match_nginx_log(self):
        # A relative Location, a chain of three, http to https: each redirect event is one
        # logged 3xx, and its target the next logged request.
        cases = [
            ("relative", "/dir/relative", None),
            ("three hops", "/chain1", None),
            ("http to https", "/to-https", self.origins.a_tls),
            ("over HTTP/2", "https://localhost:%d/chain1" % self.origins.a_tls, self.origins.a_tls),
        ]
        for name, path, tls_port in cases:
            with self.subTest(name):
                url = path if path.startswith("https:") else self.origins.url(path)
                run, events, logged = self.measure("-location", url)
                self.assertFinishedNormally(run, [url])
                self.assertEqual(run.finals()[1][1], len(FILE))
                hops = self.of(events, "redirect")
                self.assertEqual(len(hops), len(logged) - 1)
                self.assertEqual([h["hop"] for h in hops], list(range(1, len(hops) + 1)))
                for hop, here, there in zip(hops, logged, logged[1:]):
                    self.assertEqual(hop["status"], here[2])
                    self.assertTrue(hop["target"].endswith(":%d%s" % (there[0], there[1])), (hop, there))
                    self.assertGreater(hop["elapsed_ns"], 0)
                self.assertEqual(logged[-1][1:4], ("/file.bin", 200, len(FILE)))
                if tls_port:
                    self.assertEqual(logged[-1][0], tls_port)
                    self.assertEqual(self.of(events, "connected")[-1]["tls"][:4], "TLSv")
                # The User-Agent names the protocol each request went over.
                self.assertEqual(self.origins.agents[-len(logged):],
                                 ["dlrate/2.0" if row[0] == self.origins.a_tls else "dlrate/1.1"
                                  for row in logged])
                if name == "over HTTP/2":
                    # Every hop a stream of the one connection, each request with its own
                    # connected event.
                    self.assertEqual(len(set(self.origins.connections[-len(logged):])), 1)
                    connected = self.of(events, "connected")
                    self.assertEqual([c["http"] for c in connected], ["2"] * len(logged))
                    self.assertEqual([c["reused"] for c in connected], [False] + [True] * len(hops))
                end = self.of(events, "end")[0]
                self.assertEqual(end["redirects"], len(hops))
                # The phases are the final request's, on the transfer's clock: its request went
                # out after the last redirect's head.
                last_hop_ns = sum(h["elapsed_ns"] for h in hops)
                self.assertGreaterEqual(end["phases_ns"]["pretransfer"], last_hop_ns)

    def test_redirects_that_cannot_be_followed_fail_their_transfer_only(self):
        a = self.origins.url
        cases = [
            # name, args, path, error, redirects followed, requests nginx saw
            ("loop", [], "/loop1", "redirect loop: " + a("/loop1"), 1, 2),
            ("too many", ["-max-redirects", "2"], "/chain1", "too many redirects: more than 2", 2, 3),
            ("no hops allowed", ["-max-redirects=0"], "/r301", "too many redirects: more than 0", 0, 1),
            ("no Location", [], "/no-location", "redirect without a Location: HTTP status 301", 0, 1),
        ]
        for name, args, path, error, followed, requests in cases:
            with self.subTest(name):
                good, bad = a("/file.bin"), a(path)
                run, events, logged = self.measure("-location", "-why", *args, bad, good)
                self.assertFinishedNormally(run, [bad, good])
                self.assertEqual(run.errors(), [bad])
                self.assertEqual(run.reasons(), {1: (bad, error)})
                self.assertEqual(list(run.finals()), [2])
                ends = {e["index"]: e for e in self.of(events, "end")}
                self.assertEqual((ends[1]["outcome"], ends[1]["error"], ends[1]["redirects"]),
                                 ("redirect_failed", error, followed))
                # The good URL's one request aside, nginx saw the failing one's chain, whose last
                # answer is the redirect that was not followed.
                mine = list(logged)
                mine.remove((self.origins.a, "/file.bin", 200, len(FILE), "-"))
                self.assertEqual(len(mine), requests, mine)
                self.assertEqual(mine[0][1], path)
                self.assertEqual(ends[1]["status"], mine[-1][2])

    def test_fail_judges_the_final_status(self):
        url = self.origins.url("/to-missing")
        run, events, logged = self.measure("-location", "-fail", url, status=3)
        self.assertFinishedNormally(run, [url], status=3)
        self.assertEqual(run.errors(), [url])
        self.assertEqual([r[1:3] for r in logged], [("/to-missing", 302), (MISSING, 404)])
        end = self.of(events, "end")[0]
        self.assertEqual((end["outcome"], end["status"], end["redirects"]), ("bad_status", 404, 1))

    def test_header_values_reach_the_first_origin_only(self):
        # A (127.0.0.1, port a) -> B (port b) -> A: B must not see the token; both of A's
        # requests carry it.
        url = self.origins.url("/to-b")
        run, _, logged = self.measure("-location", "-header", "X-Token: secret-1", url)
        self.assertFinishedNormally(run, [url])
        self.assertEqual([(r[0], r[1], r[4]) for r in logged],
                         [(self.origins.a, "/to-b", "secret-1"),
                          (self.origins.b, "/back-to-a", "-"),
                          (self.origins.a, "/file.bin", "secret-1")])
        self.assertEqual(run.finals()[1][1], len(FILE))

    def test_each_hop_takes_the_proxy_of_its_scheme(self):
        # http through one proxy, the https hop through the other's CONNECT tunnel (loopback
        # targets never use a proxy: the test name resolves to 127.0.0.1 in the run's namespace,
        # and the recording proxies connect there whatever the name).
        url = "http://%s:%d/to-origin-https" % (ORIGIN, self.origins.a)
        with RecordingProxy() as plain, RecordingProxy() as tunnel:
            before = len(self.origins.log())
            run = run_dlrate("-location", url, test_names=True,
                             env=dict(self.env, HTTP_PROXY=plain.url(), HTTPS_PROXY=tunnel.url()))
            self.assertFinishedNormally(run, [url])
            self.assertEqual(run.finals()[1][1], len(FILE))
            self.assertEqual([h.split("\r\n")[0] for h in plain.heads], ["GET %s HTTP/1.1" % url])
            self.assertEqual([h.split("\r\n")[0] for h in tunnel.heads],
                             ["CONNECT %s:%d HTTP/1.1" % (ORIGIN, self.origins.a_tls)])
        self.assertEqual([r[:3] for r in self.origins.requests(before, 2)],
                         [(self.origins.a, "/to-origin-https", 301),
                          (self.origins.a_tls, "/file.bin", 200)])

    def test_hops_to_an_http1_origin_do_not_wait_for_each_other(self):
        # Three transfers redirected to one https origin that speaks HTTP/1.1 only: once its
        # first connection shows that, the others stop waiting to share it and make their own.
        # Had they waited, each paced body (about 2 s) would start after the last one ended.
        urls = [self.origins.url("/to-h1-paced?%d" % i) for i in range(3)]
        run, events, logged = self.measure("-quiet", "-location", *urls)
        self.assertFinishedNormally(run, urls)
        self.assertEqual([f[1] for f in run.finals().values()], [PACED] * 3)
        started = [t for row, t in zip(logged, self.origins.started[-len(logged):])
                   if row[1] == "/paced/p.bin"]
        self.assertEqual(len(started), 3)
        self.assertLess(max(started) - min(started), 1.0, started)
        self.assertEqual(len({c for row, c in zip(logged, self.origins.connections[-len(logged):])
                              if row[1] == "/paced/p.bin"}), 3)
        self.assertEqual({c["http"] for c in self.of(events, "connected") if c.get("tls")}, {"1.1"})

    def test_report_reads_a_run_with_redirects(self):
        url, failing = self.origins.url("/chain1"), self.origins.url("/loop1")
        run, events, _ = self.measure("-location", url, failing)
        report = os.path.join(os.path.dirname(os.path.abspath(run_dlrate.__code__.co_filename)),
                              "..", "..", "build", "dlrate-report")
        report = os.environ.get("DLRATE_REPORT_BIN") or report
        proc = subprocess.run([report, "--json", os.path.join(self.tmp, "run.events")],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        records = {r["index"]: r for r in map(json.loads, proc.stdout.splitlines())
                   if r.get("type") == "transfer"}
        # The final response's figures, as the end events say; the failed one is a failure.
        self.assertEqual(records[1]["bytes"], len(FILE))
        self.assertEqual(records[1]["http_status"], 200)
        self.assertEqual(records[2]["outcome"], "redirect_failed")
        self.assertNotEqual(records[2]["status"], "done")


class RedirectBodies(DlrateTest):
    """What nginx never sends: a redirect with a long body, and a Location with a space and
    bytes outside ASCII. The server sees the requests exactly as they come."""

    def test_a_long_redirect_body_is_cut_off_and_still_followed(self):
        def long_redirect(conn, req):
            conn.head("302 Found", [("Location", "/data?n=5000"), ("Content-Length", "3000000")])
            try:
                conn.send(b"r" * 3000000)
            except OSError:
                pass  # the tool stopped reading it
            return False

        def short_redirect(conn, req):
            conn.reply(b"moved", "301 Moved Permanently", [("Location", "/data?n=6000")])
            return True

        cases = [("/long", long_redirect, 5000, 2), ("/short", short_redirect, 6000, 1)]
        for path, handler, size, connections in cases:
            with self.subTest(path), FaultServer() as server:
                server.route(path, handler)
                url = server.url(path)
                run = run_dlrate("-location", url)
                self.assertFinishedNormally(run, [url])
                self.assertEqual(run.finals()[1][1], size)
                self.assertEqual([r.path for r in server.requests], [path, "/data"])
                # A body read to its end keeps the connection; one cut off closes it.
                self.assertEqual(server.connections, connections)

    def test_a_location_is_sent_percent_encoded(self):
        def odd(conn, req):
            conn.reply(b"", "307 Temporary Redirect",
                       [("Location", "/data?n=700&q=a b")])
            return True

        with FaultServer() as server:
            server.route("/odd", odd)
            url = server.url("/odd")
            run = run_dlrate("-location", url)
            self.assertFinishedNormally(run, [url])
            self.assertEqual(run.finals()[1][1], 700)
            self.assertEqual([r.target for r in server.requests], ["/odd", "/data?n=700&q=a%20b"])


@needs_root("nginx runs as root with its files in a temporary folder")
@needs_tool("nginx", "openssl")
class CACert(DlrateTest):
    """Two TLS servers whose certificates come from two CAs: CA 1 stands in for the system
    bundle (SSL_CERT_FILE), CA 2 is given with -cacert."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dlrate-cacert-")
        os.chmod(cls.tmp, 0o755)
        cls.origins = Origins(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        cls.origins.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def urls(self):
        return ["https://localhost:%d/file.bin" % self.origins.a_tls,
                "https://localhost:%d/file.bin" % self.origins.c_tls]

    def test_both_authorities_verify_in_one_run(self):
        urls = self.urls()
        run = run_dlrate("-cacert", self.origins.ca2, *urls, env={"SSL_CERT_FILE": self.origins.ca1})
        self.assertFinishedNormally(run, urls)
        self.assertEqual([f[1] for f in run.finals().values()], [len(FILE)] * 2)

    def test_without_it_the_second_server_is_not_trusted(self):
        urls = self.urls()
        run = run_dlrate("-keep-going", *urls, env={"SSL_CERT_FILE": self.origins.ca1})
        self.assertFinishedNormally(run, urls, status=3)
        self.assertEqual(run.errors(), [urls[1]])

    def test_a_missing_ssl_cert_file_is_silent_and_cacert_still_adds(self):
        urls = self.urls()
        run = run_dlrate("-keep-going", "-cacert", self.origins.ca2, *urls,
                         env={"SSL_CERT_FILE": os.path.join(self.tmp, "nonexistent.pem")})
        self.assertFinishedNormally(run, urls, status=3)
        self.assertEqual(run.errors(), [urls[0]])


class CACertErrors(DlrateTest):
    def test_unusable_files_are_option_errors(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty = os.path.join(tmp, "empty.pem")
            open(empty, "w").close()
            key_only = os.path.join(tmp, "key.pem")
            subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                            "ec_paramgen_curve:P-256", "-out", key_only], check=True,
                           capture_output=True)
            missing = os.path.join(tmp, "missing.pem")
            fifo = os.path.join(tmp, "fifo.pem")
            os.mkfifo(fifo)
            cases = [
                (missing, "open %s: No such file or directory" % missing),
                (tmp, "open %s: Is a directory" % tmp),
                (empty, "no certificate in %s" % empty),
                (key_only, "no certificate in %s" % key_only),
                # a FIFO nobody writes to would hold the run up; it could not be read twice
                (fifo, "open %s: not a regular file" % fifo),
            ]
            for path, reason in cases:
                with self.subTest(path=os.path.basename(path)):
                    run = run_dlrate("-cacert", path, "http://127.0.0.1:1/")
                    self.assertEqual((run.status, run.stdout), (2, ""))
                    self.assertTrue(run.stderr.startswith(
                        'invalid value "%s" for flag -cacert: %s\nUsage of ' % (path, reason)),
                        run.stderr)


if __name__ == "__main__":
    unittest.main()
