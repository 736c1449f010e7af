"""dlrate-report on real runs: the table, JSON Lines, CSV, several runs, and hostile text in
every format (the HTML page as Chromium renders it is in test_report_html.py)."""

import csv
import gzip
import html.parser
import io
import json
import os
import re
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import DLRATE, REPORT, DlrateTest, HERE, report, sample_urls, sanitized_build
from faultserver import FaultServer


# The transfer fields that only an events file fills.
EVENTS_ONLY = {"outcome", "error", "http_status", "wire_bytes", "elapsed_ns", "lookup_ns", "connect_ns", "tls_ns",
               "ttfb_ns", "remote", "http", "tls", "start_unix_ns", "head_unix_ns", "end_unix_ns"}


def report_bytes(*args):
    return subprocess.run([REPORT, *args], capture_output=True, timeout=60)


# What a damaged or crafted run file may hold where dlrate prints a URL.
HOSTILE_URLS = [
    b"http://h/\x1b]0;owned\x07",       # OSC: sets the window title
    b"http://h/\x1b[2J\x1b[H",          # CSI: clears the screen
    b"http://h/caf\xe9",                # Latin-1, not UTF-8
    b"http://h/\xc2\x9b31m\rover\x7f",  # C1 CSI written as UTF-8, a bare CR, DEL
    b"http://h/<b>&amp;\"'\\x41",       # markup, quotes, and a backslash
]


def hostile_run():
    lines = [b"Spawning download of  %s index %d" % (u, i + 1) for i, u in enumerate(HOSTILE_URLS)]
    lines += [b"1 ; 1 ; 1.0 MB ; unknown ; 8192 ; " + HOSTILE_URLS[0],
              b"time = 1.5s size = 2000000 for  %s index 1 bps:  10666666" % HOSTILE_URLS[0],
              b"error for  " + HOSTILE_URLS[2],
              b"\x1b[31mnot a dlrate line\x1b[0m"]
    return b"\n".join(lines) + b"\n"


def unescape(text):
    """The report's escaped text back to the bytes it stands for: "\\\\" is a backslash and
    "\\xNN" the byte NN; the rest is UTF-8."""
    if isinstance(text, str):
        text = text.encode("utf-8")
    return re.sub(rb"\\(\\|x([0-9a-f]{2}))", lambda m: bytes([int(m[2], 16)]) if m[2] else b"\\", text)


