"""contrib/fleet/dlrate-fleet, run as a user would: over real ssh to three hosts, each a network
namespace with its own sshd, host name and link of known speed to one nginx origin.

    control (ssh, the recipe) --veth--> hN (sshd, "fleet-hN") --shaped veth--> origin (nginx)

Every host reaches the origin at the same address (10.231.0.1, on the origin's loopback, routed
through that host's own link), so all hosts fetch identical URLs. The origin's end of each link
sends through a token bucket (tc tbf) of a different rate. The user's machine is a namespace too,
so nothing of a run is seen outside its own namespaces: two runs at once do not meet.

The recipe's own handling (names of destinations, refusals, a host's clock, an interrupt) runs
without root: a stand-in ssh runs the command here, with the real dlrate and a loopback server."""

import contextlib
import csv
import glob
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from faultserver import FaultServer
from harness import REPORT, DLRATE, needs_root, needs_tool, nginx_conf, stop_process

HERE = os.path.dirname(os.path.abspath(__file__))
RECIPE = os.path.join(HERE, "..", "..", "contrib", "fleet", "dlrate-fleet")
ORIGIN_ADDRESS = "10.231.0.1"
RATES_MBIT = (16, 20, 24)  # host N's link: 12 MB take 4 to 6 seconds
FILES = {"big.bin": 12 * 10**6, "small.bin": 65536}
# The small body ends within the first progress second, so from then on one transfer carries
# each link: the merge's bytes in the overlap, linear between a transfer's progress events, are
# then exact (two long transfers trade shares of the link within a second, which a line between
# the ends of that second cannot follow: off by up to 2% at the overlap's edges).
URLS = ["http://%s/big.bin" % ORIGIN_ADDRESS, "http://%s/small.bin" % ORIGIN_ADDRESS]
BODY = sum(FILES[u.rsplit("/", 1)[1]] for u in URLS)  # body bytes each host receives
TOLERANCE = 0.02


@contextlib.contextmanager
def killed_when_left(proc):
    """Kills the recipe's whole process group (it runs in a session of its own) if the block
    leaves it running, as a failed assertion does."""
    try:
        yield proc
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def run(*command):
    proc = subprocess.run(command, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(command), proc.stderr.strip()))
    return proc


