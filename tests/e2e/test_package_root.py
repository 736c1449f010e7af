"""The .deb on a machine that has nothing yet: a minimal Debian 12 root made fresh with
mmdebstrap, bookworm-backports added by scripts/curl-backports.sh as on a fleet host, then
`apt-get install ./dlrate_*.deb`, which must find every dependency in Debian alone. The root
shares this machine's network, so the installed dlrate measures a server the test runs here.

Needs root and the network path to the Debian mirror this machine uses."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from deb_build import BUILD_DIR, build_deb
from faultserver import FaultServer
from harness import HERE, DlrateTest, Run, needs_root, needs_tool, sanitized_build

SUITE = "bookworm"
BACKPORTS = SUITE + "-backports"
# The machine's apt configuration that reaches the mirror (proxies, date checks) goes in with the
# sources; the backports suite this machine has does not: the script in the root must add it.
OWN_BACKPORTS = "dlrate-backports.sources"


def machine_sources():
    found = []
    for f in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list")),
              *sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))]:
        if os.path.basename(f) == OWN_BACKPORTS or not os.path.isfile(f):
            continue
        with open(f) as text:
            if any(line.strip() and not line.lstrip().startswith("#") for line in text):
                found.append(f)
    return found


@unittest.skipUnless(BUILD_DIR, "needs DLRATE_BUILD_DIR (set by CTest)")
@unittest.skipIf(sanitized_build(), "tests the package and its dependencies, not the code")
@needs_root("mmdebstrap and chroot")
@needs_tool("cpack", "mmdebstrap", "chroot")
class PackageOnAFreshRoot(DlrateTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dlrate-deb-root-", dir="/var/tmp")
        try:
            cls.make_root()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def make_root(cls):
        cls.deb = build_deb(os.path.join(cls.tmp, "deb"))
        cls.root = os.path.join(cls.tmp, "root")
        started = time.monotonic()
        made = subprocess.run(["mmdebstrap", "--variant=minbase", SUITE, cls.root, *machine_sources()],
                              capture_output=True, text=True, timeout=600)
        assert made.returncode == 0, made.stderr[-3000:]
        bootstrapped = time.monotonic()

        # What every real host has and minbase lacks: name resolution, a hosts file, and apt's
        # settings for reaching the mirror.
        for f in ("/etc/resolv.conf", "/etc/hosts"):
            shutil.copy(f, cls.root + f)
        for f in glob.glob("/etc/apt/apt.conf.d/*"):
            with open(f, errors="replace") as text:
                if "Acquire::" in text.read():
                    shutil.copy(f, os.path.join(cls.root, "etc/apt/apt.conf.d"))
        os.makedirs(os.path.join(cls.root, "etc/ssl/certs"), exist_ok=True)
        shutil.copy("/etc/ssl/certs/ca-certificates.crt", os.path.join(cls.root, "etc/ssl/certs"))

        shutil.copy(os.path.join(HERE, "..", "..", "scripts", "curl-backports.sh"), os.path.join(cls.root, "tmp"))
        shutil.copy(cls.deb, os.path.join(cls.root, "tmp"))
        added = cls.inside("/tmp/curl-backports.sh")
        assert added.stdout == "added\n", added
        cls.install = cls.inside("sh", "-c", "apt-get update -qq && apt-get install -y -qq /tmp/%s"
                                 % os.path.basename(cls.deb))
        assert cls.install.returncode == 0, cls.install.stdout[-3000:] + cls.install.stderr[-3000:]
        cls.packages = cls.installed()
        print("\npackage root: mmdebstrap %.0f s, backports and install %.0f s"
              % (bootstrapped - started, time.monotonic() - bootstrapped), file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        # Nothing is mounted in the root: --one-file-system stops at anything that is.
        subprocess.run(["rm", "-rf", "--one-file-system", cls.tmp], check=False)

    @classmethod
    def inside(cls, *command, stdin=None):
        """Runs `command` in the root with a login's environment, not this process's."""
        env = ["HOME=/root", "LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
               "DEBIAN_FRONTEND=noninteractive"]
        return subprocess.run(["chroot", cls.root, "/usr/bin/env", "-i", *env, *command],
                              capture_output=True, text=stdin is None or isinstance(stdin, str),
                              input=stdin, timeout=600)

    @classmethod
    def installed(cls):
        """Package -> version of everything dpkg has installed in the root."""
        listing = cls.inside("dpkg-query", "-W", "-f", "${Package} ${Version} ${db:Status-Abbrev}\n")
        rows = [line.split() for line in listing.stdout.splitlines()]
        return {row[0]: row[1] for row in rows if row[2] == "ii"}

    def test_apt_takes_libcurl_from_backports_and_nothing_else(self):
        packages = self.packages
        self.assertEqual(packages["dlrate"], self.inside("dpkg-deb", "-f", "/tmp/" + os.path.basename(self.deb),
                                                         "Version").stdout.strip())
        # Where apt can fetch each installed version from, by suite.
        madison = self.inside("apt-cache", "madison", *sorted(set(packages) - {"dlrate"}))
        suites = {}
        for line in madison.stdout.splitlines():
            name, version, source = [field.strip() for field in line.split("|")]
            suites.setdefault((name, version), set()).add(source.split()[1].split("/")[0])
        from_backports = sorted(p for p, v in packages.items() if BACKPORTS in suites.get((p, v), ()))
        # libcurl's GnuTLS flavour and the QUIC libraries it links, which bookworm does not have.
        self.assertEqual(from_backports, ["libcurl3-gnutls", "libnghttp3-9", "libngtcp2-16",
                                          "libngtcp2-crypto-gnutls8"])
        self.assertEqual(suites[("libcurl3-gnutls", packages["libcurl3-gnutls"])], {BACKPORTS})
        newer = self.inside("dpkg", "--compare-versions", packages["libcurl3-gnutls"], "ge", "8.14")
        self.assertEqual(newer.returncode, 0, packages["libcurl3-gnutls"])
        # Everything else is the release's own.
        unknown = sorted(p for p, v in packages.items() if p != "dlrate" and (p, v) not in suites)
        self.assertEqual(unknown, [])

    def test_installed_programs_run_and_go_away_with_the_package(self):
        status = self.inside("dpkg", "-s", "dlrate")
        self.assertIn("Status: install ok installed\n", status.stdout)

        with FaultServer() as server:
            url = server.url("/data?n=1000003")
            run = Run(self.inside("dlrate", url, stdin=b""))
        self.assertFinishedNormally(run, [url])
        self.assertEqual(run.finals()[1][1:3], (1000003, url))
        summary = self.inside("dlrate-report", stdin=run.stdout)
        self.assertEqual((summary.returncode, summary.stderr), (0, ""))
        self.assertIn("transfers 1: ok 1, failed 0, unfinished 0", summary.stdout)
        self.assertIn(" 1000003 ", summary.stdout)

        ours = self.inside("dpkg", "-L", "dlrate").stdout.splitlines()
        self.assertIn("/usr/bin/dlrate", ours)
        removed = self.inside("apt-get", "remove", "-y", "-qq", "dlrate")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        # Not even as "rc" (removed, its configuration files kept): it has none.
        state = self.inside("dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "dlrate").stdout
        self.assertNotIn(state.strip(), ("ii", "rc"))
        left = [p for p in ours if os.path.lexists(self.root + p) and not os.path.isdir(self.root + p)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(os.path.join(self.root, "usr/share/doc/dlrate")))


if __name__ == "__main__":
    unittest.main()
