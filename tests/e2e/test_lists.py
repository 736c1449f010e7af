"""URL lists (-input, repeatable; comments after URLs; lists with no URL) and a closed standard
output in a run that tells about failures."""

import json
import os
import subprocess
import tempfile
import time

from faultserver import FaultServer
from harness import DLRATE, DlrateTest, Run, run_dlrate
from lines import FATAL, announcement


class Lists(DlrateTest):
    def test_list_rules(self):
        with FaultServer() as server, tempfile.TemporaryDirectory() as tmp:
            a, b, c = (server.url("/data?n=%d" % n) for n in (1, 2, 3))

            def listed(name, text):
                path = os.path.join(tmp, name)
                with open(path, "w") as f:
                    f.write(text)
                return path

            one = listed("one.txt", "%s # the mirror in Berlin\n# %s\n%s#frag\t# fragment kept\n" % (a, c, b))
            two = listed("two.txt", "  %s\t#after a tab\n" % c)
            empty = listed("empty.txt", "# nothing here\n\n   \n")
            spaced = listed("a list.txt", "#%s\n" % a)
            # (arguments, standard input, URLs announced in order)
            cases = [
                (["-input", one], "", [a, b + "#frag"]),
                (["-input", two, "-input", "-", "-input", one, a], "%s # from stdin\n" % b,
                 [a, c, b, a, b + "#frag"]),  # URL arguments first, then the lists in order
                (["-input", empty, c], "", [c]),  # an empty list beside a URL argument
                (["-input", two, "-input", two], "", [c, c]),  # the same file twice: read twice
            ]
            for args, stdin, urls in cases:
                with self.subTest(args=args):
                    proc = subprocess.run([DLRATE, *args], input=stdin.encode(), capture_output=True,
                                          timeout=60)
                    run = Run(proc)
                    self.assertFinishedNormally(run, urls)

            # No URL anywhere: status 2 and one line naming every list, nothing on stdout.
            refusals = [
                (["-input", empty], "", "no URLs in %s\n" % empty),
                (["-input", empty, "-input", "-", "-input", spaced], "# none\n",
                 "no URLs in %s, standard input, %s\n" % (empty, spaced)),
            ]
            for args, stdin, stderr in refusals:
                with self.subTest(args=args):
                    proc = subprocess.run([DLRATE, "-keep-going", *args], input=stdin.encode(),
                                          capture_output=True, timeout=60)
                    self.assertEqual((proc.returncode, proc.stdout.decode(), proc.stderr.decode()),
                                     (2, "", stderr))
            # No arguments and no list at all stays the clean run.
            run = run_dlrate()
            self.assertEqual((run.status, run.stdout, run.stderr), (0, "Download Finished\n", ""))

    def test_run_event_names_every_list(self):
        with FaultServer() as server, tempfile.TemporaryDirectory() as tmp:
            url = server.url("/data?n=5")
            first, events = os.path.join(tmp, "first.txt"), os.path.join(tmp, "run.events")
            with open(first, "w") as f:
                f.write(url + "\n")
            proc = subprocess.run([DLRATE, "-events", events, "-input", first, "-input", "-"],
                                  input=("%s # again\n" % url).encode(), capture_output=True, timeout=60)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(events) as f:
                run = json.loads(f.readline())
            self.assertEqual(run["urls"], 2)
            self.assertEqual(run["inputs"], [first, "-"])
            self.assertEqual(run["options"]["input"], first)  # still text: the first list
            # Without -input the field is there, empty, and the option stays "".
            run_dlrate("-events", events, url)
            with open(events) as f:
                run = json.loads(f.readline())
            self.assertEqual((run["inputs"], run["options"]["input"]), ([], ""))


class ClosedOutput(DlrateTest):
    """`dlrate ... | head -3` with -keep-going or -fail: the first line that cannot be written
    stops the run, instead of measuring on for nobody."""

    def test_closed_pipe_stops_a_run_that_tells_about_failures(self):
        with FaultServer() as server, tempfile.TemporaryDirectory() as tmp:
            def slow(conn, req):
                conn.head(headers=[("Content-Length", "2000000")])
                conn.trickle(2000000, 5000, 0.05)  # 20 s
                return False
            server.route("/slow", slow)
            urls = [server.url("/slow?i=%d" % i) for i in range(3)]
            for option in ("-keep-going", "-fail"):
                with self.subTest(option=option):
                    events = os.path.join(tmp, "run%s.events" % option)
                    started = time.monotonic()
                    dlrate = subprocess.Popen([DLRATE, option, "-events", events, *urls],
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    head = subprocess.Popen(["head", "-3"], stdin=dlrate.stdout, stdout=subprocess.PIPE)
                    dlrate.stdout.close()
                    shown = head.communicate(timeout=60)[0].decode()
                    stderr = dlrate.stderr.read().decode()
                    dlrate.stderr.close()
                    status = dlrate.wait(timeout=60)
                    took = time.monotonic() - started
                    self.assertEqual(shown.splitlines(), [announcement(u, i + 1) for i, u in enumerate(urls)])
                    self.assertEqual(status, 1, stderr)
                    m = FATAL.match(stderr)
                    self.assertTrue(m, stderr)
                    self.assertEqual(m["message"], "write standard output: Broken pipe")
                    # The first progress line comes after 1 s; a run measured on would take 20 s.
                    self.assertLess(took, 10)
                    with open(events) as f:
                        finish = json.loads(f.read().splitlines()[-1])
                    self.assertEqual((finish["event"], finish["status"], finish["exit"]),
                                     ("finish", "stopped", 1))
