"""The README's cluster commands on a real SLURM started here for the test.

munged, slurmctld and slurmd run on this machine with a configuration of
their own in a scratch folder: their own cluster name, ports the kernel hands
out, state, spool, logs, munge key and socket, so that nothing is shared with
another instance or a system SLURM. For each command of the README's cluster
block (snakemake's generic --cluster with sbatch, and its own --slurm):
  - over small gzip files, a zstd, a bgzip and a large plain file the merged
    outputs are one run of the programs, and every job's CPUs and memory, read
    back from the scheduler (scontrol), are what its rule declares;
  - a job that fails on its node (a gzip file cut short) and a job cancelled
    with scancel while it runs fail the workflow with the cause and nothing is
    merged; once the cause is mended, running again redoes only what is
    missing.
The daemons are stopped by their process ids at the end, whatever happened.
Not root: skipped, since slurmd must run jobs as their users.

usage: slurm_test.py SOURCE_DIR BINDIR
"""
import ctypes
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

from ecotest import SKIP, check, checkSame, fail, needTools, readBytes, readmeBlock, scratch, writeBytes
from workflow_test import proteomeRecords

DAEMON_DIRS = ["/usr/sbin", "/sbin"]
# Ended jobs stay visible to scontrol this long, so that the test reads back
# every job of a run after it ended (there is no accounting database).
MIN_JOB_AGE = 3600


def daemon(name):
    found = shutil.which(name, path=os.pathsep.join([os.environ.get("PATH", "")] + DAEMON_DIRS))
    if found is None:
        needTools(name)  # says it is missing: a failure under CI, a skip elsewhere
    return found


