"""Failures that say why, and interrupts that keep what was measured.

Each reason on standard error is checked against the events file of the same run (the record
the tool keeps) and against what the server did; an interrupted transfer's bytes against what
the server had sent when the signal came."""

import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from faultserver import FaultServer
from harness import REPORT, DLRATE, DlrateTest, WithTestCA, needs_tool, run_dlrate


def read_events(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def ends(events):
    return {e["index"]: e for e in events if e["event"] == "end"}


def refused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # closed again: nothing listens there


class Reasons(DlrateTest):
    """One reason line per failed transfer, in a run that keeps going, judges statuses or asks
    why; its text is the end event's error, its URL the one shown (password masked)."""

    @classmethod
    def setUpClass(cls):
        cls.server = FaultServer().__enter__()
        cls.server.route("/ok", lambda c, r: c.reply(b"x" * 1000))
        cls.server.route("/missing", lambda c, r: c.reply(b"gone", status="404 Not Found"))
        # Declares 5000 bytes, sends 1000, closes.
        cls.server.route("/short", lambda c, r: (c.head(headers=[("Content-Length", "5000")]),
                                                  c.send(b"x" * 1000),
                                                  c.sock.shutdown(socket.SHUT_RDWR)))
        # Sends its head and 10 bytes, then nothing for 5 s.
        cls.server.route("/stall", lambda c, r: (c.head(headers=[("Content-Length", "100")]),
                                                  c.send(b"x" * 10), time.sleep(5)))

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def run_with_events(self, *args):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "run.events")
            run = run_dlrate("-quiet", "-events", path, *args)
            return run, read_events(path)

    def test_each_failure_says_why_on_standard_error(self):
        s = self.server
        refused = "http://127.0.0.1:%d/x" % refused_port()
        secret = s.url("/missing").replace("http://", "http://user:pw@")
        shown_secret = secret.replace(":pw@", ":xxxxx@")
        # (options, URLs, the failures by index: what the reason must say)
        cases = [
            (["-fail"], [s.url("/ok"), s.url("/missing")], {2: "HTTP status 404"}),
            (["-fail"], [secret], {1: "HTTP status 404"}),
            (["-keep-going"], [refused, s.url("/ok")], {1: "Failed to connect"}),
            (["-keep-going", "-stall-timeout", "1s"], [s.url("/stall")],
             {1: "stalled: no body data for 1s"}),
            (["-why"], [s.url("/short"), s.url("/ok")], {1: "4000 bytes"}),
            # A default run's 404 is a response like any other: nothing to tell.
            (["-why"], [s.url("/missing")], {}),
        ]
        for options, urls, failures in cases:
            with self.subTest(options=options, urls=urls):
                run, events = self.run_with_events(*options, *urls)
                shown = [shown_secret if u == secret else u for u in urls]
                self.assertFinishedNormally(run, shown, status=3 if failures and options != ["-why"] else 0)
                reasons = run.reasons()
                self.assertEqual(sorted(reasons), sorted(failures), run.stderr)
                recorded = ends(events)
                for index, says in failures.items():
                    url, reason = reasons[index]
                    self.assertEqual(url, shown[index - 1])
                    self.assertIn(says, reason)
                    self.assertEqual(reason, recorded[index]["error"])
                    self.assertNotIn(":pw@", run.stderr)

    def test_a_fatal_stop_names_its_transfer_when_asked_why(self):
        refused = "http://127.0.0.1:%d/x" % refused_port()
        plain = run_dlrate("-quiet", self.server.url("/ok"), refused)
        why = run_dlrate("-quiet", "-why", self.server.url("/ok"), refused)
        self.assertEqual((plain.status, why.status), (1, 1))
        # The default stop is the transport's text alone; asked why, the same text after the
        # transfer's index and URL.
        # (libcurl's text says how long the attempt took, which differs between the runs.)
        def same(text):
            return re.sub(r"after \d+ ms", "after N ms", text)
        self.assertNotIn("index", plain.fatal_message())
        self.assertEqual(same(why.fatal_message()), same("index 2 %s: %s" % (refused, plain.fatal_message())))


class UntrustedCertificate(WithTestCA):
    def test_a_certificate_failure_says_how_to_trust_more(self):
        with FaultServer(tls=(self.cert, self.key)) as server:
            server.route("/ok", lambda c, r: c.reply(b"x"))
            # No SSL_CERT_FILE: the system's CAs do not know the test CA.
            plain = run_dlrate("-quiet", server.url("/ok"))
            why = run_dlrate("-quiet", "-keep-going", server.url("/ok"))
        self.assertEqual(plain.status, 1)
        self.assertNotIn("-cacert", plain.stderr)
        self.assertEqual(why.status, 3, why.stderr)
        url, reason = why.reasons()[1]
        self.assertTrue(reason.startswith(plain.fatal_message()), reason)
        self.assertIn("-cacert FILE", reason)


