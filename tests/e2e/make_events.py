"""Writes a plausible events file (docs/events.md, schema 1) for N transfers, with the exact
figures of each transfer beside it, so that report tests can compare what dlrate-report works out
with figures computed here, independently of its code.

    python3 tests/e2e/make_events.py OUT N [--seed S] [--failures F] [--unfinished] [--stopped]
"""

import argparse
import json
import math
import os
import random
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
from events_schema import SECOND, check_event, rfc3339  # noqa: E402


@dataclass
class Transfer:
    index: int
    url: str
    outcome: str = "ok"
    bytes: int = 0
    elapsed_ns: int = 0        # head to end of body
    rate_bps: int | None = None
    phases: dict = field(default_factory=dict)
    start_ns: int = 0           # wall clock of its start event
    head_ns: int | None = None  # wall clock of its head event

    def connect_ns(self):
        if "connect" not in self.phases:
            return None
        return self.phases["connect"] - self.phases.get("lookup", self.phases.get("queue", 0))

    def tls_ns(self):
        if "tls" not in self.phases:
            return None
        return self.phases["tls"] - self.phases["connect"]


def final_rate(nbytes, elapsed_ns):
    """The final line's rate: bytes as a double over seconds as a double, times 8, truncated."""
    if elapsed_ns == 0:
        return None
    seconds = elapsed_ns // SECOND + (elapsed_ns % SECOND) / 1e9
    return int(float(nbytes) / seconds * 8)


def nearest_rank(values, p):
    ordered = sorted(values)
    rank = max(1, math.ceil(p * len(ordered) / 100))
    return ordered[rank - 1]


