"""The events file (-events, docs/events.md): checked field by field against what the servers did."""

import gzip
import json
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from harness import DLRATE, ORIGIN, DlrateTest, WithTestCA, needs_root, needs_tool, run_dlrate
from lines import byte_count
from events_schema import PHASES, check_event, ts_ns
from faultserver import FaultServer
from h2faultserver import H2FaultServer
from peers import RecordingProxy


# The trickled body: SLICES runs of SLICE bytes, one every PAUSE seconds (over 2 s in all).
SLICE, SLICES, PAUSE = 1000, 3, 1.1
RAW = b"The quick brown fox jumps over the lazy dog. " * 2000
PACKED = gzip.compress(RAW)


def trickled(conn, req):
    conn.head(headers=[("Content-Length", str(SLICE * SLICES))])
    conn.trickle(SLICE * SLICES, SLICE, PAUSE)
    return True


def gzipped(conn, req):
    conn.reply(PACKED, headers=[("Content-Encoding", "gzip")])
    return True


def closed(conn, req):
    return False  # no answer: the connection closes


class EventsTest(DlrateTest):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def measure(self, *args, **kwargs):
        """Runs dlrate with an events file; returns the run and the events, each checked to be
        one JSON object per line with a "ts" and an "event", and every name one of the grammar's."""
        path = os.path.join(self.tmp.name, "run.events")
        run = run_dlrate("-events", path, *args, **kwargs)
        with open(path, "rb") as f:
            raw = f.read()
        self.assertTrue(raw == b"" or raw.endswith(b"\n"))
        events = [json.loads(line) for line in raw.decode("utf-8").splitlines()]
        for e in events:
            self.assertEqual(list(e)[:2], ["ts", "event"], e)
            check_event(e)
            e["ts_ns"] = ts_ns(e["ts"])
        return run, events, raw

    def of(self, events, kind, index=None):
        return [e for e in events if e["event"] == kind and (index is None or e.get("index") == index)]

    def one(self, events, kind, index=None):
        found = self.of(events, kind, index)
        self.assertEqual(len(found), 1, (kind, index, events))
        return found[0]

    def assertWellOrdered(self, events, count):
        """run first, finish last, one start and one end per index, and the time stamps of each
        transfer never going back."""
        self.assertEqual(events[0]["event"], "run")
        self.assertEqual(events[0]["schema"], 1)
        self.assertEqual(events[0]["urls"], count)
        self.assertEqual(events[-1]["event"], "finish")
        self.assertEqual([e["event"] for e in events].count("run"), 1)
        self.assertEqual([e["event"] for e in events].count("finish"), 1)
        for index in range(1, count + 1):
            mine = [e for e in events if e.get("index") == index]
            self.assertEqual(mine[0]["event"], "start", mine)
            self.assertEqual(mine[-1]["event"], "end", mine)
            self.assertEqual([e["event"] for e in mine].count("end"), 1)
            stamps = [events[0]["ts_ns"]] + [e["ts_ns"] for e in mine] + [events[-1]["ts_ns"]]
            self.assertEqual(stamps, sorted(stamps), mine)

    def assertPhasesInOrder(self, end, wall_ns):
        phases = end["phases_ns"]
        self.assertTrue(set(phases) <= set(PHASES), phases)
        present = [phases[p] for p in PHASES if p in phases]
        self.assertEqual(present, sorted(present), phases)
        self.assertIn("total", phases)
        self.assertLessEqual(phases["total"], wall_ns)