class PacedServer:
    """A fault server whose /slow sends its 8 MB body in 20 kB steps every 50 ms, counting what
    it has sent, and whose /fast answers at once."""

    SIZE = 8_000_000

    def __init__(self):
        self.server = FaultServer().__enter__()
        self.sent = {}
        self.head_at = {}  # when each /slow head went out, on this process's monotonic clock
        self.lock = threading.Lock()
        self.server.route("/fast", lambda c, r: c.reply(b"x" * 5000))
        self.server.route("/slow", self.slow)

    def slow(self, conn, req):
        conn.head(headers=[("Content-Length", str(self.SIZE))])
        key = req.query.get("n", "")
        with self.lock:
            self.head_at[key] = time.monotonic()
        for _ in range(self.SIZE // 20000):
            conn.send(b"x" * 20000)
            with self.lock:
                self.sent[key] = self.sent.get(key, 0) + 20000
            time.sleep(0.05)

    def close(self):
        self.server.__exit__()


class Interrupts(DlrateTest):
    """SIGINT or SIGTERM in a run with an events file: an end for every transfer in flight with
    its bytes so far, a finish that says interrupted, status 128 + the signal; stdout says no
    more than it had."""

    def setUp(self):
        self.paced = PacedServer()
        self.addCleanup(self.paced.close)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def start(self, *args):
        path = os.path.join(self.tmp.name, "run.events")
        proc = subprocess.Popen([DLRATE, "-quiet", "-events", path, *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, path

    def wait_for_bytes(self, keys, least=200_000):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with self.paced.lock:
                if all(self.paced.sent.get(k, 0) >= least for k in keys):
                    return
            time.sleep(0.05)
        self.fail("the slow transfers did not get going: %s" % self.paced.sent)

    def test_an_interrupt_keeps_every_partial_figure(self):
        s = self.paced.server
        urls = [s.url("/slow?n=1"), s.url("/fast"), s.url("/slow?n=3")]
        for sig, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=sig.name):
                proc, path = self.start("-keep-going", *urls)
                self.wait_for_bytes(["1", "3"])
                signal_at = time.monotonic()
                proc.send_signal(sig)
                with self.paced.lock:
                    sent_at_signal = dict(self.paced.sent)
                out, err = proc.communicate(timeout=30)
                self.paced.sent.clear()
                self.assertEqual(proc.returncode, status, err)
                self.assertEqual(err, b"")
                lines = out.decode().splitlines()
                # Announcements and the fast transfer's final line; no error line, no closing.
                self.assertEqual(len(lines), 4, lines)
                self.assertTrue(lines[-1].startswith("time = "), lines)
                events = read_events(path)
                finish = events[-1]
                self.assertEqual((finish["event"], finish["status"], finish["exit"], finish["signal"]),
                                 ("finish", "interrupted", status, sig.name))
                self.assertEqual((finish["ok"], finish["failed"], finish["interrupted"]), (1, 2, 2))
                recorded = ends(events)
                self.assertEqual(recorded[2]["outcome"], "ok")
                for index, key in [(1, "1"), (3, "3")]:
                    end = recorded[index]
                    self.assertEqual(end["outcome"], "interrupted")
                    self.assertEqual(end["error"], "interrupted by " + sig.name)
                    # What the server had sent when the signal came, give or take the steps in
                    # flight around it (the socket buffers hold a few).
                    self.assertLessEqual(abs(end["bytes"] - sent_at_signal[key]), 5 * 20000,
                                         (end, sent_at_signal))
                    self.assertEqual(end["rate_bps"], end["bytes"] * 8 * 10**9 // end["elapsed_ns"])
                    # Its time: from the head to the signal on the server's clock, give or take
                    # the moments a head and a signal take to arrive.
                    served = signal_at - self.paced.head_at[key]
                    self.assertLess(abs(end["elapsed_ns"] / 1e9 - served), 0.3, (end, served))

    def test_transfers_not_started_stay_unstarted(self):
        s = self.paced.server
        urls = [s.url("/slow?n=1"), s.url("/fast"), s.url("/fast")]
        proc, path = self.start("-parallel", "1", *urls)
        self.wait_for_bytes(["1"])
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(out.decode().splitlines(), ["Spawning download of  %s index 1" % urls[0]])
        events = read_events(path)
        self.assertEqual([e["index"] for e in events if e["event"] == "start"], [1])
        self.assertEqual(events[-1]["interrupted"], 1)

    def test_the_report_shows_partial_rates_and_check_fails(self):
        s = self.paced.server
        proc, path = self.start(s.url("/slow?n=1"), s.url("/fast"))
        self.wait_for_bytes(["1"])
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=30)
        end = ends(read_events(path))[1]
        table = subprocess.run([REPORT, "--json", path], capture_output=True, text=True)
        self.assertEqual(table.returncode, 0, table.stderr)
        rows = {r["index"]: r for r in map(json.loads, table.stdout.splitlines()) if "index" in r}
        self.assertEqual(rows[1]["status"], "interrupted")
        self.assertAlmostEqual(rows[1]["average_mbps"], end["rate_bps"] / 1e6, places=2)
        check = subprocess.run([REPORT, "--check", path], capture_output=True, text=True)
        self.assertNotEqual(check.returncode, 0)
        self.assertIn("interrupted", check.stdout + check.stderr)

    @needs_tool("tmux")
    def test_ctrl_c_in_a_terminal(self):
        s = self.paced.server
        path = os.path.join(self.tmp.name, "run.events")
        status = os.path.join(self.tmp.name, "status")
        session = "dlrate-interrupt-%d" % os.getpid()
        command = "%s -quiet -events %s %s; echo $? > %s" % (DLRATE, path, s.url("/slow?n=1"), status)
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "200", "-y", "20", command],
                       check=True)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", session], capture_output=True)
        self.wait_for_bytes(["1"])
        subprocess.run(["tmux", "send-keys", "-t", session, "C-c"], check=True)
        deadline = time.monotonic() + 30
        while not os.path.exists(status) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "130")
        self.assertEqual(ends(read_events(path))[1]["outcome"], "interrupted")


if __name__ == "__main__":
    unittest.main()
