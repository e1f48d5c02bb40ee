"""The workflow's inputs and the jobs they are cut into.

Inputs come as one path (`input`), a list (`inputs`), a glob (`input_glob`,
sorted by name) or a file of paths, one a line (`input_list`); relative paths
are taken from the folder snakemake runs in. Every input is opened here, so a
missing or unreadable one stops the workflow with its path before any job.

Units of work, in input order, so that the pieces merge into the bytes of one
run over all inputs:
  range  a byte range of a large plain file (cut at header lines);
  files  one run of each program over consecutive files: a large compressed
         file alone (its decoder may use several threads), or small files,
         plain or compressed, grouped until they hold batch_mb.

Snakemake evaluates the Snakefile again in every cluster job, so the plan
depends only on the settings and the files, never on the machine.
"""
import glob
import os
import shlex
import stat
from dataclasses import dataclass, field

from fasta_chunks import compressedFormat

# Each job's command is one argument of `bash -c`, which Linux caps at
# 128 KiB: a group closes before its quoted paths pass this.
MAX_GROUP_PATH_BYTES = 100_000

# What each program may hold, in MiB, as docs/MotifBits.1 and docs/TailCut.1
# give it: a few MiB on a plain file; through a pipe (the range jobs) the
# first 16 MiB of a long line held; 32 MiB at each compressor's defaults; an
# xz stream up to what xz -9e needs (65 MiB) and a zstd frame up to its 128 MiB
# window on top; ordinary gzip in chunks holds at most 16 chunks and 8
# pieces in flight whatever the threads: at most 256 MiB in all.
PROGRAM_MIB = {
    None: 16,
    "pipe": 32,
    "gzip": 32,
    "bzip2": 32,
    "xz": 32 + 65,
    "zstd": 32 + 128,
    "gzip-chunks": 256,
}
# Ordinary gzip goes to the chunk decoder from 4 MiB with 6 threads or more.
GZIP_CHUNKS_FROM = 4 << 20
GZIP_CHUNKS_THREADS = 6
# On a cluster every job runs inside a snakemake process of its own
# (110 MiB resident, measured with 300 inputs), and a range job runs the
# reader of fasta_chunks.py (12 MiB resident) beside its program.
JOB_OVERHEAD_MIB = 128
# Decoders that run on one thread: more threads than the programs' own work
# beside it can use are left idle in the job. BGZF and ordinary gzip decode
# on several.
SERIAL_DECODER_THREADS = {"zstd": 3, "xz": 2, "bzip2": 2}

COMPRESSION_SUFFIXES = (".gz", ".bgz", ".bgzf", ".zst", ".zstd", ".xz", ".bz2")
FASTA_SUFFIXES = (".fasta", ".fa", ".faa", ".fas", ".fsa", ".fna", ".pep", ".seq")


@dataclass
class Input:
    path: str
    size: int
    format: str  # None for plain text
    name: str = ""  # what its per-input outputs are called


@dataclass
class Unit:
    id: str
    inputs: list  # indexes into the inputs, in order
    rangeOf: int = None  # the input this is a byte range of
    threads: int = 1
    memMb: int = 0
    rangeFile: str = ""
    paths: list = field(default_factory=list)


def shellWord(arg):
    """arg quoted for the jobs' shell (bash): as shlex quotes it, or, when it
    holds what is not printable UTF-8 (a line end, a tab, bytes of another
    encoding), as $'...' with \\xHH escapes, so that every job's command is
    one printable line, which snakemake can show."""
    data = os.fsencode(arg)
    try:
        if data.decode("utf-8").isprintable():
            return shlex.quote(arg)
    except UnicodeDecodeError:
        pass
    return "$'%s'" % "".join(chr(b) if 0x20 <= b < 0x7F and b not in b"'\\" else "\\x%02x" % b for b in data)


def shellJoin(args):
    return " ".join(shellWord(arg) for arg in args)


def _given(config, name):
    value = config.get(name)
    return value not in (None, "", [], ())


def inputPaths(config):
    """The input paths in the order the settings give them."""
    kinds = [name for name in ("input", "inputs", "input_glob", "input_list") if _given(config, name)]
    if not kinds:
        raise ValueError("no input: run with --config input=FILE, inputs=[FILE,...], input_glob='PATTERN' "
                         "or input_list=FILE_OF_PATHS")
    if len(kinds) > 1:
        raise ValueError("give one of input, inputs, input_glob and input_list, not %s" % " and ".join(kinds))
    kind = kinds[0]
    value = config[kind]
    if kind == "input":
        return [str(value)]
    if kind == "inputs":
        # --config inputs=a.fasta (no brackets) is a single path.
        paths = [value] if isinstance(value, str) else list(value)
        return [str(path) for path in paths]
    if kind == "input_glob":
        paths = sorted(glob.glob(str(value), recursive=True))
        if not paths:
            raise ValueError("input_glob %r matches no file" % str(value))
        return paths
    try:
        with open(str(value), "rb") as f:
            lines = f.read().split(b"\n")
    except OSError as e:
        raise ValueError("input_list %s: %s" % (value, e.strerror)) from None
    paths = [os.fsdecode(line.rstrip(b"\r")) for line in lines if line.strip()]
    if not paths:
        raise ValueError("input_list %s names no file" % value)
    return paths


