"""Cut a FASTA file at header lines into byte ranges, and merge the per-range outputs.

MotifBits and TailCut work line by line and record by record, so running them
on pieces of the input that start exactly where a header line starts (a line
that holds ">" anywhere) and gluing the outputs back in order gives the bytes
of a single run: the table keeps one header row, the fragments are simply
joined.

Nothing is copied to cut the file: only the bytes near each cut point are
read, and every job reads its own range of the input itself, so on a cluster
the ranges are read in parallel from the shared file system. The input is
handled as bytes: CR bytes, a last line without LF and anything before the
first header line (it stays in range 1) come through unchanged.

One run of a program reads one file through one descriptor; the ranges are
read by many jobs, each opening the path again, so every range file also
holds which file was cut (device, inode, size, modification time) and a
range job fails, naming the input, when the path holds another file or the
file has changed, before or after its read: offsets into one file never
meet the bytes of another.

Several files given to a program are read as each would be alone, so the
same holds for pieces made of whole files; `each` runs a program once per
file and records where each file's output lies in the piece, so that every
input gets its own outputs as well.

    fasta_chunks.py ranges INPUT RANGE1 RANGE2 ...    (each file gets "START LENGTH" and the file's identity)
    fasta_chunks.py range RANGE INPUT PROGRAM ARG...  (the range piped into PROGRAM ARG...)
    fasta_chunks.py merge-table OUTPUT TABLE1 TABLE2 ...
    fasta_chunks.py concat OUTPUT PIECE1 PIECE2 ...
    fasta_chunks.py each table|tails PIECE SIZES COUNT FILE1 ... FILECOUNT PROGRAM ARG...

`--numbered PATTERN COUNT` instead of the pieces names PATTERN % 1 to COUNT,
for more pieces than a command line holds.
"""
import errno
import os
import shutil
import stat
import subprocess
import sys

_piece = 1 << 20


def _nextHeaderStart(f, pos, size):
    """The offset of the first header line starting at or after `pos` (> 0),
    or `size` when there is none."""
    f.seek(pos - 1)
    # The line holding byte pos-1 ends somewhere at or after it; the next
    # line starts behind that LF (at pos itself when byte pos-1 is LF).
    while True:
        piece = f.readline(_piece)
        if not piece:
            return size
        if piece.endswith(b"\n"):
            break
    while True:
        start = f.tell()
        if start >= size:
            return size
        header = False
        while True:
            # Read in bounded pieces: a line may be far longer than memory allows.
            piece = f.readline(_piece)
            if not piece:
                break
            header = header or b">" in piece
            if piece.endswith(b"\n"):
                break
        if header:
            return start


# The programs read these formats themselves, told by their first bytes;
# byte ranges of a compressed file mean nothing to them. The programs' table
# of formats (seqio/formats.cpp) is the one to follow: a test
# (tests/ecosystem/workflow_formats_test.py) fails where the two differ.
_SIGNATURES = [
    ("gzip", lambda head: head.startswith(b"\x1f\x8b\x08")),
    # zstd, or a skippable frame first, as pzstd writes it.
    ("zstd", lambda head: head.startswith(b"\x28\xb5\x2f\xfd")
     or (len(head) >= 4 and 0x50 <= head[0] <= 0x5f and head[1:4] == b"\x2a\x4d\x18")),
    ("xz", lambda head: head.startswith(b"\xfd7zXZ\x00")),
    ("bzip2", lambda head: len(head) >= 10 and head.startswith(b"BZh") and b"1" <= head[3:4] <= b"9"
     and head[4:10] in (b"\x31\x41\x59\x26\x53\x59", b"\x17\x72\x45\x38\x50\x90")),
]


def compressedFormat(path):
    """The compression format whose signature starts the file, or None."""
    with open(path, "rb") as f:
        head = f.read(10)
    return next((name for name, starts in _SIGNATURES if starts(head)), None)


def refuseCompressed(path):
    name = compressedFormat(path)
    if name:
        raise ValueError(
            "%s is %s-compressed: the pieces are byte ranges of a plain FASTA file. Decompress it once "
            "(for example `%s -dc %s > proteins.fasta`) and give that file, or run MotifBits and TailCut "
            "on the compressed file directly: they read it themselves."
            % (path, name, name, path))