def freePorts(count):
    """Ports nothing listens on now, from the kernel."""
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def _dieWithTest():
    # A test killed outright (a ctest timeout) takes its daemons and runs with it.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Cluster:
    """munged, slurmctld and slurmd of one test, and the environment its commands see."""

    def __init__(self, folder):
        self.folder = folder
        self.procs = []
        self.env = None

    def start(self):
        d = self.folder
        # munged wants the socket's folder open to all, the key to root alone.
        os.chmod(d, 0o755)
        for sub in ("run", "munge", "state", "spool"):
            os.mkdir(os.path.join(d, sub), 0o700 if sub == "munge" else 0o755)
        key = os.path.join(d, "munge", "munge.key")
        writeBytes(key, os.urandom(1024))
        os.chmod(key, 0o400)
        munge = os.path.join(d, "run", "munge.socket")
        host = socket.gethostname().split(".")[0]
        ctldPort, slurmdPort = freePorts(2)
        conf = os.path.join(d, "slurm.conf")
        settings = {
            "ClusterName": "protseq%d" % os.getpid(),
            "SlurmctldHost": "%s(127.0.0.1)" % host,
            "SlurmctldPort": ctldPort,
            "SlurmdPort": slurmdPort,
            "SlurmUser": "root",
            "SlurmdUser": "root",
            "AuthType": "auth/munge",
            "CredType": "cred/munge",
            "AuthInfo": "socket=" + munge,
            "StateSaveLocation": os.path.join(d, "state"),
            "SlurmdSpoolDir": os.path.join(d, "spool"),
            "SlurmctldPidFile": os.path.join(d, "run", "slurmctld.pid"),
            "SlurmdPidFile": os.path.join(d, "run", "slurmd.pid"),
            "SlurmctldLogFile": os.path.join(d, "slurmctld.log"),
            "SlurmdLogFile": os.path.join(d, "slurmd.log"),
            # No cgroups: processes are tracked by their parents, tasks not bound.
            "ProctrackType": "proctrack/linuxproc",
            "TaskPlugin": "task/none",
            "JobAcctGatherType": "jobacct_gather/none",
            "AccountingStorageType": "accounting_storage/none",
            "JobCompType": "jobcomp/none",
            "MpiDefault": "none",
            # Jobs share the node by CPUs and memory, as on a cluster's node.
            "SelectType": "select/cons_tres",
            "SelectTypeParameters": "CR_CPU_Memory",
            # The node is what this file says, whatever the machine has: a job
            # of 8 CPUs fits on a machine of 2 cores too.
            "SlurmdParameters": "config_overrides",
            "ReturnToService": 2,
            "MinJobAge": MIN_JOB_AGE,
            "KillWait": 2,
            "InactiveLimit": 0,
        }
        with open(conf, "w") as f:
            for name, value in settings.items():
                f.write("%s=%s\n" % (name, value))
            f.write("NodeName=%s NodeAddr=127.0.0.1 CPUs=16 RealMemory=16000 State=UNKNOWN\n" % host)
            f.write("PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n")
        # Nothing of a SLURM job the test may run in leaks into its own.
        env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
        env["SLURM_CONF"] = conf
        # snakemake --slurm reads USER, which a CI job may not set.
        env.setdefault("USER", pwd.getpwuid(os.getuid()).pw_name)
        self.env = env
        self.spawn("munged", [daemon("munged"), "-F", "--socket=" + munge, "--key-file=" + key,
                              "--pid-file=" + os.path.join(d, "run", "munged.pid"),
                              "--log-file=" + os.path.join(d, "munge", "munged.log"),
                              "--seed-file=" + os.path.join(d, "munge", "munged.seed")])
        self.waitFor("munged's socket", lambda: os.path.exists(munge))
        self.spawn("slurmctld", [daemon("slurmctld"), "-D", "-f", conf])
        self.waitFor("slurmctld", lambda: self.run(["scontrol", "ping"]).returncode == 0)
        self.spawn("slurmd", [daemon("slurmd"), "-D", "-f", conf, "-N", host])
        self.waitFor("the node", lambda: self.run(["sinfo", "-h", "-N", "-o", "%T"]).stdout.strip() == "idle")

    def spawn(self, name, argv):
        with open(os.path.join(self.folder, name + ".out"), "wb") as out:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    env=self.env, preexec_fn=_dieWithTest)
        self.procs.append((name, proc))

    def waitFor(self, what, ready, seconds=30):
        deadline = time.monotonic() + seconds
        while not ready():
            dead = [name for name, proc in self.procs if proc.poll() is not None]
            if dead or time.monotonic() > deadline:
                fail("SLURM did not start (%s): %s\n%s" % (
                    what, "%s ended" % ", ".join(dead) if dead else "not ready in %d s" % seconds, self.logs()))
            time.sleep(0.1)

    def logs(self):
        out = []
        for name in ("munged.out", "slurmctld.out", "slurmd.out", "slurmctld.log", "slurmd.log"):
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                out.append("--- %s\n%s" % (name, readBytes(path)[-3000:].decode(errors="replace")))
        return "\n".join(out)

    def run(self, argv):
        return subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def job(self, jobId):
        """What the scheduler holds of a job: its fields as scontrol shows them."""
        res = self.run(["scontrol", "show", "job", "-o", str(jobId)])
        check(res.returncode == 0, "scontrol does not know job %s: %s" % (jobId, res.stderr))
        return dict(re.findall(r"(\S+?)=(\S*)", res.stdout))

    def stop(self):
        """Jobs first, so that no job step outlives its node daemon, then the
        daemons in the reverse order of their start, each by its process id."""
        if self.env is not None and any(name == "slurmctld" and proc.poll() is None for name, proc in self.procs):
            ids = self.run(["squeue", "-h", "-o", "%i"]).stdout.split()
            if ids:
                self.run(["scancel"] + ids)
            # Then the jobs' processes on the node, which slurmd still knows.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and (
                    self.run(["squeue", "-h", "-o", "%i"]).stdout.split()
                    or re.search(r"(?m)^\d+", self.run(["scontrol", "listpids"]).stdout)):
                time.sleep(0.2)
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def megabytes(text):
    """scontrol's memory (168M, 2G) in MB."""
    m = re.fullmatch(r"(\d+)([MGT]?)", text)
    check(m is not None, "memory %r not understood" % text)
    return int(m.group(1)) * {"": 1, "M": 1, "G": 1024, "T": 1024 * 1024}[m.group(2)]


