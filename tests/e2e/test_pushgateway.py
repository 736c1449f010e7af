"""The cron recipes of contrib/prometheus/README.md, run as the README writes them: two probes
push their runs to a real Pushgateway under grouping keys of their own, and a real Prometheus
scrapes it and answers with the hosts' labels and the exact figures of each run."""

import os
import subprocess
import tempfile
import threading
import time
import unittest

from faultserver import FaultServer
from harness import REPORT, DLRATE, HERE, DlrateTest, free_port, needs_tool, sanitized_build, recipe
from prom_peers import PromPeers, fetch



def rows(series):
    """Per-transfer series as (instance, site, url, value) rows."""
    return {(s["metric"]["instance"], s["metric"]["site"], s["metric"]["url"], s["value"][1]) for s in series}


def by_instance(series):
    """Per-run series as instance -> value."""
    return {s["metric"]["instance"]: s["value"][1] for s in series}


@unittest.skipIf(sanitized_build(), "checks the recipe and its labels through Pushgateway and "
                 "Prometheus; the report's writer runs under the sanitizers in test_report_prometheus")
@needs_tool("curl", "prometheus", "prometheus-pushgateway")
class CronRecipes(DlrateTest):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        # The scripts call the programs by name, as an installed package provides them.
        self.bin = os.path.join(self.folder, "bin")
        os.mkdir(self.bin)
        os.symlink(DLRATE, os.path.join(self.bin, "dlrate"))
        os.symlink(REPORT, os.path.join(self.bin, "dlrate-report"))
        self.server = FaultServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)

    def prepared(self, name, substitutions, host, urls):
        """The README's script `name` as the cron job of `host` measuring `urls`: the script, the
        environment cron would give it, and its folder."""
        home = os.path.join(self.folder, host)
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "urls.txt"), "w") as f:
            f.write("# this probe's list\n" + "".join(u + "\n" for u in urls))
        script = recipe(name, [("/var/lib/dlrate", home), *substitutions])
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env["PATH"] = self.bin + os.pathsep + env["PATH"]
        return script, env, home

    def probe(self, name, substitutions, host, urls):
        """Runs the README's script `name` as the cron job of `host`, measuring `urls`."""
        script, env, home = self.prepared(name, substitutions, host, urls)
        proc = subprocess.run(["sh", "-c", script], capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, "", ""), script)
        return home

    def test_textfile_script_writes_the_collectors_file(self):
        textfiles = os.path.join(self.folder, "node-exporter")
        os.mkdir(textfiles)
        url = self.server.url("/data?n=4321")
        self.probe("textfile", [("/var/lib/prometheus/node-exporter", textfiles)], "probe-0", [url])
        with open(os.path.join(textfiles, "dlrate.prom")) as f:
            metrics = f.read().splitlines()
        self.assertIn('dlrate_transfer_bytes{url="%s"} 4321' % url, metrics)
        self.assertIn("dlrate_run_transfers 1", metrics)
        self.assertEqual(os.listdir(textfiles), ["dlrate.prom"])

    def test_a_run_still_going_makes_the_next_one_skip(self):
        """Cron starts the next run while the last one still measures: the new one must leave at
        once, say so, and neither measure nor touch the files the last one is writing."""
        asked, answer = threading.Event(), threading.Event()

        def held(conn, req):  # the head waits until the test lets it go
            asked.set()
            answer.wait(60)
            conn.reply(b"h" * 999)
            return True

        self.server.route("/held", held)
        textfiles = os.path.join(self.folder, "node-exporter")
        os.mkdir(textfiles)
        url = self.server.url("/held")
        script, env, home = self.prepared("textfile", [("/var/lib/prometheus/node-exporter", textfiles)],
                                          "probe-0", [url])
        first = subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=env)
        self.addCleanup(first.kill)
        self.assertTrue(asked.wait(30), "the first run never asked")
        with open(os.path.join(home, "run.events"), "rb") as f:
            events_then = f.read()

        started = time.monotonic()
        second = subprocess.run(["sh", "-c", script], capture_output=True, text=True, env=env, timeout=60)
        took = time.monotonic() - started
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertEqual(second.stderr, "dlrate-probe: the last run still holds %s/run.lock: skipped\n" % home)
        self.assertLess(took, 10)  # it did not wait for the lock (the first run holds it for 60 s)
        with open(os.path.join(home, "run.events"), "rb") as f:
            self.assertEqual(f.read(), events_then)
        self.assertEqual(os.listdir(textfiles), [])
        self.assertEqual([r.path for r in self.server.requests], ["/held"])  # one dlrate asked

        answer.set()
        out, err = first.communicate(timeout=60)
        self.assertEqual((first.returncode, out, err), (0, "", ""))
        with open(os.path.join(textfiles, "dlrate.prom")) as f:
            self.assertIn('dlrate_transfer_bytes{url="%s"} 999' % url, f.read().splitlines())

        # The lock went with the run: the next one measures.
        self.probe("textfile", [("/var/lib/prometheus/node-exporter", textfiles)], "probe-0",
                   [self.server.url("/data?n=55")])
        with open(os.path.join(textfiles, "dlrate.prom")) as f:
            self.assertIn('dlrate_transfer_bytes{url="%s"} 55' % self.server.url("/data?n=55"),
                          f.read().splitlines())

    def test_cron_mails_only_what_dlrate_itself_failed_at(self):
        """Cron mails whatever a job prints. A failed transfer is a figure of the metrics (and a
        line on dlrate's standard error with -keep-going): not mailed. dlrate failing (exit
        status 1 or 2) is: its reason reaches the script's standard error."""
        # dlrate as it will be: a line on standard error for each failed transfer.
        noisy = os.path.join(self.folder, "noisy")
        os.mkdir(noisy)
        with open(os.path.join(noisy, "dlrate"), "w") as f:
            f.write("#!/bin/sh\necho '2026/12/16 06:00:00 index 1 a transfer failed' >&2\nexec %s \"$@\"\n" % DLRATE)
        os.chmod(os.path.join(noisy, "dlrate"), 0o755)
        refused = "http://127.0.0.1:%d/gone" % free_port()
        cases = [
            # what, URLs (None: no urls.txt at all), the script's status, what it says
            ("a transfer failed", [refused, self.server.url("/data?n=10")], 0, ""),
            ("dlrate failed", None, None, 'invalid value "urls.txt" for flag -input: open urls.txt'),
        ]
        for n, (what, urls, status, said) in enumerate(cases):
            with self.subTest(what):
                textfiles = os.path.join(self.folder, "node-exporter-%d" % n)
                os.mkdir(textfiles)
                script, env, home = self.prepared("textfile", [("/var/lib/prometheus/node-exporter", textfiles)],
                                                  "probe-%d" % n, urls or [])
                if urls is None:
                    os.remove(os.path.join(home, "urls.txt"))
                env["PATH"] = noisy + os.pathsep + env["PATH"]
                proc = subprocess.run(["sh", "-c", script], capture_output=True, text=True, env=env, timeout=120)
                if status is not None:
                    self.assertEqual(proc.returncode, status, proc.stderr)
                if said:
                    self.assertIn(said, proc.stderr)
                else:
                    self.assertEqual(proc.stderr, "")
                    with open(os.path.join(textfiles, "dlrate.prom")) as f:
                        self.assertIn("dlrate_run_failures 1", f.read().splitlines())

    def test_pushed_runs_keep_their_grouping_key_and_a_put_replaces_the_group(self):
        peers = PromPeers(self, self.folder)
        gateway = "127.0.0.1:%d" % free_port()
        peers.start(["prometheus-pushgateway", "--web.listen-address=" + gateway,
                     "--persistence.file=" + os.path.join(self.folder, "pushgateway.data")])
        # The README's job, and one without honor_labels to show what that setting keeps.
        peers.prometheus({"pushgateway": (gateway, ["honor_labels: true"]), "unhonoured": (gateway, [])})
        peers.poll(lambda: fetch("http://%s/-/ready" % gateway), bool)

        sizes = {"probe-1": (1000, 23456), "probe-2": (777,)}
        sites = {"probe-1": "eu", "probe-2": "us"}
        urls = {host: [self.server.url("/data?n=%d" % n) for n in sizes[host]] for host in sizes}

        def push(host, host_urls):
            self.probe("push", [("pushgateway.example:9091", gateway), ("$(hostname -s)", host),
                                ("site/berlin", "site/" + sites[host])], host, host_urls)

        for host in sizes:
            push(host, urls[host])

        expected = {(host, sites[host], url, str(n)) for host in sizes for url, n in zip(urls[host], sizes[host])}
        bytes_query = 'dlrate_transfer_bytes{job="dlrate"}'
        answer = peers.poll(lambda: peers.query(bytes_query), lambda r: len(r) == len(expected))
        for series in answer:
            # The grouping key's labels and the file's own, nothing of the Pushgateway's.
            self.assertEqual(sorted(series["metric"]), ["__name__", "instance", "job", "site", "url"])
        self.assertEqual(rows(answer), expected)
        self.assertEqual(by_instance(peers.query('dlrate_run_transfers{job="dlrate"}')),
                         {"probe-1": "2", "probe-2": "1"})
        pushed = peers.query('push_time_seconds{job="dlrate"}')  # what the README's alert reads
        self.assertEqual(sorted(s["metric"]["instance"] for s in pushed), ["probe-1", "probe-2"])

        unhonoured = peers.poll(lambda: peers.query('dlrate_run_transfers{job="unhonoured"}'),
                                lambda r: len(r) == 2)
        self.assertEqual(sorted((s["metric"]["instance"], s["metric"]["exported_instance"],
                                 s["metric"]["exported_job"], s["metric"]["site"]) for s in unhonoured),
                         [(gateway, "probe-1", "dlrate", "eu"), (gateway, "probe-2", "dlrate", "us")])

        # probe-1's list shrinks to a URL that fails. The rates are then missing from the push
        # altogether: replacing the group must drop the old ones rather than keep them current.
        refused = "http://127.0.0.1:%d/gone" % free_port()
        push("probe-1", [refused])
        left = {e for e in expected if e[0] != "probe-1"} | {("probe-1", "eu", refused, "0")}
        answer = peers.poll(lambda: peers.query(bytes_query), lambda r: len(r) == len(left))
        self.assertEqual(rows(answer), left)
        rates = peers.query('dlrate_transfer_rate_bytes_per_second{job="dlrate"}')
        self.assertEqual([(s["metric"]["instance"], s["metric"]["url"]) for s in rates],
                         [("probe-2", urls["probe-2"][0])])
        self.assertEqual(by_instance(peers.query('dlrate_run_failures{job="dlrate"}')),
                         {"probe-1": "1", "probe-2": "0"})

if __name__ == "__main__":
    unittest.main()