class Report(DlrateTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        with FaultServer() as server:
            cls.urls = sample_urls(server)
            proc = subprocess.run([DLRATE, *cls.urls], capture_output=True, text=True, timeout=60)
        cls.run_file = os.path.join(cls.tmp.name, "run-a.txt")
        with open(cls.run_file, "w") as f:
            f.write(proc.stdout)
        # A second vantage point: the same file with a fatal message appended, as a scheduler
        # would collect it from another machine.
        cls.second = os.path.join(cls.tmp.name, "run-b.txt")
        with open(cls.second, "w") as f:
            f.write(proc.stdout.replace("Download Finished\n", "") + "2026/12/15 06:50:04 EOF\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_table_from_standard_input(self):
        with open(self.run_file) as f:
            proc = report(stdin=f.read())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        self.assertNotIn("\033[", proc.stdout)  # no colour: not a terminal
        rows = [line.split() for line in proc.stdout.splitlines()]
        self.assertEqual(rows[0], ["#", "status", "bytes", "time", "s", "avg", "Mbit/s", "peak", "Mbit/s", "url"])
        self.assertEqual([r[:3] for r in rows[1:4]], [["1", "done", "300000"], ["2", "done", "4321"],
                                                      ["3", "error", "0"]])
        self.assertEqual(rows[4][:4], ["total", "2/3", "done", "304321"])

    def test_json_lines_and_csv(self):
        records = [json.loads(l) for l in report("--json", self.run_file).stdout.splitlines()]
        self.assertEqual([r["type"] for r in records], ["transfer"] * 3 + ["run"])
        paced_transfer = records[0]
        self.assertEqual(set(paced_transfer), {"type", "run", "index", "url", "status", "bytes", "seconds",
                                               "average_mbps", "peak_mbps", "progress", "rate_bps", *EVENTS_ONLY})
        # A capture has none of the figures only an events file gives.
        self.assertEqual({k: paced_transfer[k] for k in EVENTS_ONLY}, dict.fromkeys(EVENTS_ONLY))
        self.assertEqual(paced_transfer["rate_bps"], round(paced_transfer["average_mbps"] * 1e6))
        self.assertEqual((paced_transfer["url"], paced_transfer["status"], paced_transfer["bytes"]),
                         (self.urls[0], "done", 300000))
        self.assertEqual([p[0] for p in paced_transfer["progress"]], [1, 2])
        self.assertAlmostEqual(paced_transfer["peak_mbps"], 0.8, delta=0.2)
        self.assertEqual(records[2]["status"], "error")
        self.assertIsNone(records[2]["seconds"])
        self.assertEqual((records[3]["transfers"], records[3]["ok"], records[3]["failed"],
                          records[3]["unfinished"], records[3]["finished"]), (3, 2, 1, 0, True))

        rows = list(csv.DictReader(io.StringIO(report("--csv", self.run_file).stdout)))
        self.assertEqual([r["type"] for r in rows], ["transfer"] * 3 + ["run"])
        self.assertEqual(rows[1]["bytes"], "4321")
        self.assertEqual(rows[3]["bytes"], "304321")

    def test_several_runs_are_grouped_and_noise_reported(self):
        proc = report("--json", self.run_file, self.second)
        records = [json.loads(l) for l in proc.stdout.splitlines()]
        self.assertEqual(sorted({r["run"] for r in records}), sorted([self.run_file, self.second]))
        runs = {r["run"]: r for r in records if r["type"] == "run"}
        self.assertFalse(runs[self.second]["finished"])
        with open(self.second) as f:
            lines = f.read().count("\n")
        self.assertEqual(proc.stderr, "dlrate-report: %s: 1 line not recognised, skipped: %d\n"
                         % (self.second, lines))


class HostileRuns(unittest.TestCase):
    """Run files that dlrate did not write as it should: any bytes where a URL goes."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # The file name is shown too, so it is hostile as well.
        cls.run_file = os.path.join(os.fsencode(cls.tmp.name), b"run\x1b]0;owned\x07\xff.txt")
        with open(cls.run_file, "wb") as f:
            f.write(hostile_run())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assertTerminalSafe(self, data):
        """UTF-8 without a control character but the line feed."""
        text = data.decode("utf-8")
        self.assertEqual([c for c in text if c != "\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f)],
                         [], text)

    def test_table_shows_input_text_escaped(self):
        proc = report_bytes(self.run_file)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTerminalSafe(proc.stdout)
        rows = proc.stdout.splitlines()
        self.assertEqual([unescape(r.rsplit(b"  ", 1)[1]) for r in rows[1:6]], HOSTILE_URLS)
        self.assertEqual([r.split()[1] for r in rows[1:6]], [b"done", b"unfinished", b"error",
                                                              b"unfinished", b"unfinished"])

    def test_messages_show_names_escaped(self):
        folder = os.fsencode(self.tmp.name)  # plain ASCII, shown as it is
        cases = [
            (self.run_file, b"dlrate-report: %s/run\\x1b]0;owned\\x07\\xff.txt: 1 line not recognised,"
                            b" skipped: 9\n" % folder),
            (folder + b"/gone\x1b[2J", b"dlrate-report: cannot read %s/gone\\x1b[2J: "
                                       b"No such file or directory\n" % folder),
            (b"--\x9b2J", b"dlrate-report: unknown option --\\x9b2J\n"),
            (folder, b"dlrate-report: cannot read %s: Is a directory\n" % folder),
        ]
        for arg, message in cases:
            with self.subTest(arg=arg):
                proc = report_bytes(arg)
                self.assertTerminalSafe(proc.stderr)
                self.assertEqual(proc.stderr.splitlines(keepends=True)[0], message)


    def test_json_csv_and_html_hold_input_text_escaped(self):
        page = os.path.join(os.fsencode(self.tmp.name), b"page.html")
        statuses = ["done", "unfinished", "error", "unfinished", "unfinished"]

        proc = report_bytes(b"--json", b"--html", page, self.run_file)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        records = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]
        transfers = [r for r in records if r["type"] == "transfer"]
        self.assertEqual([unescape(r["url"]) for r in transfers], HOSTILE_URLS)
        self.assertEqual([r["status"] for r in transfers], statuses)
        self.assertEqual({unescape(r["run"]) for r in records}, {self.run_file})

        proc = report_bytes(b"--csv", self.run_file)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = list(csv.DictReader(io.StringIO(proc.stdout.decode("utf-8"), newline="")))
        transfers = [r for r in rows if r["type"] == "transfer"]
        self.assertEqual([unescape(r["url"]) for r in transfers], HOSTILE_URLS)
        self.assertEqual([r["status"] for r in transfers], statuses)
        self.assertEqual({unescape(r["run"]) for r in rows}, {self.run_file})

        with open(page, "rb") as f:
            cells = UrlCells()
            cells.feed(f.read().decode("utf-8"))
        # The page's table is slowest first, not in index order.
        self.assertEqual(sorted(unescape(text) for text in cells.texts), sorted(HOSTILE_URLS))
        self.assertEqual(cells.tags, set())  # the markup in a URL stays text


    def test_figures_at_their_edges(self):
        """The largest figures each line form can carry, and some past them."""
        run = os.path.join(os.fsencode(self.tmp.name), b"edges.txt")
        with open(run, "wb") as f:
            f.write(b"1 ; 9223372036854775807 ; 18 EB ; 18 EB ; 9223372036854775807 ; http://h/a\n"
                    b"time = 2562047h47m16.854775807s size = 9000000000000000000 for  http://h/b "
                    b"index 9223372036854775807 bps:  18446744073709551615\n"
                    b"2 ; 1 ; 1%s B ; unknown ; 1 ; http://h/c\n" % (b"0" * 400))
        page = os.path.join(os.fsencode(self.tmp.name), b"edges.html")
        for args in [(), (b"--csv",), (b"--json", b"--html", page)]:
            with self.subTest(args=args):
                proc = report_bytes(*args, run)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, b"dlrate-report: %s: 1 line not recognised, skipped: 3\n"
                                 % run)
        records = [json.loads(line) for line in proc.stdout.splitlines()]
        self.assertEqual([(r["index"], r["bytes"], r["status"]) for r in records[:-1]],
                         [(1, 18 * 10**18, "unfinished"), (9223372036854775807, 9 * 10**18, "done")])


    def test_many_failed_transfers_in_time(self):
        """Each error line looks for its transfer by URL: a run of many failures is read in time
        linear in its size (it once took minutes for 200000)."""
        run = os.path.join(os.fsencode(self.tmp.name), b"failures.txt")
        count = 200000
        with open(run, "wb") as f:
            f.writelines(b"Spawning download of  http://h/%d index %d\n" % (i, i + 1) for i in range(count))
            f.writelines(b"error for  http://h/%d\n" % i for i in range(count))
        proc = report_bytes(run)  # the helper's time limit is the check
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b"total  0/%d done" % count, proc.stdout)
        self.assertEqual(proc.stdout.count(b" error "), count)

    @unittest.skipIf(sanitized_build(), "a sanitizer cannot start under a memory limit")
    def test_out_of_memory_is_a_message(self):
        """A run too large for the memory given ends with a message, not an abort."""
        run = os.path.join(os.fsencode(self.tmp.name), b"large.txt")
        with open(run, "wb") as f:  # 37 MB, about 370 MB as a model
            f.writelines(b"Spawning download of  u index %d\n" % (i + 1) for i in range(1000000))
        limit = 128 << 20
        proc = subprocess.run([REPORT, run], capture_output=True, timeout=60,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertEqual((proc.returncode, proc.stderr), (1, b"dlrate-report: out of memory\n"))

    @unittest.skipIf(sanitized_build(), "a sanitizer cannot start under a memory limit")
    def test_deep_nesting_in_memory_linear_in_the_line(self):
        """A line of ten million "[" is no event and no dlrate line: it is skipped within a memory
        limit a model of it would break (parsed, it took 736 MiB)."""
        lines = {"events file": b'{"event":"run"}\n', "capture": b"Spawning download of  http://h/ index 1\n"}
        for kind, before in lines.items():
            with self.subTest(kind):
                run = os.path.join(self.tmp.name, "deep.txt")
                with open(run, "wb") as f:
                    f.write(before + b"[" * 10**7 + b"\n")
                limit = 128 << 20
                proc = subprocess.run([REPORT, "--json", run], capture_output=True, timeout=60,
                                      preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
                self.assertEqual((proc.returncode, proc.stderr),
                                 (0, b"dlrate-report: %s: 1 line not recognised, skipped: %d\n"
                                  % (run.encode(), len(before.splitlines()) + 1)))


# A run of one transfer, as an events file gives it.
SMALL_RUN = """{"ts":"2026-12-15T19:20:01.000000000Z","event":"run","schema":1,"host":"h"}
{"ts":"2026-12-15T19:20:01.000000100Z","event":"start","index":1,"url":"https://h/a"}
{"ts":"2026-12-15T19:20:03.8Z","event":"end","index":1,"outcome":"ok","status":200,"bytes":3000000,"elapsed_ns":2500000000,"rate_bps":9600000}
{"ts":"2026-12-15T19:20:04.000001000Z","event":"finish","status":"finished","exit":0}
"""


class OutputFailures(unittest.TestCase):
    """Where the report cannot write all it has: it says so and exits 1, and leaves no file cut
    short to look whole."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.run_file = os.path.join(self.dir, "r.events")
        with open(self.run_file, "w") as f:
            f.write(SMALL_RUN)

    def test_a_full_device(self):
        full = "No space left on device"
        cases = [  # name, options, standard output, what cannot be written
            ("the table", [], "/dev/full", "standard output: " + full),
            ("records", ["--json"], "/dev/full", "standard output: " + full),
            ("CSV", ["--csv"], "/dev/full", "standard output: " + full),
            ("Prometheus", ["--prom", "-"], "/dev/full", "standard output: " + full),
            ("a page", ["--html", "/dev/full"], os.devnull, "/dev/full: " + full),
        ]
        for name, args, stdout, what in cases:
            with self.subTest(name), open(stdout, "w") as out:
                proc = subprocess.run([REPORT, *args, self.run_file], stdout=out, stderr=subprocess.PIPE,
                                      text=True, timeout=60)
                self.assertEqual((proc.returncode, proc.stderr), (1, "dlrate-report: cannot write %s\n" % what))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root and unshare: a small tmpfs")
    def test_a_page_on_a_full_disk_is_not_left(self):
        # A tmpfs of one 4 KiB page in a mount namespace of its own, for a page of 6 KB.
        script = ('mount -t tmpfs -o size=4k tmpfs "$1" && "$2" --html "$1/page.html" "$3" >/dev/null;'
                  'echo "status $?"; ls -A "$1"')
        small = os.path.join(self.dir, "small")
        os.mkdir(small)
        proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                               small, REPORT, self.run_file], capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.stdout, "status 1\n")  # and no file
        self.assertEqual(proc.stderr, "dlrate-report: cannot write %s/page.html: No space left on device\n"
                         % small)

    def test_prom_file_with_the_longest_name(self):
        # The temporary file's name is cut to fit: the metrics still arrive, and nothing else.
        name = os.path.join(self.dir, "m" * 250 + ".prom")
        proc = report("--prom", name, self.run_file)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(name) as f:
            self.assertEqual(f.read(), report("--prom", "-", self.run_file).stdout)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["r.events", os.path.basename(name)]))


