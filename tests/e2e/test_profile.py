"""CPU and heap profiles, read back with an independent pprof decoder (npm's pprof-format)."""

import json
import os
import re
import subprocess
import tempfile
import unittest
import zlib

from harness import DlrateTest, HERE, decode, needs_tool, run_dlrate
from faultserver import FaultServer

HEAP_PROFILING = os.environ.get("DLRATE_HEAP_PROFILING", "1") == "1"
GIB = 1 << 30



def one_gib(conn, req):
    conn.head(headers=[("Content-Length", str(GIB))])
    block = b"\x00" * (1 << 20)
    for _ in range(GIB >> 20):
        conn.send(block)
    return True


class Profiles(DlrateTest):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.cpu = os.path.join(self.tmp.name, "cpu.prof")
        self.mem = os.path.join(self.tmp.name, "mem.prof")

    def tearDown(self):
        self.tmp.cleanup()

    @needs_tool("node")
    def test_profiles_of_a_large_download(self):
        args = ["-cpuprofile", self.cpu] + (["-memprofile", self.mem] if HEAP_PROFILING else [])
        with FaultServer() as server:
            server.route("/big", one_gib)
            url = server.url("/big")
            run = run_dlrate(*args, url)
        self.assertFinishedNormally(run, [url])
        self.assertEqual(run.finals()[1][1], GIB)

        cpu = decode(self.cpu)
        self.assertEqual(cpu["sampleTypes"], [{"type": "samples", "unit": "count"},
                                              {"type": "cpu", "unit": "nanoseconds"}])
        self.assertEqual(cpu["periodType"], {"type": "cpu", "unit": "nanoseconds"})
        self.assertEqual(cpu["period"], 10000000)
        self.assertGreater(cpu["durationNanos"], 0)
        self.assertGreater(int(cpu["timeNanos"]), 0)
        self.assertTrue(cpu["samples"])
        for sample in cpu["samples"]:
            self.assertEqual(sample["values"][1], sample["values"][0] * 10000000)
        own = [f for s in cpu["samples"] for f in s["frames"] if f and f["name"].startswith("dlrate::")]
        self.assertTrue(own, cpu["samples"])
        # Source lines (inlined library code names its header, which is right too).
        self.assertTrue(all(f["file"] and f["line"] > 0 for f in own), own)
        tool = [m for m in cpu["mappings"] if m["file"].endswith("/dlrate")]
        self.assertEqual(len(tool), 1)
        self.assertRegex(tool[0]["buildId"], "^[0-9a-f]{40}$")
        # Each loaded file's build ID is the one its notes carry (read from memory, not the file).
        files = [m for m in cpu["mappings"] if m["file"].startswith("/")]
        self.assertGreater(len(files), 5)
        for m in files:
            notes = subprocess.run(["readelf", "-n", m["file"]], capture_output=True, text=True).stdout
            found = re.search(r"Build ID: ([0-9a-f]+)", notes)
            self.assertEqual(m["buildId"], found.group(1) if found else "", m["file"])

        if HEAP_PROFILING:
            heap = decode(self.mem)
            self.assertEqual(heap["sampleTypes"], [
                {"type": "alloc_objects", "unit": "count"}, {"type": "alloc_space", "unit": "bytes"},
                {"type": "inuse_objects", "unit": "count"}, {"type": "inuse_space", "unit": "bytes"}])
            self.assertEqual(heap["periodType"], {"type": "space", "unit": "bytes"})
            self.assertEqual(heap["period"], 524288)
            self.assertEqual(heap["defaultSampleType"], 0)

    @unittest.skipUnless(HEAP_PROFILING, "this build has no heap profiler (sanitizers)")
    @needs_tool("node")
    def test_heap_estimates_match_a_known_allocation_pattern(self):
        subprocess.run([os.environ["HEAP_FIXTURE"], self.mem], check=True, timeout=120)
        sites = {}
        for sample in decode(self.mem)["samples"]:
            top = sample["frames"][0]["name"] if sample["frames"] and sample["frames"][0] else "?"
            sites.setdefault(top, []).append(sample)
        kept = sites["(anonymous namespace)::keepObjects()"]
        churn = sites["(anonymous namespace)::churnObjects()"]
        kept = max(kept, key=lambda s: s["values"][2])  # the 4096-byte objects, not the vector
        self.assertEqual(kept["labels"], [{"key": "bytes", "num": 4096}])
        for got, want in zip(kept["values"], [200000, 200000 * 4096, 200000, 200000 * 4096]):
            self.assertAlmostEqual(got / want, 1, delta=0.10)
        self.assertEqual(len(churn), 1)
        allocated, _, in_use, in_use_bytes = churn[0]["values"]
        self.assertAlmostEqual(allocated / 1000000, 1, delta=0.10)
        self.assertEqual((in_use, in_use_bytes), (0, 0))  # every object freed, site still listed

    def test_failures_to_create_the_files(self):
        run = run_dlrate("-cpuprofile", self.tmp.name)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.fatal_message(), "open %s: is a directory" % self.tmp.name)
        missing = os.path.join(self.tmp.name, "no", "such")
        run = run_dlrate("-cpuprofile", missing)
        self.assertEqual((run.status, run.fatal_message()),
                         (1, "open %s: No such file or directory" % missing))
        run = run_dlrate("-memprofile", missing)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.fatal_message(),
                         "could not create memory profile: open %s: No such file or directory" % missing)
        self.assertEqual(run.stdout, "")  # the heap profile comes before "Download Finished"

    def test_empty_value_creates_no_file(self):
        os.chdir(self.tmp.name)
        try:
            run = run_dlrate("-cpuprofile=", "-memprofile=")
        finally:
            os.chdir(HERE)
        self.assertEqual((run.status, run.stdout), (0, "Download Finished\n"))
        self.assertEqual(os.listdir(self.tmp.name), [])

    @unittest.skipUnless(HEAP_PROFILING, "a build without the heap profiler")
    def test_one_path_for_both_profiles_holds_the_cpu_profile_whole(self):
        # The heap profile is written first, then the CPU profile over it: the file must hold
        # the CPU profile alone, one gzip member with nothing after it.
        with FaultServer() as server:
            url = server.url("/data?n=1000")
            run = run_dlrate("-cpuprofile", self.cpu, "-memprofile", self.cpu, url)
        self.assertFinishedNormally(run, [url])
        with open(self.cpu, "rb") as f:
            packed = f.read()
        unpack = zlib.decompressobj(wbits=31)
        profile = unpack.decompress(packed)
        self.assertTrue(unpack.eof)
        self.assertEqual(unpack.unused_data, b"")
        self.assertIn(b"nanoseconds", profile)   # the CPU profile's sample type
        self.assertNotIn(b"inuse_space", profile)  # the heap profile's

    def test_fatal_stop_leaves_the_cpu_profile_empty(self):
        with FaultServer() as server:
            server.route("/hangup", lambda c, r: False)
            run = run_dlrate("-cpuprofile", self.cpu, server.url("/hangup"))
        self.assertEqual((run.status, run.fatal_message()), (1, "EOF"))
        self.assertEqual(os.path.getsize(self.cpu), 0)