def openInputs(paths):
    """Size and compression of every input; every one that cannot be read is
    named (the first few), and nothing runs."""
    inputs, problems = [], []
    for path in paths:
        try:
            with open(path, "rb") as f:
                info = os.fstat(f.fileno())
                if not stat.S_ISREG(info.st_mode):
                    problems.append("%s: not a regular file" % path)
                    continue
                f.read(1)
        except OSError as e:
            problems.append("%s: %s" % (path, e.strerror))
            continue
        inputs.append(Input(path, info.st_size, compressedFormat(path)))
    if problems:
        more = "" if len(problems) <= 10 else "\n  and %d more" % (len(problems) - 10)
        raise ValueError("cannot read %d of the %d inputs:\n  %s%s"
                         % (len(problems), len(paths), "\n  ".join(problems[:10]), more))
    return inputs


def _stem(path):
    name = os.path.basename(path)
    for suffixes in (COMPRESSION_SUFFIXES, FASTA_SUFFIXES):
        for suffix in suffixes:
            if name.lower().endswith(suffix) and len(name) > len(suffix):
                name = name[:-len(suffix)]
                break
    # Braces would read as wildcards in snakemake's output names.
    return name.replace("{", "_").replace("}", "_")


def perInputNames(paths):
    """A distinct name for every input: its file name without the FASTA and
    compression suffixes; names that clash get as many of their folders in
    front as tell them apart (x/a.fasta, y/a.fasta: x_a, y_a), and what still
    clashes (the same file twice, a.fasta.gz beside a.fasta.zst) a number."""
    stems = [_stem(path) for path in paths]
    folders = [os.path.normpath(os.path.abspath(os.path.dirname(path))).split(os.sep)[1:] for path in paths]
    names = list(stems)
    byStem = {}
    for i, stem in enumerate(stems):
        byStem.setdefault(stem, []).append(i)
    for group in byStem.values():
        if len(group) < 2:
            continue
        # The fewest folders that tell the most of them apart; none when
        # they all share their folder.
        best, bestCount = None, 1
        for depth in range(1, max(len(folders[i]) for i in group) + 1):
            tried = ["_".join(folders[i][-depth:] + [stems[i]]) for i in group]
            if len(set(tried)) > bestCount:
                best, bestCount = tried, len(set(tried))
        for i, name in zip(group, best or []):
            names[i] = name
    taken, unique = set(), []
    for name in names:
        candidate, number = name, 1
        while candidate in taken:
            number += 1
            candidate = "%s-%d" % (name, number)
        taken.add(candidate)
        unique.append(candidate)
    return unique


def _memMb(mib):
    """MiB as snakemake's mem_mb (MB), rounded up."""
    return -(-(mib + JOB_OVERHEAD_MIB) * 1048576 // 1000000)


def _filesMib(inputs, threads):
    kinds = []
    for item in inputs:
        kind = item.format
        if kind == "gzip" and item.size >= GZIP_CHUNKS_FROM and threads >= GZIP_CHUNKS_THREADS:
            kind = "gzip-chunks"
        if kind not in PROGRAM_MIB:
            raise ValueError("%s: no memory bound is known for %s input" % (item.path, kind))
        kinds.append(kind)
    return max(PROGRAM_MIB[kind] for kind in kinds)


def planUnits(inputs, batchBytes, chunks, threads, compressedThreads, workDir):
    """The units of work in merge order. chunks: how many ranges a plain file
    cut into ranges gets (one input: always cut; several: those larger than
    a batch, by default one range per batch)."""
    units, group, groupBytes, groupPathBytes = [], [], 0, 0

    def add(members, **details):
        unit = Unit("u%05d" % (len(units) + 1), members, **details)
        unit.paths = [inputs[i].path for i in members]
        if unit.rangeOf is not None:
            unit.rangeFile = "%s/ranges/%s.txt" % (workDir, unit.id)
        unit.memMb = _memMb(PROGRAM_MIB["pipe"] if unit.rangeOf is not None
                            else _filesMib([inputs[i] for i in members], unit.threads))
        units.append(unit)

    def closeGroup():
        nonlocal group, groupBytes, groupPathBytes
        if group:
            add(group, threads=threads)
        group, groupBytes, groupPathBytes = [], 0, 0

    single = len(inputs) == 1
    for i, item in enumerate(inputs):
        if item.format is None and (single or item.size > batchBytes):
            closeGroup()
            count = chunks if chunks > 0 else max(1, -(-item.size // batchBytes))
            for _ in range(count):
                add([i], rangeOf=i, threads=threads)
        elif item.format is not None and (single or item.size > batchBytes):
            closeGroup()
            add([i], threads=min(compressedThreads, SERIAL_DECODER_THREADS.get(item.format, compressedThreads)))
        else:
            pathBytes = len(shellWord(item.path)) + 1
            if group and groupPathBytes + pathBytes > MAX_GROUP_PATH_BYTES:
                closeGroup()
            group.append(i)
            groupBytes += item.size
            groupPathBytes += pathBytes
            # Closing once a group holds a batch bounds the jobs by
            # total / batch + 1, each within a batch and one file.
            if groupBytes >= batchBytes:
                closeGroup()
    closeGroup()
    return units