def submittedJobs(log):
    """The cluster jobs of a run, from snakemake's printout: (rule, unit) ->
    its inputs, the threads and mem_mb it declares and the scheduler's job id."""
    declared = {}
    for m in re.finditer(r"(?m)^rule (\w+):\n((?:    .*\n)+)", log):
        fields = dict(re.findall(r"(?m)^    (\w+): (.*)$", m.group(2)))
        resources = dict(re.findall(r"(\w+)=([^,\s]+)", fields.get("resources", "")))
        declared[fields["jobid"]] = (m.group(1), fields.get("wildcards", "").replace("unit=", ""), {
            "input": fields.get("input", "").split(", "), "threads": int(fields.get("threads", 1)),
            "mem_mb": int(resources["mem_mb"])})
    jobs = {}
    # The generic executor prints what sbatch printed, --slurm the job id.
    for generic, genericId, slurm, slurmId in re.findall(
            r"Submitted job (\d+) with external jobid '\D*?(\d+)[^']*'|Job (\d+) has been submitted with SLURM jobid (\d+)",
            log):
        rule, unit, job = declared[generic or slurm]
        check((rule, unit) not in jobs, "%s of %s went to the queue twice in one run" % (rule, unit))
        jobs[rule, unit] = dict(job, id=genericId or slurmId)
    return jobs


HOLD = """#!/bin/sh
# The real program, but a run over the held input waits while the hold file
# is there (two minutes at most): a job that runs until the test cancels it.
case " $* " in *" {held} "*)
  if [ -e {hold} ]; then
    touch {hold}.{name}
    i=0
    while [ -e {hold} ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done
  fi;;
esac
exec {exe} "$@"
"""