class Events(EventsTest):
    def test_four_endings_field_by_field(self):
        with FaultServer() as server:
            server.route("/trickle", trickled)
            server.route("/gzip", gzipped)
            server.route("/closed", closed)
            urls = [server.url("/trickle").replace("127.0.0.1", "localhost"),
                    server.url("/gzip").replace("127.0.0.1", "localhost"),
                    server.url("/closed"), server.url("/missing")]
            began = time.monotonic_ns()
            run, events, _ = self.measure("-keep-going", "-fail", *urls)
            wall_ns = time.monotonic_ns() - began
        self.assertFinishedNormally(run, urls, status=3)
        self.assertWellOrdered(events, 4)
        options = events[0]["options"]
        self.assertEqual((options["keep-going"], options["fail"], options["quiet"]), (True, True, False))
        self.assertEqual(options["connect-timeout"], "30s")
        for index, url in enumerate(urls, 1):
            self.assertEqual(self.one(events, "start", index)["url"], url)
        ends = {i: self.one(events, "end", i) for i in range(1, 5)}

        # The trickled body: one progress event per progress line, with its exact count.
        self.assertEqual(ends[1]["outcome"], "ok")
        self.assertEqual((ends[1]["status"], ends[1]["bytes"], ends[1]["wire_bytes"]), (200, 3000, 3000))
        self.assertEqual(self.one(events, "head", 1)["length"], 3000)
        progress = self.of(events, "progress", 1)
        lines = run.progress(1)
        self.assertGreaterEqual(len(progress), 1)
        self.assertEqual([p["second"] for p in progress], [int(l[1]) for l in lines])
        seconds = [p["second"] for p in progress]
        self.assertEqual(seconds, sorted(set(seconds)))
        for p, line in zip(progress, lines):
            shown, unit = byte_count(line[2])
            self.assertLess(abs(p["bytes"] - shown), unit)
            self.assertIn(p["bytes"], range(SLICE, SLICE * SLICES + 1, SLICE))
        final = run.finals()[1]
        self.assertEqual(ends[1]["rate_bps"], int(final[3]))
        # The body's time on the transfer's own clock: past the last whole second a progress line
        # was written for, and the time the final line's rate was worked out from. (Not against
        # the server's pauses: a loaded machine may deliver the head late, which shortens it.)
        self.assertGreaterEqual(ends[1]["elapsed_ns"], seconds[-1] * 10**9)
        self.assertAlmostEqual(ends[1]["rate_bps"], 3000 * 8 * 10**9 / ends[1]["elapsed_ns"], delta=1)

        # gzip: decoded bytes counted, the bytes on the wire beside them.
        self.assertEqual(ends[2]["outcome"], "ok")
        self.assertEqual((ends[2]["bytes"], ends[2]["wire_bytes"]), (len(RAW), len(PACKED)))
        head = self.one(events, "head", 2)
        self.assertEqual((head["status"], head["http"], head["encoding"]), (200, "1.1", "gzip"))
        self.assertNotIn("length", head)
        self.assertEqual(run.finals()[2][1], len(RAW))

        # No answer at all, and a refused status.
        self.assertEqual(ends[3]["outcome"], "failed_before_head")
        self.assertTrue(ends[3]["error"])
        self.assertNotIn("status", ends[3])
        self.assertEqual(self.of(events, "head", 3), [])
        self.assertEqual(ends[4]["outcome"], "bad_status")
        self.assertEqual((ends[4]["status"], ends[4]["error"]), (404, "HTTP status 404"))
        for end in ends.values():
            self.assertPhasesInOrder(end, wall_ns)
            self.assertEqual(end["attempts"], 1)
        for index in (3, 4):  # addresses: nothing looked up
            self.assertEqual(self.of(events, "resolved", index), [])
            self.assertNotIn("lookup", ends[index]["phases_ns"])
            self.assertNotIn("tls", ends[index]["phases_ns"])

        # "localhost" was looked up once, by one of the two transfers to it.
        resolved = [self.one(events, "resolved", i) for i in (1, 2)]
        self.assertEqual(sorted(r["shared"] for r in resolved), [False, True])
        self.assertEqual(resolved[0]["addresses"], resolved[1]["addresses"])
        self.assertIn("127.0.0.1", resolved[0]["addresses"])
        self.assertEqual({r["host"] for r in resolved}, {"localhost"})
        for i in range(1, 5):
            connected = self.of(events, "connected", i)
            if i == 3:
                continue  # closed before or after the request: either way no head
            self.assertEqual(len(connected), 1)
            self.assertEqual(connected[0]["remote"], "127.0.0.1:%d" % server.port)
            self.assertEqual((connected[0]["http"], connected[0]["reused"]), ("1.1", False))
            self.assertNotIn("tls", connected[0])

        finish = events[-1]
        self.assertEqual((finish["status"], finish["exit"], finish["ok"], finish["failed"]),
                         ("finished", 3, 2, 2))
        self.assertLessEqual(finish["elapsed_ns"], wall_ns)

    def test_quiet_hides_progress_lines_not_progress_events(self):
        with FaultServer() as server:
            server.route("/trickle", trickled)
            run, events, _ = self.measure("-quiet", server.url("/trickle"))
        self.assertFinishedNormally(run, [server.url("/trickle")])
        self.assertEqual(run.progress(), [])
        self.assertGreaterEqual(len(self.of(events, "progress", 1)), 1)

    def test_standard_output_is_the_same_without_events(self):
        def without_times(stdout):
            return re.sub(r"^time = \S+ (.*) bps:  \S+$", r"\1", stdout, flags=re.M)

        with FaultServer() as server:
            server.route("/closed", closed)
            urls = [server.url("/data?n=7"), server.url("/closed"), server.url("/missing"), "ht tp://x"]
            plain = run_dlrate("-keep-going", "-fail", *urls)
            recorded, events, _ = self.measure("-keep-going", "-fail", *urls)
        self.assertEqual(recorded.status, plain.status)
        # Lines of different transfers may come in another order; each one is the same.
        self.assertEqual(sorted(recorded.reasons().values()), sorted(plain.reasons().values()))
        self.assertEqual(sorted(without_times(recorded.stdout).splitlines()),
                         sorted(without_times(plain.stdout).splitlines()))
        self.assertEqual(self.one(events, "end", 4)["outcome"], "invalid_url")

    def test_fatal_stop_writes_the_end_and_a_stopped_finish(self):
        with FaultServer() as server:
            server.route("/closed", closed)
            server.route("/slow", lambda conn, req: (conn.head(headers=[("Content-Length", "10")]),
                                                     time.sleep(30)))
            run, events, raw = self.measure(server.url("/slow"), server.url("/closed"))
        self.assertEqual(run.status, 1)
        self.assertTrue(run.fatal_message())
        self.assertEqual(events[-1]["event"], "finish")
        self.assertEqual(events[-2]["event"], "end")
        self.assertEqual(events[-2]["index"], 2)
        finish = events[-1]
        self.assertEqual((finish["status"], finish["exit"], finish["ok"], finish["failed"]),
                         ("stopped", 1, 0, 1))
        self.assertEqual(self.of(events, "end", 1), [])

    def test_secrets_never_reach_the_file(self):
        # A blank or a tab before a URL makes it fail to parse; its password stays hidden.
        with FaultServer() as server:
            url = server.url("/data?n=3").replace("://", "://me:s3cret@")
            run, events, raw = self.measure("-header", "X-Token: hunter2", url, "http://me:s3cret@ x/",
                                            " http://me:s3cret@127.0.0.1:1/", "\thttp://me:s3cret@h/")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertNotIn("s3cret", run.stdout + run.stderr)
        self.assertIn("Spawning download of   http://me:xxxxx@127.0.0.1:1/ index 3", run.lines)
        self.assertNotIn(b"s3cret", raw)
        self.assertNotIn(b"hunter2", raw)
        self.assertEqual(events[0]["options"]["header"], ["X-Token"])
        self.assertEqual(self.one(events, "start", 1)["url"], url.replace("s3cret", "xxxxx"))

    def test_file_that_cannot_be_created_stops_before_any_transfer(self):
        path = os.path.join(self.tmp.name, "no-such-folder", "run.events")
        run = run_dlrate("-events", path, "http://127.0.0.1:1/")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.fatal_message(), "open %s: No such file or directory" % path)
        self.assertEqual(run.stdout, "")

    def test_fifo_without_a_reader_is_refused_at_once(self):
        path = os.path.join(self.tmp.name, "fifo")
        os.mkfifo(path)
        run = run_dlrate("-events", path, "http://127.0.0.1:1/", timeout=20)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.fatal_message(), "open %s: a FIFO that no process is reading" % path)
        self.assertEqual(run.stdout, "")

    def test_closed_standard_streams_never_become_the_file(self):
        # With fds 0-2 closed, the events file would take the number of standard error and
        # receive the fatal line; they stay taken, so the file holds only events.
        path = os.path.join(self.tmp.name, "run.events")
        proc = subprocess.run(["sh", "-c", 'exec "$0" -events "$1" http://127.0.0.1:1/ <&- >&- 2>&-',
                               DLRATE, path], timeout=60)
        self.assertEqual(proc.returncode, 1)
        with open(path, "rb") as f:
            lines = f.read().splitlines()
        events = [json.loads(line) for line in lines]
        self.assertEqual([e["event"] for e in events][-2:], ["end", "finish"])

    def test_connect_limit_is_a_timeout(self):
        # An https server that accepts and never says a word: -connect-timeout ends the
        # handshake, and the file calls it a time limit.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        with silent:
            url = "https://127.0.0.1:%d/" % silent.getsockname()[1]
            run, events, _ = self.measure("-keep-going", "-connect-timeout", "300ms", url)
        self.assertFinishedNormally(run, [url], status=3)
        self.assertEqual(self.one(events, "end", 1)["outcome"], "timeout")

    def test_text_that_is_not_utf8_stays_valid_json(self):
        bad = os.fsdecode(b"http://127.0.0.1:1/\xff\\x")
        run, events, raw = self.measure("-keep-going", bad)
        self.assertEqual(self.one(events, "start", 1)["url"], "http://127.0.0.1:1/\\xff\\\\x")


