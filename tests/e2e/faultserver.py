"""A small scriptable HTTP server for end-to-end tests: exact bytes, on loopback only.

Tests register handlers per path; each handler gets the connection and the request and writes
whatever bytes the scenario needs (trickled bodies, resets, bad chunking, 1xx answers...).
Run as a program it serves the demo files for `make run`.
"""

import argparse
import gzip
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse


class Request:
    def __init__(self, raw):
        self.raw = raw  # the exact head bytes, up to and including the empty line
        head = raw.decode("latin-1").split("\r\n")
        self.method, self.target, self.version = (head[0].split(" ", 2) + ["", ""])[:3]
        self.headers = []
        for line in head[1:]:
            if line:
                name, _, value = line.partition(":")
                self.headers.append((name, value.strip()))
        parsed = urllib.parse.urlsplit(self.target)
        self.path = parsed.path
        self.query = dict(urllib.parse.parse_qsl(parsed.query))

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None


class Conn:
    def __init__(self, sock):
        self.sock = sock

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def head(self, status="200 OK", headers=()):
        lines = ["HTTP/1.1 " + status] + ["%s: %s" % h for h in headers]
        self.send("\r\n".join(lines) + "\r\n\r\n")

    def reply(self, body=b"", status="200 OK", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.head(status, [("Content-Length", str(len(body)))] + list(headers))
        self.send(body)

    def trickle(self, total, step, every):
        """Sends `total` bytes in runs of `step`, one run every `every` seconds."""
        sent = 0
        while sent < total:
            n = min(step, total - sent)
            self.send(b"x" * n)
            sent += n
            if sent < total:
                time.sleep(every)

    def reset(self):
        """Ends the connection with a TCP reset instead of a clean close."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def data_handler(conn, req):
    """/data?n=N: N bytes with a Content-Length."""
    conn.reply(b"d" * int(req.query.get("n", "1000")))
    return True


def listen_on(host, backlog):
    """A listening TCP socket on `host` (IPv4 or IPv6) at a port the kernel chose."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(backlog)
    return listener


def host_in_url(host):
    """`host` as a URL writes it: an IPv6 address in brackets."""
    return "[%s]" % host if ":" in host else host


class FaultServer:
    def __init__(self, host="127.0.0.1", tls=None):
        self.handlers = {"/data": data_handler}
        self.requests = []
        self.connections = 0
        self.lock = threading.Lock()
        self.listener = listen_on(host, 4096)
        self.host = host
        self.port = self.listener.getsockname()[1]
        self.tls = None
        if tls:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(*tls)
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)

    def url(self, path, scheme=None):
        scheme = scheme or ("https" if self.tls else "http")
        return "%s://%s:%d%s" % (scheme, host_in_url(self.host), self.port, path)

    def route(self, path, handler):
        self.handlers[path] = handler

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.listener.close()

    def _accept(self):
        while self.running:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _serve(self, sock):
        try:
            # Every send leaves at once: no Nagle delay between a head and its body, which would
            # stall a body behind the client's delayed acknowledgement.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.tls:
                sock = self.tls.wrap_socket(sock, server_side=True)
            buf = b""
            while True:
                while b"\r\n\r\n" not in buf:
                    chunk = sock.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                raw, buf = buf.split(b"\r\n\r\n", 1)
                req = Request(raw + b"\r\n\r\n")
                with self.lock:
                    self.requests.append(req)
                handler = self.handlers.get(req.path)
                conn = Conn(sock)
                if handler is None:
                    conn.reply("no such path\n", "404 Not Found")
                    keep = True
                else:
                    keep = handler(conn, req)
                if not keep:
                    break
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass


def demo_routes(server):
    """Three files for `make run`: a quick one and two paced so that progress lines show."""
    def paced(size, rate):
        def handler(conn, req):
            conn.head(headers=[("Content-Length", str(size)), ("Content-Type", "application/octet-stream")])
            conn.trickle(size, rate // 20, 0.05)
            return True
        return handler

    small = gzip.compress(b"dlrate demo file\n" * 20000)
    server.route("/small.txt", lambda conn, req: conn.reply(small, headers=[("Content-Encoding", "gzip")]) or True)
    server.route("/medium.bin", paced(8 * 1000 * 1000, 4 * 1000 * 1000))
    server.route("/large.bin", paced(48 * 1000 * 1000, 16 * 1000 * 1000))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--demo", action="store_true", help="serve the demo files")
    args = parser.parse_args()
    with FaultServer() as server:
        if args.demo:
            demo_routes(server)
        print(server.port, flush=True)
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
