#!/usr/bin/env python3
"""The least a client can do: one plain HTTP/1.1 GET per URL, each on its own connection and
thread, the body read with recv_into into a 1 MiB buffer and dropped. What it reaches against
the same server is the limit a download meter can approach on this machine."""

import socket
import sys
import threading
import urllib.parse


def read_one(url):
    parts = urllib.parse.urlsplit(url)
    sock = socket.create_connection((parts.hostname, parts.port))
    target = parts.path + ("?" + parts.query if parts.query else "")
    sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, parts.netloc)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        more = sock.recv(65536)
        if not more:
            sys.exit("connection closed before the head")
        data += more
    head, rest = data.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    got, buffer = len(rest), bytearray(1 << 20)
    while got < length:
        n = sock.recv_into(buffer)
        if n == 0:
            sys.exit("body cut short")
        got += n
    sock.close()


def main():
    threads = [threading.Thread(target=read_one, args=(url,)) for url in sys.argv[1:]]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
