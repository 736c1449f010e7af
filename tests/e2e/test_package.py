"""The .deb: built with CPack, unpacked into a throwaway root and run from there."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import DlrateTest, needs_tool
from faultserver import FaultServer

BUILD_DIR = os.environ.get("DLRATE_BUILD_DIR")


@unittest.skipUnless(BUILD_DIR, "needs DLRATE_BUILD_DIR (set by CTest)")
@needs_tool("cpack", "dpkg-deb", "file", "man", "objcopy", "objdump", "readelf")
class Package(DlrateTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        subprocess.run(["cpack", "-G", "DEB", "-B", cls.tmp.name], cwd=BUILD_DIR, check=True,
                       capture_output=True, timeout=300)
        debs = [f for f in os.listdir(cls.tmp.name) if f.endswith(".deb")]
        assert len(debs) == 1, os.listdir(cls.tmp.name)
        cls.deb = os.path.join(cls.tmp.name, debs[0])
        cls.root = os.path.join(cls.tmp.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_package_installs_and_runs(self):
        info = subprocess.run(["dpkg-deb", "-I", self.deb], capture_output=True, text=True, check=True).stdout
        self.assertIn("Package: dlrate", info)
        # apt would find every dependency on this machine (a dry run changes nothing).
        dry = subprocess.run(["apt-get", "install", "-s", "-y", self.deb], capture_output=True, text=True)
        self.assertEqual(dry.returncode, 0, dry.stdout + dry.stderr)

        root = self.root
        for path in ("usr/bin/dlrate", "usr/bin/dlrate-report", "usr/share/man/man1/dlrate.1",
                     "usr/share/man/man1/dlrate-report.1",
                     "usr/share/bash-completion/completions/dlrate",
                     "usr/share/bash-completion/completions/dlrate-report"):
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

    def test_depends_names_each_library_once(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True,
                                 text=True, check=True).stdout.strip()
        entries = [e.strip() for e in depends.split(",")]
        names = [e.split()[0] for e in entries]
        self.assertEqual(sorted(set(names)), sorted(names), depends)
        self.assertIn("libcurl4 (>= 8.14)", entries)
        # The other shared libraries still come from the binaries.
        for library in ("libc6", "libidn2-0", "libssl3", "libdw1", "libunwind8", "zlib1g"):
            self.assertIn(library, names)

    def test_binaries_are_stripped_and_their_debug_information_is_in_the_dbgsym_package(self):
        # The CPU profile names the tool's own functions and lines from it, by build ID.
        ddebs = [f for f in os.listdir(self.tmp.name) if f.endswith(".ddeb")]
        self.assertEqual(len(ddebs), 1, ddebs)
        self.assertTrue(ddebs[0].startswith("dlrate-dbgsym_"), ddebs)
        listing = subprocess.run(["dpkg-deb", "-c", os.path.join(self.tmp.name, ddebs[0])],
                                 capture_output=True, text=True, check=True).stdout
        for binary in ("dlrate", "dlrate-report"):
            with self.subTest(binary=binary):
                notes = subprocess.run(["readelf", "-n", os.path.join(self.root, "usr/bin", binary)],
                                       capture_output=True, text=True, check=True).stdout
                build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
                self.assertIn("./usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:]),
                              listing)
                sections = subprocess.run(["objdump", "-h", os.path.join(self.root, "usr/bin", binary)],
                                          capture_output=True, text=True, check=True).stdout
                self.assertNotIn(".debug_info", sections)
                self.assertNotIn(".symtab", sections)
