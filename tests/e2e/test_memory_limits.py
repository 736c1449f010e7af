"""Runs under an address-space limit (ulimit -v): whatever the limit, a run either finishes or
stops with its one time-stamped fatal line and exit status 1, never by a signal; with profiles,
a finished run leaves both profiles whole and readable.

The limits are those of this build (RelWithDebInfo with jemalloc, measured every MiB from 10 to
150): below 37 MiB the dynamic loader or a library's start-up code (GnuTLS, which libcurl
brings) fails before the tool runs at all; a run of three transfers needs 39 MiB, one with both
profiles 90 to 94 MiB, since reading symbols maps every loaded file. The rows straddle
those edges, where the tool used to die of SIGSEGV or SIGABRT."""

import os
import resource
import subprocess
import tempfile
import unittest

from harness import decode, DLRATE, DlrateTest, Run, needs_tool
from faultserver import FaultServer

MIB = 1 << 20
# Sanitizer builds (no jemalloc) reserve terabytes of shadow memory and cannot run under a limit.
JEMALLOC_BUILD = os.environ.get("DLRATE_HEAP_PROFILING", "1") == "1"


def sixteen_mib(conn, req):
    size = 16 * MIB
    conn.head(headers=[("Content-Length", str(size))])
    block = b"\x00" * MIB
    for _ in range(size // MIB):
        conn.send(block)
    return True


def run_limited(limit_mib, *args):
    limit = limit_mib * MIB
    proc = subprocess.run([DLRATE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=120,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    return Run(proc)


def before_the_tool(limit_mib):
    """Whether at this limit the process fails before the tool's own code runs: the dynamic
    loader cannot map a library (status 127), or a library's start-up code prints its own
    complaint. Such a limit says nothing about the tool."""
    run = run_limited(limit_mib, "-version")
    return run.status == 127 or "GnuTLS" in run.stderr


@unittest.skipUnless(JEMALLOC_BUILD,
                     "limits are this build's; sanitizer builds cannot run under one")
class MemoryLimits(DlrateTest):
    def assertFinishedOrFatal(self, run, limit_mib):
        """Exit 0 with "Download Finished" last and nothing on stderr, or exit 1 with exactly one
        time-stamped line; never a signal (a negative status) and never a silent exit 1."""
        where = "%d MiB: status %d, stderr %r" % (limit_mib, run.status, run.stderr)
        self.assertIn(run.status, (0, 1), where)
        if run.status == 0:
            self.assertEqual(run.stderr, "", where)
            self.assertEqual(run.lines[-1:], ["Download Finished"], where)
        else:
            self.assertTrue(run.fatal_message(), where)
        return where

    def test_transfers(self):
        # 38: no room for a loop thread's stack (all of 37-52 used to end in SIGABRT); 40: none
        # for the transfers of the long list; 55: a loop thread's first allocation used to
        # crash inside jemalloc.
        with FaultServer() as server:
            server.route("/16m", sixteen_mib)
            few = [server.url("/data?n=100000"), server.url("/data?n=2000000"), server.url("/16m")]
            many = [server.url("/data?n=%d" % (1000 + i)) for i in range(300)]
            rows = [(38, few), (40, few), (42, few), (45, few), (50, few), (55, few), (60, few),
                    (80, few), (40, many), (42, many), (50, many)]
            seen = set()
            for limit, urls in rows:
                with self.subTest(limit=limit, urls=len(urls)):
                    if before_the_tool(limit):
                        self.skipTest("%d MiB: the process fails before the tool runs" % limit)
                    run = run_limited(limit, "-quiet", *urls)
                    self.assertFinishedOrFatal(run, limit)
                    seen.add(run.status)
        self.assertEqual(seen, {0, 1})  # the table reaches both sides of the edge

    @needs_tool("node")
    def test_profiles(self):
        # 37: no room for the CPU profiler's thread; 40-89: none to write the heap profile,
        # which used to be written empty without a word, or the tool died in libdw (SIGSEGV, a
        # failed assertion, an untimed "libdw: Cannot allocate memory") or of std::bad_alloc;
        # 88-93: from run to run, finished or out of memory for the CPU profile.
        with FaultServer() as server:
            server.route("/16m", sixteen_mib)
            urls = [server.url("/data?n=100000"), server.url("/data?n=2000000"), server.url("/16m")]
            seen = set()
            for limit in (37, 45, 60, 70, 80, 85, 88, 90, 95, 100, 110, 130):
                with self.subTest(limit=limit), tempfile.TemporaryDirectory() as tmp:
                    if before_the_tool(limit):
                        self.skipTest("%d MiB: the process fails before the tool runs" % limit)
                    cpu, mem = os.path.join(tmp, "cpu.prof"), os.path.join(tmp, "mem.prof")
                    run = run_limited(limit, "-cpuprofile", cpu, "-memprofile", mem, *urls)
                    where = self.assertFinishedOrFatal(run, limit)
                    seen.add(run.status)
                    if run.status == 0:
                        self.assertGreater(os.path.getsize(mem), 0, where)
                        self.assertEqual(decode(mem)["periodType"],
                                         {"type": "space", "unit": "bytes"})
                        self.assertEqual(decode(cpu)["periodType"],
                                         {"type": "cpu", "unit": "nanoseconds"})
                    elif len(run.finals()) == len(urls) and "Download Finished" not in run.lines:
                        # Every transfer ended, the heap profile was not written: it says so.
                        self.assertRegex(run.fatal_message(), "^could not write memory profile: ",
                                         where)
        self.assertEqual(seen, {0, 1})


if __name__ == "__main__":
    unittest.main()
