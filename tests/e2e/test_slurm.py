"""contrib/slurm: the array script and its merge step. The scripts' own logic (slices, names,
refusals, the order of the runs) runs directly under bash with the variables Slurm sets; then a
real single-node Slurm (munged on a throwaway key and socket, slurmctld and slurmd on loopback
ports, all started here) runs a three-task array against a loopback server, and the merge step
after it through a dependency."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from faultserver import FaultServer
from harness import REPORT, DLRATE, HERE, FINISHED, free_port, needs_root, needs_tool, sanitized_build, stop_process

CONTRIB = os.path.abspath(os.path.join(HERE, "..", "..", "contrib", "slurm"))
ARRAY = os.path.join(CONTRIB, "dlrate-array.sbatch")
MERGE = os.path.join(CONTRIB, "dlrate-merge.sbatch")

# A job that never ends is a fault to report, not to wait for: far above what a loaded machine takes.
DEADLINE = 120


def clean_env(**extra):
    """The environment for the scripts and Slurm's commands: no proxy, and nothing of a Slurm job
    this test might itself run in (sbatch reads SBATCH_* and SLURM_* as options)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("SLURM_", "SBATCH_", "SALLOC_", "SRUN_")) and k.lower() not in
           ("http_proxy", "https_proxy", "no_proxy", "request_method")}
    env.update({"DLRATE": DLRATE, "DLRATE_REPORT": REPORT, **extra})
    return env


