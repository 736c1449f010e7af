"""A cron probe's day in one run: 200 URLs, good, redirected, missing, stalling, dead and long,
with every steering option at once, stopped with SIGINT while the long ones are still going.

Each figure is checked against nginx's own log of the same run: the statuses it answered, the
bytes it sent (the partial ones of the transfers cut off included), and which requests a redirect
led to; each reason on standard error against the events file."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from faultserver import FaultServer
from harness import REPORT, DLRATE, REASON, DlrateTest, free_port, needs_tool, nginx_conf
from peers import wait_for_port


GOOD, MOVED, MISSING, STALLING, DEAD, LONG = 120, 20, 30, 10, 10, 10
GOOD_SIZE = 50_000
LONG_SIZE = 20_000_000  # 40 s at nginx's 500 kB/s: still going when the signal comes


# The run, as a probe's crontab would have it (the events file and the list in its folder).
COMMAND = ["-quiet", "-keep-going", "-fail", "-location", "-parallel", "50", "-live",
           "-stall-timeout", "1s", "-events", "run.events", "-input", "urls.txt"]


def run_interrupted(folder, listed, stderr, linger=0.0):
    """Runs COMMAND in `folder` over `listed` ((kind, URL) pairs) and sends SIGINT once every
    transfer but the long ones has ended, `linger` seconds later. Returns the process's status,
    standard output and standard error (None when `stderr` merged it into standard output)."""
    with open(os.path.join(folder, "urls.txt"), "w") as f:
        f.write("".join(u + "\n" for _, u in listed))
    events_path = os.path.join(folder, "run.events")
    proc = subprocess.Popen([DLRATE, *COMMAND], cwd=folder, stdout=subprocess.PIPE, stderr=stderr)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(events_path):
                with open(events_path) as f:
                    if sum('"event":"end"' in line for line in f) >= len(listed) - LONG:
                        break
            time.sleep(0.1)
        time.sleep(linger)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return proc.returncode, out, err


@needs_tool("nginx")
class MixedList(DlrateTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        os.makedirs(os.path.join(d, "www", "good"))
        os.makedirs(os.path.join(d, "www", "long"))
        for i in range(GOOD):
            with open(os.path.join(d, "www", "good", "%d.bin" % i), "wb") as f:
                f.write(bytes([i]) * GOOD_SIZE)
        for i in range(LONG):
            with open(os.path.join(d, "www", "long", "%d.bin" % i), "wb") as f:
                f.truncate(LONG_SIZE)
        cls.port = free_port()
        http = """
    log_format probe '$request_uri $status $body_bytes_sent';
    server {{
        listen 127.0.0.1:{port};
        access_log {d}/access.log probe;
        root {d}/www;
        location /long/ {{ limit_rate 500k; }}
        location ~ ^/moved/(\\d+)$ {{ return 301 /good/$1.bin; }}
    }}
