"""A scriptable HTTP/2 server for end-to-end tests: any frames, byte for byte, on loopback only.

TLS with ALPN "h2". Each connection runs in its own thread. Unless `on_connect` says otherwise,
the server reads the client's preface and SETTINGS and answers with its own SETTINGS and the ACK;
then every request (a complete header block) goes to the handler registered for its path, which
builds frames with the connection's helpers and sends them when and how the scenario needs:

    def reset_midway(conn, req):
        conn.send(conn.headers(req.stream_id, [(":status", "200"), ("content-length", "1000")]),
                  conn.data(req.stream_id, b"x" * 500),
                  conn.rst_stream(req.stream_id, INTERNAL_ERROR))  # one write
        return True  # keep serving the connection; a false value closes it

    with H2FaultServer(cert, key) as server:
        server.route("/reset", reset_midway)
        ... server.url("/reset") ...
        server.connections[0].requests[0].headers

A connection can be scripted from its start with `on_connect`, which replaces the standard
handshake and sees the connection's serial number (1, 2, ... in accept order):

    def goaway_on_first(conn):
        conn.handshake()
        if conn.serial == 1:
            conn.next_request()
            conn.send(conn.goaway(0))
            conn.close()

    server.on_connect = goaway_on_first

The server keeps every connection (the client's preface and first SETTINGS, every frame it
sent, every request and when it arrived), so a test can count retries and time them:
`server.requests_per_connection()`, `server.request_times()`.
"""

import collections
import socket
import ssl
import struct
import sys
import threading
import time
import traceback
import urllib.parse

from faultserver import host_in_url, listen_on

try:
    import hpack
    from hyperframe import frame as h2frame
except ImportError:
    # Debian's python3-hpack and python3-hyperframe install for /usr/bin/python3; a python3 found
    # first on PATH (pyenv, a venv) does not look there. Both are pure Python, so any Python 3
    # can load them from that folder.
    sys.path.append("/usr/lib/python3/dist-packages")
    import hpack
    from hyperframe import frame as h2frame

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

# Error codes, for RST_STREAM and GOAWAY.
NO_ERROR = 0x0
PROTOCOL_ERROR = 0x1
INTERNAL_ERROR = 0x2
FLOW_CONTROL_ERROR = 0x3
SETTINGS_TIMEOUT = 0x4
STREAM_CLOSED = 0x5
FRAME_SIZE_ERROR = 0x6
REFUSED_STREAM = 0x7
CANCEL = 0x8
COMPRESSION_ERROR = 0x9
ENHANCE_YOUR_CALM = 0xB

# SETTINGS identifiers.
HEADER_TABLE_SIZE = 0x1
ENABLE_PUSH = 0x2
MAX_CONCURRENT_STREAMS = 0x3
INITIAL_WINDOW_SIZE = 0x4
MAX_FRAME_SIZE = 0x5
MAX_HEADER_LIST_SIZE = 0x6

# Frame types, for `H2Conn.frame` and for reading `H2Conn.received`.
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, \
    CONTINUATION = range(10)


class ClientGone(Exception):
    """The client closed the connection (or it was closed here) while the server waited for it."""


class Request:
    """One request: a stream's complete header block, decoded, in the order it was sent."""

    def __init__(self, stream_id, headers, end_stream):
        self.at = time.monotonic()  # when its header block was complete
        self.stream_id = stream_id
        self.headers = headers  # [(name, value)] as str, pseudo-headers included
        self.end_stream = end_stream  # the HEADERS frame ended the stream (no request body)
        self.method = self.header(":method")
        self.target = self.header(":path") or ""
        parsed = urllib.parse.urlsplit(self.target)
        self.path = parsed.path
        self.query = dict(urllib.parse.parse_qsl(parsed.query))

    def header(self, name):
        for n, v in self.headers:
            if n == name.lower():
                return v
        return None


