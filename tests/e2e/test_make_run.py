"""`make run`: the URLs reach the tool as typed, split only at spaces, and standard output
carries the tool's lines alone. Runs against the CTest build, which is up to date: nothing is
built."""

import os
import subprocess
import unittest

from harness import BUILD_DIR, DlrateTest, Run, needs_tool
from faultserver import FaultServer
from lines import ANNOUNCEMENT, ERROR_FOR, FINAL, FINISHED, PROGRESS

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


@unittest.skipUnless(BUILD_DIR, "needs DLRATE_BUILD_DIR (set by CTest)")
@needs_tool("make", "cmake")
class MakeRun(DlrateTest):
    def make_run(self, *assignments, timeout=120):
        env = dict(os.environ)
        # Not the make (or proxy settings) this test may run under.
        for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "URLS", "HTTP_PROXY", "http_proxy",
                     "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
            env.pop(name, None)
        # "-o deps": installing packages is not what is tested here. An empty CMAKE_FLAGS keeps
        # the build folder's own settings when make configures it again.
        proc = subprocess.run(["make", "-s", "-C", ROOT, "-o", "deps", "run", "BUILD=" + BUILD_DIR,
                               "CMAKE_FLAGS=", *assignments],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=env, timeout=timeout)
        return Run(proc)

    def test_urls_reach_the_tool_as_typed(self):
        with FaultServer() as server:
            base = server.url("/data?n=5")
            cases = [
                # URLS as typed, the URLs the tool must announce, make's status
                ("%s&a=1;b=2  %s&c=*" % (base, base), [base + "&a=1;b=2", base + "&c=*"], 0),
                ("%s&d=$x&e=$(y)'  %s&f=\"g\"\\h&i=$$" % (base, base),
                 [base + "&d=$x&e=$(y)'", base + "&f=\"g\"\\h&i=$$"], 0),
                # With globbing on, the shell would hand the tool README.md; a URL without a
                # scheme then ends the run.
                (" READM* ", ["READM*"], 2),
            ]
            for urls, expected, status in cases:
                with self.subTest(urls=urls):
                    run = self.make_run("URLS=" + urls)
                    self.assertEqual(run.status, status, run.stderr)
                    announced = [ANNOUNCEMENT.match(l) for l in run.lines]
                    self.assertEqual([m["url"] for m in announced if m], expected)
                    self.assertOnlyToolLines(run)
                    if status == 0:
                        self.assertFinishedNormally(run, expected)
                        self.assertEqual([s for _, s, _, _ in run.finals().values()], [5] * len(expected))

    def assertOnlyToolLines(self, run):
        for line in run.lines:
            self.assertTrue(any(p.match(line) for p in (ANNOUNCEMENT, PROGRESS, FINAL, ERROR_FOR))
                            or line == FINISHED, "not a line of the tool: %r" % line)

    def test_the_demo_prints_only_the_tools_lines(self):
        run = self.make_run()
        urls = [m["url"] for m in map(ANNOUNCEMENT.match, run.lines) if m]
        self.assertEqual([u.rsplit("/", 1)[1] for u in urls], ["small.txt", "medium.bin", "large.bin"])
        self.assertFinishedNormally(run, urls)
        self.assertEqual(len(run.finals()), 3)
        self.assertOnlyToolLines(run)

if __name__ == "__main__":
    unittest.main()
