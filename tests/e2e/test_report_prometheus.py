"""dlrate-report --prom: the file passes promtool's lint, and a real node_exporter's textfile
collector serves it to a real Prometheus, which answers a query with the measured rate."""

import json
import os
import subprocess
import tempfile
import unittest

import make_events
from harness import REPORT, free_port, needs_tool
from prom_peers import PromPeers, fetch

# A URL with what the label format must escape: double quotes and a backslash (which the report's
# escaped form doubles before the label format doubles it again).
ODD_URL = 'http://h/"q"\\x'


def events_file(folder):
    lines, transfers = make_events.generate(6, seed=3, failures=1)
    lines = [line.replace(json.dumps(transfers[0].url), json.dumps(ODD_URL)) for line in lines]
    path = os.path.join(folder, "run.events")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path, transfers


class PromFile(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        self.events, self.transfers = events_file(self.folder)
        self.textfiles = os.path.join(self.folder, "textfile")
        os.mkdir(self.textfiles)
        self.prom = os.path.join(self.textfiles, "dlrate.prom")

    def write_prom(self, *runs):
        return subprocess.run([REPORT, "--prom", self.prom, *runs], capture_output=True, text=True, timeout=60)

    @needs_tool("promtool")
    def test_file_passes_promtool(self):
        proc = self.write_prom(self.events)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertIn("transfers 6: ok 5, failed 1", proc.stdout)  # the table as usual
        with open(self.prom, "rb") as f:
            lint = subprocess.run(["promtool", "check", "metrics"], stdin=f, capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        self.assertEqual(lint.stdout + lint.stderr, "")
        # Replaced whole each time, readable by the exporter's user, no temporary file left.
        self.assertEqual(self.write_prom(self.events).returncode, 0)
        self.assertEqual(os.listdir(self.textfiles), ["dlrate.prom"])
        self.assertEqual(os.stat(self.prom).st_mode & 0o444, 0o444)

    def test_one_run_only(self):
        proc = self.write_prom(self.events, self.events)
        self.assertEqual((proc.returncode, proc.stderr), (2, "dlrate-report: --prom takes one run, not 2\n"))
        self.assertFalse(os.path.exists(self.prom))

    def test_unwritable_folder(self):
        proc = self.write_prom_to(os.path.join(self.folder, "missing", "dlrate.prom"))
        self.assertEqual(proc.returncode, 1)
        self.assertIn("cannot write", proc.stderr)
        self.assertIn("No such file or directory", proc.stderr)

    def write_prom_to(self, path):
        return subprocess.run([REPORT, "--prom", path, self.events], capture_output=True, text=True, timeout=60)

    @needs_tool("prometheus", "prometheus-node-exporter")
    def test_scraped_by_prometheus(self):
        self.assertEqual(self.write_prom(self.events).returncode, 0)
        peers = PromPeers(self, self.folder)
        exporter_port = free_port()
        peers.start(["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % exporter_port,
                     "--collector.disable-defaults", "--collector.textfile",
                     "--collector.textfile.directory=" + self.textfiles])
        peers.prometheus({"dlrate": ("127.0.0.1:%d" % exporter_port, [])})

        # The rate of the transfer with the odd URL, as PromQL asks for it by its label.
        shown = ODD_URL.replace("\\", "\\\\")  # the report's escaped form
        query = "dlrate_transfer_rate_bytes_per_second{url=%s}" % json.dumps(shown)
        expected = self.transfers[0].rate_bps / 8
        (series,) = peers.poll(lambda: peers.query(query), bool)
        self.assertEqual(float(series["value"][1]), expected)
        self.assertEqual(series["metric"]["job"], "dlrate")
        self.assertNotIn("index", series["metric"])
        # The exporter read the whole file without complaint.
        metrics = fetch("http://127.0.0.1:%d/metrics" % exporter_port)
        self.assertIn("node_textfile_scrape_error 0\n", metrics)
        self.assertEqual(peers.query("dlrate_run_failures")[0]["value"][1], "1")


if __name__ == "__main__":
    unittest.main()
