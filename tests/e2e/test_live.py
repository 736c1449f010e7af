"""-live: the run's status line on standard error, as plain lines in a pipe and redrawn in place in
a real terminal (tmux), its figures checked against the bytes the server sent."""

import os
import re
import shlex
import subprocess
import tempfile
import threading
import time

from faultserver import FaultServer
from harness import DLRATE, DlrateTest, needs_tool, run_dlrate
from lines import ANNOUNCEMENT, FINAL, FINISHED, LIVE, PROGRESS

RATE_UNITS = {"bit/s": 1, "kbit/s": 1e3, "Mbit/s": 1e6, "Gbit/s": 1e9, "Tbit/s": 1e12}


def seconds(text):
    """"5s", "6.2s", "1m30s", "850ms" -> seconds."""
    total = 0.0
    for number, unit in re.findall(r"([\d.]+)(ms|m|s)", text):
        total += float(number) * {"ms": 0.001, "s": 1, "m": 60}[unit]
    return total


class PacedServer(FaultServer):
    """/paced?n=SIZE&r=BYTES_PER_SECOND: SIZE bytes at that pace, with a Content-Length unless
    `length=0`. `sent` counts the body bytes that went out, whatever the client makes of them."""

    def __init__(self):
        super().__init__()
        self.sent = 0
        self.route("/paced", self._paced)

    def _paced(self, conn, req):
        size, rate = int(req.query["n"]), int(req.query["r"])
        declared = req.query.get("length") != "0"
        conn.head(headers=[("Content-Length", str(size))] if declared else [("Connection", "close")])
        step = max(1, rate // 20)
        left = size
        while left > 0:
            n = min(step, left)
            conn.send(b"x" * n)
            with self.lock:
                self.sent += n
            left -= n
            if left:
                time.sleep(0.05)
        return declared

    def paced(self, size, rate, length=True):
        return self.url("/paced?n=%d&r=%d%s" % (size, rate, "" if length else "&length=0"))


class InAPipe(DlrateTest):
    def check_lines(self, run, urls, total_bytes, server_sent):
        """Standard output as without -live; standard error only whole status lines, the last one
        with every transfer done and the bytes the server sent. Returns the lines before it."""
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual([l for l in run.lines if ANNOUNCEMENT.match(l)],
                         ["Spawning download of  %s index %d" % (u, i + 1) for i, u in enumerate(urls)])
        self.assertEqual(run.lines[-1], FINISHED)
        self.assertTrue(run.stderr.endswith("\n"), repr(run.stderr))
        self.assertNotIn("\r", run.stderr)
        self.assertNotIn("\x1b", run.stderr)
        lines = [LIVE.match(l) for l in run.stderr.splitlines()]
        self.assertTrue(all(lines), run.stderr)
        last = lines[-1]
        self.assertEqual((int(last["done"]), int(last["failed"]), int(last["running"]), int(last["total"])),
                         (len(urls), 0, 0, len(urls)))
        self.assertEqual(int(last["bytes"]), total_bytes)
        self.assertEqual(int(last["bytes"]), server_sent)
        self.assertEqual(sum(size for _, size, _, _ in run.finals().values()), total_bytes)
        self.assertIsNone(last["eta"])
        # The final rate is the whole run's: its bytes over its span, to the three digits shown.
        rate = float(last["rate"]) * RATE_UNITS[last["unit"]]
        self.assertAlmostEqual(rate, total_bytes * 8 / seconds(last["span"]), delta=rate * 0.006)
        for line in lines[:-1]:
            self.assertEqual(int(line["done"]) + int(line["failed"]) + int(line["running"]), len(urls))
        return lines[:-1]

    def test_plain_lines_every_five_seconds_then_the_final_line(self):
        # Two paced bodies (6 s and 3 s at 100 kB/s) and a quick one, all with declared lengths.
        with PacedServer() as server:
            urls = [server.paced(600000, 100000), server.paced(300000, 100000), server.url("/data?n=50000")]
            run = run_dlrate("-live", *urls)
            sent = server.sent + 50000
        before = self.check_lines(run, urls, 950000, sent)
        self.assertGreaterEqual(len(before), 1)  # the run lasts 6 s at least: the 5 s line came
        counts = [int(l["bytes"]) for l in before]
        self.assertEqual(counts, sorted(counts))
        self.assertLess(counts[-1], 950000)
        for line in before:
            self.assertIsNotNone(line["eta"], line.string)  # every length is declared
            # The server paces two bodies at 100 kB/s and sends one of 50 kB at once: the
            # aggregate cannot be faster (sleeps only make it slower); counted twice, it would be.
            rate = float(line["rate"]) * RATE_UNITS[line["unit"]]
            self.assertLessEqual(rate, 1.2 * (1600000 + 50000 * 8 / seconds(line["span"])), line.string)

    def test_no_eta_while_a_length_is_unknown(self):
        with PacedServer() as server:
            urls = [server.paced(600000, 100000), server.paced(300000, 100000, length=False)]
            run = run_dlrate("-live", *urls)
            sent = server.sent
        before = self.check_lines(run, urls, 900000, sent)
        self.assertGreaterEqual(len(before), 1)
        for line in before:
            # Until the body without a length has ended, no ETA; after, the other one's is known.
            if int(line["done"]) == 0:
                self.assertIsNone(line["eta"], line.string)

    def test_without_live_standard_error_stays_empty(self):
        with FaultServer() as server:
            url = server.url("/data?n=10")
            run = run_dlrate(url)
        self.assertFinishedNormally(run, [url])


@needs_tool("tmux")
class InATerminal(DlrateTest):
    """dlrate in a tmux pane of 200 columns, standard output and error on the same terminal."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.socket = "dlrate-live-%d" % os.getpid()
        self.tmux("new-session", "-d", "-x", "200", "-y", "50", "sh")

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        self.tmp.cleanup()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True, capture_output=True,
                              text=True).stdout

    def pane(self):
        return [l.rstrip() for l in self.tmux("capture-pane", "-p").splitlines() if l.strip()]

    def test_status_line_stays_below_the_output_and_ends_as_a_whole_line(self):
        done = os.path.join(self.tmp.name, "status")
        with PacedServer() as server:
            urls = [server.paced(400000, 100000), server.paced(300000, 100000)]
            # The screen is cleared first, so it holds dlrate's lines only; the exit status goes to a
            # file for the test to wait for.
            script = os.path.join(self.tmp.name, "run.sh")
            with open(script, "w") as f:
                f.write("%s -live %s\necho $? > %s\n" % (shlex.quote(DLRATE), " ".join(map(shlex.quote, urls)),
                                                        shlex.quote(done)))
            self.tmux("send-keys", "clear; sh %s" % shlex.quote(script), "Enter")
            time.sleep(2.5)
            during = self.pane()
            deadline = time.time() + 60
            while not os.path.exists(done) and time.time() < deadline:
                time.sleep(0.2)
            time.sleep(0.3)
            after = self.pane()
            sent = server.sent
        with open(done) as f:
            self.assertEqual(f.read().strip(), "0")

        # While it runs: the status line is the last line, once, below whole output lines.
        lines = during
        self.assertTrue(LIVE.match(lines[-1]), during)
        for line in lines[:-1]:
            self.assertTrue(ANNOUNCEMENT.match(line) or PROGRESS.match(line) or FINAL.match(line), during)
        self.assertLess(int(LIVE.match(lines[-1])["bytes"]), 700000)

        # At the end: every line whole, the status line left as the last line before
        # "Download Finished", with every byte the server sent.
        lines = list(after)
        while lines and lines[-1].endswith(("$", "#")):  # the next prompt
            lines.pop()
        self.assertEqual(lines[-1], FINISHED, after)
        final = LIVE.match(lines[-2])
        self.assertTrue(final, after)
        self.assertEqual((final["done"], final["failed"], final["running"], final["total"]), ("2", "0", "0", "2"))
        self.assertEqual(int(final["bytes"]), 700000)
        self.assertEqual(int(final["bytes"]), sent)
        rest = lines[:-2]
        self.assertEqual(sum(bool(ANNOUNCEMENT.match(l)) for l in rest), 2, after)
        self.assertEqual(sum(bool(FINAL.match(l)) for l in rest), 2, after)
        for line in rest:
            self.assertTrue(ANNOUNCEMENT.match(line) or PROGRESS.match(line) or FINAL.match(line), after)
