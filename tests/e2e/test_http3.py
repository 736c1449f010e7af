"""-http3 against Caddy, a real HTTP/3 server: every answer over QUIC, on as few connections as the
server's stream limit allows, checked against the server's own log; and a libcurl without
HTTP/3 refusing the option before anything starts."""

import json
import os
import subprocess
import tempfile
import unittest

from faultserver import FaultServer
from harness import DLRATE, WithTestCA, needs_tool, report, run_dlrate
from peers import Caddy


def linked_with_http3():
    version = subprocess.run([DLRATE, "-version"], capture_output=True, text=True).stdout
    return "ngtcp2/" in version


# Caddy (quic-go) lets a client open 100 streams at once on one QUIC connection.
STREAMS_PER_CONNECTION = 100


@unittest.skipUnless(linked_with_http3(), "this build's libcurl has no HTTP/3")
@needs_tool("caddy")
class Http3(WithTestCA):
    def run_events(self, *args, keep=None):
        with tempfile.TemporaryDirectory() as tmp:
            path = keep or os.path.join(tmp, "events.jsonl")
            run = run_dlrate("-events", path, *args, env={"SSL_CERT_FILE": self.ca})
            with open(path) as f:
                return run, [json.loads(line) for line in f]

    def test_many_transfers_share_the_fewest_quic_connections(self):
        small, large = 65536, 8 << 20
        with Caddy(self.cert, self.key, {"small": os.urandom(small), "large": large}) as caddy:
            urls = [caddy.url("small?%d" % i) for i in range(200)] + [caddy.url("large")]
            run, events = self.run_events("-quiet", "-http3", *urls)
            log = caddy.logged(len(urls))
        self.assertFinishedNormally(run, urls)
        self.assertEqual({i: size for i, (_, size, _, _) in run.finals().items()},
                         {i + 1: small if "small" in u else large for i, u in enumerate(urls)})
        # The server's reading: every request over HTTP/3 with our HTTP/3 agent, whole.
        self.assertEqual(len(log), len(urls))
        self.assertEqual({(r["proto"], r["agent"], r["status"]) for r in log},
                         {("HTTP/3.0", "dlrate/3.0", 200)})
        self.assertEqual(sorted(r["size"] for r in log), sorted([small] * 200 + [large]))
        # Our reading of the same connections: one "connected" per transfer, HTTP/3 on TLS 1.3,
        # a new connection only where the server's log shows a new client port.
        connected = [e for e in events if e["event"] == "connected"]
        self.assertEqual(len(connected), len(urls))
        self.assertEqual({(e["http"], e["tls"], "cipher" in e) for e in connected}, {("3", "TLSv1.3", False)})
        new_ports = {int(e["local"].rsplit(":", 1)[1]) for e in connected if not e["reused"]}
        self.assertEqual(new_ports, {r["port"] for r in log})
        fewest = -(-len(urls) // STREAMS_PER_CONNECTION)
        self.assertLessEqual(len(new_ports), fewest)

    def test_the_report_names_each_transfers_protocol(self):
        # The same URLs from one server over HTTP/2 and over HTTP/3, and a plain one beside them.
        with tempfile.TemporaryDirectory() as tmp, \
                Caddy(self.cert, self.key, {"a": 100000, "b": 200000}) as caddy, FaultServer() as plain:
            urls = [caddy.url("a"), caddy.url("b"), plain.url("/data?n=500")]
            files = {}
            for name, args in (("h2", ()), ("h3", ("-http3",))):
                files[name] = os.path.join(tmp, name + ".jsonl")
                run, _ = self.run_events(*args, *urls, keep=files[name])
                self.assertFinishedNormally(run, urls)
            log = caddy.logged(4)
            tables = {name: report(path) for name, path in files.items()}
            records = {name: report("--json", path) for name, path in files.items()}
        # The server's reading of which protocol each request came on.
        self.assertEqual(sorted(r["proto"] for r in log), ["HTTP/2.0", "HTTP/2.0", "HTTP/3.0", "HTTP/3.0"])
        for name, want in (("h2", ["2", "2", "1.1"]), ("h3", ["3", "3", "1.1"])):
            table = tables[name]
            self.assertEqual(table.returncode, 0, table.stderr)
            lines = table.stdout.splitlines()
            column = lines[0].split().index("protocol")
            rows = [line.split() for line in lines[1:] if line.split()[0].isdigit()]
            self.assertEqual([r[column] for r in rows], want, table.stdout)
            # The records carried the protocol before; they still do, unchanged.
            got = [json.loads(line)["http"] for line in records[name].stdout.splitlines()
                   if json.loads(line).get("index")]
            self.assertEqual(got, want, records[name].stdout)

    def test_plain_http_urls_stay_on_http1(self):
        with Caddy(self.cert, self.key, {"file": 1000}) as caddy, FaultServer() as plain:
            urls = [caddy.url("file"), plain.url("/data?n=500")]
            run, events = self.run_events("-http3", *urls)
        self.assertFinishedNormally(run, urls)
        self.assertEqual(sorted((e["index"], e["http"]) for e in events if e["event"] == "connected"),
                         [(1, "3"), (2, "1.1")])
        self.assertEqual(plain.requests[0].header("User-Agent"), "dlrate/1.1")
        self.assertIs([e for e in events if e["event"] == "run"][0]["options"]["http3"], True)

    def test_a_server_without_http3_fails_the_transfer_with_its_reason(self):
        # A TLS server on TCP alone: nothing answers on UDP, so no QUIC connection is made.
        with FaultServer(tls=(self.cert, self.key)) as tcp_only:
            urls = [tcp_only.url("/data?n=10")]
            run = run_dlrate("-http3", "-keep-going", "-connect-timeout", "3s", *urls,
                             env={"SSL_CERT_FILE": self.ca})
            self.assertEqual(tcp_only.requests, [])
        self.assertFinishedNormally(run, urls, status=3)
        self.assertEqual(run.errors(), urls)
        (url, reason), = run.reasons().values()
        self.assertEqual(url, urls[0])
        self.assertTrue(reason, run.stderr)


@unittest.skipIf(linked_with_http3(), "this build's libcurl has HTTP/3")
class WithoutHttp3(unittest.TestCase):
    def test_the_option_is_refused_before_anything_starts(self):
        run = run_dlrate("-http3", "http://127.0.0.1:1/")
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, "")
        self.assertTrue(run.stderr.startswith(
            'invalid boolean value "true" for -http3: this libcurl has no HTTP/3 '
            "(its GnuTLS flavour has)\nUsage of "),
            run.stderr)


if __name__ == "__main__":
    unittest.main()