class Runs:
    def __init__(self, cluster, data, motif, tail):
        self.cluster, self.data, self.motif, self.tail = cluster, data, motif, tail
        self.running = []  # snakemake runs not yet waited for

    def start(self, command, settings, outDir):
        script = command.rstrip("\n") + " " + settings + " outdir=" + outDir
        logPath = os.path.join(self.data, outDir + ".log")
        with open(logPath, "ab") as out:
            out.write(b"\n$ " + script.encode() + b"\n")
            out.flush()
            proc = subprocess.Popen(["bash", "-euo", "pipefail", "-c", script], cwd=self.data, env=self.env(),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True, preexec_fn=_dieWithTest)
        self.running.append(proc)
        return proc, logPath, readBytes(logPath)

    def env(self):
        env = dict(self.cluster.env)
        # Snakemake polls a generic cluster every 10 s, every second under CI=true.
        env["CI"] = "true"
        return env

    def finish(self, started, seconds=180):
        proc, logPath, before = started
        try:
            proc.wait(seconds)
            self.running.remove(proc)
        except subprocess.TimeoutExpired:
            self.kill(proc)
            fail("snakemake did not end in %d s:\n%s" % (seconds, readBytes(logPath)[len(before):][-4000:].decode(errors="replace")))
        return proc.returncode, readBytes(logPath)[len(before):].decode(errors="replace")

    def kill(self, proc):
        """A run that hangs, with whatever it started here (snakemake
        itself does not end on SIGTERM while it waits for a job)."""
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        self.running.remove(proc)

    def single(self, paths):
        """One run of each program over the paths, in order."""
        out = []
        for argv in ([self.motif, "--records"], [self.tail, "-n", "50"]):
            res = subprocess.run(argv + paths, cwd=self.data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            check(res.returncode == 0, "%s over %d files exited %d" % (argv[0], len(paths), res.returncode))
            out.append(res.stdout)
        return out

    def checkOutputs(self, outDir, paths, what):
        table, tails = self.single(paths)
        checkSame(table, readBytes(os.path.join(self.data, outDir, "table.csv")), "%s: the table differs from one run" % what)
        check(readBytes(os.path.join(self.data, outDir, "tails.fasta")) == tails, "%s: the fragments differ from one run" % what)

    def checkJobs(self, jobs, what):
        """Each job's CPUs and memory as the scheduler holds them are what its rule declares."""
        check(jobs and {rule for rule, _ in jobs} <= {"motifbits", "tailcut"},
              "%s: the queue ran %s (cutting and merging run where snakemake runs)" % (what, sorted(jobs)))
        for (rule, unit), job in sorted(jobs.items()):
            held = self.cluster.job(job["id"])
            got = (int(held["CPUs/Task"]), megabytes(held["MinMemoryNode"]))
            check(got == (job["threads"], job["mem_mb"]),
                  "%s: %s %s asked %d CPUs and %d MB, the scheduler holds %s" % (what, rule, unit, job["threads"], job["mem_mb"], got))
            check(held["JobState"] == "COMPLETED", "%s: %s %s is %s" % (what, rule, unit, held["JobState"]))

    def missingPieces(self, outDir, jobs):
        """The jobs whose piece is not there."""
        suffix = {"motifbits": ".csv", "tailcut": ".tails.fasta"}
        return {(rule, unit) for rule, unit in jobs
                if not os.path.exists(os.path.join(self.data, outDir, "pieces", unit + suffix[rule]))}

    def checkFailed(self, code, log, outDir, jobs, causes, what):
        check(code != 0, "%s: snakemake succeeded\n%s" % (what, log[-3000:]))
        for cause in causes:
            check(cause in log, "%s: snakemake does not say %r:\n%s" % (what, cause, log[-4000:]))
        left = sorted(os.listdir(os.path.join(self.data, outDir)))
        check("table.csv" not in left and "tails.fasta" not in left, "%s: merged after a failure: %s" % (what, left))
        missing = self.missingPieces(outDir, jobs)
        check(missing and len(missing) < len(jobs), "%s: %d of %d pieces missing" % (what, len(missing), len(jobs)))
        return missing

    def checkRedone(self, command, settings, outDir, paths, missing, what):
        """Once mended, the same command redoes what is missing and no more."""
        code, log = self.finish(self.start(command, settings, outDir))
        check(code == 0, "%s, mended: snakemake exited %d\n%s" % (what, code, log[-4000:]))
        redone = submittedJobs(log)
        check(set(redone) == missing, "%s, mended: redid %s, missing were %s" % (what, sorted(redone), sorted(missing)))
        self.checkJobs(redone, what + ", mended")
        self.checkOutputs(outDir, paths, what + ", mended")


def clusterCommands(readme):
    """Each command of the README's cluster block, with its executor."""
    commands = [line for line in readmeBlock(readme, "workflow-cluster").splitlines() if line.strip()]
    for command in commands:
        check("input_glob='proteomes/*.fasta.gz'" in command and ("--slurm" in command or "--cluster " in command),
              "the README's cluster command changed its inputs or executor:\n%s" % command)
    return [("slurm" if "--slurm" in command else "generic", command) for command in commands]


def makeData(data, source):
    """Small gzip files, the whole proteome as zstd, bgzip and plain text, and
    a folder of a few small files for the failures."""
    records = proteomeRecords(source)
    folder = os.path.join(data, "proteomes")
    os.makedirs(folder)
    count = 30
    for i in range(count):
        writeBytes(os.path.join(folder, "p%02d.fasta" % i), b"".join(records[i * len(records) // count:(i + 1) * len(records) // count]))
    subprocess.run("gzip proteomes/p*.fasta", shell=True, cwd=data, check=True)
    writeBytes(os.path.join(folder, "large.fasta"), b"".join(records))
    subprocess.run(["zstd", "-q", "-o", "proteomes/whole.fasta.zst", "proteomes/large.fasta"], cwd=data, check=True)
    subprocess.run("bgzip -c proteomes/large.fasta > proteomes/whole-bgzip.fasta.gz", shell=True, cwd=data, check=True)
    os.mkdir(os.path.join(data, "batch"))
    for i in range(8):
        shutil.copy(os.path.join(folder, "p%02d.fasta.gz" % i), os.path.join(data, "batch"))
    return sorted(os.path.join("proteomes", name) for name in os.listdir(folder))


def commandRuns(runs, kind, command, everything):
    data = runs.data
    # The whole set: small files in groups, a large plain file in 3 ranges, the
    # zstd and bgzip files a job each.
    outDir = "results-" + kind
    command = command.replace("'proteomes/*.fasta.gz'", "'proteomes/*'")
    code, log = runs.finish(runs.start(command, "batch_mb=0.5 chunks=3", outDir))
    check(code == 0, "%s: snakemake exited %d\n%s" % (kind, code, log[-4000:]))
    runs.checkOutputs(outDir, everything, kind)
    jobs = submittedJobs(log)
    runs.checkJobs(jobs, kind)
    # compressed_threads (8) for the bgzip file, 3 for zstd (its decoder runs
    # on one thread), 1 for ranges and groups.
    check(sorted({job["threads"] for job in jobs.values()}) == [1, 3, 8], "%s: threads asked %s" % (kind, jobs))
    check(all(job["mem_mb"] >= 128 for job in jobs.values()), "%s: memory asked %s" % (kind, jobs))
    print("ok: %s, %d jobs, outputs of one run, CPUs and memory as declared" % (kind, len(jobs)), flush=True)

    small = sorted(os.path.join("batch", name) for name in os.listdir(os.path.join(data, "batch")))
    groups = command.replace("'proteomes/*'", "'batch/*'")

    # A gzip file whose end never arrived (zeros in its place, as a download
    # cut short leaves a file it preallocated: its size, and so the groups,
    # as before) fails its jobs on the node, with the program's message in
    # their logs; the other jobs finish, nothing is merged.
    damaged, good = small[3], readBytes(os.path.join(data, small[3]))
    writeBytes(os.path.join(data, damaged), good[:-200] + bytes(200))
    alone = subprocess.run([runs.motif, "--records", damaged], cwd=data, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE).stderr.decode().strip()
    check(alone and damaged in alone, "MotifBits on the damaged file says %r" % alone)
    outDir = "results-%s-damaged" % kind
    code, log = runs.finish(runs.start(groups, "batch_mb=0.1", outDir))
    jobs = submittedJobs(log)
    what = kind + ", a damaged input"
    missing = runs.checkFailed(code, log, outDir, jobs, [alone], what)
    for rule, unit in missing:
        state = runs.cluster.job(jobs[rule, unit]["id"])
        check(state["JobState"] == "FAILED" and state["ExitCode"] != "0:0",
              "%s: the scheduler holds %s %s as %s %s" % (what, rule, unit, state["JobState"], state["ExitCode"]))
    check({rule for rule, _ in missing} == {"motifbits", "tailcut"} and len({unit for _, unit in missing}) == 1,
          "%s: missing %s" % (what, sorted(missing)))
    print("ok: %s fails its jobs %s, nothing merged" % (what, sorted(missing)), flush=True)
    writeBytes(os.path.join(data, damaged), good)
    runs.checkRedone(groups, "batch_mb=0.1", outDir, small, missing, what)
    print("ok: %s, mended: redid what was missing" % what, flush=True)

    # A job cancelled while it runs: both programs' jobs on one group wait on
    # a hold file; the MotifBits one is cancelled; once snakemake has seen it
    # the hold goes, the TailCut one ends, and nothing is merged.
    what = kind + ", a cancelled job"
    hold = os.path.join(data, "hold")
    wrappers = []
    for exe in (runs.motif, runs.tail):
        wrapper = os.path.join(data, "held-" + os.path.basename(exe))
        writeBytes(wrapper, HOLD.format(held=small[5], hold=hold, name=os.path.basename(exe), exe=exe).encode())
        os.chmod(wrapper, 0o755)
        wrappers.append(wrapper)
    settings = "batch_mb=0.1 motifbits=%s tailcut=%s" % tuple(wrappers)
    outDir = "results-%s-cancel" % kind
    heldMarks = [hold + "." + os.path.basename(exe) for exe in (runs.motif, runs.tail)]
    for mark in heldMarks:
        if os.path.exists(mark):
            os.remove(mark)
    writeBytes(hold, b"")
    started = runs.start(groups, settings, outDir)
    deadline = time.monotonic() + 60
    while not all(map(os.path.exists, heldMarks)):
        check(started[0].poll() is None and time.monotonic() < deadline,
              "%s: the held jobs did not start\n%s" % (what, readBytes(started[1])[-4000:].decode(errors="replace")))
        time.sleep(0.1)
    sofar = readBytes(started[1])[len(started[2]):].decode(errors="replace")
    jobs = submittedJobs(sofar)
    heldUnits = [unit for (rule, unit), job in jobs.items() if rule == "motifbits" and small[5] in job["input"]]
    check(len(heldUnits) == 1, "%s: the held group's job not found" % what)
    cancelled = jobs["motifbits", heldUnits[0]]["id"]
    check(runs.cluster.job(cancelled)["JobState"] == "RUNNING", "%s: the held job does not run" % what)
    runs.cluster.run(["scancel", cancelled])
    seen = time.monotonic() + 60
    while "Error in rule motifbits" not in readBytes(started[1])[len(started[2]):].decode(errors="replace"):
        if time.monotonic() > seen:
            os.remove(hold)
            runs.kill(started[0])
            fail("%s: snakemake still waited for job %s 60 s after it was cancelled (a generic --cluster "
                 "command needs --cluster-status)" % (what, cancelled))
        time.sleep(0.2)
    os.remove(hold)
    code, log = runs.finish(started)
    jobs = submittedJobs(log)
    check(runs.cluster.job(cancelled)["JobState"] == "CANCELLED", "%s: job %s is not cancelled" % (what, cancelled))
    missing = runs.checkFailed(code, log, outDir, jobs, ["CANCELLED", cancelled], what)
    check(missing == {("motifbits", heldUnits[0])}, "%s: missing %s" % (what, sorted(missing)))
    print("ok: %s fails the workflow, nothing merged: %s" % (
        what, next(line for line in log.splitlines() if "CANCELLED" in line).strip()), flush=True)
    runs.checkRedone(groups, settings, outDir, small, missing, what)
    print("ok: %s, mended: redid what was missing" % what, flush=True)


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    source, binDir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        print("SKIP: slurmd runs jobs as their users and must be started as root; this test runs as uid %d"
              % os.geteuid(), flush=True)
        sys.exit(SKIP)
    if not os.path.ismount("/sys/fs/cgroup"):
        # A chroot or a container without /sys: slurmd cannot initialise.
        print("SKIP: slurmd needs the cgroup file system at /sys/fs/cgroup, which this machine has not mounted",
              flush=True)
        sys.exit(SKIP)
    needTools("snakemake", "gzip", "zstd", "bgzip", "sbatch", "scontrol", "scancel", "squeue", "sinfo", "srun")
    commands = clusterCommands(os.path.join(source, "README.md"))
    work = scratch("slurm")
    # As a user runs it: from a data folder outside the clone, the programs on PATH.
    clone = os.path.join(work, "clone")
    os.makedirs(clone)
    os.symlink(os.path.join(source, "workflow"), os.path.join(clone, "workflow"))
    data = os.path.join(work, "data")
    os.mkdir(data)
    everything = makeData(data, source)
    # A folder of its own: munged wants every folder above its socket open to all.
    cluster = Cluster(scratch("slurmd"))
    # Stopped by SIGTERM, the test still stops the daemons in the finally
    # below; killed outright, its daemons get SIGTERM from the kernel.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    runs = None
    try:
        started = time.monotonic()
        cluster.start()
        print("ok: SLURM started in %.1f s" % (time.monotonic() - started), flush=True)
        cluster.env = dict(cluster.env, CLONE=clone, PATH=binDir + os.pathsep + cluster.env.get("PATH", ""))
        runs = Runs(cluster, data, os.path.join(binDir, "MotifBits"), os.path.join(binDir, "TailCut"))
        for kind, command in commands:
            began = time.monotonic()
            commandRuns(runs, kind, command, everything)
            print("ok: %s, all runs in %.0f s" % (kind, time.monotonic() - began), flush=True)
    finally:
        for proc in list(runs.running if runs else []):
            runs.kill(proc)
        cluster.stop()


if __name__ == "__main__":
    main()