class Network:
    """Namespaces, links, daemons and keys of one test run; `close` removes all of it, whatever
    state a failed set-up left."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dlrate-fleet-")
        tag = "dlf%d" % os.getpid()  # unique per run: names stay clear of any stale ones
        self.control = tag + "c"
        self.origin = tag + "o"
        self.hosts = [tag + "h%d" % n for n in range(1, len(RATES_MBIT) + 1)]
        self.namespaces = []
        self.daemons = []

    def close(self):
        for proc in self.daemons:
            proc.terminate()  # all at once: each then has the same few seconds to end
        for proc in self.daemons:
            stop_process(proc, timeout=5)
        for ns in self.namespaces:
            # Whatever still runs there (an ssh session's dlrate after a failure) is ours.
            pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout
            for pid in pids.split():
                try:
                    os.kill(int(pid), 9)
                except ProcessLookupError:
                    pass
            # Deleting a namespace deletes its veths, and with them their peers.
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def add_namespace(self, ns):
        run("ip", "netns", "add", ns)
        self.namespaces.append(ns)
        run("ip", "-n", ns, "link", "set", "lo", "up")

    def ssh_address(self, n):
        return "10.231.%d.2" % (20 + n)

    def build(self):
        self.add_namespace(self.control)
        self.add_namespace(self.origin)
        run("ip", "-n", self.origin, "addr", "add", ORIGIN_ADDRESS + "/32", "dev", "lo")
        for n, (ns, mbit) in enumerate(zip(self.hosts, RATES_MBIT), start=1):
            self.add_namespace(ns)
            # The link to the origin, shaped on the origin's side (the direction bodies go).
            link = "10.231.%d." % (10 + n)
            run("ip", "-n", self.origin, "link", "add", "to%d" % n, "type", "veth", "peer", "name", "uplink",
                "netns", ns)
            run("ip", "-n", self.origin, "addr", "add", link + "1/24", "dev", "to%d" % n)
            run("ip", "-n", self.origin, "link", "set", "dev", "to%d" % n, "up")
            run("ip", "-n", ns, "addr", "add", link + "2/24", "dev", "uplink")
            run("ip", "-n", ns, "link", "set", "dev", "uplink", "up")
            run("ip", "-n", ns, "route", "add", ORIGIN_ADDRESS + "/32", "via", link + "1")
            # A burst of 10 ms: when the bucket's timer fires late on a loaded machine, the
            # tokens it missed are still there (with 2 ms, the links ran up to 1.5% slow). The
            # bucket starts full, so the first 10 ms of bytes go at once: 0.25% of these runs.
            # A deep queue, so that slow start's overshoot is queued rather than dropped: the
            # bucket alone paces the connection.
            burst = mbit * 10**6 // 8 // 100
            run("ip", "netns", "exec", self.origin, "tc", "qdisc", "replace", "dev", "to%d" % n, "root",
                "tbf", "rate", "%dmbit" % mbit, "burst", str(burst), "latency", "400ms")
            # Every frame the host receives goes to one CPU's backlog. Frames the bucket releases
            # from its timer on one CPU and from the sender on another would otherwise overtake
            # each other; TCP takes the reordering for loss and no longer keeps the bucket busy.
            run("ip", "netns", "exec", ns, "sh", "-c", "echo 1 > /sys/class/net/uplink/queues/rx-0/rps_cpus")
            # The way in for ssh, from the user's machine.
            run("ip", "-n", self.control, "link", "add", "h%d" % n, "type", "veth", "peer", "name", "ssh",
                "netns", ns)
            run("ip", "-n", self.control, "addr", "add", "10.231.%d.1/24" % (20 + n), "dev", "h%d" % n)
            run("ip", "-n", self.control, "link", "set", "dev", "h%d" % n, "up")
            run("ip", "-n", ns, "addr", "add", self.ssh_address(n) + "/24", "dev", "ssh")
            run("ip", "-n", ns, "link", "set", "dev", "ssh", "up")

    def start_nginx(self):
        os.makedirs(self.path("www"))
        for name, size in FILES.items():
            with open(self.path("www", name), "wb") as f:
                f.write(os.urandom(size))
        with open(self.path("nginx.conf"), "w") as f:
            f.write(nginx_conf(self.dir, 64, """\
    sendfile on;
    server {{
        listen {address}:80;
        root {d}/www;
        default_type application/octet-stream;
    }}
