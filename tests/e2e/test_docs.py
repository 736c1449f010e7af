"""The option lists of the documentation against the programs' usage texts, which their option
tables write (scripts/docs.py): what is stale or missing is named, with what to do about it."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import REPORT, DLRATE, HERE

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DOCS = os.path.join(ROOT, "scripts", "docs.py")
# What scripts/docs.py reads, relative to the repository.
FILES = ["README.md", "CMakeLists.txt", "man/dlrate.1", "man/dlrate-report.1", "man/dlrate-fleet.1",
         "contrib/fleet/dlrate-fleet", "contrib/fleet/README.md", "contrib/slurm/dlrate-array.sbatch"]


def check(*args):
    return subprocess.run([sys.executable, DOCS, *args], capture_output=True, text=True, timeout=60)


def usage(program, option):
    proc = subprocess.run([program, option], capture_output=True, text=True, timeout=30)
    return proc.stdout + proc.stderr


class Docs(unittest.TestCase):
    def test_the_docs_follow_the_usage_texts(self):
        proc = check("--check", "--dlrate", DLRATE, "--report", REPORT)
        self.assertEqual(proc.returncode, 0, "\n" + proc.stdout + proc.stderr)

    def test_each_stale_or_missing_item_is_named(self):
        """A copy of the docs against programs that gained options (a switch, an option with a
        value, an output of dlrate-report) and lost one, and a package Description that lost a
        format: --check names each, --write rewrites what the usage text can write and leaves
        the prose, still named, to be written."""
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        for name in FILES:
            os.makedirs(os.path.dirname(os.path.join(tmp, name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(tmp, name))
        cmake = os.path.join(tmp, "CMakeLists.txt")
        with open(cmake) as f:
            text = f.read()
        for words in (" and Prometheus metrics,", " with Prometheus"):
            self.assertIn(words, text)
            text = text.replace(words, "," if words.endswith(",") else "")
        with open(cmake, "w") as f:
            f.write(text)

        # The recipe reads a setting of its own more.
        recipe = os.path.join(tmp, "contrib/fleet/dlrate-fleet")
        with open(recipe, "a") as f:
            f.write(': "${DLRATE_FLEET_PATIENCE:-}"\n')

        dlrate_usage = usage(DLRATE, "-h")
        self.assertIn("  -version\n", dlrate_usage)
        dlrate_usage = re.sub(r"  -version\n.*\n", "", dlrate_usage)
        dlrate_usage += "  -sparkle\n    \tshine\n  -wait-for duration\n    \twait\n"
        report_usage = usage(REPORT, "--help") + "  --xml FILE\n      write XML\n"
        programs = {}
        for name, text in (("dlrate", dlrate_usage), ("dlrate-report", report_usage)):
            with open(os.path.join(tmp, name + ".usage"), "w") as f:
                f.write(text)
            programs[name] = os.path.join(tmp, name)
            with open(programs[name], "w") as f:
                f.write("#!/bin/sh\ncat '%s.usage' >&2\nexit 2\n" % programs[name])
            os.chmod(programs[name], 0o755)
        args = ["--root", tmp, "--dlrate", programs["dlrate"], "--report", programs["dlrate-report"]]

        rewrite = " is stale (run `make docs` to rewrite it)"
        written = [
            "README.md: the usage block (options added or gone: -sparkle -version -wait-for)" + rewrite,
            "man/dlrate.1: SYNOPSIS" + rewrite,
            "contrib/fleet/dlrate-fleet: the list of dlrate's switches" + rewrite,
            "contrib/slurm/dlrate-array.sbatch: the list of dlrate's switches" + rewrite,
        ]
        prose = [
            "man/dlrate.1: -sparkle has no entry under OPTIONS: write one (the usage says '-sparkle'), "
            "then run `make docs`",
            "man/dlrate.1: -wait-for has no entry under OPTIONS: write one (the usage says '-wait-for duration'), "
            "then run `make docs`",
            "man/dlrate.1: OPTIONS has an entry for -version, which the program does not have",
            "man/dlrate-report.1: --xml has no entry under OPTIONS: write one (the usage says '--xml FILE'), "
            "then run `make docs`",
            "man/dlrate-report.1: SYNOPSIS does not show --xml: add it to the form it belongs to",
            "CMakeLists.txt: the package Description does not name Prometheus (dlrate-report --prom)",
            "scripts/docs.py: dlrate-report --xml is new: add it to REPORT_OUTPUTS with what the package "
            "Description must name of it (None for nothing)",
            "man/dlrate-fleet.1: ENVIRONMENT has no entry for DLRATE_FLEET_PATIENCE, which the recipe reads",
            "contrib/fleet/README.md: the settings table has no row for DLRATE_FLEET_PATIENCE, which the recipe reads",
        ]
        proc = check("--check", *args)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(sorted(proc.stdout.splitlines()), sorted(written + prose))

        self.assertEqual(check("--write", *args).returncode, 1)
        proc = check("--check", *args)
        self.assertEqual(sorted(proc.stdout.splitlines()), sorted(prose))
        with open(os.path.join(tmp, "README.md")) as f:
            readme = f.read()
        entries = dlrate_usage.split("\n", 1)[1]  # "Usage of PATH:" is written "Usage of dlrate:"
        self.assertTrue("```\nUsage of dlrate:\n" + entries + "```\n" in readme, "no new usage block")
        with open(os.path.join(tmp, "man/dlrate.1")) as f:
            synopsis = re.search(r"^\.SH SYNOPSIS\n(.*?)^\.SH ", f.read(), re.M | re.S).group(1)
        self.assertIn("[\\fB\\-sparkle\\fR]", synopsis)
        self.assertIn("[\\fB\\-wait\\-for\\fR\\ \\fIDURATION\\fR]", synopsis)
        self.assertNotIn("version", synopsis)
        for recipe in ("contrib/fleet/dlrate-fleet", "contrib/slurm/dlrate-array.sbatch"):
            with open(os.path.join(tmp, recipe)) as f:
                switches = re.search(r'^switches=" (.*) "$', f.read(), re.M).group(1).split()
            self.assertIn("sparkle", switches)
            self.assertNotIn("wait-for", switches)
            self.assertNotIn("version", switches)


if __name__ == "__main__":
    unittest.main()