def generate(n, seed=1, failures=0, unfinished=False, start_ns=1_765_826_400 * SECOND, https_every=3,
             stopped=False):
    """Returns (lines, transfers). `failures` transfers fail before their head; with `unfinished`
    the run has no finish event and its last transfer no end; with `stopped` (and failures) the
    first failure stops the run: what came after it is not in the file, the transfers it cut
    short are unfinished, and the finish event says "stopped"."""
    rng = random.Random(seed)
    lines = []

    def emit(ts, event, **fields):
        line = {"ts": rfc3339(ts), "event": event, **fields}
        check_event(line)  # every name as the tool's own grammar spells it
        lines.append((ts, line))

    emit(start_ns, "run", schema=1, tool="dlrate 0.9.0", libcurl="8.14.1", host=f"gen-{seed}", urls=n,
         options={"4": False, "6": False, "connect-timeout": "30s", "cpuprofile": "", "events": "gen.events",
                  "fail": False, "gzip": True, "head-timeout": "0s", "header": [], "input": "",
                  "keep-going": True, "max-time": "0s", "memprofile": "", "parallel": 0, "quiet": True, "resolve": [],
                  "stall-timeout": "0s"})
    failing = set(rng.sample(range(1, n + 1), failures)) if failures else set()
    transfers = []
    last_ns = start_ns
    for index in range(1, n + 1):
        https = index % https_every == 0
        host = f"h{index % 7}.example"
        t = Transfer(index, f"{'https' if https else 'http'}://{host}/f{index}")
        t.start_ns = start_ns + rng.randrange(0, 20_000_000)
        emit(t.start_ns, "start", index=index, url=t.url)
        queue = rng.randrange(5_000, 50_000)
        lookup = queue + rng.randrange(100_000, 5_000_000)
        connect = lookup + rng.randrange(50_000, 20_000_000)
        emit(t.start_ns + lookup, "resolved", index=index, host=host, addresses=[f"192.0.2.{index % 250 + 1}"],
             duration_ns=lookup, shared=index > 7)
        if index in failing:
            t.outcome = "failed_before_head"
            t.phases = {"queue": queue, "lookup": lookup, "total": connect}
            emit(t.start_ns + connect, "end", index=index, outcome=t.outcome, error="Connection refused",
                 bytes=0, wire_bytes=0, attempts=1, phases_ns=t.phases)
            transfers.append(t)
            last_ns = max(last_ns, t.start_ns + connect)
            continue
        tls = connect + rng.randrange(1_000_000, 30_000_000) if https else None
        pretransfer = (tls or connect) + rng.randrange(10_000, 200_000)
        ttfb = pretransfer + rng.randrange(200_000, 80_000_000)
        conn = {"attempt": 1, "remote": f"192.0.2.{index % 250 + 1}:{443 if https else 80}",
                "local": f"198.51.100.9:{40000 + index % 20000}", "reused": False, "http": "2" if https else "1.1"}
        if https:
            conn.update(tls="TLSv1.3", cipher="TLS_AES_256_GCM_SHA384")
        emit(t.start_ns + pretransfer, "connected", index=index, **conn)
        t.head_ns = t.start_ns + ttfb
        size = rng.choice([64 << 10, 1 << 20, 10 << 20, 50 << 20])
        emit(t.head_ns, "head", index=index, status=200, http=conn["http"], length=size)
        rate = rng.uniform(2e6, 200e6)  # bytes per second
        t.elapsed_ns = max(1, int(size / rate * SECOND))
        if unfinished and index == n:
            seconds = t.elapsed_ns // SECOND
            for s in range(1, seconds + 1):
                emit(t.head_ns + s * SECOND, "progress", index=index, second=s, bytes=int(rate * s))
            t.outcome = "unfinished"
            t.bytes = int(rate * seconds) if seconds else 0
            transfers.append(t)
            continue
        for s in range(1, t.elapsed_ns // SECOND + 1):
            emit(t.head_ns + s * SECOND, "progress", index=index, second=s, bytes=int(rate * s))
        t.bytes = size
        t.rate_bps = final_rate(size, t.elapsed_ns)
        total = ttfb + t.elapsed_ns
        t.phases = {"queue": queue, "lookup": lookup, "connect": connect, "pretransfer": pretransfer,
                    "ttfb": ttfb, "total": total}
        if tls is not None:
            t.phases["tls"] = tls
        end_ns = t.head_ns + t.elapsed_ns
        emit(end_ns, "end", index=index, outcome="ok", status=200, bytes=size, wire_bytes=size,
             elapsed_ns=t.elapsed_ns, rate_bps=t.rate_bps, attempts=1,
             phases_ns=dict(sorted(t.phases.items(), key=lambda kv: kv[1])))
        last_ns = max(last_ns, end_ns)
        transfers.append(t)
    lines.sort(key=lambda pair: pair[0])  # the file is written as things happen
    if stopped and failing:
        stop_ns = min(ts for ts, e in lines if e["event"] == "end" and e["index"] in failing)
        lines = [(ts, e) for ts, e in lines if ts <= stop_ns]
        ended = {e["index"] for _, e in lines if e["event"] == "end"}
        for t in transfers:
            if t.index not in ended:
                t.outcome, t.rate_bps, t.phases, t.elapsed_ns = "unfinished", None, {}, 0
                t.bytes = max([e["bytes"] for _, e in lines if e["event"] == "progress" and e["index"] == t.index],
                              default=0)
        ok = sum(t.outcome == "ok" for t in transfers)
        emit(stop_ns + 1_000, "finish", status="stopped", exit=1, ok=ok, failed=len(ended) - ok,
             elapsed_ns=stop_ns + 1_000 - start_ns)
    elif not unfinished:
        ok = sum(t.outcome == "ok" for t in transfers)
        emit(last_ns + 1_000, "finish", status="finished", exit=3 if failures else 0, ok=ok,
             failed=n - ok, elapsed_ns=last_ns + 1_000 - start_ns)
    return [json.dumps(e, separators=(",", ":")) for _, e in lines], transfers


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("n", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--failures", type=int, default=0)
    parser.add_argument("--unfinished", action="store_true")
    parser.add_argument("--stopped", action="store_true")
    args = parser.parse_args()
    lines, _ = generate(args.n, args.seed, args.failures, args.unfinished, stopped=args.stopped)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
