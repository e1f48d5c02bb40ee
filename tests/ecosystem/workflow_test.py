"""The chunked workflow gives the bytes of single runs.

  chunks:    the inputs' per-input names and units of workflow/fasta_inputs.py
             on made-up sizes, and cut points of workflow/fasta_chunks.py on a generated corpus of
             several thousand records and on awkward small files, for many
             piece counts; the programs run on every piece and the merged
             outputs (MotifBits' table by lines and by records, TailCut's
             fragments) are compared with single runs.
  snakemake: the README's workflow commands from a data folder outside the
             clone: one plain file (all local cores, more pieces than cores,
             a row per record with two threads per job, the programs'
             options), one gzip file, 2,000 small gzip files with zstd, bgzip
             and large plain ones as a file of paths, a glob and a list
             (per-input outputs, names that clash), inputs that are missing,
             damaged or matched by nothing, names of every awkward kind, and
             an input replaced or written to after it was cut into ranges.
             The cluster commands run on a real SLURM in slurm_test.py.

usage: workflow_test.py chunks|snakemake SOURCE_DIR BINDIR
"""
import csv
import gzip
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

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
    # pzstd puts a skippable frame first: still zstd, never byte ranges.
    if shutil.which("pzstd"):
        subprocess.run(["pzstd", "-q", "-k", "-f", "-o", packed + ".zst", packed], check=True)
        check(fasta_chunks.compressedFormat(packed + ".zst") == "zstd", "pzstd output not taken for zstd")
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


def planRuns(source):
    """The inputs' names and the units they are cut into, on made-up sizes."""
    sys.path.insert(0, os.path.join(source, "workflow"))
    import fasta_inputs
    from fasta_inputs import Input

    names = [
        (["a.fasta", "b.fasta.gz", "c.faa.zst"], ["a", "b", "c"]),
        (["x/a.fasta.gz", "y/a.fasta.gz", "b.fa"], ["x_a", "y_a", "b"]),
        (["p/x/a.fa", "q/x/a.fa"], ["p_x_a", "q_x_a"]),
        (["a.fasta", "a.fasta", "a.fasta.zst", "a-2.fasta"], ["a", "a-2", "a-3", "a-2-2"]),
        (["a{1}.fasta", ".gz"], ["a_1_", ".gz"]),
    ]
    for paths, want in names:
        got = fasta_inputs.perInputNames(paths)
        check(got == want, "names of %s: %s, not %s" % (paths, got, want))
    # The jobs' commands quote every byte a file name may hold, for bash.
    words = [b"plain", b"a b", b"it's", b"new\nline\r", b"tab\t", b"\xff\xfe\x01F", b"\xc3\xa9 $x `y` \\"]
    script = " ".join("printf '%%s\\0' %s;" % fasta_inputs.shellWord(os.fsdecode(word)) for word in words)
    said = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE, check=True).stdout
    check(said.split(b"\0")[:-1] == words, "quoted for bash: %r" % said)

    def plan(items, batch=100, chunks=0, threads=1, packed=8):
        inputs = [Input("f%d" % i if len(item) == 2 else item[2], item[0], item[1]) for i, item in enumerate(items)]
        return [(unit.inputs, unit.rangeOf, unit.threads)
                for unit in fasta_inputs.planUnits(inputs, batch, chunks, threads, packed, "out")]

    small = [(30, "gzip")] * 10
    cases = [
        ("small files close a job once it holds a batch", small, {},
         [([0, 1, 2, 3], None, 1), ([4, 5, 6, 7], None, 1), ([8, 9], None, 1)]),
        ("a large plain file: one range per batch, between the groups",
         small[:2] + [(250, None)] + small[:1], {"threads": 2},
         [([0, 1], None, 2)] + [([2], 2, 2)] * 3 + [([3], None, 2)]),
        ("chunks sets the ranges", [(250, None), (30, None)], {"chunks": 2}, [([0], 0, 1)] * 2 + [([1], None, 1)]),
        ("a single plain input is always cut", [(30, None)], {"chunks": 4}, [([0], 0, 1)] * 4),
        ("large compressed files alone, threads by decoder",
         [(500, "gzip"), (500, "zstd"), (500, "xz"), (40, "bzip2"), (500, "bzip2")], {"packed": 6},
         [([0], None, 6), ([1], None, 3), ([2], None, 2), ([3], None, 1), ([4], None, 2)]),
        ("a command line's worth of paths closes a job",
         [(1, None, "d/" + "x" * 40000 + str(i)) for i in range(5)], {"batch": 10 ** 9},
         [([0, 1], None, 1), ([2, 3], None, 1), ([4], None, 1)]),
    ]
    for what, items, options, want in cases:
        got = plan(items, **options)
        check(got == want, "%s: %s, not %s" % (what, got, want))
    print("ok: inputs' names and units", flush=True)


