"""Prometheus and its exporters as test peers: each daemon runs in the foreground on a loopback
port of its own (these machines have no service manager), logs into the test's folder and is
stopped by its PID when the test ends; Prometheus is asked through its HTTP API."""

import json
import os
import subprocess
import time
import urllib.parse
import urllib.request

from harness import free_port, stop_process


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read().decode("utf-8")


class PromPeers:
    """The daemons of one test, started in `folder`; cleanups go to `test`."""

    def __init__(self, test, folder):
        self.test = test
        self.folder = folder
        self.processes = []
        self.api = None

    def start(self, command):
        log = open(os.path.join(self.folder, os.path.basename(command[0]) + ".log"), "w")
        self.test.addCleanup(log.close)
        proc = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=self.folder)
        self.test.addCleanup(stop_process, proc)
        self.processes.append(proc)
        return proc

    def prometheus(self, jobs):
        """Starts Prometheus scraping every second; `jobs` maps a job name to (target, extra
        lines of its scrape configuration)."""
        config = os.path.join(self.folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n")
            for name, (target, extra) in jobs.items():
                f.write("  - job_name: %s\n" % name)
                for line in extra:
                    f.write("    %s\n" % line)
                f.write("    static_configs:\n      - targets: ['%s']\n" % target)
        port = free_port()
        self.start(["prometheus", "--config.file=" + config,
                    "--storage.tsdb.path=" + os.path.join(self.folder, "tsdb"),
                    "--web.listen-address=127.0.0.1:%d" % port])
        self.api = "http://127.0.0.1:%d/api/v1/query?" % port

    def query(self, promql):
        """The instant vector `promql` selects now, as Prometheus answers it."""
        answer = json.loads(fetch(self.api + urllib.parse.urlencode({"query": promql})))
        return answer["data"]["result"]

    def poll(self, ask, done, deadline=120):
        """Asks until the answer is `done`, a daemon exits, or the generous deadline passes."""
        end = time.monotonic() + deadline
        last = None
        while time.monotonic() < end:
            for proc in self.processes:
                if proc.poll() is not None:
                    with open(os.path.join(self.folder, os.path.basename(proc.args[0]) + ".log")) as f:
                        self.test.fail("%s exited: %s" % (proc.args[0], f.read()[-2000:]))
            try:
                last = ask()
                if done(last):
                    return last
            except OSError as e:  # not listening yet
                last = e
            time.sleep(0.5)
        self.test.fail("no answer in %d s; last: %r" % (deadline, last))
