"""The chunked workflow gives the bytes of single runs.

  chunks:    cut points of workflow/fasta_chunks.py on a generated corpus of
             several thousand records and on awkward small files, for many
             piece counts; the programs run on every piece and the merged
             outputs (MotifBits' table by lines and by records, TailCut's
             fragments) are compared with single runs.
  snakemake: the README's workflow commands (all local cores, more pieces than
             cores, the cluster command with a stand-in sbatch that runs
             every job at once on this machine, and a row per record with
             two threads per job).

usage: workflow_test.py chunks|snakemake SOURCE_DIR BINDIR
"""
import gzip
import os
import random
import re
import subprocess
import sys
import time

from ecotest import (check, checkSame, envWithPath, fail, needTools, readBytes, readmeBlock, runScript,
                     scratch, writeBytes)

RESIDUES = b"ACDEFGHIKLMNPQRSTVWY"


def corpus(records=5000, seed=6):
    """FASTA of many layouts: one-line and wrapped sequences, CR LF, records
    without residues, empty lines, ">" inside a line, residues before the
    first header line and a last line without LF."""
    rng = random.Random(seed)
    out = [b"MKLVRRAAGD\nSTTW\n"]
    for i in range(records):
        header = b">sp|P%05d|PROT%d_TEST protein %d OS=Test" % (i, i, rng.randrange(1000))
        kind = rng.random()
        if kind < 0.02:
            header = b"x" + header  # ">" inside the line: still a header line
        seq = bytes(rng.choice(RESIDUES) for _ in range(rng.randint(13, 900)))
        if kind < 0.03:
            seq = b""
        elif kind < 0.06:
            seq = seq[:7] + b"Xb*" + seq[7:]
        elif kind > 0.9:
            seq += b"*"  # the stop codon of a translated proteome
        end = b"\r\n" if 0.06 <= kind < 0.1 else b"\n"
        if 0.1 <= kind < 0.4:
            lines = [seq[j:j + 60] for j in range(0, len(seq), 60)]
        else:
            lines = [seq] if seq else []
        out.append(header + end + b"".join(line + end for line in lines))
        if rng.random() < 0.02:
            out.append(b"\n")
    return b"".join(out) + b">last header, no line end"


def awkwardFiles():
    longHeader = b"W" * 1_500_000 + b">" + b"C" * 1_500_000 + b"\n"
    return {
        "empty": b"",
        "no-header": b"MKV\nAAAR\nGD",
        "headers-only": b">a\n>b\n>c",
        "leading-residues": b"MKRR\n\n>p1 x\nDGSD\n>p2\nRRKK\n",
        "no-final-lf": b">p1\nMKDG\n>p2\nRRA",
        "long-header-line": b">p0\n" + b"D" * 1_000_000 + b"\n" + longHeader + b"MKGSD\n>p2\nRAAR\n",
        "long-residue-line": b">p1\n" + b"G" * 2_500_000 + b"\n>p2\nKK\n",
    }