def read_events(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def ends(events):
    """The end events in transfer order."""
    return sorted((e for e in events if e["event"] == "end"), key=lambda e: e["index"])


def started_urls(events):
    return [e["url"] for e in events if e["event"] == "start"]


def task_env(job, task, first, last):
    """What Slurm sets for task `task` of the array `first`-`last`."""
    return {"SLURM_ARRAY_JOB_ID": str(job), "SLURM_ARRAY_TASK_ID": str(task),
            "SLURM_ARRAY_TASK_MIN": str(first), "SLURM_ARRAY_TASK_MAX": str(last),
            "SLURM_ARRAY_TASK_COUNT": str(last - first + 1)}


class Scripts(unittest.TestCase):
    """The scripts run by hand as Slurm would run them: bash, the array variables, the real dlrate."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        self.out = os.path.join(self.folder, "results")
        self.server = FaultServer().__enter__()
        self.addCleanup(self.server.__exit__)

    def write_list(self, lines):
        path = os.path.join(self.folder, "urls.txt")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def task(self, env, *args):
        return subprocess.run(["bash", ARRAY, *args], capture_output=True, text=True, timeout=60, cwd=self.folder,
                              env=clean_env(**env))

    def test_split_deals_the_list_out_by_line(self):
        urls = [self.server.url("/data?n=%d" % (1000 + i)) for i in range(7)]
        # Blank, commented and padded lines are skipped and trimmed as dlrate's -input does.
        listed = self.write_list(["# mirrors", "  " + urls[0], "", urls[1] + "\t", "\r", *urls[2:]])
        # An array that does not start at 0: the slice follows the task's rank, not its id.
        for task in (4, 5, 6):
            proc = self.task(task_env(31, task, 4, 6), "--split", listed, self.out, "-quiet")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn("task %d on %s: dlrate exit status 0" % (task, socket.gethostname()), proc.stderr)
        dealt = {}
        for task in (4, 5, 6):
            name = os.path.join(self.out, "31_%d" % task)
            with open(name + ".urls") as f:
                dealt[task] = f.read().splitlines()
            self.assertEqual(started_urls(read_events(name + ".events")), dealt[task])
            with open(name + ".out") as f:
                self.assertEqual(f.read().splitlines()[-1], FINISHED)
        self.assertEqual(dealt, {4: urls[0::3], 5: urls[1::3], 6: urls[2::3]})

    def test_every_task_measures_the_whole_list_with_the_options_given(self):
        urls = [self.server.url("/data?n=1234"), self.server.url("/missing")]
        listed = self.write_list(urls)
        proc = self.task(task_env(8, 0, 0, 1), listed, self.out, "-fail", "-keep-going")
        # The task ends with dlrate's status: 3, a transfer failed under -fail.
        self.assertEqual(proc.returncode, 3, proc.stderr)
        events = read_events(os.path.join(self.out, "8_0.events"))
        self.assertEqual(started_urls(events), urls)
        self.assertEqual(events[0]["options"]["input"], listed)
        self.assertTrue(events[0]["options"]["fail"])
        self.assertEqual([e["outcome"] for e in ends(events)], ["ok", "bad_status"])
        self.assertEqual(sorted(os.listdir(self.out)), ["8_0.events", "8_0.out"])

    def test_refusals(self):
        listed = self.write_list([self.server.url("/data"), self.server.url("/data?n=5")])
        in_array = task_env(9, 1, 0, 2)
        cases = [
            ("not an array task", {}, [listed, self.out], "not an array task"),
            ("an events option", in_array, [listed, self.out, "-quiet", "-events=x.events"],
             "-events=x.events: this script chooses the events file and the URL list itself"),
            ("an input option", in_array, [listed, self.out, "--input", "more.txt"], "--input: this script"),
            # From a URL on, dlrate takes every word as one, this script's -events too.
            ("a URL after a switch", in_array, [listed, self.out, "-quiet", "http://x/"],
             "http://x/: not a dlrate option; the URLs go in " + listed),
            ("a URL after a value", in_array, [listed, self.out, "-max-time", "5s", "http://x/"],
             "http://x/: not a dlrate option"),
            ("the end of the options", in_array, [listed, self.out, "--", "-quiet"], "--: not a dlrate option"),
            ("no output folder", in_array, [listed], "usage: sbatch --array=0-N"),
            ("unreadable list", in_array, [os.path.join(self.folder, "none.txt"), self.out],
             "cannot read the URL list"),
            ("split over a stepped array", dict(in_array, SLURM_ARRAY_TASK_MAX="4", SLURM_ARRAY_TASK_COUNT="3"),
             ["--split", listed, self.out], "--split needs a contiguous array such as --array=0-2"),
            ("more tasks than URLs", task_env(9, 2, 0, 2), ["--split", listed, self.out],
             "task 2 has no URL: the list has fewer URLs than the array has tasks"),
        ]
        for name, env, args, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                proc = self.task(env, *args)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertEqual(os.listdir(self.out) if os.path.isdir(self.out) else [], [])

    def test_merge_reads_the_runs_in_task_order(self):
        os.mkdir(self.out)
        for name in ("12_10.events", "12_2.events", "12_0.events", "12_2.out", "120_1.events"):
            open(os.path.join(self.out, name), "w").close()
        # echo in place of dlrate-report shows the arguments the merge step builds; the job id as
        # sbatch --parsable prints it on a federation.
        proc = subprocess.run(["bash", MERGE, self.out, "12;cluster", "--json"], capture_output=True, text=True,
                              timeout=60, env=clean_env(DLRATE_REPORT="echo"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        runs = " ".join(os.path.join(self.out, "12_%d.events" % t) for t in (0, 2, 10))
        with open(os.path.join(self.out, "12.report")) as f:
            self.assertEqual(f.read(), "--merge --json %s\n" % runs)
        self.assertEqual(proc.stdout, "--check %s\n" % runs)

        nothing = subprocess.run(["bash", MERGE, self.out, "13"], capture_output=True, text=True, timeout=60,
                                 env=clean_env())
        self.assertEqual((nothing.returncode, nothing.stderr),
                         (2, "dlrate-merge: no 13_*.events in %s\n" % self.out))


TERMINAL = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
            "BOOT_FAIL", "DEADLINE"}
TASKS = 3
# Every task's first transfer waits at the server until all TASKS have asked for it: the tasks
# then run at the same time, as vantage points do, and their windows overlap.
TOGETHER, TOGETHER_BYTES, PLAIN_BYTES = "/together", 2_000_000, 123_457


def slurm_conf(folder, socket_path):
    host = socket.gethostname().split(".")[0]
    # CPUs=TASKS whatever the machine has (config_overrides), so that the three tasks run at once.
    return "\n".join([
        "ClusterName=dlratetest",
        "SlurmctldHost=%s(127.0.0.1)" % host,
        "SlurmctldPort=%d" % free_port(),
        "SlurmdPort=%d" % free_port(),
        "AuthType=auth/munge",
        "AuthInfo=socket=" + socket_path,
        "CredType=cred/munge",
        "SlurmUser=root",
        "SlurmdUser=root",
        "StateSaveLocation=%s/state" % folder,
        "SlurmdSpoolDir=%s/spool" % folder,
        "SlurmctldPidFile=%s/slurmctld.pid" % folder,
        "SlurmdPidFile=%s/slurmd.pid" % folder,
        "SlurmctldLogFile=%s/slurmctld.log" % folder,
        "SlurmdLogFile=%s/slurmd.log" % folder,
        "ProctrackType=proctrack/linuxproc",
        "TaskPlugin=task/none",
        "SelectType=select/cons_tres",
        "SelectTypeParameters=CR_CPU",
        "SlurmdParameters=config_overrides",
        "JobAcctGatherType=jobacct_gather/none",
        "AccountingStorageType=accounting_storage/none",
        "MpiDefault=none",
        "ReturnToService=2",
        "MailProg=/bin/true",
        "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (host, TASKS),
        "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP",
    ]) + "\n"


@needs_root("munged runs as the munge user, and slurmd starts jobs as their owner")
@needs_tool("munged", "mungekey", "munge", "slurmctld", "slurmd", "sbatch", "scontrol", "sinfo", "scancel", "setpriv")
@unittest.skipIf(sanitized_build(), "the scripts are shell; the binary's paths under a sanitizer are covered by "
                                    "the other tests, and a Slurm cluster per build costs CI time for nothing more")
class OnSlurm(unittest.TestCase):
    """One cluster for the class: starting it is most of the cost."""

    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory(prefix="dlrate-slurm-")
        cls.addClassCleanup(tmp.cleanup)
        cls.folder = tmp.name
        os.chmod(cls.folder, 0o755)  # munged, as munge, reaches its folder through this one
        cls.out = os.path.join(cls.folder, "results")
        cls.jobs = []
        cls.start_munge()
        cls.conf = os.path.join(cls.folder, "slurm.conf")
        with open(cls.conf, "w") as f:
            f.write(slurm_conf(cls.folder, cls.socket))
        cls.env = clean_env(SLURM_CONF=cls.conf)
        ctld = cls.start("slurmctld", ["slurmctld", "-D", "-i", "-f", cls.conf])
        slurmd = cls.start("slurmd", ["slurmd", "-D", "-f", cls.conf])
        cls.wait_for(lambda: cls.slurm("sinfo", "-h", "-o", "%T").stdout.strip() == "idle", "the node idle",
                     [ctld, slurmd])
        cls.addClassCleanup(cls.cancel_jobs)  # runs before the daemons stop

        cls.server = FaultServer().__enter__()
        cls.addClassCleanup(cls.server.__exit__)
        together = threading.Barrier(TASKS)

        def all_together(conn, req):
            try:
                together.wait(timeout=DEADLINE)
            except threading.BrokenBarrierError:
                conn.reply("the tasks did not run at the same time\n", "503 Service Unavailable")
                return False
            conn.reply(b"t" * TOGETHER_BYTES)
            return True
        cls.server.route(TOGETHER, all_together)
        cls.urls = [cls.server.url(TOGETHER), cls.server.url("/data?n=%d" % PLAIN_BYTES)]
        listed = os.path.join(cls.folder, "urls.txt")
        with open(listed, "w") as f:
            f.write("\n".join(cls.urls) + "\n")

        # As the README says, with the merge step asking for JSON Lines; -fail makes the server's
        # refusal a failure.
        cls.array_job = cls.submit("--array=0-%d" % (TASKS - 1), "--output=%s/slurm-%%A_%%a.log" % cls.folder,
                                   ARRAY, listed, cls.out, "-fail", "-quiet")
        cls.merge_job = cls.submit("--dependency=afterany:" + cls.array_job,
                                   "--output=%s/merge-%%j.log" % cls.folder, MERGE, cls.out, cls.array_job, "--json")
        cls.wait_for(lambda: cls.finished(cls.merge_job), "the merge step to end", [ctld, slurmd])

    @classmethod
    def start(cls, name, command, user=None):
        log_path = os.path.join(cls.folder, name + ".out")
        log = open(log_path, "w")
        cls.addClassCleanup(log.close)
        if user:
            command = ["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", *command]
        proc = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=clean_env(SLURM_CONF=os.path.join(cls.folder, "slurm.conf")))
        proc.log_path = log_path
        cls.addClassCleanup(stop_process, proc)
        return proc

    @classmethod
    def start_munge(cls):
        """munged on a key and socket of its own: a machine's /etc/munge stays as it is."""
        folder = os.path.join(cls.folder, "munge")
        os.mkdir(folder, 0o711)  # munged wants its socket's folder searchable by all
        shutil.chown(folder, "munge", "munge")
        key = os.path.join(folder, "munge.key")
        subprocess.run(["setpriv", "--reuid=munge", "--regid=munge", "--init-groups", "mungekey", "--create",
                        "--keyfile=" + key], check=True, capture_output=True, timeout=60)
        cls.socket = os.path.join(folder, "munge.socket")
        munged = cls.start("munged", ["munged", "--foreground", "--key-file=" + key, "--socket=" + cls.socket,
                                      "--pid-file=%s/munged.pid" % folder, "--seed-file=%s/munged.seed" % folder,
                                      "--log-file=%s/munged.log" % folder], user="munge")
        cls.wait_for(lambda: subprocess.run(["munge", "--socket=" + cls.socket, "--no-input"], capture_output=True,
                                            timeout=30).returncode == 0, "munged", [munged])

    @classmethod
    def slurm(cls, *command):
        return subprocess.run(command, capture_output=True, text=True, timeout=60, env=cls.env, cwd=cls.folder)

    @classmethod
    def submit(cls, *args):
        proc = cls.slurm("sbatch", "--parsable", *args)
        if proc.returncode != 0:
            raise AssertionError("sbatch %s: %s" % (" ".join(args), proc.stderr))
        job = proc.stdout.strip().split(";")[0]
        cls.jobs.append(job)
        return job

    @classmethod
    def job_records(cls, job):
        """Each record of scontrol's view of `job` (one per array task) as a dict of its fields."""
        proc = cls.slurm("scontrol", "--oneliner", "show", "job", job)
        return [dict(field.split("=", 1) for field in line.split() if "=" in field)
                for line in proc.stdout.splitlines()]

    @classmethod
    def finished(cls, job):
        records = cls.job_records(job)
        return bool(records) and all(r["JobState"] in TERMINAL for r in records)

    @classmethod
    def cancel_jobs(cls):
        if cls.jobs:
            cls.slurm("scancel", *cls.jobs)
            try:
                cls.wait_for(lambda: all(cls.finished(j) for j in cls.jobs), "cancelled jobs to end", [])
            except AssertionError:
                pass

    @classmethod
    def wait_for(cls, done, what, daemons):
        """Polls `done` until it holds; a daemon that exits, or the deadline, is a failure with the logs."""
        end = time.monotonic() + DEADLINE
        while not done():
            exited = [d for d in daemons if d.poll() is not None]
            if exited or time.monotonic() > end:
                logs = ""
                for d in exited or daemons:
                    with open(d.log_path) as f:
                        logs += "\n--- %s\n%s" % (d.args[0], f.read()[-3000:])
                raise AssertionError("waiting for %s: %s%s" % (
                    what, "a daemon exited" if exited else "no end in %d s" % DEADLINE, logs))
            time.sleep(0.25)

    def task_log(self, task):
        with open(os.path.join(self.folder, "slurm-%s_%d.log" % (self.array_job, task))) as f:
            return f.read()

    def test_every_task_measures_the_list(self):
        records = self.job_records(self.array_job)
        self.assertEqual(sorted(r["ArrayTaskId"] for r in records), [str(t) for t in range(TASKS)])
        for r in records:
            self.assertEqual((r["JobState"], r["ExitCode"]), ("COMPLETED", "0:0"), self.task_log(int(r["ArrayTaskId"])))
        self.assertEqual(sorted(os.listdir(self.out)), sorted(
            ["%s_%d.%s" % (self.array_job, t, kind) for t in range(TASKS) for kind in ("events", "out")]
            + ["%s.report" % self.array_job]))
        host = socket.gethostname()
        for task in range(TASKS):
            with self.subTest(task=task):
                name = os.path.join(self.out, "%s_%d" % (self.array_job, task))
                events = read_events(name + ".events")
                self.assertEqual((events[0]["event"], events[0]["host"]), ("run", host))
                self.assertTrue(events[0]["options"]["fail"] and events[0]["options"]["quiet"])
                self.assertEqual(started_urls(events), self.urls)
                self.assertEqual([(e["outcome"], e["bytes"]) for e in ends(events)],
                                 [("ok", TOGETHER_BYTES), ("ok", PLAIN_BYTES)])
                self.assertEqual(events[-1]["event"], "finish")
                with open(name + ".out") as f:
                    self.assertEqual(f.read().splitlines()[-1], FINISHED)
                self.assertIn("task %d on %s: dlrate exit status 0" % (task, host), self.task_log(task))

    def test_merge_step_reports_the_runs_as_one(self):
        (record,) = self.job_records(self.merge_job)
        with open(os.path.join(self.folder, "merge-%s.log" % self.merge_job)) as f:
            log = f.read()
        # --check found nothing wrong.
        self.assertEqual((record["JobState"], record["ExitCode"], log), ("COMPLETED", "0:0", ""))
        with open(os.path.join(self.out, "%s.report" % self.array_job)) as f:
            records = [json.loads(line) for line in f]
        self.assertEqual([r["type"] for r in records], ["host"] * TASKS + ["fleet"] + ["url"] * len(self.urls))
        hosts = records[:TASKS]
        # One node here: every run has the same host name, so each is told apart by its file,
        # JOB_TASK.
        host = socket.gethostname()
        names = ["%s (%s_%d)" % (host, self.array_job, t) for t in range(TASKS)]
        self.assertEqual([h["host"] for h in hosts], names)
        per_run = TOGETHER_BYTES + PLAIN_BYTES
        for h in hosts:
            self.assertEqual((h["transfers"], h["ok"], h["failed"], h["unfinished"], h["bytes"]),
                             (2, 2, 0, 0, per_run))
        fleet = records[TASKS]
        self.assertEqual((fleet["hosts"], fleet["transfers"], fleet["ok"], fleet["bytes"]),
                         (TASKS, 2 * TASKS, 2 * TASKS, TASKS * per_run))
        # The server held every first transfer until all had asked, so each run started before
        # that moment and ended after it: the runs overlap, from the last start to the first end.
        self.assertEqual((fleet["overlap_start_unix_ns"], fleet["overlap_end_unix_ns"]),
                         (max(h["start_unix_ns"] for h in hosts), min(h["end_unix_ns"] for h in hosts)))
        self.assertGreater(fleet["overlap_seconds"], 0)
        self.assertEqual(fleet["overlap_bytes"], sum(h["overlap_bytes"] for h in hosts))
        self.assertEqual([(u["url"], [(h["host"], h["status"]) for h in u["hosts"]]) for u in records[TASKS + 1:]],
                         [(url, [(n, "done") for n in names]) for url in self.urls])


if __name__ == "__main__":
    unittest.main()