""".format(d=self.dir, address=ORIGIN_ADDRESS)))
        self.daemons.append(subprocess.Popen(
            ["ip", "netns", "exec", self.origin, "nginx", "-p", self.dir, "-c", self.path("nginx.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def start_sshds(self):
        """An sshd per host with a throwaway host key, and a client key and ssh config that
        trust exactly those: what the recipe gets through DLRATE_FLEET_SSH."""
        def keygen(name):
            run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", self.path(name))
        keygen("client")
        shutil.copy(self.path("client.pub"), self.path("authorized_keys"))
        # Privilege separation chroots into /run/sshd, which Debian's init script would make.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        known = []
        for n, ns in enumerate(self.hosts, start=1):
            key = "host%d" % n
            keygen(key)
            with open(self.path(key + ".pub")) as f:
                known.append("%s %s" % (self.ssh_address(n), " ".join(f.read().split()[:2])))
            config = self.path("sshd%d.conf" % n)
            with open(config, "w") as f:
                f.write("ListenAddress %s\nHostKey %s\nAuthorizedKeysFile %s\nPermitRootLogin "
                        "prohibit-password\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                        "UsePAM no\nStrictModes no\nPidFile none\nLogLevel ERROR\n"
                        % (self.ssh_address(n), self.path(key), self.path("authorized_keys")))
            # `ip netns exec` shares the host name: a UTS namespace gives each host its own.
            log = open(self.path("sshd%d.log" % n), "w")
            self.daemons.append(subprocess.Popen(
                ["ip", "netns", "exec", ns, "unshare", "--uts", "sh", "-c",
                 'hostname "$0" && exec /usr/sbin/sshd -D -e -f "$1"', "fleet-h%d" % n, config],
                stdout=subprocess.DEVNULL, stderr=log))
            log.close()
        with open(self.path("known_hosts"), "w") as f:
            f.write("\n".join(known) + "\n")
        with open(self.path("ssh_config"), "w") as f:
            f.write("Host 10.231.*\n  IdentityFile %s\n  IdentitiesOnly yes\n  UserKnownHostsFile %s\n"
                    "  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n  LogLevel ERROR\n"
                    # Nothing listens on port 1: a destination that fails at once.
                    "Host unreachable\n  HostName %s\n  Port 1\n"
                    % (self.path("client"), self.path("known_hosts"), self.ssh_address(1)))

    def ssh(self, n, *command):
        return subprocess.run(["ip", "netns", "exec", self.control, "ssh", "-F", self.path("ssh_config"),
                               "-o", "BatchMode=yes", "root@" + self.ssh_address(n), *command],
                              capture_output=True, text=True)

    def wait_until_up(self, seconds=20):
        """Until every sshd lets us in and every host fetches from the origin."""
        deadline = time.monotonic() + seconds
        for n in range(1, len(self.hosts) + 1):
            while True:
                probe = self.ssh(n, "curl -sfI -o /dev/null http://%s/small.bin" % ORIGIN_ADDRESS)
                if probe.returncode == 0:
                    break
                if time.monotonic() > deadline:
                    raise RuntimeError("host %d is not up: %s" % (n, probe.stderr))
                time.sleep(0.1)

    def qdisc_bytes(self, n):
        """Bytes the origin's bucket toward host N has sent so far, frame headers included."""
        out = run("ip", "netns", "exec", self.origin, "tc", "-s", "-j", "qdisc", "show", "dev",
                  "to%d" % n).stdout
        return next(q["bytes"] for q in json.loads(out) if q["kind"] == "tbf")

    def fleet(self, hosts, urls, *options, delay=None):
        """Runs the recipe with `hosts` and `urls` (lists of lines); returns the process and the
        output folder."""
        proc, out = self.start_fleet(hosts, urls, *options, delay=delay)
        try:
            stdout, stderr = proc.communicate(timeout=120)
        finally:
            stop_process(proc, timeout=5)
        return subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr), out

    def start_fleet(self, hosts, urls, *options, delay=None):
        """Starts the recipe in a session of its own; returns the process and the output folder."""
        name = "run%d" % len(os.listdir(self.dir))
        os.makedirs(self.path(name))
        for what, lines in (("hosts", hosts), ("urls", urls)):
            with open(self.path(name, what), "w") as f:
                f.write("\n".join(lines) + "\n")
        env = dict(os.environ, DLRATE_FLEET_SSH="-F " + self.path("ssh_config"),
                   DLRATE_FLEET_DLRATE=DLRATE, DLRATE_FLEET_REPORT=REPORT)
        if delay is not None:
            env["DLRATE_FLEET_DELAY"] = str(delay)
        out = self.path(name, "out")
        proc = subprocess.Popen(["ip", "netns", "exec", self.control, RECIPE, self.path(name, "hosts"),
                                 self.path(name, "urls"), out, *options], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
        return proc, out

    def commands(self, n):
        """What runs in host N's namespace but its sshd's listener."""
        pids = run("ip", "netns", "pids", self.hosts[n - 1]).stdout.split()
        found = []
        for pid in pids:
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    found.append(f.read().replace(b"\0", b" ").decode(errors="replace").strip())
            except OSError:
                pass
        return [c for c in found if c and "[listener]" not in c]


def report_json(*args):
    proc = subprocess.run([REPORT, "--json", *args], capture_output=True, text=True)
    return proc, [json.loads(line) for line in proc.stdout.splitlines()]


@needs_root("network namespaces, tc and sshd")
@needs_tool("ip", "tc", "unshare", "nginx", "parallel", "ssh", "ssh-keygen", "/usr/sbin/sshd", "curl")
class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = Network()
        cls.addClassCleanup(cls.net.close)
        cls.net.build()
        cls.net.start_nginx()
        cls.net.start_sshds()
        cls.net.wait_until_up()
        # The measurement every test reads: three hosts, the same two URLs.
        cls.destinations = ["root@" + cls.net.ssh_address(n) for n in range(1, len(RATES_MBIT) + 1)]
        before = [cls.net.qdisc_bytes(n) for n in range(1, len(RATES_MBIT) + 1)]
        cls.proc, cls.out = cls.net.fleet(cls.destinations, URLS)
        sent = [cls.net.qdisc_bytes(n) - b for n, b in enumerate(before, start=1)]
        # What each link can carry of bodies: its rate times the share of body bytes in what its
        # bucket counted (each frame with its Ethernet, IP and TCP headers, 1448 payload bytes
        # in 1514 when full, plus the heads, handshakes and any retransmission), measured.
        cls.payload_bps = [mbit * 10**6 * BODY / s for mbit, s in zip(RATES_MBIT, sent)]
        # And one with failures: host 1 measures a missing file with -fail (dlrate exits 3, its
        # files come back); "unreachable" refuses ssh (nothing comes back).
        cls.failing_urls = ["http://%s/small.bin" % ORIGIN_ADDRESS, "http://%s/missing" % ORIGIN_ADDRESS]
        cls.failing, cls.failing_out = cls.net.fleet([cls.destinations[0], "unreachable"], cls.failing_urls,
                                                     "-fail", delay=0.5)

    def events_file(self, destination):
        return os.path.join(self.out, destination + ".events")

    def test_each_host_measures_its_own_link(self):
        for n, (destination, expected) in enumerate(zip(self.destinations, self.payload_bps), start=1):
            with self.subTest(destination):
                with open(os.path.join(self.out, destination + ".stdout")) as f:
                    self.assertEqual(f.read().splitlines()[-1], "Download Finished")
                with open(os.path.join(self.out, destination + ".stderr")) as f:
                    self.assertEqual(f.read(), "")  # also no sanitizer's report, in those builds
                proc, records = report_json(self.events_file(destination))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                transfers = [r for r in records if r["type"] == "transfer"]
                self.assertEqual([(t["url"], t["status"], t["bytes"]) for t in transfers],
                                 [(u, "done", FILES[u.rsplit("/", 1)[1]]) for u in URLS])
                (record,) = [r for r in records if r["type"] == "run"]
                self.assertEqual(record["host"], "fleet-h%d" % n)  # measured there, not here
                measured = record["bytes"] * 8 / record["span_seconds"]
                self.assertAlmostEqual(measured / expected, 1, delta=TOLERANCE,
                                       msg="%.0f bit/s measured, payload rate %.0f" % (measured, expected))

    def test_failed_hosts_are_named_and_the_others_kept(self):
        proc, out, first = self.failing, self.failing_out, self.destinations[0]
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("%s\tsome transfers failed (dlrate exit status 3" % first, proc.stderr)
        self.assertIn("unreachable\tcould not connect", proc.stderr)
        self.assertIn("no events from unreachable", proc.stderr)
        self.assertIn("dlrate-fleet: of 2 hosts, 1 could not measure and 1 had failed transfers; "
                      "merged 1 events files\n", proc.stderr)
        self.assertEqual(sorted(os.listdir(out)),
                         sorted([first + s for s in (".events", ".stderr", ".stdout")] + ["report.txt"]))
        _, records = report_json(os.path.join(out, first + ".events"))
        self.assertEqual([(r["url"], r["status"]) for r in records if r["type"] == "transfer"],
                         [(self.failing_urls[0], "done"), (self.failing_urls[1], "error")])

    def test_an_interrupt_ends_the_hosts_runs(self):
        """sshd signals no command when its client goes: each host notices the end of its
        standard input, ends its run and removes its folder (they used to sleep, measure and
        keep the folder until the run's end)."""
        urls = ["http://%s/small.bin?interrupted" % ORIGIN_ADDRESS]
        proc, out = self.net.start_fleet(self.destinations, urls, "-quiet", delay=60)
        with killed_when_left(proc):
            deadline = time.monotonic() + 30
            # Every host waits for the start, its URL list in its folder.
            while not all(any(c.startswith("sleep") for c in self.net.commands(n))
                          for n in range(1, len(self.destinations) + 1)):
                self.assertLess(time.monotonic(), deadline, "the hosts never started")
                time.sleep(0.1)
            folders = [os.path.dirname(p) for p in glob.glob("/tmp/tmp.*/urls")
                       if open(p).read() == urls[0] + "\n"]
            self.assertEqual(len(folders), len(self.destinations))
            os.killpg(proc.pid, signal.SIGINT)  # Ctrl-C
            proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130)
        self.assertEqual([n for n in os.listdir(out) if n.startswith(".")], [])
        deadline = time.monotonic() + 10
        left = lambda: [c for n in range(1, len(self.destinations) + 1) for c in self.net.commands(n)]
        while left() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(left(), [])
        self.assertEqual([f for f in folders if os.path.exists(f)], [])

    def test_merged_report(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        with open(os.path.join(self.out, "report.txt")) as f:
            self.assertEqual(f.read(), self.proc.stdout)
        # The failing run merged what came back.
        with open(os.path.join(self.failing_out, "report.txt")) as f:
            self.assertIn("fleet-h1", f.read())

        files = [self.events_file(d) for d in self.destinations]
        proc, records = report_json("--merge", *files)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([r["type"] for r in records], ["host"] * 3 + ["fleet"] + ["url"] * len(URLS))
        hosts, fleet, urls = records[:3], records[3], records[4:]

        names = ["fleet-h%d" % n for n in range(1, len(RATES_MBIT) + 1)]
        for host, name, path, expected in zip(hosts, names, files, self.payload_bps):
            with self.subTest(name):
                self.assertEqual(host["host"], name)
                self.assertEqual(os.path.basename(host["run"]), os.path.basename(path))
                self.assertEqual([host[k] for k in ("transfers", "ok", "failed", "unfinished", "bytes")],
                                 [len(URLS), len(URLS), 0, 0, BODY])
                span = (host["end_unix_ns"] - host["start_unix_ns"]) / 1e9
                self.assertAlmostEqual(host["span_seconds"], span, places=6)
                self.assertAlmostEqual(host["rate_bps"] / (BODY * 8 / span), 1, places=6)
                self.assertAlmostEqual(host["rate_bps"] / expected, 1, delta=TOLERANCE)
                # Inside the overlap every link is busy: each host gets its link's payload rate.
                self.assertAlmostEqual(host["overlap_rate_bps"] / expected, 1, delta=TOLERANCE)
                self.assertAlmostEqual(host["overlap_rate_bps"] * fleet["overlap_seconds"],
                                       host["overlap_bytes"] * 8, delta=host["overlap_bytes"] * 8e-6)

        self.assertEqual([fleet[k] for k in ("hosts", "transfers", "ok", "failed", "unfinished", "bytes")],
                         [3, 3 * len(URLS), 3 * len(URLS), 0, 0, 3 * BODY])
        self.assertEqual(fleet["overlap_start_unix_ns"], max(h["start_unix_ns"] for h in hosts))
        self.assertEqual(fleet["overlap_end_unix_ns"], min(h["end_unix_ns"] for h in hosts))
        overlap_ns = fleet["overlap_end_unix_ns"] - fleet["overlap_start_unix_ns"]
        self.assertAlmostEqual(fleet["overlap_seconds"], overlap_ns / 1e9, places=9)
        # Bytes in the overlap are interpolated; each host's are whole and the fleet's their sum.
        self.assertEqual(fleet["overlap_bytes"], sum(h["overlap_bytes"] for h in hosts))
        self.assertAlmostEqual(fleet["overlap_rate_bps"] * fleet["overlap_seconds"],
                               fleet["overlap_bytes"] * 8, delta=fleet["overlap_bytes"] * 8e-6)
        # Inside the overlap every link is busy: together they carry the sum of their payload rates.
        self.assertAlmostEqual(fleet["overlap_rate_bps"] / sum(self.payload_bps), 1, delta=TOLERANCE)

        # Each URL side by side: every host's final rate for it, as its own run reports it.
        alone = {}
        for name, path in zip(names, files):
            for r in report_json(path)[1]:
                if r["type"] == "transfer":
                    alone[name, r["url"]] = r["rate_bps"]
        self.assertEqual([(u["url"], u["occurrence"]) for u in urls], [(u, 1) for u in URLS])
        for u in urls:
            self.assertEqual([(h["host"], h["status"], h["rate_bps"]) for h in u["hosts"]],
                             [(name, "done", alone[name, u["url"]]) for name in names])

# ssh as the recipe calls it (options, "--", the destination, the command), running the command
# here. The destination says what kind of host it is: "slow" has a clock ten minutes behind,
# "late" takes 6 s to connect, "refused" never connects, "cut" loses its connection once the
# host is ready; the others find the programs of the
# folder of their name's first word in FLEET_TEST_HOSTS on their PATH (when there is one).
STAND_IN_SSH = """#!/bin/sh
while [ "$1" != "--" ]; do shift; done
case $2 in
*slow*) PATH=$FLEET_TEST_SLOW_CLOCK:$PATH ;;
*late*) sleep 6 ;;
*refused*) echo "ssh: connect to host $2 port 22: Connection refused" >&2; exit 255 ;;
*cut*) sh -c "$3" | head -n 1; echo "Connection to $2 closed by remote host." >&2; exit 255 ;;
esac
kind=${2%%-*}
[ -d "$FLEET_TEST_HOSTS/$kind" ] && PATH=$FLEET_TEST_HOSTS/$kind:$PATH
exec sh -c "$3"
"""
SLOW_DATE = """#!/bin/sh
[ "$1" = "+%s.%N" ] || exec /bin/date "$@"
awk -v now="$(/bin/date +%s.%N)" 'BEGIN { printf "%.9f\\n", now - 600 }'
"""


def session_processes(session):
    """The command lines of the processes still in `session`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if int(fields[3]) == session:  # the session id, after the state, ppid and group
            found.append(command)
    return found


@needs_tool("parallel")
class Recipe(unittest.TestCase):
    """The recipe over a stand-in ssh: each destination runs the real dlrate here against one
    loopback server, its temporary folder in a folder of the test's own."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.remote_tmp = os.path.join(self.dir, "remote-tmp")
        for folder, files in (("bin", {"ssh": STAND_IN_SSH}), ("slow", {"date": SLOW_DATE})):
            os.makedirs(os.path.join(self.dir, folder))
            for name, text in files.items():
                path = os.path.join(self.dir, folder, name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o755)
        os.makedirs(self.remote_tmp)
        self.server = FaultServer().__enter__()
        self.addCleanup(self.server.__exit__)
        self.urls = [self.server.url("/data?n=1000"), self.server.url("/data?n=2345")]
        with open(os.path.join(self.dir, "urls"), "w") as f:
            f.write("\n".join(self.urls) + "\n")
        self.out = os.path.join(self.dir, "out")

    def start(self, hosts, *options, delay="0.2", dlrate=DLRATE, connect_wait="60"):
        with open(os.path.join(self.dir, "hosts"), "w") as f:
            f.write("\n".join(hosts) + "\n")
        env = dict(os.environ, PATH=os.path.join(self.dir, "bin") + ":" + os.environ["PATH"],
                   TMPDIR=self.remote_tmp, FLEET_TEST_SLOW_CLOCK=os.path.join(self.dir, "slow"),
                   FLEET_TEST_HOSTS=os.path.join(self.dir, "hosts.d"),
                   DLRATE_FLEET_DLRATE=dlrate, DLRATE_FLEET_REPORT=REPORT, DLRATE_FLEET_DELAY=delay,
                   DLRATE_FLEET_CONNECT_WAIT=connect_wait)
        return subprocess.Popen([RECIPE, os.path.join(self.dir, "hosts"), os.path.join(self.dir, "urls"),
                                 self.out, *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=env, start_new_session=True)

    def fleet(self, hosts, *options, **settings):
        with killed_when_left(self.start(hosts, *options, **settings)) as proc:
            out, err = proc.communicate(timeout=60)  # a host sleeping its clock's 600 s fails here
        return proc.returncode, out, err

    def assertNothingLeft(self):
        self.assertEqual(os.listdir(self.remote_tmp), [])
        self.assertEqual([n for n in os.listdir(self.out) if n.startswith(".")], [])

    def test_every_destination_has_files_of_its_own(self):
        # An ssh:// destination holds "/", which no file name can; a slow clock is waited for
        # only so long, and said.
        hosts = ["ssh://root@h2:22", "h1", "h%2F3", "slow-h4"]
        code, out, err = self.fleet(hosts, "-quiet", "-header", "X-Probe: http://x/", "-stall-timeout", "30s")
        self.assertEqual(code, 0, err)
        names = ["ssh:%2F%2Froot@h2:22", "h1", "h%252F3", "slow-h4"]
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted(["report.txt"] + [n + s for n in names for s in (".events", ".stderr", ".stdout")]))
        self.assertRegex(err, r"(?m)^slow-h4\tits clock is behind: [56]\d\d\.\d+s to the common start, more than the "
                              r"10\.200000s a host waits; starting now \(check its NTP\)$")
        self.assertNothingLeft()
        _, records = report_json("--merge", *[os.path.join(self.out, n + ".events") for n in names])
        hosts_seen = [r for r in records if r["type"] == "host"]
        self.assertEqual([os.path.basename(h["run"]) for h in hosts_seen], [n + ".events" for n in names])
        (together,) = [r for r in records if r["type"] == "fleet"]
        self.assertEqual((together["hosts"], together["bytes"]), (4, 4 * (1000 + 2345)))
        # Every "host" is this machine: each is named by its destination, in the recipe's report,
        # the records and the CSV's columns alike.
        here = socket.gethostname()
        named = ["%s (%s)" % (here, n) for n in names]
        self.assertEqual([h["host"] for h in hosts_seen], named)
        with open(os.path.join(self.out, "report.txt")) as f:
            report = f.read()
        for name in named:
            self.assertIn(name, report)
        csv_out = subprocess.run([REPORT, "--merge", "--csv", *[os.path.join(self.out, n + ".events") for n in names]],
                                 capture_output=True, text=True, check=True).stdout
        columns = [c for c in next(csv.reader(io.StringIO(csv_out.split("\n\n")[-1]))) if here in c]
        self.assertEqual(len(columns), 2 * len(named), columns)
        self.assertTrue(all(any(c.startswith(n) for n in named) for c in columns), columns)
        with open(os.path.join(self.out, "h1.events")) as f:
            options = json.loads(f.readline())["options"]
        self.assertEqual((options["quiet"], options["header"], options["stall-timeout"]),
                         (True, ["X-Probe"], "30s"))

    def make_hosts(self, kinds):
        """Folders of programs that the stand-in ssh puts first on a host's PATH, by the first
        word of its destination."""
        for kind, programs in kinds.items():
            folder = os.path.join(self.dir, "hosts.d", kind)
            os.makedirs(folder)
            for name, text in programs.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
                os.chmod(os.path.join(folder, name), 0o755)

    def test_hosts_that_could_not_measure_are_counted_apart_from_failed_transfers(self):
        """A host whose transfers failed measured: its events are merged and it counts apart from
        a host that never measured. dlrate's standard error is not the sign: a failed transfer
        has a line there too."""
        def missing(conn, req):  # found for every host but those that ask for it to be missing
            conn.reply("gone\n" if req.header("X-Missing") else "here\n",
                       "404 Not Found" if req.header("X-Missing") else "200 OK")
            return True
        self.server.route("/maybe", missing)
        with open(os.path.join(self.dir, "urls"), "w") as f:
            f.write(self.server.url("/maybe") + "\n" + self.urls[0] + "\n")
        noisy = "#!/bin/sh\necho 'a line on standard error' >&2\nexec %s \"$@\"\n" % DLRATE
        self.make_hosts({
            "ok": {"dlrate": noisy},
            "failing": {"dlrate": "#!/bin/sh\nexec %s -header 'X-Missing: yes' \"$@\"\n" % DLRATE},
            "killed": {"dlrate": "#!/bin/sh\nkill -9 $$\n"},
            "refused": {},
            "nodlrate": {},
        })
        cases = [
            # hosts, exit status, the summary, what each host said
            (["ok-1", "ok-2"], 0, None, {}),
            (["ok-1", "failing-1"], 3, "of 2 hosts, 0 could not measure and 1 had failed transfers; merged 2",
             {"failing-1": "some transfers failed (dlrate exit status 3; see "}),
            (["ok-1", "failing-1", "refused-1", "cut-1", "nodlrate-1", "killed-1"], 1,
             "of 6 hosts, 4 could not measure and 1 had failed transfers; merged 2",
             {"failing-1": "some transfers failed", "refused-1": "could not connect", "cut-1": "nothing came back",
              "nodlrate-1": "dlrate could not be started there (status 127",
              "killed-1": "dlrate was killed by signal 9"}),
        ]
        for hosts, status, summary, said in cases:
            with self.subTest(hosts=hosts):
                shutil.rmtree(self.out, ignore_errors=True)
                code, _, err = self.fleet(hosts, "-fail", dlrate="dlrate")
                self.assertEqual(code, status, err)
                if summary is None:
                    self.assertNotIn("dlrate-fleet:", err)
                else:
                    self.assertIn("dlrate-fleet: " + summary + " events files\n", err)
                for host in hosts:
                    # (A loaded machine may start a host late, and the host says so: not an outcome.)
                    lines = [line for line in err.splitlines() if line.startswith(host + "\t")
                             and "after the common start" not in line]
                    if host in said:
                        self.assertTrue(any(said[host] in line for line in lines), err)
                    else:
                        self.assertEqual(lines, [], err)
                # Only the hosts that measured are merged, failed transfers and all.
                _, records = report_json("--merge", *sorted(glob.glob(os.path.join(self.out, "*.events"))))
                measured = sorted(h for h in hosts if h.split("-")[0] in ("ok", "failing"))
                self.assertEqual(sorted(os.path.basename(r["run"])[:-len(".events")] for r in records
                                        if r["type"] == "host"), measured)
                self.assertNothingLeft()

    def test_the_start_waits_for_the_slowest_connection(self):
        """A host whose ssh takes 6 s to connect starts with the others: the start is set once
        every host is connected, not a fixed delay after the recipe began; but not after
        DLRATE_FLEET_CONNECT_WAIT, when the others start and the late host follows."""
        arrivals = []

        def timed(conn, req):
            arrivals.append(time.time())
            conn.reply(b"t" * 100)
            return True
        self.server.route("/timed", timed)
        with open(os.path.join(self.dir, "urls"), "w") as f:
            f.write(self.server.url("/timed") + "\n")
        for connect_wait, waited in (("60", True), ("3", False)):
            with self.subTest(connect_wait=connect_wait):
                arrivals.clear()
                code, _, err = self.fleet(["h1", "late-h2", "h3"], "-quiet", delay="1", connect_wait=connect_wait)
                self.assertEqual(code, 0, err)
                # The server's own clock: when the start waited for every host, the three requests
                # came within a second and a half of each other (with a start 1 s after the
                # recipe began, as it used to be, the late host's came at least 5 s after the
                # others'); when it did not, the late host's came some 3 s after the others'.
                self.assertEqual(len(arrivals), 3)
                first, *_, last = sorted(arrivals)
                if waited:
                    self.assertLess(last - first, 1.5, arrivals)
                else:
                    # (On a loaded machine a quick host may miss the wait too: then it starts late.)
                    self.assertRegex(err, r"(?m)^dlrate-fleet: [12] of 3 hosts not connected after 3s: "
                                          r"starting the others$")
                    self.assertRegex(err, r"(?m)^late-h2\tstarted \d+\.\d+s after the common start")
                    self.assertGreater(last - first, 1.5, arrivals)
                self.assertNothingLeft()

    def test_refusals(self):
        cases = [
            ("a destination twice", ["h1", "h2", "h1"], [], "h1 is in %s twice" % os.path.join(self.dir, "hosts")),
            ("a URL after a switch", ["h1"], ["-quiet", "http://x/"], "http://x/: not a dlrate option"),
            ("a URL after a value", ["h1"], ["-max-time", "5s", "http://x/"], "http://x/: not a dlrate option"),
            ("a URL after a switch's value", ["h1"], ["-fail=true", "http://x/"], "http://x/: not a dlrate option"),
            ("the end of the options", ["h1"], ["--", "-quiet"], "--: not a dlrate option"),
        ]
        for name, hosts, options, message in cases:
            with self.subTest(name):
                code, _, err = self.fleet(hosts, *options)
                self.assertEqual(code, 2, err)
                self.assertTrue(err.startswith("dlrate-fleet: " + message), err)
                self.assertFalse(os.path.exists(self.out))  # refused before any connection


    def test_an_interrupt_leaves_nothing_behind(self):
        with killed_when_left(self.start(["h1", "h2"], "-quiet", delay="60")) as proc:
            deadline = time.monotonic() + 30
            # Both hosts wait for the start: each has its folder there and its own here.
            while len(os.listdir(self.remote_tmp)) < 2 or len(glob.glob(self.out + "/.incoming.*")) < 2:
                self.assertLess(time.monotonic(), deadline, "the hosts never started")
                time.sleep(0.05)
            os.killpg(proc.pid, signal.SIGINT)  # what Ctrl-C sends the terminal's foreground group
            proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 130)
        # A host ends on its own once its connection is gone: soon, and with no process of the
        # run left (a sleep, dlrate, the recipe's helpers).
        deadline = time.monotonic() + 10
        while session_processes(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(session_processes(proc.pid), [])
        # The host's side runs under sshd, in a session of its own: its clean-up can finish a
        # moment after the last process of this session ended.
        while os.listdir(self.remote_tmp) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertNothingLeft()


if __name__ == "__main__":
    unittest.main()