def runTool(exe, *args):
    res = subprocess.run([exe] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(res.returncode == 0, "%s %s exited %d" % (exe, args, res.returncode))
    return res.stdout


def checkBounds(name, data, bounds, count):
    check(len(bounds) == count + 1 and bounds[0] == 0 and bounds[-1] == len(data),
          "%s/%d: bounds %s" % (name, count, bounds[:5]))
    for b in bounds[1:-1]:
        check(bounds[0] <= b <= len(data), "%s/%d: bound %d out of the file" % (name, count, b))
        if 0 < b < len(data):
            lineEnd = data.find(b"\n", b)
            line = data[b:lineEnd if lineEnd >= 0 else len(data)]
            check(data[b - 1:b] == b"\n" and b">" in line,
                  "%s/%d: cut at %d is not the start of a header line" % (name, count, b))
    check(bounds == sorted(bounds), "%s/%d: bounds not in order" % (name, count))


def chunkRuns(source, binDir):
    sys.path.insert(0, os.path.join(source, "workflow"))
    import fasta_chunks

    motif, tail = os.path.join(binDir, "MotifBits"), os.path.join(binDir, "TailCut")
    work = scratch("chunks")
    # Byte ranges of a compressed file are refused, with what to do instead;
    # text that only begins like a signature is cut as usual.
    packed = os.path.join(work, "proteins.fasta.gz")
    writeBytes(packed, gzip.compress(corpus(50)))
    try:
        fasta_chunks.chunkBounds(packed, 4)
        fail("a gzip input was cut into byte ranges")
    except ValueError as e:
        check("gzip-compressed" in str(e) and "directly" in str(e), "unclear refusal: %s" % e)
    lookalike = os.path.join(work, "bzh.fasta")
    writeBytes(lookalike, b"BZh91AY&SX\n>p\nMK\n")
    check(fasta_chunks.chunkBounds(lookalike, 2) == [0, 11, 17], "a text starting with BZh was refused")
    files = awkwardFiles()
    files["corpus"] = corpus()
    check(files["corpus"].count(b"\n>") >= 4000, "the corpus is too small")
    for name, data in files.items():
        path = os.path.join(work, name + ".fasta")
        writeBytes(path, data)
        single = {"table": runTool(motif, path), "records": runTool(motif, "--records", path)}
        for length in ("50", "0", "1"):
            single[length] = runTool(tail, path, length)
        counts = (1, 2, 3, 7, 16, 64) if name != "corpus" else (2, 7, 33)
        for count in counts:
            bounds = fasta_chunks.chunkBounds(path, count)
            checkBounds(name, data, bounds, count)
            pieces = []
            for i in range(count):
                piece = os.path.join(work, "%s.%d.%d.fasta" % (name, count, i))
                writeBytes(piece, data[bounds[i]:bounds[i + 1]])
                pieces.append(piece)
            if name == "corpus":
                sizes = [bounds[i + 1] - bounds[i] for i in range(count)]
                check(max(sizes) < 2 * len(data) / count, "corpus/%d: uneven pieces %s" % (count, sizes))
            merged = os.path.join(work, "merged.csv")
            for form, options in (("table", []), ("records", ["--records"])):
                tables = []
                for piece in pieces:
                    tables.append(piece + ".csv")
                    writeBytes(tables[-1], runTool(motif, *options, piece))
                fasta_chunks.mergeTables(tables, merged)
                checkSame(single[form], readBytes(merged), "%s/%d: merged %s differs" % (name, count, form))
            for length in ("50", "0", "1"):
                tails = []
                for piece in pieces:
                    tails.append(piece + ".tails")
                    writeBytes(tails[-1], runTool(tail, piece, length))
                fasta_chunks.concat(tails, merged)
                check(readBytes(merged) == single[length],
                      "%s/%d: merged fragments of length %s differ" % (name, count, length))
            for piece in pieces:
                for leftover in (piece, piece + ".csv", piece + ".tails"):
                    os.remove(leftover)
        print("ok: %s (%d bytes)" % (name, len(data)), flush=True)


FAKE_SBATCH = """#!/bin/sh
# Stand-in for a batch queue: runs the job script (the last argument) at once,
# in the background, on this machine.
for last; do :; done
echo "$last" >> "$(dirname "$0")/submitted"
nohup sh "$last" >/dev/null 2>&1 &
echo "$!" >> "$(dirname "$0")/jobs"
echo "Submitted batch job $!"
"""


def waitForJobs(fakeBin):
    """Snakemake may return while a job's own snakemake is still winding down;
    wait for every job the stand-in queue started before the folder goes."""
    with open(os.path.join(fakeBin, "jobs")) as f:
        pids = [int(line) for line in f if line.strip()]
    deadline = time.monotonic() + 120
    for pid in pids:
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            fail("cluster job %d still runs" % pid)


def snakemakeRuns(source, binDir):
    needTools("snakemake")
    readme = os.path.join(source, "README.md")
    motif, tail = os.path.join(binDir, "MotifBits"), os.path.join(binDir, "TailCut")
    work = scratch("snakemake")
    os.symlink(os.path.join(source, "workflow"), os.path.join(work, "workflow"))
    data = corpus()
    input = os.path.join(work, "proteins.fasta")
    writeBytes(input, data)
    wantTable, wantTails = runTool(motif, input), runTool(tail, input, "50")
    wantRecords = runTool(motif, "--records", input)
    fakeBin = os.path.join(work, "fake-bin")
    os.mkdir(fakeBin)
    writeBytes(os.path.join(fakeBin, "sbatch"), FAKE_SBATCH.encode())
    os.chmod(os.path.join(fakeBin, "sbatch"), 0o755)
    env = envWithPath(binDir)

    local = readmeBlock(readme, "workflow")
    cluster = readmeBlock(readme, "workflow-cluster")
    # As printed right after the quick start: the programs are in the clone's
    # build/programs/, not on PATH.
    os.makedirs(os.path.join(work, "build"))
    os.symlink(binDir, os.path.join(work, "build", "programs"))
    noPrograms = dict(env, PATH=os.pathsep.join(d for d in os.environ["PATH"].split(os.pathsep)
                                                if not os.access(os.path.join(d, "MotifBits"), os.X_OK)))
    runs = [
        ("all cores, the programs in build/", local, noPrograms, "results"),
        ("by line", local.rstrip("\n") + " records=false outdir=results-lines\n", env, "results-lines"),
        ("7 pieces on 2 cores", local.rstrip("\n").replace("--cores all", "--cores 2")
         + " chunks=7 outdir=results-7\n", env, "results-7"),
        ("cluster", cluster, envWithPath(fakeBin, binDir), "results"),
        ("records, 2 threads per job", local.rstrip("\n").replace("--cores all", "--cores 4 -p")
         + " chunks=5 records=true threads=2 outdir=results-records 2>&1\n", env, "results-records"),
        ("the programs' options as settings", local.rstrip("\n")
         + " chunks=6 accession=true fill=X trim_stop=true outdir=results-options\n", env, "results-options"),
    ]
    wantOptions = (runTool(motif, "--records", "--accession", input), runTool(tail, "--fill", "X", "--trim-stop", input, "50"))
    # A compressed input stops the workflow before any job, with the reason.
    writeBytes(os.path.join(work, "proteins.fasta.gz"), gzip.compress(data))
    res = subprocess.run(["bash", "-c", local.replace("input=proteins.fasta", "input=proteins.fasta.gz")], cwd=work,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(res.returncode != 0 and b"gzip-compressed" in res.stdout,
          "snakemake on a gzip input: status %d\n%s" % (res.returncode, res.stdout.decode(errors="replace")[-2000:]))
    check(not os.path.exists(os.path.join(work, "results")), "snakemake on a gzip input left results behind")
    for what, script, runEnv, outDir in runs:
        for name in ("table.csv", "tails.fasta"):
            stale = os.path.join(work, outDir, name)
            if os.path.exists(stale):
                os.remove(stale)
        log = runScript(script, work, runEnv, "snakemake (%s)" % what).decode(errors="replace")
        records = "records=false" not in script
        options = "accession=true" in script
        checkSame(wantOptions[0] if options else wantRecords if records else wantTable,
                  readBytes(os.path.join(work, outDir, "table.csv")), "%s: merged table differs from a single run" % what)
        if "threads=2" in script:
            check(log.count("--threads 2 --records /dev/stdin") == 5 and log.count("--threads 2 /dev/stdin") == 5,
                  "%s: the jobs were not given their threads:\n%s" % (what, log))
        checkSame(wantOptions[1] if options else wantTails, readBytes(os.path.join(work, outDir, "tails.fasta")),
                  "%s: merged fragments differ from a single run" % what)
        if what == "cluster":
            waitForJobs(fakeBin)
            # Two jobs per piece went through the queue; cutting and merging did not.
            with open(os.path.join(fakeBin, "submitted")) as f:
                submitted = f.read().splitlines()
            pieces = int(re.search(r"chunks=(\d+)", script).group(1))
            check(len(submitted) == 2 * pieces, "cluster: %d jobs submitted for %d pieces" % (len(submitted), pieces))
        left = sorted(os.listdir(os.path.join(work, outDir)))
        check(left == ["table.csv", "tails.fasta"], "%s: left behind %s" % (what, left))
        print("ok: snakemake, " + what, flush=True)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("chunks", "snakemake"):
        fail(__doc__)
    mode, source, binDir = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    (chunkRuns if mode == "chunks" else snakemakeRuns)(source, binDir)


if __name__ == "__main__":
    main()
