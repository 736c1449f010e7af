"""HTTPS against a throwaway CA made at test time."""

import os
import subprocess
import tempfile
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