def table_rows(text):
    """The transfer rows of a table, as {index: {heading: cell}} (headings of two words kept
    whole: the columns are split at runs of two or more spaces)."""
    lines = text.splitlines()
    heads = re.split(r"\s{2,}", lines[0].strip())
    rows = {}
    for line in lines[1:]:
        cells = re.split(r"\s{2,}", line.strip())
        if not cells[0].isdigit():
            break
        rows[int(cells[0])] = dict(zip(heads, cells))
    return rows


def gzipped(body, pieces=8, every=0.25):
    """A handler sending `body` gzipped, in `pieces` over time so that the transfer takes a
    while; the server knows both sizes."""
    packed = gzip.compress(body)

    def handler(conn, req):
        conn.head(headers=[("Content-Length", str(len(packed))), ("Content-Encoding", "gzip")])
        step = len(packed) // pieces + 1
        for at in range(0, len(packed), step):
            conn.send(packed[at:at + step])
            time.sleep(every)
        return True
    return handler, len(packed)


class WhatTheTableTells(DlrateTest):
    """The columns that show only when a run has their figures (a reason, the wire rate), a file
    that is no run, and --check naming what failed."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def events_run(self, name, *args):
        path = os.path.join(self.tmp.name, name + ".events")
        proc = subprocess.run([DLRATE, "-keep-going", "-events", path, *args], capture_output=True, text=True,
                              timeout=60)
        self.assertIn("Download Finished", proc.stdout, proc.stderr)
        return path

    def test_wire_rate_beside_the_decoded_rate(self):
        text = b"".join(b"line %d of a text that packs well\n" % i for i in range(80000))
        with FaultServer() as server:
            handler, packed = gzipped(text)
            server.route("/text", handler)
            plain = self.events_run("plain", server.url("/data?n=100000"))
            decoded = self.events_run("decoded", "-gzip", server.url("/text"), server.url("/data?n=5000"))
        # Without a decoded body the table keeps its columns.
        self.assertNotIn("wire Mbit/s", report(plain).stdout)
        proc = report(decoded)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = table_rows(proc.stdout)
        self.assertEqual(rows[1]["bytes"], str(len(text)))  # decoded: the server's text
        with open(decoded) as f:
            end = next(e for e in map(json.loads, f) if e["event"] == "end" and e["index"] == 1)
        seconds = end["elapsed_ns"] / 1e9
        # The wire rate is what the server sent over the body's time; its ratio to the decoded
        # rate is the server's packed size over the text's, whatever the timing.
        wire, avg = float(rows[1]["wire Mbit/s"]), float(rows[1]["avg Mbit/s"])
        self.assertAlmostEqual(wire, packed * 8 / seconds / 1e6, delta=0.006)
        self.assertAlmostEqual(wire / avg, packed / len(text), delta=0.01 * packed / len(text) + 0.006 / avg)
        self.assertEqual(rows[2]["wire Mbit/s"], rows[2]["avg Mbit/s"])  # not encoded: the same

    def test_reasons_and_check_lines(self):
        with FaultServer() as server:
            urls = sample_urls(server)
            broken = [server.url("/broken?n=%d" % i) for i in range(12)]
            ok = self.events_run("ok", urls[1])
            mixed = self.events_run("mixed", urls[1], *broken)
        self.assertNotIn("reason", report(ok).stdout.splitlines()[0])
        rows = table_rows(report(mixed).stdout)
        # The server sends 1 of the 10 bytes it declares.
        self.assertEqual(rows[2]["reason"], "end of response with 9 bytes missing")
        self.assertEqual(rows[1]["reason"], "-")
        check = report("--check", mixed)
        self.assertEqual(check.returncode, 1)
        lines = check.stderr.splitlines()
        self.assertEqual(lines[0], "dlrate-report: check failed: %s: 12 of 13 failed" % mixed)
        # One line per failed transfer, by index, the first ten; then how many more.
        want = ["dlrate-report: %s: #%d %s: end of response with 9 bytes missing" % (mixed, i + 2, url)
                for i, url in enumerate(broken[:10])]
        self.assertEqual(lines[1:11], want)
        self.assertEqual(lines[11:], ["dlrate-report: %s: and 2 more" % mixed])

    def test_a_file_that_is_no_run(self):
        noise = os.path.join(self.tmp.name, "passwd")
        with open(noise, "w") as f:
            f.write("root:x:0:0:root:/root:/bin/bash\n\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n")
        empty = os.path.join(self.tmp.name, "empty")
        open(empty, "w").close()
        with open(noise) as f:
            lines = f.read()
        for args, stdin, name in [([noise], None, noise), (["--json", noise], None, noise),
                                  (["--check", "-"], lines, "stdin")]:
            proc = report(*args, stdin=stdin)
            self.assertEqual((proc.returncode, proc.stdout), (2, ""), args)
            self.assertEqual(proc.stderr, "dlrate-report: %s: not a dlrate run (no line of it is dlrate output "
                                          "or an event)\n" % name)
        # An empty file is a run without transfers: a table, and a check that fails.
        self.assertEqual(report(empty).returncode, 0)
        check = report("--check", empty)
        self.assertEqual(check.returncode, 1)
        self.assertIn("no transfers", check.stderr)

    def test_version_and_values_after_equals(self):
        dlrate = subprocess.run([DLRATE, "-version"], capture_output=True, text=True).stdout.split("\n")[0]
        self.assertEqual(report("--version").stdout, dlrate.replace("dlrate", "dlrate-report") + "\n")
        with FaultServer() as server:
            run = self.events_run("run", *sample_urls(server))
        for order in ("index", "rate", "ttfb"):
            self.assertEqual(report("--sort=" + order, run).stdout, report("--sort", order, run).stdout)
        self.assertEqual(report("--sort=fast", run).returncode, 2)


class UrlCells(html.parser.HTMLParser):
    """The text of the page's URL cells, and the tags found inside them."""

    def __init__(self):
        super().__init__()
        self.texts, self.tags, self.inside = [], set(), False

    def handle_starttag(self, tag, attrs):
        if self.inside:
            self.tags.add(tag)
        if tag == "td" and ("class", "url") in attrs:
            self.inside = True
            self.texts.append("")

    def handle_endtag(self, tag):
        self.inside = self.inside and tag != "td"

    def handle_data(self, data):
        if self.inside:
            self.texts[-1] += data


if __name__ == "__main__":
    unittest.main()
