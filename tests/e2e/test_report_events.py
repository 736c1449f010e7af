"""dlrate-report on events files: the exact figures of a generated 10,000-transfer run against
figures worked out here from the generator's own values, the table's phases and orders, and the
exit statuses of --check for events files and captures alike."""

import json
import os
import re
from datetime import datetime, timezone
import subprocess
import tempfile
import unittest

import make_events
from make_events import SECOND, nearest_rank
from harness import REPORT, report

PERCENTILES = {"min": 0, "p50": 50, "p90": 90, "p99": 99, "max": 100}


def json_records(*args):
    proc = report("--json", *args)
    assert proc.returncode == 0, proc.stderr
    return [json.loads(line) for line in proc.stdout.splitlines()]


def write_events(folder, name, n, **shape):
    lines, transfers = make_events.generate(n, **shape)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path, transfers


class LargeRun(unittest.TestCase):
    """10,000 transfers, 40 of them failing before their head."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.path, cls.transfers = write_events(cls.tmp.name, "large.events", 10000, seed=7, failures=40)
        records = json_records(cls.path)
        cls.rows = [r for r in records if r["type"] == "transfer"]
        (cls.summary,) = [r for r in records if r["type"] == "run"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_transfer_exactly(self):
        self.assertEqual(len(self.rows), len(self.transfers))
        for row, t in zip(self.rows, self.transfers):
            expected = {"index": t.index, "url": t.url, "outcome": t.outcome, "bytes": t.bytes,
                        "rate_bps": t.rate_bps, "ttfb_ns": t.phases.get("ttfb"),
                        "connect_ns": t.connect_ns(), "tls_ns": t.tls_ns(),
                        "status": "done" if t.outcome == "ok" else "error",
                        "elapsed_ns": t.elapsed_ns if t.outcome == "ok" else None}
            self.assertEqual({k: row[k] for k in expected}, expected)

    def test_run_counts_totals_and_percentiles(self):
        ok = [t for t in self.transfers if t.outcome == "ok"]
        self.assertEqual((self.summary["transfers"], self.summary["ok"], self.summary["failed"], self.summary["unfinished"]),
                         (10000, 9960, 40, 0))
        self.assertTrue(self.summary["finished"])
        self.assertEqual(self.summary["host"], "gen-7")
        total = sum(t.bytes for t in self.transfers)
        self.assertEqual(self.summary["bytes"], total)
        # Aggregate: every body byte over the wall time from the first start to the last end.
        first = min(t.start_ns for t in self.transfers)
        last = max(t.head_ns + t.elapsed_ns if t.outcome == "ok" else t.start_ns + t.phases["total"]
                   for t in self.transfers)
        self.assertEqual(self.summary["span_seconds"], float("%d.%09d" % divmod(last - first, SECOND)))
        self.assertAlmostEqual(self.summary["aggregate_mbps"], total * 8 / ((last - first) / 1e9) / 1e6, delta=1e-6)

        figures = {"rate_bps": [t.rate_bps for t in ok],
                   "ttfb_ns": [t.phases["ttfb"] for t in ok],
                   "connect_ns": [t.connect_ns() for t in ok],
                   "tls_ns": [t.tls_ns() for t in ok if t.tls_ns() is not None]}
        self.assertEqual(len(figures["tls_ns"]), sum(1 for t in ok if t.url.startswith("https")))
        for figure, values in figures.items():
            for name, p in PERCENTILES.items():
                with self.subTest(figure=figure, percentile=name):
                    self.assertEqual(self.summary[f"{figure}_{name}"], nearest_rank(values, p))

    def test_table(self):
        proc = report(self.path)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        lines = proc.stdout.splitlines()
        # The https transfers went over HTTP/2: each transfer's protocol has a column.
        self.assertEqual(lines[0].split(), ["#", "status", "protocol", "bytes", "time", "s", "avg", "Mbit/s", "peak",
                                            "Mbit/s", "lookup", "ms", "connect", "ms", "TLS", "ms", "TTFB", "ms",
                                            "reason", "url"])
        self.assertEqual([line.split()[2] for line in lines[1:4]], ["1.1", "1.1", "2"])
        third = self.transfers[2]  # https: every phase
        self.assertEqual(lines[3].split()[7:11], ["%.3f" % ((third.phases["lookup"] - third.phases["queue"]) / 1e6),
                                                  "%.3f" % (third.connect_ns() / 1e6),
                                                  "%.3f" % (third.tls_ns() / 1e6),
                                                  "%.3f" % (third.phases["ttfb"] / 1e6)])
        self.assertEqual(lines[10002], "transfers 10000: ok 9960, failed 40, unfinished 0")
        spread = {line.split()[0]: line.split() for line in lines[10004:]}
        rates = [t.rate_bps for t in self.transfers if t.rate_bps is not None]
        self.assertEqual(spread["rate"][3:], ["%.2f" % (nearest_rank(rates, p) / 1e6) for p in PERCENTILES.values()])

    def test_sort_orders(self):
        ok = [t for t in self.transfers if t.outcome == "ok"]
        failed = [t.index for t in self.transfers if t.outcome != "ok"]
        cases = {
            "rate": [t.index for t in sorted(ok, key=lambda t: (t.rate_bps, t.index))] + failed,
            "ttfb": [t.index for t in sorted(ok, key=lambda t: (-t.phases["ttfb"], t.index))] + failed,
            "index": list(range(1, 10001)),
        }
        for order, indices in cases.items():
            with self.subTest(order=order):
                proc = report("--sort", order, self.path)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                rows = proc.stdout.splitlines()[1:10001]
                self.assertEqual([int(r.split()[0]) for r in rows], indices)

    def test_read_from_standard_input(self):
        with open(self.path) as f:
            proc = report("--json", stdin=f.read())
        run = json.loads(proc.stdout.splitlines()[-1])
        self.assertEqual((run["run"], run["transfers"], run["rate_bps_p50"]),
                         ("stdin", 10000, self.summary["rate_bps_p50"]))


class Check(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_exit_status_says_whether_the_run_went_well(self):
        capture = ("Spawning download of  http://h/a index 1\n"
                   "time = 1.5s size = 2000000 for  http://h/a index 1 bps:  10666666\n")
        cases = [
            ("clean.events", write_events(self.tmp.name, "clean.events", 30)[0], 0, None),
            ("failures.events", write_events(self.tmp.name, "failures.events", 30, failures=2)[0], 1,
             "2 of 30 failed"),
            ("unfinished.events", write_events(self.tmp.name, "unfinished.events", 30, unfinished=True)[0], 1,
             "1 of 30 unfinished, the run did not finish"),
            ("stopped.events", write_events(self.tmp.name, "stopped.events", 30, failures=1, stopped=True)[0],
             1, None),
            ("capture", self.write("capture.txt", capture + "Download Finished\n"), 0, None),
            ("capture cut short", self.write("cut.txt", capture), 1, "the run did not finish"),
            ("capture with an error", self.write("error.txt", "error for  http://h/b\nDownload Finished\n"), 1,
             "1 of 1 failed"),
        ]
        for name, path, status, why in cases:
            with self.subTest(name):
                proc = report("--check", path)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(proc.stdout, "")  # no table: the status and the reason are the answer
                if status == 0:
                    self.assertEqual(proc.stderr, "")
                else:
                    first, *named = proc.stderr.splitlines()
                    self.assertTrue(first.startswith("dlrate-report: check failed: %s: " % path), proc.stderr)
                    if why:
                        self.assertEqual(first, "dlrate-report: check failed: %s: %s" % (path, why))
                    # Then each transfer behind it, one line each, at most ten and a count.
                    self.assertLessEqual(len(named), 11, proc.stderr)
                    for line in named[:10]:
                        self.assertRegex(line, r"^dlrate-report: %s: #\d+ \S+: \S" % re.escape(path))
                    if len(named) == 11:
                        self.assertRegex(named[10], r"^dlrate-report: %s: and \d+ more$" % re.escape(path))
        self.assertIn("the run was stopped\n", report("--check", cases[3][1]).stderr)

        # With an output asked for, it is printed too; each failing run is named.
        proc = report("--check", "--json", cases[0][1], cases[1][1], cases[5][1])
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(sum(json.loads(l)["type"] == "run" for l in proc.stdout.splitlines()), 3)
        self.assertEqual(sum(l.startswith("dlrate-report: check failed: ") for l in proc.stderr.splitlines()), 2)

    def test_damaged_events_file(self):
        """Lines that are not events are reported as a capture's noise is; the rest is read."""
        lines, _ = make_events.generate(3)
        lines[2:2] = ["not json", '{"event": "progress", "index": 0}', '{"event": "new-kind", "x": 1}',
                      lines[-2][: len(lines[-2]) // 2]]
        path = self.write("damaged.events", "\n".join(lines) + "\n")
        proc = report("--json", path)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, "dlrate-report: %s: 3 lines not recognised, skipped: 3 4 6\n" % path)
        run = json.loads(proc.stdout.splitlines()[-1])
        self.assertEqual((run["transfers"], run["ok"], run["finished"]), (3, 3, True))


if __name__ == "__main__":
    unittest.main()


def body_curve(lines):
    """Per transfer index, the (wall ns, bytes) points of its body: head at 0, progress, end."""
    points = {}
    for line in lines:
        e = json.loads(line)
        ts = wall_ns(e["ts"])
        if e["event"] == "head":
            points[e["index"]] = [(ts, 0)]
        elif e["event"] in ("progress", "end") and e["index"] in points:
            points[e["index"]].append((ts, e["bytes"]))
    return points


def wall_ns(ts):
    whole, frac = ts.rstrip("Z").split(".")
    seconds = datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=timezone.utc).timestamp()
    return int(seconds) * SECOND + int(frac)


