"""Command line: statuses, usage and option errors, as a script would see them."""

import os
import subprocess
import tempfile

from harness import DlrateTest, run_dlrate, DLRATE
from faultserver import FaultServer

USAGE = ('Usage of %s:\n'
         '  -4\tuse only IPv4 addresses\n'
         '  -6\tuse only IPv6 addresses\n'
         '  -cacert FILE\n'
         "    \ttrust the CA certificates in file too, besides the system's (repeatable)\n"
         '  -connect-timeout duration\n'
         '    \tlimit on name lookup, connect and TLS handshake together (default 30s)\n'
         '  -cpuprofile string\n'
         '    \twrite cpu profile to file\n'
         '  -events string\n'
         '    \twrite what happens during the run to file, as JSON Lines\n'
         '  -fail\n'
         '    \tcount a final response status outside 200-299 as a failed transfer\n'
         '  -gzip\n'
         '    \task for gzip and count the decoded bytes (default true)\n'
         '  -head-timeout duration\n'
         '    \tlimit on the wait for the response head once the request is sent\n'
         '  -header value\n'
         '    \tone more request header, "Name: value" (repeatable; never printed)\n'
         '  -http3\n'
         '    \tfetch https URLs over HTTP/3 only (QUIC; TLS 1.3); http URLs stay HTTP/1.1\n'
         '  -input string\n'
         '    \tread more URLs from file, one per line (- for standard input; repeatable)\n'
         '  -keep-going\n'
         '    \tlet a failure before the response head end only its own transfer\n'
         '  -live\n'
         "    \tshow the run's progress in one status line on standard error\n"
         '  -location\n'
         "    \tfollow redirects and measure the final response (-header values go only to the first "
         "URL's origin)\n"
         '  -max-redirects int\n'
         '    \twith -location, follow at most N redirects (default 10)\n'
         '  -max-time duration\n'
         '    \tlimit on one whole transfer\n'
         '  -memprofile string\n'
         '    \twrite memory profile to file\n'
         '  -parallel int\n'
         '    \tstart at most N transfers at once, the others in order as transfers end (each announced as '
         'it starts); 0: all at once\n'
         '  -quiet\n'
         "    \tdon't show progress\n"
         '  -resolve value\n'
         '    \tconnect to ADDRESS for HOST:PORT, given as HOST:PORT:ADDRESS (repeatable)\n'
         '  -stall-timeout duration\n'
         '    \tfail a body that delivers no byte for this long\n'
         '  -version\n'
         '    \tprint the versions of dlrate and its libraries, then exit\n'
         '  -why\n'
         '    \tsay on standard error why each failed transfer failed, naming its index and URL (always on '
         'with -keep-going or -fail)\n') % DLRATE


class CommandLine(DlrateTest):
    def test_no_urls_prints_only_the_closing_line(self):
        run = run_dlrate()
        self.assertEqual((run.status, run.stdout, run.stderr), (0, "Download Finished\n", ""))

    def test_option_errors_and_help_write_nothing_to_stdout(self):
        cases = [
            (["-h"], ""),
            (["--help=x", "http://127.0.0.1:1/"], ""),
            (["-nope", "u"], "flag provided but not defined: -nope\n"),
            (["-memprofile"], "flag needs an argument: -memprofile\n"),
            (["-quiet=maybe"], "invalid boolean value \"maybe\" for -quiet: parse error\n"),
            (["---quiet"], "bad flag syntax: ---quiet\n"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                run = run_dlrate(*args)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, error + USAGE)

    def test_profile_files_exist_after_a_run_without_urls(self):
        with tempfile.TemporaryDirectory() as tmp:
            cpu, mem = os.path.join(tmp, "cpu"), os.path.join(tmp, "mem")
            heap = os.environ.get("DLRATE_HEAP_PROFILING", "1") == "1"
            run = run_dlrate("-cpuprofile", cpu, *(["--memprofile=" + mem] if heap else []), "-quiet")
            self.assertEqual((run.status, run.stdout, run.stderr), (0, "Download Finished\n", ""))
            self.assertGreater(os.path.getsize(cpu), 0)
            if heap:
                self.assertGreater(os.path.getsize(mem), 0)

    def test_option_after_first_url_is_a_url(self):
        with FaultServer() as server:
            url = server.url("/data?n=10")
            run = run_dlrate(url, "-quiet")
        # Taken as a URL without a scheme, it ends the run like any such URL.
        self.assertIn("Spawning download of  -quiet index 2", run.lines)
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(' unsupported protocol scheme ""\n'), run.stderr)

    def test_input_from_a_closed_standard_input_reads_nothing(self):
        # /dev/stdin names fd 0; closed at start, it must not name a file the tool opened since.
        with FaultServer() as server:
            url = server.url("/data?n=10")
            proc = subprocess.run(["sh", "-c", 'exec "$0" -input /dev/stdin "$1" <&-', DLRATE, url],
                                  capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertEqual(proc.stdout.splitlines()[0], "Spawning download of  %s index 1" % url)
        self.assertEqual(proc.stdout.splitlines()[-1], "Download Finished")

    def test_closed_stdout_does_not_stop_the_run(self):
        with FaultServer() as server:
            r, w = os.pipe()
            os.close(r)
            import subprocess
            proc = subprocess.run([DLRATE, server.url("/data?n=10")], stdout=w,
                                  stderr=subprocess.PIPE, timeout=60)
            os.close(w)
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(proc.stderr, b"")