""".format(port=cls.port, d=d)
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(nginx_conf(d, 1024, http))
        cls.nginx = subprocess.Popen(["nginx", "-p", d, "-c", os.path.join(d, "nginx.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(cls.port, proc=cls.nginx)
        cls.stalls = FaultServer().__enter__()
        cls.stalls.route("/stall", lambda c, r: (c.head(headers=[("Content-Length", "1000")]),
                                                  c.send(b"x" * 10), time.sleep(30)))

    @classmethod
    def tearDownClass(cls):
        cls.stalls.__exit__()
        cls.nginx.terminate()
        cls.nginx.wait()
        cls.tmp.cleanup()

    def urls(self):
        """(kind, URL) for the 200, the long ones first so that they start in the first 50."""
        base = "http://127.0.0.1:%d" % self.port
        dead = "http://127.0.0.1:%d" % free_port()
        kinds = ([("long", "%s/long/%d.bin" % (base, i)) for i in range(LONG)]
                 + [("good", "%s/good/%d.bin" % (base, i)) for i in range(GOOD)]
                 + [("moved", "%s/moved/%d" % (base, i)) for i in range(MOVED)]
                 + [("missing", "%s/missing/%d.bin" % (base, i)) for i in range(MISSING)]
                 + [("stalling", self.stalls.url("/stall?n=%d" % i)) for i in range(STALLING)]
                 + [("dead", "%s/dead/%d.bin" % (dead, i)) for i in range(DEAD)])
        # Mixed, the way a real list is, but the long ones stay in front.
        rest = kinds[LONG:]
        rest = rest[::3] + rest[1::3] + rest[2::3]
        return kinds[:LONG] + rest

    def nginx_log(self):
        with open(os.path.join(self.tmp.name, "access.log")) as f:
            return [line.split() for line in f]

    def test_two_hundred_urls_every_failure_told_and_the_interrupt_keeps_the_rest(self):
        listed = self.urls()
        events_path = os.path.join(self.tmp.name, "run.events")
        status, out, err = run_interrupted(self.tmp.name, listed, subprocess.PIPE)
        self.assertEqual(status, 130, err)

        with open(events_path) as f:
            events = [json.loads(line) for line in f]
        ends = {e["index"]: e for e in events if e["event"] == "end"}
        self.assertEqual(len(ends), len(listed))
        by_kind = {}
        for index, (kind, url) in enumerate(listed, 1):
            by_kind.setdefault(kind, []).append((index, url, ends[index]))

        # One reason per failed transfer, the end event's error, naming it.
        reasons = {}
        for line in err.decode().splitlines():
            m = REASON.match(line)
            if m is None:  # -live's status line, a whole line every few seconds in a pipe
                self.assertRegex(line, r"^\d+ done, \d+ failed, \d+ running of 200 \| ")
                continue
            reasons[int(m["index"])] = (m["url"], m["reason"])
        failed = {i for i, e in ends.items() if e["outcome"] not in ("ok", "interrupted")}
        self.assertEqual(set(reasons), failed)
        for index in failed:
            self.assertEqual(reasons[index], (listed[index - 1][1], ends[index]["error"]))
        expected = {"good": "ok", "moved": "ok", "missing": "bad_status", "stalling": "timeout",
                    "dead": "failed_before_head", "long": "interrupted"}
        for kind, rows in by_kind.items():
            self.assertEqual({e["outcome"] for _, _, e in rows}, {expected[kind]}, kind)
        for _, _, e in by_kind["missing"]:
            self.assertEqual(e["error"], "HTTP status 404")
        for _, _, e in by_kind["stalling"]:
            self.assertEqual(e["error"], "stalled: no body data for 1s")

        # nginx's log: each redirect answered 301 and led to its file, whose bytes were measured.
        log = self.nginx_log()
        sent = {}
        for uri, status, nbytes in log:
            sent.setdefault(uri, []).append((int(status), int(nbytes)))
        for index, url, e in by_kind["moved"]:
            n = url.rsplit("/", 1)[1]
            self.assertEqual([s for s, _ in sent["/moved/" + n]], [301])
            self.assertEqual(e["redirects"], 1)
            self.assertEqual(e["bytes"], GOOD_SIZE)
        for _, url, e in by_kind["missing"]:
            self.assertEqual(sent[url.split(str(self.port), 1)[1]], [(404, sent[url.split(str(self.port), 1)[1]][0][1])])
        # Every good file's bytes as nginx sent them: its own request plus one per redirect to it.
        for _, url, e in by_kind["good"]:
            uri = url.split(str(self.port), 1)[1]
            self.assertTrue(all(s == (200, GOOD_SIZE) for s in sent[uri]), sent[uri])
            self.assertEqual(e["bytes"], GOOD_SIZE)
        # The long ones, cut off: their bytes so far against what nginx says it sent before the
        # client went away (at most what sits in the socket buffers between them).
        for _, url, e in by_kind["long"]:
            uri = url.split(str(self.port), 1)[1]
            [(status, nginx_sent)] = sent[uri]
            self.assertLessEqual(e["bytes"], nginx_sent)
            self.assertLess(nginx_sent - e["bytes"], 600_000, (e, nginx_sent))
            self.assertGreater(e["bytes"], 0)
            self.assertEqual(e["rate_bps"], e["bytes"] * 8 * 10**9 // e["elapsed_ns"])

        finish = events[-1]
        self.assertEqual((finish["event"], finish["status"], finish["ok"], finish["interrupted"]),
                         ("finish", "interrupted", GOOD + MOVED, LONG))
        check = subprocess.run([REPORT, "--check", events_path], capture_output=True, text=True)
        self.assertEqual(check.returncode, 1)
        self.assertIn("%d of 200 failed, %d of 200 interrupted, the run was interrupted"
                      % (MISSING + STALLING + DEAD, LONG), check.stderr)
        # Standard output: the announcements, the finished ones' final lines and one error line
        # per failure, nothing for the interrupted ones.
        lines = out.decode().splitlines()
        self.assertEqual(sum(l.startswith("error for  ") for l in lines), len(failed))
        self.assertNotIn("Download Finished", lines)


def show():
    """Runs the same list once and prints what a user sees (standard error merged into standard
    output), for the README: `python3 test_mixed_list.py --show`."""
    MixedList.setUpClass()
    try:
        listed = MixedList().urls()
        status, out, _ = run_interrupted(MixedList.tmp.name, listed, subprocess.STDOUT, linger=4)
        print("$ dlrate " + " ".join(COMMAND))
        print(out.decode(), end="")
        print("^C\n$ echo $?\n%d" % status)
        check = subprocess.run([REPORT, "--check", "run.events"], cwd=MixedList.tmp.name,
                               capture_output=True, text=True)
        print("$ dlrate-report --check run.events\n" + check.stderr, end="")
        table = subprocess.run([REPORT, "--sort", "rate", "run.events"], cwd=MixedList.tmp.name,
                               capture_output=True, text=True)
        print("$ dlrate-report --sort rate run.events | head -14\n"
              + "".join(table.stdout.splitlines(True)[:14]), end="")
    finally:
        MixedList.tearDownClass()


if __name__ == "__main__":
    if sys.argv[1:] == ["--show"]:
        show()
    else:
        unittest.main()
