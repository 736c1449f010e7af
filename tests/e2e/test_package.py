"""The .deb: built with CPack, unpacked into a throwaway root and run from there."""

import gzip
import os
import re
import subprocess
import tempfile
import unittest

from deb_build import BUILD_DIR, build_deb
from harness import recipe, HERE, DlrateTest, needs, needs_tool
from faultserver import FaultServer

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
EXAMPLES = "usr/share/doc/dlrate/examples"
# What the package ships from contrib/, as it is in the repository.
SHIPPED = {
    "usr/bin/dlrate-fleet": "contrib/fleet/dlrate-fleet",
    EXAMPLES + "/fleet/README.md": "contrib/fleet/README.md",
    EXAMPLES + "/slurm/README.md": "contrib/slurm/README.md",
    EXAMPLES + "/slurm/dlrate-array.sbatch": "contrib/slurm/dlrate-array.sbatch",
    EXAMPLES + "/slurm/dlrate-merge.sbatch": "contrib/slurm/dlrate-merge.sbatch",
    EXAMPLES + "/prometheus/README.md": "contrib/prometheus/README.md",
}


# Loads the completion for $1 the way bash-completion does when its command is first completed,
# from the folders named by BASH_COMPLETION_USER_DIR, then completes "$2 --" with it.
LOAD_COMPLETION = r'''
source /usr/share/bash-completion/bash_completion || exit 3
__load_completion "$1" || exit 4
registered=$(complete -p "$1") || exit 5
[[ $registered =~ \ -F\ ([^ ]+)\  ]] || exit 6
COMP_WORDS=("$2" --)
COMP_CWORD=1
"${BASH_REMATCH[1]}" "$2" -- "$2"
printf '%s\n' "${COMPREPLY[@]}"
'''


@needs_tool("cmake", "ninja")
class PackageBuild(unittest.TestCase):
    def test_the_package_build_makes_only_what_ships(self):
        """`make package` configures with BUILD_TESTING=OFF: the programs and the package's files,
        no unit tests, fuzz replay programs or test helpers (configured only, not built)."""
        with tempfile.TemporaryDirectory() as build:
            configure = subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF"],
                                       capture_output=True, text=True, timeout=300)
            self.assertEqual(configure.returncode, 0, configure.stderr)
            listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], capture_output=True,
                                     text=True, check=True).stdout
        made = {line.split(":")[0] for line in listing.splitlines()}
        executables = sorted(t for t in made if "/" not in t and "." not in t and not t.startswith(("lib", "CMake")))
        for target in ("dlrate", "dlrate-report", "package_files"):
            self.assertIn(target, made)
        built = sorted(t for t in made if re.search(r"(^|/)(fuzz_\w+|dlrate_unit_tests|heap_fixture)$", t))
        self.assertEqual(built, [], executables)


@unittest.skipUnless(BUILD_DIR, "needs DLRATE_BUILD_DIR (set by CTest)")
@needs_tool("cpack", "dpkg-deb", "file", "man", "objcopy", "objdump", "readelf")
class Package(DlrateTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.deb = build_deb(cls.tmp.name)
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
        for path in ("usr/bin/dlrate", "usr/bin/dlrate-report", "usr/share/man/man1/dlrate.1.gz",
                     "usr/share/man/man1/dlrate-report.1.gz", "usr/share/man/man1/dlrate-fleet.1.gz",
                     "usr/share/doc/dlrate/copyright",
                     "usr/share/doc/dlrate/changelog.gz",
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
        page = subprocess.run(["man", "-l", os.path.join(root, "usr/share/man/man1/dlrate.1.gz")],
                              capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        self.assertIn("EXIT STATUS", page.stdout)

    def test_recipes_ship_as_they_are_in_the_repository(self):
        for path, source in SHIPPED.items():
            with self.subTest(path), open(os.path.join(self.root, path), "rb") as shipped, \
                    open(os.path.join(ROOT, source), "rb") as own:
                self.assertEqual(shipped.read(), own.read())
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin/dlrate-fleet"), os.X_OK))
        # The cron scripts, taken out of the README that explains them, as the README's test runs them.
        for name in ("textfile", "push"):
            with self.subTest(name), open(os.path.join(self.root, EXAMPLES, "prometheus", "dlrate-probe-" + name)) as f:
                self.assertEqual(f.read(), recipe(name, []))
        # The fleet runs from the package: a wrong command line is refused with its usage.
        proc = subprocess.run([os.path.join(self.root, "usr/bin/dlrate-fleet")], capture_output=True, text=True)
        self.assertEqual((proc.returncode, proc.stderr.split(":")[0]), (2, "usage"))

    def test_control_fields(self):
        fields = {name: subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                                       check=True).stdout
                  for name in ("Description", "Suggests")}
        # What the recipes run, and nothing needs to measure.
        suggests = [e.strip() for e in fields["Suggests"].split(",")]
        for package in ("openssh-client", "parallel", "curl"):
            self.assertIn(package, suggests)
        # Policy 5.6.13: the synopsis, then the extended description's lines, each one space in
        # (two or more would show verbatim), " ." for an empty one; no line empty or ending in
        # a space, none but the synopsis past 80 columns.
        synopsis, *lines = fields["Description"].rstrip("\n").split("\n")
        self.assertEqual(synopsis, "measure how fast web resources download")
        self.assertGreater(len(lines), 2)
        for n, line in enumerate(lines, start=1):
            with self.subTest(line=n):
                self.assertRegex(line, r"^ (\.|[^ .].*[^ ]|[^ ])$")
                self.assertLessEqual(len(line), 80)
        self.assertNotEqual(lines[-1], " .")

    def test_depends_names_each_library_once(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True,
                                 text=True, check=True).stdout.strip()
        entries = [e.strip() for e in depends.split(",")]
        names = [e.split()[0] for e in entries]
        self.assertEqual(sorted(set(names)), sorted(names), depends)
        self.assertIn("libcurl3-gnutls (>= 8.14)", entries)
        # The other shared libraries still come from the binaries, the TLS library of libcurl's
        # flavour among them.
        for library in ("libc6", "libidn2-0", "libgnutls30", "libdw1", "libunwind8", "zlib1g"):
            self.assertIn(library, names)

    def test_files_are_as_debian_keeps_them(self):
        for page in ("dlrate.1.gz", "dlrate-report.1.gz"):
            with self.subTest(page=page), gzip.open(os.path.join(self.root, "usr/share/man/man1", page)) as f:
                self.assertTrue(f.read().startswith(b".TH "))
        with open(os.path.join(self.root, "usr/share/doc/dlrate/copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Copyright: 2026 the dlrate developers\nLicense: Expat\n", copyright)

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

    @needs_tool("lintian")
    def test_lintian_finds_no_error_or_warning(self):
        report = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb], capture_output=True,
                                text=True, timeout=300)
        tags = [l for l in report.stdout.splitlines() if l.startswith(("E:", "W:"))]
        self.assertEqual(tags, [], report.stdout + report.stderr)

    @needs(os.path.exists("/usr/share/bash-completion/bash_completion"),
           "needs bash-completion (scripts/install-deps.sh installs it)")
    def test_bash_completion_loads_for_both_programs(self):
        env = dict(os.environ, BASH_COMPLETION_USER_DIR=os.path.join(self.root, "usr/share/bash-completion"))
        for command, first in (("dlrate", "--4"), ("dlrate-report", "--check")):
            with self.subTest(command=command):
                proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", LOAD_COMPLETION, "bash", command,
                                       os.path.join(self.root, "usr/bin", command)],
                                      capture_output=True, text=True, env=env, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout.splitlines()[0], first)
