"""HTTPS against a throwaway CA made at test time."""

import os
import subprocess
import tempfile
import time
import unittest

from harness import WithTestCA, run_dlrate
from faultserver import FaultServer


class Https(WithTestCA):
    def test_verified_against_the_given_ca(self):
        with FaultServer(tls=(self.cert, self.key)) as server:
            urls = [server.url("/data?n=100000"), server.url("/data?n=7").replace("127.0.0.1", "localhost")]
            run = run_dlrate(*urls, env={"SSL_CERT_FILE": self.ca})
            self.assertIn("Host: localhost:%d\r\n" % server.port,
                          [r.raw.decode() for r in server.requests if "n=7" in r.target][0])
        self.assertFinishedNormally(run, urls)
        self.assertEqual({i: f[1] for i, f in run.finals().items()}, {1: 100000, 2: 7})

    def test_servers_that_answer_once_per_connection_serve_every_transfer_at_once(self):
        # No ALPN, so HTTP/1.1; these servers close the connection after each answer. A transfer
        # that waited for another's connection would start only when that body ended (1 s).
        def paced(version, close_header):
            def handler(conn, req):
                arrivals.append(time.monotonic())
                headers = [("Content-Length", "100000")] + ([("Connection", "close")] if close_header else [])
                conn.send("%s 200 OK\r\n%s\r\n" % (version, "".join("%s: %s\r\n" % h for h in headers)))
                conn.trickle(100000, 10000, 0.1)
                return False
            return handler

        for version, close_header in [("HTTP/1.0", False), ("HTTP/1.1", True)]:
            with self.subTest(version=version, close_header=close_header):
                arrivals = []
                with FaultServer(tls=(self.cert, self.key)) as server:
                    server.route("/paced", paced(version, close_header))
                    urls = [server.url("/paced?%d" % i) for i in range(4)]
                    run = run_dlrate("-quiet", *urls, env={"SSL_CERT_FILE": self.ca})
                    connections = server.connections
                self.assertFinishedNormally(run, urls)
                self.assertEqual(connections, 4)
                self.assertLess(max(arrivals) - min(arrivals), 0.5, arrivals)

    def test_ca_directory_is_honoured(self):
        hashed = tempfile.mkdtemp(dir=self.tmp.name)
        subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", self.ca],
                                      capture_output=True, text=True, check=True).stdout.strip()
        os.symlink(self.ca, os.path.join(hashed, subject_hash + ".0"))
        with FaultServer(tls=(self.cert, self.key)) as server:
            url = server.url("/data?n=10")
            run = run_dlrate(url, env={"SSL_CERT_DIR": hashed})
        self.assertFinishedNormally(run, [url])

    def test_unknown_ca_is_fatal(self):
        with FaultServer(tls=(self.cert, self.key)) as server:
            run = run_dlrate(server.url("/data?n=10"))
        self.assertEqual(run.status, 1)
        self.assertIn("certificate", run.fatal_message() or "", run.stderr)
        self.assertNotIn("Download Finished", run.stdout)


if __name__ == "__main__":
    unittest.main()
