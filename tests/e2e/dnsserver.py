"""A small name server for tests: answers A queries for names under .dlrate.test with 127.0.0.1
(AAAA with no address), "missing.dlrate.test" with NXDOMAIN, each after a delay, and counts the
queries it saw. Processes reach it through a resolv.conf of their own (with_name_server)."""

import collections
import os
import socket
import struct
import tempfile
import threading
import time

A, AAAA = 1, 28
MISSING = "missing.dlrate.test"


class NameServer:
    def __init__(self, delay=0.3):
        self.delay = delay
        self.queries = collections.Counter()  # (name, type) -> count
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # resolv.conf names no port: the first loopback address whose port 53 is free.
        for last in range(153, 161):
            address = "127.0.0.%d" % last
            try:
                self.sock.bind((address, 53))
                break
            except OSError:
                continue
        else:
            self.sock.close()
            raise OSError("port 53 is taken on 127.0.0.153 to 127.0.0.160")
        self.sock.settimeout(0.1)
        self.running = True
        self.address = address
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        self.sock.close()

    def count(self, name, qtype=A):
        with self.lock:
            return self.queries[(name, qtype)]

    def _serve(self):
        while self.running:
            try:
                query, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            threading.Thread(target=self._answer, args=(query, peer), daemon=True).start()

    def _answer(self, query, peer):
        ident, _, count = struct.unpack("!HHH", query[:6])
        if count != 1:
            return
        labels, at = [], 12
        while query[at]:
            labels.append(query[at + 1:at + 1 + query[at]].decode())
            at += 1 + query[at]
        question = query[12:at + 5]
        qtype = struct.unpack("!H", query[at + 1:at + 3])[0]
        name = ".".join(labels).lower()
        with self.lock:
            self.queries[(name, qtype)] += 1
        time.sleep(self.delay)
        found = name.endswith(".dlrate.test") and name != MISSING
        answers = b""
        if found and qtype == A:
            # A pointer to the question's name, type A, class IN, TTL 60, 4 bytes of address.
            answers = struct.pack("!HHHIH", 0xC00C, A, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        flags = 0x8180 if found else 0x8183  # a response, recursion available; NXDOMAIN
        header = struct.pack("!HHHHHH", ident, flags, 1, 1 if answers else 0, 0, 0)
        try:
            self.sock.sendto(header + question + answers, peer)
        except OSError:
            pass


_folders = {}  # address -> the folder with its resolv.conf and hosts, made once a process


def with_name_server(command, address):
    """Runs `command` in a private mount namespace whose resolv.conf names only `address` and
    whose /etc/hosts knows only localhost, so that every other name is asked of that server."""
    if address not in _folders:
        _folders[address] = tempfile.mkdtemp(prefix="dlrate-names-")
    folder = _folders[address]
    resolv, hosts = os.path.join(folder, "resolv.conf"), os.path.join(folder, "hosts")
    with open(resolv, "w") as f:
        f.write("nameserver %s\noptions timeout:10 attempts:1\n" % address)
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
    script = 'mount --bind "$0" /etc/resolv.conf && mount --bind "$1" /etc/hosts && shift && exec "$@"'
    return ["unshare", "-m", "sh", "-c", script, resolv, hosts, *command]
