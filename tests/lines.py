"""dlrate's output lines as patterns, for every script that reads them: the end-to-end harness,
the accuracy check and the benches. The C++ writers and reader of the same forms live in
src/lines/line_forms.cpp; the end-to-end tests match these patterns against the real binary, so
a change on one side without the other fails there."""

import re

# "Spawning download of  URL index N": a transfer is about to start.
ANNOUNCEMENT = re.compile(r"^Spawning download of  (?P<url>.*) index (?P<index>\d+)$")

# "N ; S ; READ ; TOTAL ; STEP ; URL", once per newly elapsed whole second. READ and TOTAL are in
# byte-count notation ("2.4 MB"); TOTAL is "unknown" when no length was declared.
PROGRESS = re.compile(r"^(?P<index>\d+) ; (?P<seconds>\d+) ; (?P<read>\S+ \S+) ; "
                      r"(?P<total>\S+(?: \S+)?) ; (?P<step>\d+) ; (?P<url>.*)$")

# "time = T size = B for  URL index N bps:  RATE"; RATE is "unknown" for a zero measured time.
FINAL = re.compile(r"^time = (?P<time>\S+) size = (?P<size>\d+) for  (?P<url>.*) "
                   r"index (?P<index>\d+) bps:  (?P<bps>\d+|unknown)$")

# "error for  URL": the transfer failed.
ERROR_FOR = re.compile(r"^error for  (?P<url>.*)$")

# The last line of a complete run.
FINISHED = "Download Finished"

# A fatal stop on standard error: local date and time, then the message, as the only line.
FATAL = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (?P<message>.*)\n$")

# The status line of -live on standard error: "D done, F failed, R running of N | BYTES B
# (ROUNDED) | RATE over SPAN | ETA T"; the rounded form from 10 bytes up, the ETA only when every
# length still to come is known.
LIVE = re.compile(r"^(?P<done>\d+) done, (?P<failed>\d+) failed, (?P<running>\d+) running of "
                  r"(?P<total>\d+) \| (?P<bytes>\d+) B(?: \(\S+ \S+\))? \| "
                  r"(?:(?P<rate>\S+) (?P<unit>[kMGT]?bit/s) over (?P<span>\S+)|rate unknown)"
                  r"(?: \| ETA (?P<eta>\S+))?$")

# Why a transfer failed, on standard error in the fatal stop's form: "index N URL: reason".
REASON = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d index (?P<index>\d+) (?P<url>.*?): "
                    r"(?P<reason>.*)$")

BYTE_UNITS = {"B": 1, "kB": 1e3, "MB": 1e6, "GB": 1e9, "TB": 1e12, "PB": 1e15, "EB": 1e18}


def announcement(url, index):
    """The announcement line of `url` at the printed (1-based) `index`, without its line feed."""
    return "Spawning download of  %s index %d" % (url, index)


def byte_count(text):
    """"2.4 MB" -> (2400000.0, 1e6): the figure the byte-count notation shows, and its unit. The
    notation keeps two or three significant digits, so this is not the exact count."""
    number, unit = text.split(" ")
    return float(number) * BYTE_UNITS[unit], BYTE_UNITS[unit]
