"""Shared pieces of the end-to-end tests: running the built binary and reading its lines."""

import os
import re
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DLRATE = os.environ.get("DLRATE_BIN") or os.path.join(HERE, "..", "..", "build", "dlrate")

PROGRESS = re.compile(r"^(\d+) ; (\d+) ; (\S+ \S+) ; (\S+(?: \S+)?) ; (\d+) ; (.*)$")
FINAL = re.compile(r"^time = (\S+) size = (\d+) for  (.*) index (\d+) bps:  (\d+|unknown)$")
FATAL = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n$")


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout.decode("utf-8", "replace")
        self.stderr = proc.stderr.decode("utf-8", "replace")
        self.lines = self.stdout.splitlines()

    def finals(self):
        """index -> (time text, size, url, bps text)"""
        out = {}
        for line in self.lines:
            m = FINAL.match(line)
            if m:
                out[int(m.group(4))] = (m.group(1), int(m.group(2)), m.group(3), m.group(5))
        return out

    def progress(self, index=None):
        rows = [PROGRESS.match(l) for l in self.lines]
        return [m.groups() for m in rows if m and (index is None or int(m.group(1)) == index)]

    def errors(self):
        return [l[len("error for  "):] for l in self.lines if l.startswith("error for  ")]

    def fatal_message(self):
        m = FATAL.match(self.stderr)
        return m.group(1) if m else None


def run_dlrate(*args, env=None, timeout=120, stdin=subprocess.DEVNULL):
    full_env = dict(os.environ)
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
        full_env.pop(name, None)
    full_env.update(env or {})
    proc = subprocess.run([DLRATE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=stdin, env=full_env, timeout=timeout)
    return Run(proc)


class DlrateTest(unittest.TestCase):
    def assertFinishedNormally(self, run, urls):
        """Every URL announced in order, one final or error line each, "Download Finished" last."""
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        announced = [l for l in run.lines if l.startswith("Spawning download of  ")]
        self.assertEqual(announced, ["Spawning download of  %s index %d" % (u, i + 1)
                                     for i, u in enumerate(urls)])
        self.assertEqual(run.lines[-1], "Download Finished")
        self.assertEqual(run.lines.count("Download Finished"), 1)
        ended = len(run.finals()) + len(run.errors())
        self.assertEqual(ended, len(urls), run.stdout)
