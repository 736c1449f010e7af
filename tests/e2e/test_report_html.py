"""dlrate-report's HTML page as headless Chromium renders it: from a real run's standard output
(with and without -quiet) and from events files of 3, 200 and 10,000 transfers with exact
figures (make_events.py), checked against figures computed here."""

import html.parser
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import make_events
from faultserver import FaultServer
from harness import DLRATE, IN_CI, REPORT, sample_urls

CHROMIUM = shutil.which("chromium")

# The page of a run of 10,000 transfers stays under this: its charts are of bins and of the few
# slowest transfers, and its table lists the slowest 200.
PAGE_BOUND = 200_000


class Page(html.parser.HTMLParser):
    """What the rendered page shows, per run section: its charts, the lines of the step chart and
    their legend, the rows of the waterfall and of the table, the empty-state notes."""

    def __init__(self, text):
        super().__init__()
        self.runs, self.stack, self.text_into = [], [], None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        run = self.runs[-1] if self.runs else None
        if tag == "section" and "run" in classes:
            self.runs.append({"charts": [], "lines": 0, "legend": 0, "waterfall": 0, "rows": [],
                              "empty": [], "notes": []})
        elif tag == "svg" and run is not None:
            run["charts"].append(classes[1])
        elif tag == "polyline" and "transfer" in classes:
            run["lines"] += 1
        elif tag == "g" and "waterfall-row" in classes:
            run["waterfall"] += 1
        elif tag == "tr" and run is not None and classes:
            run["rows"].append([])
        elif tag == "td" and run is not None and run["rows"]:
            run["rows"][-1].append("")
            self.text_into = run["rows"][-1]
        elif tag == "p" and classes and classes[0] in ("empty", "note"):
            run["empty" if classes[0] == "empty" else "notes"].append("")
            self.text_into = run["empty" if classes[0] == "empty" else "notes"]
        if tag == "ul" and "lines" in classes:
            self.stack.append("legend")
        elif tag == "li" and self.stack and self.stack[-1] == "legend":
            run["legend"] += 1

    def handle_endtag(self, tag):
        if tag == "ul" and self.stack:
            self.stack.pop()
        if tag in ("td", "p"):
            self.text_into = None

    def handle_data(self, data):
        if self.text_into is not None:
            self.text_into[-1] += data


def render(page, profile):
    """The DOM as headless Chromium builds it from the page file."""
    proc = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                           "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
                           "--dump-dom", "file://" + page],
                          capture_output=True, text=True, timeout=120)
    return Page(proc.stdout)


