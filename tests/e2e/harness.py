"""Shared pieces of the end-to-end tests: running the built binary and reading its lines."""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DLRATE = os.path.abspath(os.environ.get("DLRATE_BIN") or os.path.join(HERE, "..", "..", "build", "dlrate"))
# The CMake build under test, as CTest names it; none when run by hand.
BUILD_DIR = os.environ.get("DLRATE_BUILD_DIR")
# dlrate-report, beside dlrate unless named.
REPORT = os.path.abspath(os.environ.get("DLRATE_REPORT_BIN") or os.path.join(os.path.dirname(DLRATE), "dlrate-report"))

sys.path.insert(0, os.path.dirname(HERE))  # tests/, for the line patterns shared with other scripts
from lines import ANNOUNCEMENT, ERROR_FOR, FATAL, FINAL, FINISHED, PROGRESS, REASON, announcement  # noqa: E402


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout.decode("utf-8", "replace")
        self.stderr = proc.stderr.decode("utf-8", "replace")
        self.lines = self.stdout.splitlines()

    def finals(self):
        """index -> (time text, size, url, bps text)"""
        out = {}
        for line in self.lines:
            m = FINAL.match(line)
            if m:
                out[int(m["index"])] = (m["time"], int(m["size"]), m["url"], m["bps"])
        return out

    def progress(self, index=None):
        rows = [PROGRESS.match(l) for l in self.lines]
        return [m.groups() for m in rows if m and (index is None or int(m["index"]) == index)]

    def errors(self):
        return [m["url"] for m in map(ERROR_FOR.match, self.lines) if m]

    def reasons(self):
        """index -> (url, reason) from the reason lines on standard error; None when standard
        error holds any other line."""
        found = {}
        for line in self.stderr.splitlines():
            m = REASON.match(line)
            if not m:
                return None
            found[int(m["index"])] = (m["url"], m["reason"])
        return found

    def fatal_message(self):
        m = FATAL.match(self.stderr)
        return m["message"] if m else None


# CI runs every case: there a missing tool or privilege is a fault to see, not a case to skip.
IN_CI = os.environ.get("CI") == "true"


def needs(available, reason):
    """Skips the decorated test or class with `reason` when `available` is false, except in CI,
    where the test runs and fails on what is missing."""
    if available or IN_CI:
        return lambda item: item
    return unittest.skip(reason)


def needs_root(why):
    return needs(os.geteuid() == 0, "needs root: " + why)


def needs_tool(*names):
    missing = [n for n in names if shutil.which(n) is None]
    return needs(not missing, "needs %s (scripts/install-deps.sh installs it)" % ", ".join(missing))


def sanitized_build():
    """Whether the binaries carry a sanitizer: its runtime reserves terabytes of address space
    (so it cannot start under a memory limit) and needs file descriptors of its own."""
    build = BUILD_DIR or os.path.dirname(DLRATE)
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
    except OSError:
        return False
    return re.search(r"^DLRATE_(SANITIZE|TSAN|FUZZ):BOOL=ON$", cache, re.M) is not None


# Test names that resolve to loopback, but only for processes started through with_test_names():
# they let a transfer go through a proxy (loopback targets never do) while staying on this machine.
ORIGIN = "origin.dlrate.test"
WRONG_NAME = "wrong.dlrate.test"
_hosts_file = None


def with_test_names(command):
    """Runs `command` in a private mount namespace whose /etc/hosts knows the test names."""
    global _hosts_file
    if _hosts_file is None:
        fd, _hosts_file = tempfile.mkstemp(prefix="dlrate-hosts-")
        with os.fdopen(fd, "w") as f:
            f.write("127.0.0.1 localhost %s %s\n::1 localhost ip6-localhost\n" % (ORIGIN, WRONG_NAME))
    return ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
            _hosts_file, *command]


def run_dlrate(*args, env=None, timeout=120, stdin=subprocess.DEVNULL, test_names=False):
    full_env = dict(os.environ)
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                 "REQUEST_METHOD"):
        full_env.pop(name, None)
    full_env.update(env or {})
    command = [DLRATE, *args]
    if test_names:
        command = with_test_names(command)
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=stdin, env=full_env, timeout=timeout)
    return Run(proc)


