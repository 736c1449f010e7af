"""Hostile and faulty servers, and URLs that try to smuggle bytes: every run ends as it must,
every URL gets exactly one final or "error for " line (or the run ends in a fatal stop when
the fault comes before the response head), and memory stays flat."""

import gzip
import os
import resource
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

from harness import DLRATE, DlrateTest, run_dlrate, sanitized_build
from faultserver import FaultServer

MIB = 1 << 20


def peak_rss_kib(*args):
    """Runs dlrate in a child of its own and returns (status, stdout, its peak RSS in KiB)."""
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.execv(DLRATE, [DLRATE, *args])
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


def zeros_body(size):
    def handler(conn, req):
        conn.head(headers=[("Content-Length", str(size))])
        block = bytes(MIB)
        for _ in range(size // MIB):
            conn.send(block)
        return True
    return handler


class FaultyHeads(DlrateTest):
    def test_head_growing_past_the_limit(self):
        def huge(conn, req):
            conn.send("HTTP/1.1 200 OK\r\n")
            line = "X-Filler: %s\r\n" % ("f" * 50000)
            for _ in range(230):  # 11.5 MB of fields, each line well under libcurl's line limit
                conn.send(line)
            conn.send("Content-Length: 1\r\n\r\nx")
            return False
        with FaultServer() as server:
            server.route("/huge", huge)
            run = run_dlrate(server.url("/huge"))
        # libcurl stops at 300 KiB of head, long before our own 10 MiB limit.
        self.assertFatal(run)
        self.assertIn("Too large response headers", run.fatal_message())

    def test_header_line_longer_than_libcurl_accepts(self):
        def long_line(conn, req):
            conn.send("HTTP/1.1 200 OK\r\nX-Long: %s\r\nContent-Length: 1\r\n\r\nx" % ("l" * 200000))
            return False
        with FaultServer() as server:
            server.route("/long", long_line)
            run = run_dlrate(server.url("/long"))
        self.assertFatal(run)

    def test_malformed_status_lines(self):
        for name, head in [("garbage", b"SPDY/9 200 OK\r\n\r\n"), ("no code", b"HTTP/1.1 OK\r\n\r\n"),
                           ("binary", b"\x00\x01\x02\r\n\r\n")]:
            with self.subTest(name), FaultServer() as server:
                server.route("/bad", lambda c, r, head=head: c.send(head + b"body") or False)
                self.assertFatal(run_dlrate(server.url("/bad")))

    def test_never_sending_the_head_waits_without_cpu(self):
        def cpu_ticks(pid):
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime, all threads
        arrived, release = threading.Event(), threading.Event()
        with FaultServer() as server:
            server.route("/silent", lambda c, r: arrived.set() or release.wait(30) and False)
            proc = subprocess.Popen([DLRATE, server.url("/silent")], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                # Only the wait counts: start-up may take its time on a busy machine.
                self.assertTrue(arrived.wait(30))
                before = cpu_ticks(proc.pid)
                time.sleep(3)
                still_running = proc.poll() is None
                spent = cpu_ticks(proc.pid) - before
            finally:
                proc.kill()
                proc.wait()
                release.set()
        self.assertTrue(still_running)
        self.assertLessEqual(spent, 10)  # at most 0.1 s of CPU in 3 s of waiting


class FaultyBodies(DlrateTest):
    def test_chunk_extensions_and_trailers_are_fine(self):
        def chunks(conn, req):
            conn.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      b"5;name=value\r\nhello\r\n6;x\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n")
            return True
        with FaultServer() as server:
            server.route("/chunks", chunks)
            url = server.url("/chunks")
            run = run_dlrate(url)
        self.assertFinishedNormally(run, [url])
        self.assertEqual(run.finals()[1][1], 11)

    def test_bad_chunk_sizes(self):
        cases = {
            "/negative": b"-5\r\nhello\r\n0\r\n\r\n",
            "/huge": b"ffffffffffffffffff\r\nhello\r\n0\r\n\r\n",
            "/short": b"10\r\nhello\r\n0\r\n\r\n",
            "/empty": b"\r\nhello\r\n0\r\n\r\n",
        }
        with FaultServer() as server:
            for path, body in cases.items():
                server.route(path, lambda c, r, body=body: c.send(
                    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body) or False)
            urls = [server.url(p) for p in cases]
            run = run_dlrate(*urls)
        self.assertFinishedNormally(run, urls)
        self.assertEqual(sorted(run.errors()), sorted(urls))

    def test_gzip_bomb_is_counted_in_full_with_flat_memory(self):
        gib = 1 << 30
        bomb = zlib.compressobj(9, zlib.DEFLATED, 31)
        body = b"".join(bomb.compress(bytes(64 * MIB)) for _ in range(16)) + bomb.flush()
        self.assertLess(len(body), 2 * MIB)
        with FaultServer() as server:
            server.route("/bomb", lambda c, r: c.reply(body, headers=[("Content-Encoding", "gzip")]) or True)
            url = server.url("/bomb")
            run = run_dlrate("-quiet", url)
            status, peak = peak_rss_kib("-quiet", url)
        self.assertFinishedNormally(run, [url])
        self.assertEqual(run.finals()[1][1], gib)
        self.assertEqual(status, 0)
        self.assertLess(peak, 64 * 1024)

    def test_resident_memory_does_not_grow_with_body_size(self):
        with FaultServer() as server:
            server.route("/small", zeros_body(4 * MIB))
            server.route("/large", zeros_body(4 << 30))
            _, small = peak_rss_kib("-quiet", server.url("/small"))
            status, large = peak_rss_kib("-quiet", server.url("/large"))
        self.assertEqual(status, 0)
        self.assertLess(large - small, 8 * 1024, (small, large))

    def test_one_byte_per_second_keeps_the_rhythm(self):
        def trickle(conn, req):
            conn.head(headers=[("Content-Length", "5")])
            time.sleep(0.5)
            conn.trickle(5, 1, 1.0)  # bytes at 0.5 s, 1.5 s, 2.5 s, 3.5 s, 4.5 s
            return True
        with FaultServer() as server:
            server.route("/trickle", trickle)
            url = server.url("/trickle")
            run = run_dlrate(url)
        self.assertFinishedNormally(run, [url])
        self.assertEqual([(r[1], r[2], r[4]) for r in run.progress()],
                         [("1", "2 B", "1"), ("2", "3 B", "1"), ("3", "4 B", "1"), ("4", "5 B", "1")])


class Smuggling(DlrateTest):
    def test_urls_cannot_change_what_is_sent(self):
        with FaultServer() as server:
            base = "http://127.0.0.1:%d" % server.port
            urls = [
                base + "/a\r\nX-Injected: 1",      # raw CR LF: not a URL
                base + "/a\x7fb",                   # raw DEL
                base + "/a%0D%0AX-Injected:%201",   # encoded: stays encoded
                base + "/a b?c d",                  # spaces
                base + "/data?n=1",
            ]
            run = run_dlrate(*urls)
            sent = [r.raw.decode("latin-1") for r in server.requests]
        shown = [u.replace("\r\n", "%0D%0A").replace("\x7f", "%7F") for u in urls]
        self.assertFinishedNormally(run, shown)  # a URL never adds or breaks an output line
        self.assertEqual(sorted(run.errors()), sorted(shown[:2]))  # loops report in any order
        self.assertEqual(len(sent), 3)
        request_lines = sorted(s.split("\r\n", 1)[0] for s in sent)
        self.assertEqual(request_lines, ["GET /a%0D%0AX-Injected:%201 HTTP/1.1", "GET /a%20b?c%20d HTTP/1.1",
                                         "GET /data?n=1 HTTP/1.1"])
        for head in sent:
            self.assertNotIn("X-Injected: 1", head)
            self.assertEqual(head.count("\r\n"), 5)  # request line, three fields, empty line

    def test_hosts_that_cannot_be_sent_end_the_run(self):
        cases = [
            "http://%s.example/" % ("a" * 300),       # a label longer than DNS allows
            "http://\xe2\x80\x8b\xe2\x80\x8b.example/",  # not valid in IDNA
            "http://a<b/",                              # not a valid Host header
        ]
        for url in cases:
            with self.subTest(url=url):
                run = run_dlrate(url)
                self.assertEqual(run.status, 1)
                self.assertIsNotNone(run.fatal_message(), run.stderr)


class ManyFaults(DlrateTest):
    TRANSFERS = 2000

    def test_a_tenth_of_two_thousand_fail(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
        faults = {
            0: lambda c: c.head(headers=[("Content-Length", "100")]) or c.send(b"x" * 10) or False,
            1: lambda c: c.head(headers=[("Content-Length", "1000")]) or c.send(b"x" * 10) or c.reset(),
            2: lambda c: c.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") or False,
            3: lambda c: c.reply(b"not gzip at all", headers=[("Content-Encoding", "gzip")]) or False,
        }
        release = threading.Event()

        def handler(conn, req):
            n = int(req.query["n"])
            if n == 0:  # keeps the run alive while its descriptors are counted
                conn.head(headers=[("Content-Length", "1")])
                release.wait(60)
                conn.send(b"z")
                return True
            if n % 10 == 0:
                faults[(n // 10) % 4](conn)
                return False
            conn.reply(b"k" * (n % 5000))
            return True

        with FaultServer() as server, tempfile.NamedTemporaryFile() as output:
            server.route("/t", handler)
            urls = [server.url("/t?n=%d" % n) for n in range(self.TRANSFERS)]
            # A file, not a pipe: nobody reads the output until the end.
            proc = subprocess.Popen([DLRATE, "-quiet", *urls], stdout=output, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 120
            fds = None
            while time.monotonic() < deadline:
                time.sleep(0.5)
                # Every transfer but the slow one has printed its last line.
                with open(output.name, "rb") as so_far:
                    ended = sum(l.startswith((b"time = ", b"error for  ")) for l in so_far.read().splitlines())
                if ended == self.TRANSFERS - 1:
                    fds = len(os.listdir("/proc/%d/fd" % proc.pid))
                    break
            release.set()
            _, err = proc.communicate(timeout=60)
            output.seek(0)
            lines = output.read().decode().splitlines()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(lines[-1], "Download Finished")
        errors = {l[len("error for  "):] for l in lines if l.startswith("error for  ")}
        finals = [l for l in lines if l.startswith("time = ")]
        failing = {urls[n] for n in range(10, self.TRANSFERS, 10)}
        self.assertEqual(errors, failing)
        self.assertEqual(len(finals), self.TRANSFERS - len(failing))
        # One slow transfer left: its socket, the loop's descriptors and at most 100 idle
        # connections kept for reuse; nothing per finished or failed transfer.
        self.assertIsNotNone(fds)
        self.assertLess(fds, 120, fds)


class ClearCauses(DlrateTest):
    def test_tls_handshake_gets_ten_seconds(self):
        # Accepted by the kernel, never answered: the ClientHello waits for ever.
        import socket
        with socket.socket() as mute:
            mute.bind(("127.0.0.1", 0))
            mute.listen(16)
            started = time.monotonic()
            run = run_dlrate("https://127.0.0.1:%d/" % mute.getsockname()[1])
            took = time.monotonic() - started
        self.assertEqual(run.status, 1)
        self.assertEqual(run.fatal_message(), "net/http: TLS handshake timeout", run.stderr)
        self.assertGreaterEqual(took, 10)
        self.assertLess(took, 25)  # well before the 30 s connect limit

    @unittest.skipIf(sanitized_build(), "a sanitizer's runtime needs file descriptors of its own")
    def test_running_out_of_open_files_is_named(self):
        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))
        with FaultServer() as server:
            urls = [server.url("/data?n=100000")] * 60
            proc = subprocess.run([DLRATE, "-quiet", *urls], capture_output=True, text=True,
                                  preexec_fn=few_files, timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(proc.stderr.endswith(": too many open files\n"), proc.stderr)
        self.assertEqual(proc.stderr.count("\n"), 1)
