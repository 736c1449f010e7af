"""The events file's names and time stamps (docs/events.md), for every script that writes or reads
one: the end-to-end tests, make_events.py, the wire-phase bench. The names are read from
src/lines/event_schema.h, the one grammar the C++ writer and dlrate-report's reader share, so a
name is spelled in one place: a script that writes a name the header does not have fails at
once (check_event), and a test that reads a renamed member fails against the real binary."""

import calendar
import os
import re
from datetime import datetime, timezone

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "lines", "event_schema.h")
SECOND = 1_000_000_000


def _names(path):
    """{group: [names in order]} of the header's `namespace dlrate::GROUP` blocks."""
    groups, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            opened = re.match(r"namespace dlrate::(\w+) \{", line)
            if opened:
                current = groups.setdefault(opened.group(1), [])
                continue
            name = re.match(r'inline constexpr const char\* \w+ = "([^"]*)";', line)
            if name and current is not None:
                current.append(name.group(1))
            elif line.startswith("}"):
                current = None
    return groups


_GROUPS = _names(HEADER)
EVENTS = _GROUPS["eventName"]       # run, start, ..., finish
KEYS = _GROUPS["eventKey"]          # every member name an event may have
PHASES = _GROUPS["eventPhase"]      # the members of an end's phases_ns, in their order
OUTCOMES = _GROUPS["eventOutcome"]  # an end's outcome
FINISHES = _GROUPS["eventFinish"]   # a finish's status

# "2026-12-15T19:20:01.123456789Z", the form of every "ts".
TS = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{9})Z$")


def rfc3339(ns):
    """Nanoseconds since the epoch as the events file writes them."""
    whole, frac = divmod(ns, SECOND)
    return datetime.fromtimestamp(whole, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S") + f".{frac:09d}Z"


def ts_ns(text):
    """A time stamp as the events file writes it, read back as nanoseconds since the epoch."""
    m = TS.match(text)
    if not m:
        raise ValueError("not an event time: %r" % text)
    return calendar.timegm(tuple(int(g) for g in m.groups()[:6])) * SECOND + int(m.group(7))


def check_event(event):
    """Raises ValueError when `event` (a dict) names an event, member, phase, outcome or finish
    status the grammar does not have. The options of a run event are the option table's names,
    not the grammar's, and are not checked here."""
    def refuse(what, name):
        raise ValueError("%s %r is not in %s" % (what, name, os.path.relpath(HEADER)))
    if event.get("event") not in EVENTS:
        refuse("event", event.get("event"))
    for key in event:
        if key not in KEYS:
            refuse("member", key)
    for phase in event.get("phases_ns", {}):
        if phase not in PHASES:
            refuse("phase", phase)
    if event["event"] == "end" and event.get("outcome") not in OUTCOMES:
        refuse("outcome", event.get("outcome"))
    if event["event"] == "finish" and event.get("status") not in FINISHES:
        refuse("finish status", event.get("status"))
