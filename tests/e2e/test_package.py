"""The .deb: built with CPack, unpacked into a throwaway root and run from there."""

import os
import subprocess
import tempfile
import unittest

from harness import DlrateTest, needs_tool
from faultserver import FaultServer

BUILD_DIR = os.environ.get("DLRATE_BUILD_DIR")


@unittest.skipUnless(BUILD_DIR, "needs DLRATE_BUILD_DIR (set by CTest)")
@needs_tool("cpack", "dpkg-deb", "file", "man")
class Package(DlrateTest):
    def test_package_installs_and_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["cpack", "-G", "DEB", "-B", tmp], cwd=BUILD_DIR, check=True,
                           capture_output=True, timeout=300)
            debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
            self.assertEqual(len(debs), 1, os.listdir(tmp))
            deb = os.path.join(tmp, debs[0])
            info = subprocess.run(["dpkg-deb", "-I", deb], capture_output=True, text=True, check=True).stdout
            self.assertIn("Package: dlrate", info)
            self.assertIn("libcurl4 (>= 8.14)", info)
            # apt would find every dependency on this machine (a dry run changes nothing).
            dry = subprocess.run(["apt-get", "install", "-s", "-y", deb], capture_output=True, text=True)
            self.assertEqual(dry.returncode, 0, dry.stdout + dry.stderr)

            root = os.path.join(tmp, "root")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            for path in ("usr/bin/dlrate", "usr/bin/dlrate-report", "usr/share/man/man1/dlrate.1",
                         "usr/share/man/man1/dlrate-report.1",
                         "usr/share/bash-completion/completions/dlrate"):
                self.assertTrue(os.path.exists(os.path.join(root, path)), path)

            with FaultServer() as server:
                url = server.url("/data?n=777")
                run = subprocess.run([os.path.join(root, "usr/bin/dlrate"), url],
                                     capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("size = 777 for  %s index 1" % url, run.stdout)
            summary = subprocess.run([os.path.join(root, "usr/bin/dlrate-report")], input=run.stdout,
                                     capture_output=True, text=True, timeout=60)
            self.assertEqual(summary.returncode, 0)
            self.assertIn("777", summary.stdout)
            page = subprocess.run(["man", "-l", os.path.join(root, "usr/share/man/man1/dlrate.1")],
                                  capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
            self.assertIn("EXIT STATUS", page.stdout)
