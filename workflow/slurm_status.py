#!/usr/bin/env python3
"""The state of a SLURM job for snakemake's --cluster-status: prints running,
success or failed for the job id that `sbatch --parsable` printed.

Without a status command snakemake learns that a job ended only from a file
the job writes as it ends, so a job the scheduler kills (cancelled, out of
time or memory, its node lost) is waited for forever. sacct answers where
the cluster keeps accounting; scontrol otherwise, which knows a job until
MinJobAge (300 s by default) after it ended.

usage: slurm_status.py JOBID
"""
import re
import subprocess
import sys

SUCCESS = {"COMPLETED"}
FAILED = {"BOOT_FAIL", "CANCELLED", "DEADLINE", "FAILED", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
          "REVOKED", "TIMEOUT"}


def fromSacct(jobId):
    """(state, details) from accounting, or None where it is off or has no record yet."""
    try:
        res = subprocess.run(["sacct", "-n", "-X", "-P", "-j", jobId, "-o", "State,ExitCode,Reason"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except FileNotFoundError:
        return None
    lines = res.stdout.strip().splitlines()
    if res.returncode != 0 or not lines:
        return None
    state, exitCode, reason = (lines[0].split("|") + ["", ""])[:3]
    return state.split()[0], "%s, exit code %s, reason %s" % (state, exitCode, reason)


def fromScontrol(jobId):
    """(state, details); state None for a job scontrol no longer knows, or
    UNANSWERED where it could not ask (the controller busy or restarting)."""
    res = subprocess.run(["scontrol", "show", "job", "-o", jobId], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    state = re.search(r"\bJobState=(\S+)", res.stdout)
    if res.returncode != 0 or state is None:
        return (None if "Invalid job id" in res.stderr else "UNANSWERED"), res.stderr.strip()
    fields = dict(re.findall(r"\b(Reason|ExitCode)=(\S+)", res.stdout))
    return state.group(1), "%s, exit code %s, reason %s" % (
        state.group(1), fields.get("ExitCode", "?"), fields.get("Reason", "?"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    # `--parsable` prints ID or ID;CLUSTER, plain sbatch "Submitted batch job ID".
    jobId = sys.argv[1].split()[-1].split(";")[0] if sys.argv[1].split() else ""
    if not jobId.isdigit():
        sys.exit("slurm_status.py: %r is not a SLURM job id (submit with sbatch --parsable)" % sys.argv[1])
    state, details = fromSacct(jobId) or fromScontrol(jobId)
    if state is None:
        # Neither knows the job: it ended long enough ago that scontrol forgot it.
        print("slurm_status.py: job %s is unknown to sacct and scontrol (%s)" % (jobId, details), file=sys.stderr)
        print("failed")
    elif state == "UNANSWERED":
        # Asked again at the next poll: a busy controller does not fail a job.
        print("slurm_status.py: no state for job %s yet (%s)" % (jobId, details), file=sys.stderr)
        print("running")
    elif state in SUCCESS:
        print("success")
    elif state in FAILED:
        print("slurm_status.py: SLURM job %s %s" % (jobId, details), file=sys.stderr)
        print("failed")
    else:
        print("running")


if __name__ == "__main__":
    main()
