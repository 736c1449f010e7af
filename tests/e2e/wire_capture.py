"""Reads what a client did on the wire from a packet capture of its TUN device (tcpdump -w with
nanosecond time stamps, raw IPv4 packets): per TCP connection the SYN and the SYN-ACK, for TLS
1.3 the client's Finished, and per request the moment it left and the moments its answer's first
byte and its whole head arrived. TLS is decrypted with the secrets libcurl writes to
SSLKEYLOGFILE; HTTP/1.1 and HTTP/2 (frames, HPACK for the request's :path) are read from the
plain bytes.

Every byte carries the time stamp of the packet that made it readable to the client: the
packet that completed its in-order TCP stream for plain text, the packet that completed its
TLS record for decrypted text (a record is read whole). A byte the client sent carries the
time its packet left.

    python3 wire_capture.py CAPTURE.pcap [KEYLOG]   prints every request found
"""

import bisect
import struct
import sys

try:
    import hpack
    from cryptography.hazmat.primitives import hashes
except ImportError:
    # Debian's python3-hpack and python3-cryptography install for /usr/bin/python3; a python3
    # found first on PATH (pyenv, a venv) of the same version can load them from there.
    sys.path.append("/usr/lib/python3/dist-packages")
    import hpack
    from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand

PCAP_NANO = 0xA1B23C4D
PCAP_MICRO = 0xA1B2C3D4
RAW_LINKTYPES = {12, 14, 101, 228}  # DLT_RAW as Linux and OpenBSD number it, LINKTYPE_RAW, IPV4
SYN, ACK = 0x02, 0x10


class CaptureError(Exception):
    pass


