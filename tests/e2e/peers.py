"""Real peers from Debian for end-to-end tests (nginx, tinyproxy, microsocks) and a recording
proxy of our own. Each is a context manager that starts the peer on loopback, waits until it
accepts connections and stops it on exit."""

import json
import os
import resource
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from harness import free_port, stop_process, with_test_names


def wait_for_port(port, host="127.0.0.1", proc=None, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("peer exited with status %d" % proc.returncode)
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %s:%d" % (host, port))


class Peer:
    """A server process started with the test names resolvable, like the tool under test."""
    name = "peer"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dlrate-%s-" % self.name)
        os.chmod(self.dir, 0o777)  # peers that drop root privileges still write their logs here
        self.port = free_port()
        self.proc = None
        self.env = None  # the peer's environment, when not the tests' own

    def command(self):
        raise NotImplementedError

    def __enter__(self):
        command = self.command()
        if shutil.which(command[0]) is None:
            raise RuntimeError("%s is not installed (scripts/install-deps.sh installs it)" % command[0])
        self.stderr = open(os.path.join(self.dir, "stderr"), "w")
        self.proc = subprocess.Popen(with_test_names(command), stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, env=self.env)
        try:
            wait_for_port(self.port, proc=self.proc)
        except RuntimeError:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        stop_process(self.proc, timeout=5)
        self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def read(self, name):
        with open(os.path.join(self.dir, name), errors="replace") as f:
            return f.read()

    def write_files(self, files):
        """The files a web server serves, under its folder's www: name -> bytes, or a size for a
        (sparse) file of zeros."""
        for name, data in files.items():
            path = os.path.join(self.dir, "www", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                if isinstance(data, int):
                    f.truncate(data)
                else:
                    f.write(data)


class Tinyproxy(Peer):
    name = "tinyproxy"

    def __init__(self, auth=None):
        super().__init__()
        self.auth = auth

    def command(self):
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 60\nMaxClients 500\nAllow 127.0.0.1\n"
                    "LogFile \"%s/log\"\nLogLevel Info\n" % (self.port, self.dir))
            if self.auth:
                f.write("BasicAuth %s %s\n" % self.auth)
        return ["tinyproxy", "-d", "-c", conf]

    def url(self):
        cred = "%s:%s@" % self.auth if self.auth else ""
        return "http://%s127.0.0.1:%d" % (cred, self.port)

    def log(self):
        return self.read("log")


class Microsocks(Peer):
    name = "microsocks"

    def __init__(self, auth=None):
        super().__init__()
        self.auth = auth

    def command(self):
        command = ["microsocks", "-i", "127.0.0.1", "-p", str(self.port)]
        if self.auth:
            command += ["-u", self.auth[0], "-P", self.auth[1]]
        return command

    def url(self):
        cred = "%s:%s@" % self.auth if self.auth else ""
        return "socks5://%s127.0.0.1:%d" % (cred, self.port)


class Nginx(Peer):
    """nginx with TLS, HTTP/2 on one port, HTTP/1.1-only TLS on another and plain HTTP on a
    third; serves `files` (name -> bytes, or a size for a file of zeros; names under "paced/"
    are sent at 1 MB/s) and logs each request with its connection's serial number, and when it
    started and ended on the server's clock. The plain port listens on each of `plain_addresses`
    (loopback addresses: 127.0.0.2 and on need no setup), with a listen queue of `backlog`."""
    name = "nginx"

    def __init__(self, cert, key, files, extra_listen=(), plain_addresses=("127.0.0.1",), backlog=None):
        super().__init__()
        self.extra_listen = "".join("        listen %s;\n" % x for x in extra_listen)
        self.plain_addresses = plain_addresses
        self.backlog = " backlog=%d" % backlog if backlog else ""
        self.h1_port = free_port()
        self.plain_port = free_port()
        self.cert, self.key = cert, key
        self.write_files(files)

    def command(self):
        conf = os.path.join(self.dir, "nginx.conf")
        # As many open files as this machine allows (some fix the hard limit well below 65536),
        # so that the one worker can hold that many connections.
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        files = 65536 if hard == resource.RLIM_INFINITY else min(hard, 65536)
        plain = "".join("        listen %s:%d%s;\n" % (a, self.plain_port, self.backlog)
                        for a in self.plain_addresses)
        with open(conf, "w") as f:
            f.write("""
worker_processes 1;
user root;
daemon off;
pid {d}/nginx.pid;
error_log {d}/error.log;
worker_rlimit_nofile {files};
events {{ worker_connections {connections}; }}
http {{
    log_format conn '$connection $server_protocol $http_user_agent $request $status $body_bytes_sent';
    access_log {d}/access.log conn;
    log_format timing '$connection $msec $request_time $request_uri';
    access_log {d}/timing.log timing;
    client_body_temp_path {d}; proxy_temp_path {d}; fastcgi_temp_path {d};
    uwsgi_temp_path {d}; scgi_temp_path {d};
    keepalive_requests 100000;
    sendfile on;
    http2_max_concurrent_streams 256;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        listen 127.0.0.1:{h1} ssl;
{plain}{extra}        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {d}/www;
        default_type application/octet-stream;
        types {{ text/plain txt; }}
        gzip on; gzip_types text/plain; gzip_min_length 1; gzip_static on;
        location /paced/ {{ limit_rate 1m; }}
    }}
}}
""".format(d=self.dir, port=self.port, h1=self.h1_port, plain=plain, cert=self.cert, key=self.key,
           extra=self.extra_listen, files=files, connections=min(files, 32768)))
        return ["nginx", "-p", self.dir, "-c", conf]

    def url(self, name, host="localhost", http1=False, plain=False):
        if plain:
            return "http://%s:%d/%s" % (host, self.plain_port, name)
        return "https://%s:%d/%s" % (host, self.h1_port if http1 else self.port, name)

    def logged(self, reader, before, count):
        """The rows a log reader gives past its first `before`, once `count` of them are there:
        nginx writes a request's line after its last byte is sent, which can be a moment after
        the client has read that byte and exited."""
        deadline = time.monotonic() + 10
        while True:
            rows = reader()[before:]
            if len(rows) >= count or time.monotonic() > deadline:
                return rows
            time.sleep(0.02)

    def access_log(self):
        """One (connection serial, protocol, user agent, request line, status) per request."""
        rows = []
        for line in self.read("access.log").splitlines():
            serial, protocol, agent, rest = line.split(" ", 3)
            request, status, _ = rest.rsplit(" ", 2)
            rows.append((int(serial), protocol, agent, request, int(status)))
        return rows

    def request_times(self):
        """One (connection serial, start, end, path) per request, in seconds on the server's
        clock: nginx logs when a request ended and how long it took."""
        rows = []
        for line in self.read("timing.log").splitlines():
            serial, end, took, path = line.split(" ", 3)
            rows.append((int(serial), float(end) - float(took), float(end), path))
        return rows


class RecordingProxy:
    """An HTTP proxy of our own that records each request head it receives, then forwards it
    (any host name is taken to mean 127.0.0.1): absolute-form requests are relayed, CONNECT opens
    a tunnel."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(512)
        self.port = self.listener.getsockname()[1]
        self.heads = []
        self.lock = threading.Lock()

    def url(self, auth=None):
        cred = "%s:%s@" % auth if auth else ""
        return "http://%s127.0.0.1:%d" % (cred, self.port)

    def __enter__(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            buf = b""
            while b"\r\n\r\n" not in buf:
                chunk = client.recv(65536)
                if not chunk:
                    return
                buf += chunk
            head, rest = buf.split(b"\r\n\r\n", 1)
            with self.lock:
                self.heads.append(head.decode("latin-1") + "\r\n\r\n")
            method, target, _ = head.split(b"\r\n", 1)[0].decode().split(" ", 2)
            if method == "CONNECT":
                port = int(target.rsplit(":", 1)[1])
                upstream = socket.create_connection(("127.0.0.1", port))
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            else:
                hostport = target.split("://", 1)[1].split("/", 1)[0]
                port = int(hostport.rsplit(":", 1)[1]) if "]:" in hostport or hostport.count(":") == 1 else 80
                upstream = socket.create_connection(("127.0.0.1", port))
                upstream.sendall(buf)
            self._pipe(client, upstream)
        except OSError:
            pass
        finally:
            client.close()

    @staticmethod
    def _pipe(a, b):
        peers = {a: b, b: a}
        while True:
            ready, _, _ = select.select(list(peers), [], [], 30)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    b.close()
                    return
                peers[s].sendall(data)


class Caddy(Peer):
    """Caddy serving `files` (name -> bytes, or a size for a file of zeros) over HTTPS on one
    port: HTTP/1.1 and HTTP/2 on TCP, HTTP/3 on UDP, bound to 127.0.0.1 and ::1 only (a socket
    bound to every address answered QUIC over IPv4 not at all). It never touches the system's
    trust store (skip_install_trust), has no admin endpoint and keeps its storage in its own
    folder; every request is logged as JSON."""
    name = "caddy"

    def __init__(self, cert, key, files):
        super().__init__()
        self.cert, self.key = cert, key
        self.write_files(files)

    def command(self):
        conf = os.path.join(self.dir, "Caddyfile")
        with open(conf, "w") as f:
            f.write("""{{
	admin off
	skip_install_trust
	storage file_system {d}/storage
	auto_https off
	servers {{
		protocols h1 h2 h3
	}}
}}
https://localhost:{port}, https://127.0.0.1:{port} {{
	bind 127.0.0.1 ::1
	tls {cert} {key}
	root * {d}/www
	file_server
	log {{
		output file {d}/access.log
		format json
	}}
}}
""".format(d=self.dir, port=self.port, cert=self.cert, key=self.key))
        # Caddy's own files (autosaved configuration, data) stay in its folder too.
        self.env = dict(os.environ, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        return ["caddy", "run", "--config", conf, "--adapter", "caddyfile"]

    def url(self, name, host="127.0.0.1"):
        return "https://%s:%d/%s" % (host, self.port, name)

    def access_log(self):
        """One dict per request: proto ("HTTP/3.0"), port (the client's), agent, uri, status,
        size, and when it ended and how long it took on the server's clock (seconds)."""
        rows = []
        for line in self.read("access.log").splitlines():
            entry = json.loads(line)
            request = entry["request"]
            rows.append({"proto": request["proto"], "port": int(request["remote_port"]),
                         "agent": (request["headers"].get("User-Agent") or [""])[0],
                         "uri": request["uri"], "status": entry["status"], "size": entry["size"],
                         "end": entry["ts"], "took": entry["duration"]})
        return rows

    def logged(self, count, seconds=10):
        """The log once it holds `count` requests (Caddy writes a line after the answer's last
        byte, which can be a moment after the client read it), or as it is after `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            rows = self.access_log() if os.path.exists(os.path.join(self.dir, "access.log")) else []
            if len(rows) >= count or time.monotonic() > deadline:
                return rows
            time.sleep(0.02)