def stop_process(proc, timeout=30):
    """Asks `proc` to end (SIGTERM) and kills it when it has not within `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def free_port(host="127.0.0.1"):
    """A port nobody listens on right now, for servers that cannot report the one they took."""
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def nginx_conf(folder, connections, http):
    """A whole nginx.conf for an nginx a test starts itself: one worker in the foreground as root,
    its pid file, error log and temporary files in `folder`, no access log; `http` holds the rest
    of the http block (settings and servers)."""
    head = ("worker_processes 1;\nuser root;\ndaemon off;\npid {d}/nginx.pid;\n"
            "error_log {d}/nginx-error.log;\nevents {{ worker_connections {c}; }}\nhttp {{\n"
            "    access_log off;\n"
            "    client_body_temp_path {d}; proxy_temp_path {d}; fastcgi_temp_path {d};\n"
            "    uwsgi_temp_path {d}; scgi_temp_path {d};\n").format(d=folder, c=connections)
    return head + http + "}\n"


def make_ca(folder, ip_addresses=()):
    """A throwaway CA and a server certificate for localhost, 127.0.0.1, ::1, the test origin and
    `ip_addresses`. Returns the paths of the CA certificate, the server certificate and its key."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=dlrate test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,DNS:%s,IP:127.0.0.1,IP:::1%s\n"
                % (ORIGIN, "".join(",IP:" + a for a in ip_addresses)))
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
    return [os.path.join(folder, n) for n in ("ca.pem", "server.pem", "server.key")]


def report(*args, stdin=None, timeout=120):
    """dlrate-report with `args`, its output as text."""
    return subprocess.run([REPORT, *args], input=stdin, capture_output=True, text=True, timeout=timeout)


def paced(conn, req):
    conn.head(headers=[("Content-Length", "300000")])
    time.sleep(0.2)
    conn.trickle(300000, 50000, 0.5)  # 50 kB every half second: 0.8 Mbit/s
    return True


def sample_urls(server):
    """Routes three transfers a report tells apart on `server`: a paced body with progress lines,
    a short body, and a body that breaks off. Returns their URLs."""
    server.route("/paced", paced)
    server.route("/broken", lambda c, r: c.head(headers=[("Content-Length", "10")]) or c.send(b"x") or False)
    return [server.url("/paced"), server.url("/data?n=4321"), server.url("/broken")]


def decode(path):
    """A pprof file as npm's pprof-format reads it (tests/e2e/pprof/decode.js)."""
    out = subprocess.run(["node", os.path.join(HERE, "pprof", "decode.js"), path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def recipe(name, substitutions):
    """The script the README shows under its marker `name`, with the README's example host
    names and folders replaced by the test's; each one must still be there to replace."""
    with open(os.path.join(HERE, "..", "..", "contrib", "prometheus", "README.md")) as f:
        text = f.read()
    marker = "<!-- run by tests/e2e/test_pushgateway.py: %s -->\n```sh\n" % name
    start = text.index(marker) + len(marker)
    script = text[start:text.index("```", start)]
    for old, new in substitutions:
        assert old in script, "the README's %s script no longer has %r" % (name, old)
        script = script.replace(old, new)
    return script


class DlrateTest(unittest.TestCase):
    def assertFatal(self, run, message=None):
        """The run ended in the fatal stop (exit status 1, one fatal line; `message` when given)
        before "Download Finished"."""
        self.assertEqual(run.status, 1, run.stdout)
        self.assertIsNotNone(run.fatal_message(), run.stderr)
        if message:
            self.assertEqual(run.fatal_message(), message, run.stderr)
        self.assertNotIn("Download Finished", run.stdout)

    def assertFinishedNormally(self, run, urls, status=0):
        """Every URL announced in order, one final or error line each, "Download Finished" last,
        and the exit status `status` (3 when a run asked to tell about failures had some)."""
        self.assertEqual(run.status, status, run.stderr)
        # Standard error holds nothing, or (in a run that tells why) one reason per failure.
        reasons = run.reasons()
        self.assertIsNotNone(reasons, run.stderr)
        self.assertIn(sorted(u for u, _ in reasons.values()), ([], sorted(run.errors())), run.stderr)
        announced = [l for l in run.lines if ANNOUNCEMENT.match(l)]
        self.assertEqual(announced, [announcement(u, i + 1) for i, u in enumerate(urls)])
        self.assertEqual(run.lines[-1], FINISHED)
        self.assertEqual(run.lines.count(FINISHED), 1)
        ended = len(run.finals()) + len(run.errors())
        self.assertEqual(ended, len(urls), run.stdout)


@needs_tool("openssl")
class WithTestCA(DlrateTest):
    """Test classes that need a throwaway CA: self.ca, self.cert and self.key."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.ca, cls.cert, cls.key = make_ca(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
