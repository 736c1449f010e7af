"""What every bench script sets up: the dlrate option, enough open files, nginx on loopback
with a throwaway CA, and the curls to compare with."""

import argparse
import contextlib
import glob
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))  # the line patterns (lines.py)

from harness import make_ca  # noqa: E402
from peers import Caddy, Nginx  # noqa: E402


def argument_parser(doc):
    """A parser with --dlrate (the build's binary by default)."""
    parser = argparse.ArgumentParser(description=doc)
    parser.add_argument("--dlrate", default=os.path.join(HERE, "..", "build", "dlrate"))
    return parser


# Where bench/bookworm-curl.sh unpacks bookworm's own curl 7.88 and its libcurl.
BOOKWORM_CURL = os.path.join(HERE, "..", "build", "bench-cache", "curl-7.88")


def curl_peers(bookworm_curl=BOOKWORM_CURL):
    """[(label, command, environment)] for each curl to compare with: the machine's (8.14 from
    bookworm-backports) and bookworm's own 7.88, run with its libcurl beside it, when
    bench/bookworm-curl.sh could unpack it. Labelled by version: "curl 8.14", "curl 7.88"."""
    libs = glob.glob(os.path.join(bookworm_curl, "usr", "lib", "*", "libcurl.so.4"))
    candidates = [(["curl"], {})]
    if libs:
        candidates.append(([os.path.join(bookworm_curl, "usr", "bin", "curl")],
                           {"LD_LIBRARY_PATH": os.path.dirname(libs[0])}))
    else:
        print("curl 7.88 left out: nothing unpacked in %s (bench/bookworm-curl.sh does it)\n"
              % bookworm_curl)
    peers = []
    for command, env in candidates:
        version = subprocess.run([*command, "--version"], capture_output=True, text=True, check=True,
                                 env=dict(os.environ, **env)).stdout.split()[1]
        peers.append(("curl " + ".".join(version.split(".")[:2]), command, env))
    return peers


def raise_open_files():
    """Thousands of transfers need thousands of descriptors, in this process's children too."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


@contextlib.contextmanager
def nginx_serving(files, **options):
    """nginx serving `files` (name -> bytes, or a size for a sparse file), with the Nginx
    helper's `options`; yields (nginx, the CA's certificate file, a scratch folder)."""
    with tempfile.TemporaryDirectory() as tmp:
        ca, cert, key = make_ca(tmp)
        with Nginx(cert, key, files, **options) as nginx:
            yield nginx, ca, tmp


@contextlib.contextmanager
def caddy_serving(files):
    """Caddy (HTTP/2 on TCP, HTTP/3 on UDP) serving `files` as nginx_serving does; yields (caddy,
    the CA's certificate file, a scratch folder)."""
    with tempfile.TemporaryDirectory() as tmp:
        ca, cert, key = make_ca(tmp)
        with Caddy(cert, key, files) as caddy:
            yield caddy, ca, tmp


def run_child(command):
    """Runs `command` as a direct child, so wait4 reports its own usage and not this process's.
    Returns (exit status, resource usage, wall seconds, lines of standard output)."""
    started = time.monotonic()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        os.dup2(w, 1)
        os.execvp(command[0], command)
    os.close(w)
    out = b""
    while chunk := os.read(r, 1 << 16):
        out += chunk
    os.close(r)
    _, status, usage = os.wait4(pid, 0)
    return (os.waitstatus_to_exitcode(status), usage, time.monotonic() - started,
            out.decode().splitlines())