def chunkBounds(path, count):
    """count+1 offsets: chunk i is bytes [bounds[i], bounds[i+1]) of the file.
    Every chunk after the first starts with a header line or is empty."""
    return _cutFile(path, count)[0]


def _identity(info):
    """What tells a file and its contents apart from another's: a replaced
    path has another device or inode, a file written to another size or
    modification time."""
    return (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)


def _cutFile(path, count):
    """The bounds of chunkBounds and the identity of the file they were found in."""
    if count < 1:
        raise ValueError("the chunk count must be at least 1, not %d" % count)
    with open(path, "rb") as f:
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise ValueError("%s is not a regular file; chunks need offsets into it" % path)
        refuseCompressed(path)
        size = info.st_size
        bounds = [0]
        for i in range(1, count):
            # Aim at equal byte shares; never cut at 0, so whatever stands
            # before the first header line stays in chunk 1.
            target = max(1, size * i // count, bounds[-1])
            bounds.append(max(bounds[-1], _nextHeaderStart(f, target, size)))
        bounds.append(size)
        if _identity(os.fstat(f.fileno())) != _identity(info):
            raise ValueError("%s changed while it was cut into ranges" % path)
    return bounds, _identity(info)


def writeRanges(path, outPaths):
    """Writes "START LENGTH DEVICE INODE SIZE MTIME_NS" of chunk i into outPaths[i]."""
    bounds, identity = _cutFile(path, len(outPaths))
    for i, outPath in enumerate(outPaths):
        with open(outPath, "w", encoding="ascii") as out:
            out.write("%d %d %d %d %d %d\n" % ((bounds[i], bounds[i + 1] - bounds[i]) + identity))
    return bounds


def _changeOf(path, planned, now):
    """What differs between the file that was cut and the one at path now, or None."""
    if now == planned:
        return None
    if now is None:
        return "%s is gone" % path
    if now[:2] != planned[:2]:
        return "%s is another file than the one cut into ranges (it was replaced)" % path
    if now[2] != planned[2]:
        return "%s changed size after it was cut into ranges (%d bytes then, %d now)" % (path, planned[2], now[2])
    return "%s was written to after it was cut into ranges (its modification time changed)" % path


def _pathIdentity(path):
    try:
        return _identity(os.stat(path))
    except FileNotFoundError:
        return None


def _sendRange(source, target, start, length):
    """Bytes [start, start+length) of descriptor source written to target.
    Returns how many the file held (fewer when it was cut short)."""
    sent = 0
    while sent < length:
        try:
            done = os.sendfile(target, source, start + sent, min(length - sent, 1 << 30))
        except OSError as e:
            if e.errno not in (errno.EINVAL, errno.ENOSYS):
                raise
            # A target sendfile cannot write: plain reads.
            block = os.pread(source, min(length - sent, _piece), start + sent)
            done = len(block)
            view = memoryview(block)
            while view:
                view = view[os.write(target, view):]
        if done == 0:
            break
        sent += done
    return sent


def runRange(rangePath, path, argv):
    """Runs argv with the planned range of path on its standard input. The file is
    checked against the one the range was cut from before the read (through
    the descriptor that is read) and after it (the descriptor, and the path
    for a file put in its place meanwhile). Returns the exit status: the
    program's, or 1 with the reason on standard error."""
    with open(rangePath, encoding="ascii") as f:
        fields = [int(word) for word in f.read().split()]
    start, length, planned = fields[0], fields[1], tuple(fields[2:6])
    name = os.path.basename(sys.argv[0]) or "fasta_chunks.py"

    def refuse(change):
        sys.stderr.write("%s: %s; its ranges would mix two files' bytes. Run the workflow again.\n"
                         % (name, change))
        return 1

    try:
        source = os.open(path, os.O_RDONLY)
    except OSError as e:
        sys.stderr.write("%s: %s: %s\n" % (name, path, e.strerror))
        return 1
    try:
        change = _changeOf(path, planned, _identity(os.fstat(source)))
        if change:
            return refuse(change)
        with subprocess.Popen(argv, stdin=subprocess.PIPE) as run:
            try:
                sent = _sendRange(source, run.stdin.fileno(), start, length)
            except BrokenPipeError:
                # The program stopped reading: its status and message tell why.
                sent = length
            finally:
                try:
                    run.stdin.close()
                except BrokenPipeError:
                    pass
        if sent != length:
            return refuse("%s ended at byte %d of a range to %d" % (path, start + sent, start + length))
        change = (_changeOf(path, planned, _identity(os.fstat(source)))
                  or _changeOf(path, planned, _pathIdentity(path)))
        if change:
            return refuse(change)
        # Killed by a signal: the status a shell gives it.
        return run.returncode if run.returncode >= 0 else 128 - run.returncode
    finally:
        os.close(source)


def mergeTables(paths, outPath):
    """The first table whole, then every other one without its header row."""
    with open(outPath, "wb") as out:
        header = None
        for path in paths:
            with open(path, "rb") as f:
                first = f.readline()
                if header is None:
                    header = first
                    out.write(first)
                elif first != header:
                    raise ValueError("%s does not start with the header row of %s" % (path, paths[0]))
                shutil.copyfileobj(f, out, _piece)


def concat(paths, outPath):
    with open(outPath, "wb") as out:
        for path in paths:
            with open(path, "rb") as f:
                shutil.copyfileobj(f, out, _piece)


def runEach(kind, piecePath, sizesPath, argv, paths):
    """Runs argv + [path] for every path into one piece, as argv + paths would
    write it (a table's header row once), and the bytes of each path's part
    into sizesPath. Returns the first failing run's status; its message went
    to standard error."""
    header = None
    with open(piecePath, "wb") as out, open(sizesPath, "w", encoding="ascii") as sizes:
        for path in paths:
            start = out.tell()
            with subprocess.Popen(argv + [path], stdout=subprocess.PIPE) as run:
                if kind == "table":
                    first = run.stdout.readline()
                    if header is None:
                        header = first
                        out.write(first)
                    elif first != header:
                        run.kill()
                        sys.stderr.write("%s: the table of %s has another header row\n" % (argv[0], path))
                        return 1
                shutil.copyfileobj(run.stdout, out, _piece)
            if run.returncode != 0:
                return run.returncode
            sizes.write("%d\n" % (out.tell() - start))
    return 0


def readSizes(path):
    with open(path, encoding="ascii") as f:
        return [int(line) for line in f]


def splitPieces(kind, plan):
    """Every input's own output out of the pieces. plan: (outPath, pieces)
    for an input cut into ranges, whose pieces are merged, or (outPaths,
    piece, sizes) for the inputs of one piece made by runEach."""
    for entry in plan:
        if len(entry) == 2:
            outPath, pieces = entry
            (mergeTables if kind == "table" else concat)(pieces, outPath)
            continue
        outPaths, piece, sizesPath = entry
        sizes = readSizes(sizesPath)
        if len(sizes) != len(outPaths):
            raise ValueError("%s holds %d sizes for %d inputs" % (sizesPath, len(sizes), len(outPaths)))
        with open(piece, "rb") as f:
            header = f.readline() if kind == "table" else b""
            f.seek(0)
            for i, (outPath, size) in enumerate(zip(outPaths, sizes)):
                with open(outPath, "wb") as out:
                    # The piece holds the header row once, before the first input's rows.
                    if i > 0:
                        out.write(header)
                    _copyBytes(f, out, size)


def _copyBytes(f, out, size):
    while size > 0:
        block = f.read(min(size, _piece))
        if not block:
            raise ValueError("%s ends before its sizes say" % f.name)
        out.write(block)
        size -= len(block)


def _pieceNames(names):
    if len(names) == 3 and names[0] == "--numbered":
        return [names[1] % i for i in range(1, int(names[2]) + 1)]
    return names


def main(argv):
    if argv[:1] == ["each"] and len(argv) >= 7 and argv[1] in ("table", "tails") and argv[4].isdigit():
        files = 5 + int(argv[4])
        sys.exit(runEach(argv[1], argv[2], argv[3], argv[files:], argv[5:files]))
    if argv[:1] == ["range"] and len(argv) >= 4:
        sys.exit(runRange(argv[1], argv[2], argv[3:]))
    if len(argv) < 3 or argv[0] not in ("ranges", "merge-table", "concat"):
        sys.exit(__doc__)
    verb, first, rest = argv[0], argv[1], argv[2:]
    if verb == "ranges":
        writeRanges(first, rest)
    elif verb == "merge-table":
        mergeTables(_pieceNames(rest), first)
    else:
        concat(_pieceNames(rest), first)


if __name__ == "__main__":
    main(sys.argv[1:])