@unittest.skipUnless(CHROMIUM or IN_CI, "needs chromium")
class HtmlPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        with FaultServer() as server:
            cls.urls = sample_urls(server)
            cls.capture = cls.write("capture.txt", subprocess.run(
                [DLRATE, *cls.urls], capture_output=True, text=True, timeout=60).stdout)
            cls.quiet = cls.write("quiet.txt", subprocess.run(
                [DLRATE, "-quiet", *cls.urls], capture_output=True, text=True, timeout=60).stdout)
        cls.generated = {}
        for n, failures in [(3, 0), (200, 4), (10000, 150)]:
            lines, transfers = make_events.generate(n, seed=7, failures=failures)
            cls.generated[n] = (cls.write("run-%d.events" % n, "\n".join(lines) + "\n"), transfers)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def write(cls, name, text):
        path = os.path.join(cls.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def page(self, *runs):
        path = os.path.join(self.tmp.name, "page-%d.html" % len(os.listdir(self.tmp.name)))
        proc = subprocess.run([REPORT, "--html", path, *runs], capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(path) as f:
            source = f.read()
        # Self-contained: nothing is fetched, nothing runs.
        for fetching in ("<script", "src=", "href=", "@import", "url("):
            self.assertNotIn(fetching, source)
        return path, source, render(path, tempfile.mkdtemp(dir=self.tmp.name))

    def test_capture_of_a_real_run(self):
        _, _, page = self.page(self.capture, self.quiet)
        run, quiet = page.runs
        self.assertEqual(run["charts"], ["aggregate", "rates", "steps"])
        # Only the paced transfer lasted long enough for progress lines.
        self.assertEqual((run["lines"], run["legend"]), (1, 1))
        self.assertTrue(any("known only from an events file" in e for e in run["empty"]), run["empty"])
        self.assertEqual([r[0] for r in run["rows"]], ["3", "1", "2"])  # failed, then 0.8 Mbit/s

        # -quiet: no progress lines, and the page says why.
        self.assertEqual(quiet["charts"], ["aggregate", "rates"])
        self.assertTrue(any("No progress lines: the run was -quiet" in e and "-events FILE" in e
                            for e in quiet["empty"]), quiet["empty"])
        self.assertEqual(quiet["lines"], 0)

    def test_events_of_3_and_200_transfers(self):
        for n in (3, 200):
            with self.subTest(n=n):
                events, transfers = self.generated[n]
                _, _, page = self.page(events)
                [run] = page.runs
                self.assertEqual(run["charts"], ["aggregate", "rates", "waterfall", "steps"])
                self.assertEqual(run["lines"], run["legend"])
                self.assertLessEqual(run["lines"], 10)
                self.assertEqual(run["waterfall"], min(n, 20))
                self.assertEqual(run["empty"], [])
                # Slowest first: the failures by index, then the slowest finished transfer.
                failed = sorted(t.index for t in transfers if t.outcome != "ok")
                ok = sorted((t.rate_bps, t.index) for t in transfers if t.outcome == "ok")
                self.assertEqual([int(r[0]) for r in run["rows"]],
                                 failed + [index for _, index in ok])
                # The exact figures of the slowest row, and its rate as the end event gave it.
                slowest = next(t for t in transfers if t.index == ok[0][1])
                row = run["rows"][len(failed)]
                # Its status, protocol (the run has HTTP/2 transfers), bytes and rate.
                self.assertEqual((row[2], row[3], row[4], row[6]),
                                 ("200", "2" if slowest.url.startswith("https") else "1.1",
                                  str(slowest.bytes), "%.2f" % (slowest.rate_bps / 1e6)))

    def test_events_of_10000_transfers(self):
        events, transfers = self.generated[10000]
        path, source, page = self.page(events)
        self.assertLess(len(source.encode()), PAGE_BOUND)
        [run] = page.runs
        self.assertEqual(run["charts"], ["aggregate", "rates", "waterfall", "steps"])
        self.assertEqual((run["lines"], run["legend"], run["waterfall"]), (10, 10, 20))
        # 200 rows: failures first but at most half of them, then the slowest finished ones.
        failed = sorted(t.index for t in transfers if t.outcome != "ok")
        ok = sorted((t.rate_bps, t.index) for t in transfers if t.outcome == "ok")
        self.assertEqual([int(r[0]) for r in run["rows"]], failed[:100] + [i for _, i in ok[:100]])
        self.assertTrue(any("200 of 10000 transfers are shown: 100 of the 150 failed or unfinished, "
                            "the 100 slowest finished" in n for n in run["notes"]), run["notes"])
        # The waterfall's rows are the 20 longest transfers.
        longest = sorted(transfers, key=lambda t: (-t.phases["total"], t.index))[:20]
        self.assertEqual([int(i) for i in re.findall(r'<g class="waterfall-row"><title>#(\d+) ', source)],
                         [t.index for t in longest])
        # The summary's percentiles are the nearest-rank ones of the exact rates.
        rates = [t.rate_bps / 1e6 for t in transfers if t.outcome == "ok"]
        self.assertIn("p50 %.2f, p90 %.2f, p99 %.2f" % tuple(make_events.nearest_rank(rates, p)
                                                             for p in (50, 90, 99)), source)


if __name__ == "__main__":
    unittest.main()