def read_pcap(path):
    """Yields (time in ns since the epoch, IP packet) for every packet of the capture."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        raise CaptureError("%s: not a pcap file" % path)
    for order in "<>":
        magic, _, _, _, _, _, linktype = struct.unpack(order + "IHHiIII", data[:24])
        if magic in (PCAP_NANO, PCAP_MICRO):
            break
    else:
        raise CaptureError("%s: not a pcap file" % path)
    if linktype & 0xFFFF not in RAW_LINKTYPES:
        raise CaptureError("%s: link type %d, not raw IP" % (path, linktype))
    scale = 1 if magic == PCAP_NANO else 1000
    at = 24
    while at + 16 <= len(data):
        sec, frac, caplen, _ = struct.unpack(order + "IIII", data[at:at + 16])
        yield sec * 1_000_000_000 + frac * scale, data[at + 16:at + 16 + caplen]
        at += 16 + caplen


class Stream:
    """One direction of a TCP connection: its bytes in order and when each became readable."""

    def __init__(self, isn):
        self.next = (isn + 1) & 0xFFFFFFFF  # the sequence number of the next byte in order
        self.data = bytearray()
        self.ends = []  # stream offsets where a packet's new bytes ended ...
        self.times = []  # ... and that packet's time
        self.waiting = {}  # out-of-order segments: sequence number -> bytes

    def add(self, seq, payload, t):
        if payload:
            self.waiting[seq] = payload
        grew = True
        while grew:
            grew = False
            for s, p in list(self.waiting.items()):
                skip = (self.next - s) & 0xFFFFFFFF
                if skip >= 1 << 31:
                    continue  # starts after a gap
                del self.waiting[s]
                if skip < len(p):
                    self.data += p[skip:]
                    self.next = (self.next + len(p) - skip) & 0xFFFFFFFF
                    grew = True
        if len(self.data) > (self.ends[-1] if self.ends else 0):
            self.ends.append(len(self.data))
            self.times.append(t)

    def time_of(self, offset):
        """When the byte at `offset` became readable."""
        return self.times[bisect.bisect_right(self.ends, offset)]


class Connection:
    def __init__(self, client, server, syn_time, isn):
        self.client, self.server = client, server  # (address, port)
        self.syn = syn_time
        self.synack = None
        self.up = Stream(isn)  # client to server
        self.down = None  # server to client, from the SYN-ACK
        self.tls_done = None  # the client's Finished left
        self.first_sent = None  # the client's first byte after the handshake of TCP left
        self.requests = []  # Request, in the order sent

    @property
    def local_port(self):
        return self.client[1]


class Request:
    def __init__(self, target, sent):
        self.target = target
        self.sent = sent  # its first byte left
        self.first_byte = None  # the first byte of its answer arrived
        self.head = None  # the last byte of the answer's head arrived
        self.status = None
        self.stream_id = None  # HTTP/2


def ipv4_packets(path, protocol):
    """(time, source, destination, the IP payload) of each IPv4 packet of `protocol` (6: TCP,
    17: UDP) in the capture."""
    for t, packet in read_pcap(path):
        if len(packet) < 20 or packet[0] >> 4 != 4 or packet[9] != protocol:
            continue
        ihl = (packet[0] & 15) * 4
        total = struct.unpack("!H", packet[2:4])[0]
        yield t, ".".join(map(str, packet[12:16])), ".".join(map(str, packet[16:20])), packet[ihl:total]


def connections(path, client_address):
    """The TCP connections that `client_address` opened in the capture, in the order of their
    SYNs, with both byte streams."""
    found = []
    live = {}  # (client port, server address, server port) -> Connection
    for t, src, dst, tcp in ipv4_packets(path, 6):
        sport, dport, seq, _, off_flags = struct.unpack("!HHIIH", tcp[:14])
        flags = off_flags & 0x3F
        payload = bytes(tcp[(off_flags >> 12) * 4:])
        if src == client_address:
            key = (sport, dst, dport)
            if flags & SYN and not flags & ACK:
                if key in live and live[key].syn is not None and not live[key].up.data:
                    continue  # the SYN sent again
                live[key] = Connection((src, sport), (dst, dport), t, seq)
                found.append(live[key])
            elif key in live:
                live[key].up.add(seq, payload, t)
        elif dst == client_address:
            c = live.get((dport, src, sport))
            if c is None:
                continue
            if flags & SYN and flags & ACK:
                if c.synack is None:
                    c.synack = t
                    c.down = Stream(seq)
            elif c.down is not None:
                c.down.add(seq, payload, t)
    return found


# TLS 1.3 -------------------------------------------------------------------------------------

SUITES = {  # cipher suite -> (AEAD, key length, hash)
    0x1301: (AESGCM, 16, hashes.SHA256),
    0x1302: (AESGCM, 32, hashes.SHA384),
    0x1303: (ChaCha20Poly1305, 32, hashes.SHA256),
}
HANDSHAKE, APPLICATION_DATA, CHANGE_CIPHER_SPEC, ALERT = 22, 23, 20, 21
CLIENT_HELLO, SERVER_HELLO, FINISHED = 1, 2, 20
HELLO_RETRY = bytes.fromhex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C")


def read_keylog(path):
    """client random -> {label: secret} from an SSLKEYLOGFILE."""
    secrets = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and not line.startswith("#"):
                secrets.setdefault(bytes.fromhex(parts[1]), {})[parts[0]] = bytes.fromhex(parts[2])
    return secrets


def expand_label(hash_type, secret, label, length):
    full = b"tls13 " + label
    info = struct.pack("!HB", length, len(full)) + full + b"\x00"
    return HKDFExpand(hash_type(), length, info).derive(secret)


class Keys:
    def __init__(self, suite, secret):
        aead, key_length, hash_type = SUITES[suite]
        self.aead = aead(expand_label(hash_type, secret, b"key", key_length))
        self.iv = expand_label(hash_type, secret, b"iv", 12)
        self.seq = 0

    def open(self, header, body):
        nonce = bytes(a ^ b for a, b in zip(self.iv, self.seq.to_bytes(12, "big")))
        self.seq += 1
        inner = self.aead.decrypt(nonce, body, header).rstrip(b"\x00")
        return inner[-1], inner[:-1]


def records(stream):
    """(content type, header, body, offset of the record's last byte) of each whole TLS record."""
    at = 0
    data = stream.data
    while at + 5 <= len(data):
        kind, _, length = struct.unpack("!BHH", data[at:at + 5])
        if at + 5 + length > len(data):
            return
        yield kind, bytes(data[at:at + 5]), bytes(data[at + 5:at + 5 + length]), at + 4 + length
        at += 5 + length


def handshake_types(buffer):
    """Takes whole handshake messages off the front of `buffer`; returns their types."""
    types = []
    while len(buffer) >= 4:
        length = int.from_bytes(buffer[1:4], "big")
        if len(buffer) < 4 + length:
            break
        types.append(buffer[0])
        del buffer[:4 + length]
    return types


class Plain:
    """Decrypted application bytes of one direction, each with its record's time."""

    def __init__(self):
        self.data = bytearray()
        self.ends = []
        self.times = []

    def add(self, data, t):
        if data:
            self.data += data
            self.ends.append(len(self.data))
            self.times.append(t)

    def time_of(self, offset):
        return self.times[bisect.bisect_right(self.ends, offset)]


def decrypt(conn, secrets):
    """Replaces the connection's streams by their decrypted application bytes and sets the time
    the client's Finished left."""
    client_hello = next(records(conn.up), None)
    server_hello = next(records(conn.down), None)
    if client_hello is None or server_hello is None or client_hello[0] != HANDSHAKE:
        raise CaptureError("port %d: no TLS hello seen" % conn.local_port)
    random = client_hello[2][6:38]
    body = server_hello[2]
    if body[0] != SERVER_HELLO or body[6:38] == HELLO_RETRY:
        raise CaptureError("port %d: no plain ServerHello (a HelloRetryRequest?)" % conn.local_port)
    session = body[38]
    suite = struct.unpack("!H", body[39 + session:41 + session])[0]
    if b"\x00\x2b\x00\x02\x03\x04" not in body:  # supported_versions: TLS 1.3
        raise CaptureError("port %d: not TLS 1.3 (the reader decrypts 1.3 only)" % conn.local_port)
    mine = secrets.get(random)
    if mine is None:
        raise CaptureError("port %d: no secrets for this client random in the key log" % conn.local_port)
    plains = []
    for stream, side in ((conn.up, "CLIENT"), (conn.down, "SERVER")):
        keys = Keys(suite, mine[side + "_HANDSHAKE_TRAFFIC_SECRET"])
        handshaking = True
        pending = bytearray()
        plain = Plain()
        for kind, header, body, last in records(stream):
            if kind != APPLICATION_DATA:
                continue  # the hellos and the compatibility ChangeCipherSpec go in the clear
            inner_type, content = keys.open(header, body)
            t = stream.time_of(last)
            if inner_type == HANDSHAKE and handshaking:
                pending += content
                if FINISHED in handshake_types(pending):
                    handshaking = False
                    keys = Keys(suite, mine[side + "_TRAFFIC_SECRET_0"])
                    if side == "CLIENT":
                        conn.tls_done = t
            elif inner_type == APPLICATION_DATA:
                plain.add(content, t)
        plains.append(plain)
    conn.up, conn.down = plains


# HTTP ----------------------------------------------------------------------------------------

def read_http1(conn):
    """Requests and their answers on an HTTP/1.1 connection (answers with a Content-Length)."""
    up, down = conn.up, conn.down
    at = 0
    while True:
        end = up.data.find(b"\r\n\r\n", at)
        if end < 0:
            break
        line = bytes(up.data[at:up.data.find(b"\r\n", at)]).decode("latin-1")
        conn.requests.append(Request(line.split(" ")[1], up.time_of(at)))
        at = end + 4
    at = 0
    for request in conn.requests:
        end = down.data.find(b"\r\n\r\n", at)
        if end < 0:
            break
        head = bytes(down.data[at:end]).decode("latin-1")
        request.first_byte = down.time_of(at)
        request.head = down.time_of(end + 3)
        request.status = int(head.split(" ", 2)[1])
        length = 0
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        at = end + 4 + length


H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
H2_HEADERS, H2_CONTINUATION = 1, 9
END_HEADERS = 0x4


def h2_frames(data, at):
    """(offset, type, flags, stream id, payload) of each whole frame from `at` on."""
    while at + 9 <= len(data):
        length = int.from_bytes(data[at:at + 3], "big")
        kind, flags, stream = struct.unpack("!BBI", data[at + 3:at + 9])
        if at + 9 + length > len(data):
            return
        yield at, kind, flags, stream & 0x7FFFFFFF, bytes(data[at + 9:at + 9 + length])
        at += 9 + length


def header_block(kind, flags, payload):
    """The header block fragment of a HEADERS frame (padding and priority taken off)."""
    if kind == H2_HEADERS:
        pad = 0
        if flags & 0x8:
            pad, payload = payload[0], payload[1:]
        if flags & 0x20:
            payload = payload[5:]
        return payload[:len(payload) - pad]
    return payload


def read_http2(conn):
    """Requests (by their HEADERS frames) and the first and the head-ending frames of their
    answers on an HTTP/2 connection."""
    up, down = conn.up, conn.down
    if not up.data.startswith(H2_PREFACE):
        raise CaptureError("port %d: no HTTP/2 preface" % conn.local_port)
    decoder = hpack.Decoder()
    decoder.max_allowed_table_size = 1 << 20
    by_stream = {}
    block, opened = b"", None
    for at, kind, flags, stream, payload in h2_frames(up.data, len(H2_PREFACE)):
        if kind == H2_HEADERS:
            block, opened = header_block(kind, flags, payload), at
        elif kind == H2_CONTINUATION:
            block += payload
        else:
            continue
        if flags & END_HEADERS:
            fields = dict((k if isinstance(k, str) else k.decode(), v if isinstance(v, str) else v.decode())
                          for k, v in decoder.decode(block, raw=False))
            request = Request(fields.get(":path"), up.time_of(opened))
            request.stream_id = stream
            conn.requests.append(request)
            by_stream[stream] = request
    response_decoder = hpack.Decoder()
    response_decoder.max_allowed_table_size = 1 << 20
    block = b""
    for at, kind, flags, stream, payload in h2_frames(down.data, 0):
        request = by_stream.get(stream)
        if request is None or kind not in (H2_HEADERS, H2_CONTINUATION):
            continue
        if request.first_byte is None:
            request.first_byte = down.time_of(at)
        block += header_block(kind, flags, payload)
        if flags & END_HEADERS:
            fields = dict(response_decoder.decode(block, raw=False))
            block = b""
            status = int(fields.get(":status", 0))
            if status >= 200 and request.head is None:
                request.head = down.time_of(at + 9 + len(payload) - 1)
                request.status = status


def read_capture(path, client_address, keylog=None):
    """Every connection the client opened, with its requests read; TLS ones decrypted with the
    secrets in `keylog`."""
    secrets = read_keylog(keylog) if keylog else {}
    found = connections(path, client_address)
    for conn in found:
        if conn.down is None:
            continue
        if conn.up.data:
            conn.first_sent = conn.up.time_of(0)
        first = bytes(conn.up.data[:1])
        if first == b"\x16":
            decrypt(conn, secrets)
        if conn.up.data.startswith(H2_PREFACE):
            read_http2(conn)
        else:
            read_http1(conn)
    return found


def main():
    path, keylog = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None
    client = None
    for _, packet in read_pcap(path):
        if len(packet) > 33 and packet[9] == 6 and packet[33] & SYN and not packet[33] & ACK:
            client = ".".join(map(str, packet[12:16]))
            break
    for conn in read_capture(path, client, keylog):
        print("port %d syn %d synack %s tls %s" % (conn.local_port, conn.syn, conn.synack, conn.tls_done))
        for r in conn.requests:
            print("  %s sent %s first %s head %s status %s" % (r.target, r.sent, r.first_byte, r.head, r.status))


if __name__ == "__main__":
    main()