def proteomeRecords(source):
    """The bundled proteome's records (the generated corpus where shared/ is absent)."""
    path = os.path.join(os.path.dirname(source), "shared", "data", "ecoli-k12-proteome.fasta")
    data = readBytes(path) if os.path.exists(path) else corpus(4400, seed=9)
    return [record for record in re.split(b"(?m)^(?=>)", data) if record]


def makeData(work, source):
    """The data folder a user runs the workflow from: 2,000 small gzip files,
    a zstd and a bgzip file of the whole proteome and a large plain file."""
    records = proteomeRecords(source)
    folder = os.path.join(work, "proteomes")
    os.makedirs(folder)
    count = 2000
    for i in range(count):
        writeBytes(os.path.join(folder, "p%04d.fasta" % i),
                   b"".join(records[i * len(records) // count:(i + 1) * len(records) // count]))
    small = sorted(os.path.join("proteomes", name) for name in os.listdir(folder))
    subprocess.run(["gzip"] + small, cwd=work, check=True)
    small = [path + ".gz" for path in small]
    whole = b"".join(records)
    writeBytes(os.path.join(work, "whole.fasta"), whole)
    subprocess.run(["zstd", "-q", "-o", "proteomes/whole.fasta.zst", "whole.fasta"], cwd=work, check=True)
    subprocess.run("bgzip -c whole.fasta > proteomes/whole-bgzip.fasta.gz", shell=True, cwd=work, check=True)
    os.rename(os.path.join(work, "whole.fasta"), os.path.join(work, "proteomes", "large.fasta"))
    return small


def jobInputs(log, rule):
    """The inputs of every job of a rule, from snakemake's printed plan."""
    return [m.group(1).split(", ") for m in re.finditer(r"\nrule %s:\n    input: ([^\n]*)" % rule, log)]


def singleRuns(motif, tail, pathsList, cwd, motifOptions=("--records",), tailLength="50"):
    """MotifBits and TailCut run once over each list of paths, side by side."""
    def both(paths):
        return (runTool(motif, *motifOptions, *[os.path.join(cwd, p) for p in paths]),
                runTool(tail, "-n", tailLength, *[os.path.join(cwd, p) for p in paths]))
    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        return list(pool.map(both, pathsList))


def checkPerInput(work, outDir, motif, tail, what):
    """Every input's own outputs are single runs over it, each under a name of
    its own; inputs.tsv names every input, in order, read back as csv reads
    quoted fields."""
    with open(os.path.join(work, outDir, "per_input", "inputs.tsv"), encoding="utf-8", errors="surrogateescape",
              newline="") as f:
        rows = list(csv.reader(f, delimiter="\t"))
    check(rows[0] == ["name", "input"] and all(len(row) == 2 for row in rows),
          "%s: inputs.tsv rows %s" % (what, rows[:4]))
    rows = rows[1:]
    names = [name for name, _ in rows]
    check(len(set(names)) == len(names), "%s: per-input names clash: %s" % (what, names))
    for (name, path), (table, tails) in zip(rows, singleRuns(motif, tail, [[path] for _, path in rows], work)):
        base = os.path.join(work, outDir, "per_input", name)
        checkSame(table, readBytes(base + ".csv"), "%s: the table of %s differs from its single run" % (what, path))
        check(readBytes(base + ".tails.fasta") == tails, "%s: the fragments of %s differ from its single run" % (what, path))
    return rows


def snakemakeRuns(source, binDir):
    needTools("snakemake", "gzip", "zstd", "bgzip")
    readme = os.path.join(source, "README.md")
    motif, tail = os.path.join(binDir, "MotifBits"), os.path.join(binDir, "TailCut")
    # As a user runs it: from a data folder outside the clone, with the
    # Snakefile named by its place. The clone here holds the workflow and,
    # as printed right after the quick start, the programs in build/programs/.
    work = scratch("snakemake")
    clone = os.path.join(work, "clone")
    os.makedirs(os.path.join(clone, "build"))
    os.symlink(os.path.join(source, "workflow"), os.path.join(clone, "workflow"))
    os.symlink(binDir, os.path.join(clone, "build", "programs"))
    data = os.path.join(work, "data")
    os.mkdir(data)
    small = makeData(data, source)
    writeBytes(os.path.join(data, "proteins.fasta"), corpus())
    subprocess.run(["gzip", "-k", "proteins.fasta"], cwd=data, check=True)
    input = os.path.join(data, "proteins.fasta")
    wantTable, wantTails = runTool(motif, input), runTool(tail, input, "50")
    wantRecords = runTool(motif, "--records", input)
    env = dict(envWithPath(binDir), CLONE=clone)
    noPrograms = dict(env, PATH=os.pathsep.join(d for d in os.environ["PATH"].split(os.pathsep)
                                                if not os.access(os.path.join(d, "MotifBits"), os.X_OK)))

    local = readmeBlock(readme, "workflow")
    check("input=proteins.fasta" in local, "the README's workflow command changed its input:\n%s" % local)

    def withSettings(script, settings, cores=None):
        script = script.rstrip("\n")
        if cores:
            script = script.replace("--cores all", cores)
        return script + " " + settings + "\n"

    # One plain file cut into ranges, as before.
    wantOptions = (runTool(motif, "--records", "--accession", input), runTool(tail, "--fill", "X", "--trim-stop", input, "50"))
    runs = [
        ("all cores, the programs in build/", local, noPrograms, "results"),
        ("by line", withSettings(local, "records=false outdir=results-lines"), env, "results-lines"),
        ("7 pieces on 2 cores", withSettings(local, "chunks=7 outdir=results-7", "--cores 2"), env, "results-7"),
        ("records, 2 threads per job", withSettings(local, "chunks=5 records=true threads=2 outdir=results-records 2>&1",
                                                   "--cores 4 -p"), env, "results-records"),
        ("the programs' options as settings",
         withSettings(local, "chunks=6 accession=true fill=X trim_stop=true outdir=results-options"), env, "results-options"),
        ("a gzip file", local.replace("input=proteins.fasta", "input=proteins.fasta.gz").rstrip("\n")
         + " outdir=results-gz\n", env, "results-gz"),
    ]
    for what, script, runEnv, outDir in runs:
        log = runScript(script, data, runEnv, "snakemake (%s)" % what).decode(errors="replace")
        records = "records=false" not in script
        options = "accession=true" in script
        checkSame(wantOptions[0] if options else wantRecords if records else wantTable,
                  readBytes(os.path.join(data, outDir, "table.csv")), "%s: merged table differs from a single run" % what)
        if "threads=2" in script:
            check(log.count("--threads 2 --records /dev/stdin") == 5 and log.count("--threads 2 /dev/stdin") == 5,
                  "%s: the jobs were not given their threads:\n%s" % (what, log))
        checkSame(wantOptions[1] if options else wantTails, readBytes(os.path.join(data, outDir, "tails.fasta")),
                  "%s: merged fragments differ from a single run" % what)
        left = sorted(os.listdir(os.path.join(data, outDir)))
        check(left == ["logs", "table.csv", "tails.fasta"], "%s: left behind %s" % (what, left))
        print("ok: snakemake, " + what, flush=True)

    # Many files, plain and compressed, in the order given: the outputs are
    # those of one run over all of them. The small files share jobs.
    large = ["proteomes/whole.fasta.zst", "proteomes/large.fasta", "proteomes/whole-bgzip.fasta.gz"]
    mixed = [large[0]] + small[:1000] + [large[1]] + small[1000:] + [large[2]]
    writeBytes(os.path.join(data, "paths.txt"), ("\n".join(mixed) + "\n").encode())
    writeBytes(os.path.join(data, "other.fasta.gz"), readBytes(os.path.join(data, small[7])))
    os.makedirs(os.path.join(data, "again", "proteomes"))
    twin = "again/proteomes/p0003.fasta.gz"
    writeBytes(os.path.join(data, twin), readBytes(os.path.join(data, small[5])))
    named = ["proteomes/p0003.fasta.gz", twin, "proteins.fasta.gz", large[0], large[2], "proteomes/p0003.fasta.gz"]
    batchMb = 0.1
    many = [
        ("a file of paths", "input_list=paths.txt", mixed),
        ("a glob, each input's own outputs", "input_glob='proteomes/*.fasta.gz' per_input=true", sorted(small + [large[2]])),
        ("a list, names that clash, each input's own outputs", "'inputs=[%s]' per_input=true" % ",".join(named), named),
    ]
    for (what, settings, paths), (table, tails) in zip(many, singleRuns(motif, tail, [paths for _, _, paths in many], data)):
        outDir = "results-%d" % len(paths)
        script = withSettings(local.replace("input=proteins.fasta", settings),
                              "batch_mb=%s outdir=%s -p 2>&1" % (batchMb, outDir), "--cores 15")
        log = runScript(script, data, env, "snakemake (%s)" % what).decode(errors="replace")
        checkSame(table, readBytes(os.path.join(data, outDir, "table.csv")), "%s: the table differs from one run" % what)
        check(readBytes(os.path.join(data, outDir, "tails.fasta")) == tails, "%s: the fragments differ from one run" % what)
        # Jobs close once they hold a batch: at most one more than the
        # batches in each run of small files between large ones.
        smallBytes = sum(os.path.getsize(os.path.join(data, p)) for p in small)
        groups = [inputs for inputs in jobInputs(log, "motifbits") if set(inputs) <= set(small)]
        if len(paths) > 1000:
            check(len(groups) <= smallBytes // int(batchMb * 1e6) + 2 and sum(map(len, groups)) == len(small),
                  "%s: %d jobs of %d small files for %d bytes" % (what, len(groups), sum(map(len, groups)), smallBytes))
        if "per_input" in settings:
            checkPerInput(data, outDir, motif, tail, what)
        print("ok: snakemake, %s (%d inputs, %d jobs of several files)" % (what, len(paths), len(groups)), flush=True)

    # Names snakemake would read as wildcards ({1}, {unit}), that would split
    # a command or a row of inputs.tsv (line end, tab, quotes, spaces) or are
    # not UTF-8: the bytes of one run, the large ones cut into ranges.
    os.mkdir(os.path.join(data, "awkward"))
    awkwardNames = [b"sample{1}.fa", b"big{unit}.fasta", b"with space.fa", b"quote's \"double\".fa", b"new\nline.fa",
                    b"tab\there.fa", b"not-utf8-\xff\xfe.fa", b"-dash.fa", b"$HOME `x` \\ %05d.fa"]
    records = proteomeRecords(source)
    for i, name in enumerate(awkwardNames):
        count = 600 if name.startswith((b"sample", b"big")) else 20
        writeBytes(os.path.join(os.fsencode(data), b"awkward", name), b"".join(records[i * 600:i * 600 + count]))
    awkwardPaths = sorted(os.path.join("awkward", os.fsdecode(name)) for name in awkwardNames)
    awkwardRuns = [
        ("awkward names, each input's own outputs", "input_glob='awkward/*' per_input=true", awkwardPaths),
        ("one input with braces", "input='awkward/sample{1}.fa'", ["awkward/sample{1}.fa"]),
    ]
    results = os.path.join(data, "results-awkward")
    for (what, settings, paths), (table, tails) in zip(awkwardRuns, singleRuns(motif, tail, [p for _, _, p in awkwardRuns], data)):
        script = withSettings(local.replace("input=proteins.fasta", settings),
                              "batch_mb=0.1 outdir=results-awkward -p 2>&1", "--cores 4")
        log = runScript(script, data, env, "snakemake (%s)" % what).decode(errors="replace")
        checkSame(table, readBytes(os.path.join(results, "table.csv")), "%s: the table differs from one run" % what)
        check(readBytes(os.path.join(results, "tails.fasta")) == tails, "%s: the fragments differ from one run" % what)
        check(re.search(r"fasta_chunks.py range \S+ 'awkward/sample\{1\}.fa'", log),
              "%s: sample{1}.fa was not cut into ranges:\n%s" % (what, log[-3000:]))
        # Every command is one printable line: snakemake shows them all.
        check("Logging error" not in log, "%s: snakemake could not show a command:\n%s" % (what, log[-3000:]))
        if "per_input" in settings:
            rows = checkPerInput(data, "results-awkward", motif, tail, what)
            check([path for _, path in rows] == paths, "%s: inputs.tsv holds %s" % (what, rows))
        shutil.rmtree(results)
        print("ok: snakemake, " + what, flush=True)

    # Inputs that cannot be read stop the workflow before any job, with their
    # paths; a damaged one fails its job with the program's message in the
    # job's log, and nothing is merged.
    writeBytes(os.path.join(data, "damaged.fasta.gz"), readBytes(os.path.join(data, "proteins.fasta.gz"))[:-300])
    failures = [
        ("a missing input", "'inputs=[proteomes/p0001.fasta.gz,missing.fasta.gz,proteomes]'",
         ["missing.fasta.gz: No such file or directory", "proteomes: Is a directory"]),
        ("a damaged input", "'inputs=[proteomes/p0001.fasta.gz,damaged.fasta.gz,proteomes/p0002.fasta.gz]'", None),
        ("an empty glob", "input_glob='nothing/*.fa'", ["input_glob 'nothing/*.fa' matches no file"]),
    ]
    for what, settings, messages in failures:
        outDir = os.path.join(data, "results-failed")
        res = subprocess.run(["bash", "-c", local.replace("input=proteins.fasta", settings + " outdir=results-failed")],
                             cwd=data, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = res.stdout.decode(errors="replace")
        check(res.returncode != 0, "%s: snakemake succeeded\n%s" % (what, out[-2000:]))
        if messages is None:
            alone = subprocess.run([motif, "--records", os.path.join(data, "damaged.fasta.gz")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode()
            logs = [readBytes(os.path.join(folder, name)).decode(errors="replace")
                    for folder, _, names in os.walk(os.path.join(outDir, "logs")) for name in names]
            messages = [alone.replace(os.path.join(data, ""), "").strip()]
            check(any(messages[0] in log for log in logs), "%s: no log holds %r: %s" % (what, messages[0], logs))
            left = sorted(os.listdir(outDir))
            check(left == ["logs"], "%s: left %s" % (what, left))
            shutil.rmtree(outDir)
        else:
            check(not os.path.exists(outDir), "%s: jobs ran" % what)
        for message in messages:
            check(message in out, "%s: snakemake does not say %r:\n%s" % (what, message, out[-3000:]))
        print("ok: snakemake, " + what, flush=True)

    # An input cut into ranges, then replaced or written to: every range job
    # opens it again, so the workflow fails naming it, never merging offsets
    # of one file with bytes of another. The first program job to start makes
    # the change while its range is read; or it is made between a run that
    # stops once the cut points are written and the run that reads them.
    changes = [
        ("replaced before the jobs", "mv other.fasta victim.fasta", False, "is another file"),
        ("replaced while a range is read", "mv other.fasta victim.fasta", True, "is another file"),
        ("appended to while a range is read", "cat other.fasta >> victim.fasta", True, "changed size"),
        ("written in place while a range is read",
         "printf W | dd of=victim.fasta bs=1 seek=5000 conv=notrunc status=none", True, "was written to"),
    ]
    for i, (what, change, whileRead, reason) in enumerate(changes):
        writeBytes(os.path.join(data, "victim.fasta"), corpus(2000, seed=11))
        writeBytes(os.path.join(data, "other.fasta"), corpus(2000, seed=12))
        hooks = os.path.join(work, "hooks-%d" % i)
        os.mkdir(hooks)
        for name in ("MotifBits", "TailCut"):
            writeBytes(os.path.join(hooks, name), ('#!/bin/sh\nif mkdir %s 2>/dev/null; then %s; fi\nexec %s "$@"\n' % (
                shlex.quote(os.path.join(hooks, "changed")), change, shlex.quote(os.path.join(binDir, name)))).encode())
            os.chmod(os.path.join(hooks, name), 0o755)
        outDir = "results-changed-%d" % i
        script = withSettings(local.replace("input=proteins.fasta", "input=victim.fasta"),
                              "chunks=4 outdir=%s" % outDir, "--cores 1")
        if whileRead:
            script = script.rstrip("\n") + " motifbits=%s/MotifBits tailcut=%s/TailCut\n" % (hooks, hooks)
        else:
            runScript(script.rstrip("\n") + " --until ranges\n", data, env, "snakemake (%s, cutting)" % what)
            subprocess.run(change, shell=True, cwd=data, check=True)
        res = subprocess.run(["bash", "-c", script], cwd=data, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = res.stdout.decode(errors="replace")
        check(res.returncode != 0, "%s: snakemake succeeded\n%s" % (what, out[-2000:]))
        check("victim.fasta " + reason in out, "%s: snakemake does not say %r:\n%s" % (what, reason, out[-3000:]))
        check(not os.path.exists(os.path.join(data, outDir, "table.csv")), "%s: a table was merged" % what)
        print("ok: snakemake, an input " + what, flush=True)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("chunks", "snakemake"):
        fail(__doc__)
    mode, source, binDir = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    if mode == "chunks":
        planRuns(source)
        chunkRuns(source, binDir)
    else:
        snakemakeRuns(source, binDir)


if __name__ == "__main__":
    main()
