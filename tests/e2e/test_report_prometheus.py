"""dlrate-report --prom: the file passes promtool's lint, and a real node_exporter's textfile
collector serves it to a real Prometheus, which answers a query with the measured rate."""

import json
import os
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import make_events
from harness import free_port, needs_tool
from test_report import REPORT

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


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read().decode("utf-8")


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
        exporter_port, prometheus_port = free_port(), free_port()
        exporter = self.start(["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % exporter_port,
                               "--collector.disable-defaults", "--collector.textfile",
                               "--collector.textfile.directory=" + self.textfiles])
        config = os.path.join(self.folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n  - job_name: dlrate\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % exporter_port)
        prometheus = self.start(["prometheus", "--config.file=" + config,
                                 "--storage.tsdb.path=" + os.path.join(self.folder, "tsdb"),
                                 "--web.listen-address=127.0.0.1:%d" % prometheus_port])

        # The rate of the transfer with the odd URL, as PromQL asks for it by its label.
        shown = ODD_URL.replace("\\", "\\\\")  # the report's escaped form
        query = "dlrate_transfer_rate_bytes_per_second{url=%s}" % json.dumps(shown)
        expected = self.transfers[0].rate_bps / 8
        api = "http://127.0.0.1:%d/api/v1/query?" % prometheus_port
        answer = self.poll(lambda: json.loads(fetch(api + urllib.parse.urlencode({"query": query}))),
                           lambda a: a["data"]["result"], [exporter, prometheus])
        (series,) = answer["data"]["result"]
        self.assertEqual(float(series["value"][1]), expected)
        self.assertEqual(series["metric"]["job"], "dlrate")
        self.assertNotIn("index", series["metric"])
        # The exporter read the whole file without complaint.
        metrics = fetch("http://127.0.0.1:%d/metrics" % exporter_port)
        self.assertIn("node_textfile_scrape_error 0\n", metrics)
        failures = json.loads(fetch(api + urllib.parse.urlencode({"query": "dlrate_run_failures"})))
        self.assertEqual(failures["data"]["result"][0]["value"][1], "1")

    def start(self, command):
        log = open(os.path.join(self.folder, os.path.basename(command[0]) + ".log"), "w")
        self.addCleanup(log.close)
        proc = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=self.folder)

        def stop():
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.addCleanup(stop)
        return proc

    def poll(self, ask, done, processes, deadline=120):
        """Asks until the answer is `done`, a daemon exits, or the generous deadline passes."""
        end = time.monotonic() + deadline
        last = None
        while time.monotonic() < end:
            for proc in processes:
                if proc.poll() is not None:
                    with open(os.path.join(self.folder, os.path.basename(proc.args[0]) + ".log")) as f:
                        self.fail("%s exited: %s" % (proc.args[0], f.read()[-2000:]))
            try:
                last = ask()
                if done(last):
                    return last
            except OSError as e:  # not listening yet
                last = e
            time.sleep(0.5)
        self.fail("no answer in %d s; last: %r" % (deadline, last))


if __name__ == "__main__":
    unittest.main()