class H2Conn:
    """One client connection: what it sent, and helpers to answer it with any bytes.

    The frame helpers only build bytes; nothing leaves before `send`, which writes everything it
    is given in one go (one TLS write, one sendall). Header blocks are HPACK-encoded without the
    dynamic table, so every block stands alone: a scenario may build frames in any order, send
    one twice or never."""

    def __init__(self, server, sock, serial):
        self.server = server
        self.serial = serial  # 1 for the first connection the server accepted, then 2, ...
        self.sock = sock
        self.alpn = None  # the protocol the TLS handshake settled on
        self.preface = None  # the first 24 bytes the client sent
        self.client_settings = None  # {identifier: value} of the client's first SETTINGS
        self.received = []  # every frame the client sent, as hyperframe frames, in order
        self.requests = []
        self.error = None  # a handler's or the server's own failure, as a traceback
        self.closed = False
        # Answer the client's later SETTINGS and PINGs as a server must; a scenario that wants
        # them unanswered turns this off.
        self.auto_ack = True
        self._tls = None
        self._incoming = ssl.MemoryBIO()
        self._outgoing = ssl.MemoryBIO()
        self._buf = bytearray()
        self._pending = collections.deque()  # frames read while `respond` waited for window
        self._decoder = hpack.Decoder()
        self._encoder = hpack.Encoder()
        # What the client lets this side send, for `respond`.
        self._send_window = 65535
        self._initial_window = 65535
        self._stream_windows = {}
        self._max_frame = 16384

    # ---- frames, as bytes -------------------------------------------------------------------

    def _block(self, fields):
        if isinstance(fields, (bytes, bytearray)):
            return bytes(fields)  # an already encoded (or deliberately broken) block
        return self._encoder.encode([hpack.NeverIndexedHeaderTuple(n, v) for n, v in fields])

    def headers(self, stream_id, fields, end_stream=False, end_headers=True):
        """HEADERS with `fields` ([(name, value)], or bytes taken as the encoded block)."""
        flags = (["END_STREAM"] if end_stream else []) + (["END_HEADERS"] if end_headers else [])
        return h2frame.HeadersFrame(stream_id, self._block(fields), flags=flags).serialize()

    def continuation(self, stream_id, fields, end_headers=True):
        flags = ["END_HEADERS"] if end_headers else []
        return h2frame.ContinuationFrame(stream_id, self._block(fields), flags=flags).serialize()

    def data(self, stream_id, payload=b"", end_stream=False):
        flags = ["END_STREAM"] if end_stream else []
        return h2frame.DataFrame(stream_id, bytes(payload), flags=flags).serialize()

    def rst_stream(self, stream_id, code=CANCEL):
        return h2frame.RstStreamFrame(stream_id, code).serialize()

    def goaway(self, last_stream_id, code=NO_ERROR, debug=b""):
        return h2frame.GoAwayFrame(0, last_stream_id=last_stream_id, error_code=code,
                                   additional_data=debug).serialize()

    def settings(self, values=(), ack=False):
        """SETTINGS with {identifier: value} or [(identifier, value)] (kept in order, repeats
        too); any 16-bit identifier and 32-bit value fits, in range or not. Built here rather than
        by hyperframe, which keeps only the low byte of an identifier."""
        pairs = values.items() if isinstance(values, dict) else values
        body = b"".join(struct.pack("!HL", name, value) for name, value in pairs)
        return self.frame(SETTINGS, 0x1 if ack else 0x0, 0, body)

    def push_promise(self, stream_id, promised_stream_id, fields, end_headers=True):
        flags = ["END_HEADERS"] if end_headers else []
        return h2frame.PushPromiseFrame(stream_id, promised_stream_id, self._block(fields),
                                        flags=flags).serialize()

    def window_update(self, stream_id, increment):
        return h2frame.WindowUpdateFrame(stream_id, increment).serialize()

    def ping(self, opaque=b"\0" * 8, ack=False):
        return h2frame.PingFrame(0, opaque, flags=["ACK"] if ack else []).serialize()

    @staticmethod
    def frame(kind, flags, stream_id, payload=b""):
        """Any frame, unchecked: for what the helpers above refuse to build (a SETTINGS of the
        wrong length, a zero WINDOW_UPDATE, a frame on the wrong stream, an unknown type)."""
        n = len(payload)
        return struct.pack("!BHBBL", n >> 16, n & 0xFFFF, kind, flags, stream_id) + bytes(payload)

    # ---- sending, waiting, ending -----------------------------------------------------------

    def send(self, *frames):
        """Writes all `frames` (bytes each: frames, parts of frames, anything) in one write."""
        data = b"".join(frames)
        while data:
            data = data[self._tls.write(data):]
        self._flush()

    def sleep(self, seconds):
        time.sleep(seconds)

    def close(self):
        """Ends the connection cleanly: TLS close_notify, then FIN, then whatever the client
        still sends is read and dropped, so that the close does not turn into a TCP reset."""
        if self.closed:
            return
        self.closed = True
        try:
            try:
                self._tls.unwrap()
            except (ssl.SSLError, ValueError):
                pass
            self._flush()
            self.sock.shutdown(socket.SHUT_WR)
            self.sock.settimeout(2)
            while self.sock.recv(65536):
                pass
        except OSError:
            pass
        finally:
            self.sock.close()

    def reset(self):
        """Ends the connection with a TCP reset instead of a clean close."""
        if not self.closed:
            self.closed = True
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.close()

    # ---- the standard parts ---------------------------------------------------------------

    def read_preface(self):
        """Reads the client's preface and its first frame, which should be its SETTINGS."""
        self.preface = self._read(len(PREFACE))
        if self.preface != PREFACE:
            raise ClientGone("not an HTTP/2 preface: %r" % self.preface)
        self.next_frame()

    def handshake(self, settings=None):
        """The standard start: the client's preface read, this side's SETTINGS and the ACK of the
        client's SETTINGS sent in one write."""
        self.read_preface()
        self.send(self.settings(settings or ()), self.settings(ack=True))

    def respond(self, stream_id, body=b"", status=200, headers=()):
        """A well-behaved answer: HEADERS with a content-length, then the body in DATA frames no
        larger than the client allows, waiting for its WINDOW_UPDATEs when the window is spent.
        Only what this sends is counted against the window."""
        fields = [(":status", str(status)), ("content-length", str(len(body)))] + list(headers)
        self.send(self.headers(stream_id, fields, end_stream=not body))
        view = memoryview(body)
        while view:
            room = min(self._send_window, self._stream_window(stream_id), self._max_frame)
            if room <= 0:
                self._pending.append(self._read_frame())
                continue
            piece, view = view[:room], view[room:]
            self._send_window -= len(piece)
            self._stream_windows[stream_id] = self._stream_window(stream_id) - len(piece)
            self.send(self.data(stream_id, piece, end_stream=not view))

    def next_frame(self):
        """The client's next frame (already recorded in `received` and acknowledged as needed)."""
        if self._pending:
            return self._pending.popleft()
        return self._read_frame()

    def next_request(self):
        """Reads frames until the next complete header block; returns it as a recorded Request.
        The server calls this between handlers; a hook that scripts a whole connection may too."""
        while True:
            frame = self.next_frame()
            if not isinstance(frame, h2frame.HeadersFrame):
                continue
            block, end_headers = bytearray(frame.data), "END_HEADERS" in frame.flags
            while not end_headers:
                more = self.next_frame()
                if isinstance(more, h2frame.ContinuationFrame):
                    block += more.data
                    end_headers = "END_HEADERS" in more.flags
            fields = [(n, v) for n, v in self._decoder.decode(bytes(block))]
            req = Request(frame.stream_id, fields, "END_STREAM" in frame.flags)
            with self.server.lock:
                self.requests.append(req)
            return req

    # ---- inside ---------------------------------------------------------------------------

    def _stream_window(self, stream_id):
        return self._stream_windows.get(stream_id, self._initial_window)

    def _flush(self):
        out = self._outgoing.read()
        if out:
            self.sock.sendall(out)

    def _tls_handshake(self, context):
        self._tls = context.wrap_bio(self._incoming, self._outgoing, server_side=True)
        while True:
            try:
                self._tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                self._feed()
        self._flush()
        self.alpn = self._tls.selected_alpn_protocol()

    def _feed(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ClientGone("connection closed by the client")
        self._incoming.write(chunk)

    def _read(self, n):
        while len(self._buf) < n:
            if self.closed:
                raise ClientGone("connection closed here")
            try:
                chunk = self._tls.read(65536)
            except ssl.SSLWantReadError:
                self._flush()  # TLS 1.3 may have something to say first
                self._feed()
                continue
            except ssl.SSLZeroReturnError:
                chunk = b""
            if not chunk:  # the client's close_notify
                raise ClientGone("TLS closed by the client")
            self._buf += chunk
        out = bytes(self._buf[:n])
        del self._buf[:n]
        return out

    def _read_frame(self):
        head = self._read(9)
        length = int.from_bytes(head[:3], "big")
        body = self._read(length)
        try:
            frame, _ = h2frame.Frame.parse_frame_header(memoryview(head))
            frame.parse_body(memoryview(body))
        except Exception:  # a frame hyperframe will not parse: keep its bytes
            frame = h2frame.ExtensionFrame(head[3], int.from_bytes(head[5:9], "big") & 0x7FFFFFFF,
                                           flag_byte=head[4])
            frame.parse_body(memoryview(body))
        with self.server.lock:
            self.received.append(frame)
        self._absorb(frame)
        return frame

    def _absorb(self, frame):
        """Keeps the numbers `respond` needs and answers what a server must answer."""
        if isinstance(frame, h2frame.SettingsFrame) and "ACK" not in frame.flags:
            if self.client_settings is None:
                self.client_settings = dict(frame.settings)
            elif self.auto_ack:
                self.send(self.settings(ack=True))
            if INITIAL_WINDOW_SIZE in frame.settings:
                change = frame.settings[INITIAL_WINDOW_SIZE] - self._initial_window
                self._initial_window = frame.settings[INITIAL_WINDOW_SIZE]
                for stream_id in self._stream_windows:
                    self._stream_windows[stream_id] += change
            self._max_frame = frame.settings.get(MAX_FRAME_SIZE, self._max_frame)
        elif isinstance(frame, h2frame.WindowUpdateFrame):
            if frame.stream_id == 0:
                self._send_window += frame.window_increment
            else:
                self._stream_windows[frame.stream_id] = (
                    self._stream_window(frame.stream_id) + frame.window_increment)
        elif isinstance(frame, h2frame.PingFrame) and "ACK" not in frame.flags and self.auto_ack:
            self.send(self.ping(frame.opaque_data, ack=True))


def data_handler(conn, req):
    """/data?n=N: N bytes with a content-length."""
    conn.respond(req.stream_id, b"d" * int(req.query.get("n", "1000")))
    return True


def refused_on_first_connection(conn, req):
    """REFUSED_STREAM on the first connection (an unprocessed request), then /data's answer."""
    if conn.serial == 1:
        conn.send(conn.rst_stream(req.stream_id, REFUSED_STREAM))
        return True
    return data_handler(conn, req)


def refusing_first(count):
    """A handler: REFUSED_STREAM for the first `count` requests the server reads (on any
    connection; None: all of them), then /data's answer."""
    def handler(conn, req):
        if count is None or sum(conn.server.requests_per_connection()) <= count:
            conn.send(conn.rst_stream(req.stream_id, REFUSED_STREAM))
            return True
        return data_handler(conn, req)
    return handler


def goaway_on_first(count, before_settings=False):
    """An on_connect hook: the first `count` connections turn the client's first request away
    with GOAWAY(0) and close. The request is read first, so that the GOAWAY turns away a stream
    the client did open, and it is recorded; with `before_settings` the GOAWAY comes in place of
    the server's SETTINGS, as the very first frame of the connection (clients send their first
    request without waiting for the server's SETTINGS)."""
    def on_connect(conn):
        if conn.serial > count:
            conn.handshake()
            return
        if before_settings:
            conn.read_preface()
        else:
            conn.handshake()
        conn.next_request()
        conn.send(conn.goaway(0))
        conn.close()
    return on_connect


goaway_on_first_connection = goaway_on_first(1)


def not_found(conn, req):
    conn.respond(req.stream_id, b"no such path\n", status=404)
    return True


class H2FaultServer:
    def __init__(self, cert, key, host="127.0.0.1"):
        self.handlers = {"/data": data_handler}
        # on_connect(conn) starts each connection instead of the standard handshake (call
        # conn.handshake() in it for that); after it the server serves requests unless it closed
        # the connection. It sees conn.serial, so it can treat the first connection differently.
        self.on_connect = None
        self.connections = []  # every H2Conn, in accept order
        self.lock = threading.Lock()
        self.listener = listen_on(host, 1024)
        self.host = host
        self.port = self.listener.getsockname()[1]
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.tls.set_alpn_protocols(["h2"])
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self._threads = []

    def url(self, path):
        return "https://%s:%d%s" % (host_in_url(self.host), self.port, path)

    def route(self, path, handler):
        """handler(conn, req) answers a request for `path` (query ignored) and returns whether
        the connection goes on serving; it may send anything, and may read with conn.next_frame."""
        self.handlers[path] = handler

    def requests_per_connection(self):
        with self.lock:
            return [len(c.requests) for c in self.connections]

    def request_times(self):
        """When each request arrived (time.monotonic()), in order, over all connections."""
        with self.lock:
            return sorted(r.at for c in self.connections for r in c.requests)

    def errors(self):
        """Failures inside the server or a handler (not a client closing): a test of the server
        should see none."""
        with self.lock:
            return [c.error for c in self.connections if c.error]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.listener.close()
        with self.lock:
            conns = list(self.connections)
        for conn in conns:  # wakes the threads still waiting on a client
            try:
                conn.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self._threads:
            thread.join(5)

    def _accept(self):
        while self.running:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                conn = H2Conn(self, sock, len(self.connections) + 1)
                self.connections.append(conn)
            thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _serve(self, conn):
        try:
            # Every send leaves at once, so frames sent apart in time also arrive apart.
            conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn._tls_handshake(self.tls)
            (self.on_connect or H2Conn.handshake)(conn)
            while not conn.closed:
                req = conn.next_request()
                if not self.handlers.get(req.path, not_found)(conn, req):
                    break
        except (ClientGone, OSError, ssl.SSLError):
            pass
        except Exception:
            conn.error = traceback.format_exc()
            print("h2faultserver: connection %d: %s" % (conn.serial, conn.error), file=sys.stderr)
        finally:
            conn.close()
