"""A fixed delay between two TUN devices: every IP packet read from one is written to the other
DELAY milliseconds after it was read, in order, none dropped. The kernel here has no netem, so
this is how the wire tests get a link with a known round trip.

    tun_relay.py DELAY_MS NAME_A NAME_B

It makes both devices, prints "ready" once they exist (the caller then moves each into its
namespace and gives it an address) and relays until SIGTERM or SIGINT. It then prints to standard
error how late it wrote the packets against their due times (count, median, 99th percentile and
largest, in microseconds) and exits. As root it runs under SCHED_FIFO, so a loaded machine delays
its wake-ups less."""

import fcntl
import os
import select
import signal
import struct
import sys
import time
from collections import deque

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def relay(delay_ns, fds, stop):
    """Moves packets between the two descriptors until `stop()`; returns the lateness of each
    write in nanoseconds."""
    a, b = fds
    peer = {a: b, b: a}
    queues = {a: deque(), b: deque()}  # what was read from each, (due, packet), oldest first
    late = []
    while not stop():
        now = time.monotonic_ns()
        due = [q[0][0] for q in queues.values() if q]
        timeout = max(0.0, (min(due) - now) / 1e9) if due else 0.5
        try:
            readable, _, _ = select.select([a, b], [], [], timeout)
        except InterruptedError:
            continue
        for fd in readable:
            while True:
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                queues[fd].append((time.monotonic_ns() + delay_ns, packet))
        now = time.monotonic_ns()
        for fd, queue in queues.items():
            while queue and queue[0][0] <= now:
                at, packet = queue.popleft()
                try:
                    os.write(peer[fd], packet)
                except OSError:
                    pass  # the far side is not up yet (or gone): the packet is lost, as on a wire
                late.append(now - at)
    return late


def main():
    delay_ms, name_a, name_b = float(sys.argv[1]), sys.argv[2], sys.argv[3]
    fds = (open_tun(name_a), open_tun(name_b))
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except (PermissionError, OSError):
        pass
    stopping = []
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.append(True))
    print("ready", flush=True)
    late = sorted(relay(int(delay_ms * 1e6), fds, lambda: bool(stopping)))
    if late:
        def us(q):
            return late[min(len(late) - 1, int(q * len(late)))] / 1000
        print("late_us count=%d median=%.0f p99=%.0f max=%.0f" % (len(late), us(0.5), us(0.99), late[-1] / 1000),
              file=sys.stderr)


if __name__ == "__main__":
    main()
