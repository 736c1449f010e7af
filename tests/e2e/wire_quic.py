"""Reads what a client did over QUIC from a packet capture of its TUN device (tcpdump -w with
nanosecond time stamps, raw IPv4 packets), without decrypting anything: per connection (the
client's UDP port towards the server's port) every datagram's time, direction and the forms of the
QUIC packets coalesced in it, told by their headers alone. A long header (first byte's bit 0x80)
names its type (Initial, 0-RTT, Handshake, Retry; numbered differently in QUIC version 2); a
short header is a 1-RTT packet and fills the rest of its datagram.

    python3 wire_quic.py CAPTURE.pcap SERVER_PORT   prints every datagram of every connection
"""

import struct
import sys

from wire_capture import CaptureError, ipv4_packets, read_pcap

INITIAL, ZERO_RTT, HANDSHAKE, RETRY, ONE_RTT = "initial", "0rtt", "handshake", "retry", "1rtt"
VERSION_NEGOTIATION = "version negotiation"
QUIC_V1, QUIC_V2 = 0x00000001, 0x6B3343CF
LONG_TYPES = {  # the two type bits of a long header, per version
    QUIC_V1: (INITIAL, ZERO_RTT, HANDSHAKE, RETRY),
    QUIC_V2: (RETRY, INITIAL, ZERO_RTT, HANDSHAKE),
}


def varint(data, at):
    """A QUIC variable-length integer at `at`: (value, offset after it)."""
    if at >= len(data):
        raise CaptureError("a QUIC header ends inside a length")
    size = 1 << (data[at] >> 6)
    value = data[at] & 0x3F
    for b in data[at + 1:at + size]:
        value = value << 8 | b
    return value, at + size


def packet_forms(payload):
    """The forms of the QUIC packets coalesced in one UDP payload, in order. Bytes after the last
    packet that cannot start one (no fixed bit: zeros a sender padded the datagram with) end it."""
    forms = []
    at = 0
    while at < len(payload):
        first = payload[at]
        if not first & 0x80:
            if first & 0x40:
                forms.append(ONE_RTT)  # a short header: its packet runs to the datagram's end
            break
        if at + 6 > len(payload):
            raise CaptureError("a long header cut short")
        version = int.from_bytes(payload[at + 1:at + 5], "big")
        if version == 0:
            forms.append(VERSION_NEGOTIATION)
            break
        form = LONG_TYPES.get(version, LONG_TYPES[QUIC_V1])[(first >> 4) & 3]
        at += 5
        at += 1 + payload[at]  # destination connection ID
        at += 1 + payload[at]  # source connection ID
        forms.append(form)
        if form == RETRY:
            break  # no length: a Retry fills its datagram
        if form == INITIAL:
            token, at = varint(payload, at)
            at += token
        length, at = varint(payload, at)
        at += length
    return forms


class Datagram:
    def __init__(self, t, outgoing, size, forms):
        self.t = t  # ns since the epoch: left (outgoing) or arrived at the client's device
        self.outgoing = outgoing
        self.size = size  # the UDP payload's length
        self.forms = forms

    def has(self, form):
        return form in self.forms

    def __repr__(self):
        return "%d %s %5d %s" % (self.t, "out" if self.outgoing else " in", self.size, "+".join(self.forms))


class QuicConnection:
    """One client port's datagrams to and from the server's port, and the moments of its
    handshake as its headers show them (None when not seen)."""

    def __init__(self, local_port):
        self.local_port = local_port
        self.datagrams = []

    def sent(self, form=None):
        return [d for d in self.datagrams if d.outgoing and (form is None or d.has(form))]

    def received(self, form=None):
        return [d for d in self.datagrams if not d.outgoing and (form is None or d.has(form))]

    @staticmethod
    def _first(datagrams):
        return datagrams[0].t if datagrams else None

    @property
    def first_initial(self):
        """The client's first Initial left: the connection's first packet."""
        return self._first(self.sent(INITIAL))

    @property
    def first_answer(self):
        """The server's first datagram arrived (its Initial)."""
        return self._first(self.received())

    @property
    def server_handshake(self):
        """The server's first Handshake packet arrived."""
        return self._first(self.received(HANDSHAKE))

    @property
    def first_short_sent(self):
        """The client's first 1-RTT packet left: it has the 1-RTT keys, so it has read the
        server's Finished and sent its own."""
        return self._first(self.sent(ONE_RTT))

    @property
    def finished(self):
        """The client's Finished left: its last Handshake packet sent at or before its first 1-RTT
        packet (often in the same datagram). Handshake packets sent earlier carry only
        acknowledgements of a server flight still arriving; later ones, acknowledgements or
        retransmissions."""
        short = self.first_short_sent
        before = [d for d in self.sent(HANDSHAKE) if short is None or d.t <= short]
        return before[-1].t if before else None

    @property
    def closed(self):
        """The client's last datagram left (its CONNECTION_CLOSE at the run's end)."""
        sent = self.sent()
        return sent[-1].t if sent else None

    def last_received_before_close(self):
        closed = self.closed
        last = [d.t for d in self.received() if closed is None or d.t <= closed]
        return last[-1] if last else None


def quic_connections(path, client_address, server_port):
    """The QUIC connections from `client_address` to `server_port` in the capture, in the order
    of their first datagrams."""
    found = {}
    for t, src, dst, udp in ipv4_packets(path, 17):
        if len(udp) < 8:
            continue
        sport, dport = struct.unpack("!HH", udp[:4])
        payload = bytes(udp[8:])
        if src == client_address and dport == server_port:
            outgoing, local = True, sport
        elif dst == client_address and sport == server_port:
            outgoing, local = False, dport
        else:
            continue
        conn = found.setdefault(local, QuicConnection(local))
        conn.datagrams.append(Datagram(t, outgoing, len(payload), packet_forms(payload)))
    return list(found.values())


def main():
    path, port = sys.argv[1], int(sys.argv[2])
    client = None
    for _, packet in read_pcap(path):
        if len(packet) > 28 and packet[9] == 17 and struct.unpack("!H", packet[22:24])[0] == port:
            client = ".".join(map(str, packet[12:16]))
            break
    for conn in quic_connections(path, client, port):
        print("port %d first initial %s finished %s first 1-RTT out %s"
              % (conn.local_port, conn.first_initial, conn.finished, conn.first_short_sent))
        for d in conn.datagrams:
            print("  %r" % d)


if __name__ == "__main__":
    main()