@needs_root("an 8 KiB tmpfs is mounted in a mount namespace of the test's own")
class OnAFullDisk(EventsTest):
    def test_the_file_ends_at_a_whole_line(self):
        # The disk fills inside a line: the file is cut back to the line before, the run goes on.
        script = ('dir=$1 copy=$2; shift 2; mount -t tmpfs -o size=8k dlrate-test "$dir" || exit 99; '
                  '"$0" -events "$dir/run.events" "$@"; status=$?; cp "$dir/run.events" "$copy"; '
                  'exit $status')
        with FaultServer() as server:
            urls = [server.url("/data?n=%d" % n) for n in range(1, 41)]
            disk, copy = os.path.join(self.tmp.name, "disk"), os.path.join(self.tmp.name, "copy")
            os.mkdir(disk)
            proc = subprocess.run(["unshare", "-m", "sh", "-c", script, DLRATE, disk, copy, *urls],
                                  capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(len([l for l in proc.stdout.splitlines() if l.startswith("time = ")]), 40)
        with open(copy, "rb") as f:
            raw = f.read()
        self.assertTrue(0 < len(raw) <= 8192 and raw.endswith(b"\n"), raw[-200:])
        events = [json.loads(line) for line in raw.splitlines()]
        self.assertEqual(events[0]["event"], "run")
        self.assertNotEqual(events[-1]["event"], "finish")  # the file stays short


@needs_root("test names resolve only in a mount namespace of the test's own")
class ThroughAProxy(EventsTest):
    def test_proxy_credentials_never_reach_the_file(self):
        with FaultServer() as server, RecordingProxy() as proxy:
            url = server.url("/data?n=9").replace("127.0.0.1", ORIGIN)
            run, events, raw = self.measure(url, env={"HTTP_PROXY": proxy.url(("puser", "pr0xypass"))},
                                            test_names=True)
            self.assertEqual(len(proxy.heads), 1)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertNotIn(b"pr0xypass", raw)
        self.assertNotIn(b"puser", raw)
        self.assertEqual(self.one(events, "end", 1)["bytes"], 9)


class OverTLS(WithTestCA, EventsTest):
    def setUp(self):
        EventsTest.setUp(self)

    @needs_tool("openssl")
    def test_tls_fields_and_a_reused_connection(self):
        with H2FaultServer(self.cert, self.key) as server:
            urls = [server.url("/data?n=100"), server.url("/data?n=200")]
            run, events, _ = self.measure(*urls, env={"SSL_CERT_FILE": self.ca})
        self.assertFinishedNormally(run, urls)
        connected = [self.one(events, "connected", i) for i in (1, 2)]
        self.assertEqual(sorted(c["reused"] for c in connected), [False, True])
        for c in connected:
            self.assertEqual(c["http"], "2")
            self.assertRegex(c["tls"], r"^TLSv1\.[23]$")
            self.assertTrue(c["cipher"])
        fresh = [self.one(events, "end", i) for i in (1, 2) if not connected[i - 1]["reused"]][0]
        reused = [self.one(events, "end", i) for i in (1, 2) if connected[i - 1]["reused"]][0]
        self.assertIn("tls", fresh["phases_ns"])
        self.assertNotIn("tls", reused["phases_ns"])
        self.assertEqual(self.one(events, "head", 1)["http"], "2")


if __name__ == "__main__":
    unittest.main()