def bytes_by(points, at):
    if not points or at <= points[0][0]:
        return 0
    for (t0, b0), (t1, b1) in zip(points, points[1:]):
        if at <= t1:
            return b0 + (b1 - b0) * (at - t0) / (t1 - t0)
    return points[-1][1]


class MergedHosts(unittest.TestCase):
    """Three hosts' generated runs, started 0.3 s apart, merged: the overlap and what each host
    received in it, worked out here from the events themselves."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.files, cls.lines, cls.transfers = [], [], []
        for i, seed in enumerate((1, 2, 3)):
            lines, transfers = make_events.generate(300, seed=seed, failures=5,
                                                    start_ns=1_765_826_400 * SECOND + i * 300_000_000)
            path = os.path.join(cls.tmp.name, f"host{seed}.events")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            cls.files.append(path)
            cls.lines.append(lines)
            cls.transfers.append(transfers)
        cls.records = json_records("--merge", *cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_hosts_and_their_overlap(self):
        hosts = [r for r in self.records if r["type"] == "host"]
        fleet = [r for r in self.records if r["type"] == "fleet"]
        self.assertEqual([h["host"] for h in hosts], ["gen-1", "gen-2", "gen-3"])
        self.assertEqual(len(fleet), 1)
        windows = []
        for h, transfers in zip(hosts, self.transfers):
            ends = [t.head_ns + t.elapsed_ns if t.head_ns else t.start_ns + t.phases["total"]
                    for t in transfers]
            windows.append((min(t.start_ns for t in transfers), max(ends)))
            self.assertEqual((h["start_unix_ns"], h["end_unix_ns"]), windows[-1])
            self.assertEqual(h["bytes"], sum(t.bytes for t in transfers))
            self.assertEqual((h["ok"], h["failed"]), (295, 5))
            span = (windows[-1][1] - windows[-1][0]) / SECOND
            self.assertAlmostEqual(h["rate_bps"], h["bytes"] * 8 / span, delta=1)
        start, end = max(w[0] for w in windows), min(w[1] for w in windows)
        f = fleet[0]
        self.assertEqual((f["overlap_start_unix_ns"], f["overlap_end_unix_ns"]), (start, end))
        total = 0
        for h, lines in zip(hosts, self.lines):
            curves = body_curve(lines).values()
            inside = sum(bytes_by(c, end) - bytes_by(c, start) for c in curves)
            self.assertAlmostEqual(h["overlap_bytes"], inside, delta=0.5)  # whole bytes
            total += inside
        # The together figure is the sum of the hosts' as shown, each within half a byte.
        self.assertEqual(f["overlap_bytes"], sum(h["overlap_bytes"] for h in hosts))
        self.assertAlmostEqual(f["overlap_bytes"], total, delta=0.5 * len(hosts))
        self.assertAlmostEqual(f["overlap_rate_bps"],
                               f["overlap_bytes"] * 8 / ((end - start) / SECOND), delta=1)
        self.assertEqual((f["hosts"], f["transfers"], f["ok"], f["failed"]), (3, 900, 885, 15))

    def test_each_url_side_by_side(self):
        urls = [r for r in self.records if r["type"] == "url"]
        # The generator names URLs by index, so the hosts fetched the same 300.
        self.assertEqual(len(urls), 300)
        for r in urls:
            index = int(r["url"].rsplit("f", 1)[1])
            self.assertEqual([h["host"] for h in r["hosts"]], ["gen-1", "gen-2", "gen-3"])
            for entry, transfers in zip(r["hosts"], self.transfers):
                t = transfers[index - 1]
                self.assertEqual(entry["rate_bps"], t.rate_bps, r["url"])
                self.assertEqual(entry["status"], "done" if t.outcome == "ok" else "error")

    def test_table_page_and_refusals(self):
        table = report("--merge", *self.files)
        self.assertEqual(table.returncode, 0, table.stderr)
        lines = table.stdout.splitlines()
        self.assertTrue(lines[0].split()[:2] == ["host", "transfers"], lines[0])
        self.assertTrue(any(line.startswith("together") for line in lines))
        header = next(line for line in lines if line.split()[-1:] == ["url"])
        self.assertEqual(header.split(), ["gen-1", "gen-2", "gen-3", "url"])

        page = os.path.join(self.tmp.name, "fleet.html")
        proc = report("--merge", "--html", page, *self.files)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(page) as f:
            html = f.read()
        self.assertEqual(html.count('<polyline class="host"'), 3)
        self.assertEqual(html.count('<section class="run">'), 3)
        self.assertNotIn("<script", html)

        capture = os.path.join(self.tmp.name, "capture.txt")
        with open(capture, "w") as f:
            f.write("Spawning download of  http://x/ index 1\n")
        refused = report("--merge", self.files[0], capture)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--merge needs events files", refused.stderr)
