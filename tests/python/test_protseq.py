"""The protseq module against the programs it shares its code with: the same
tables and fragments, on the bundled proteome and on small files that show
the edge cases, and errors as Python exceptions."""
import csv
import io
import os
import pathlib
import random
import re
import select
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy
import pytest

import protseq

MOTIFBITS = os.environ["PROTSEQ_MOTIFBITS"]
TAILCUT = os.environ["PROTSEQ_TAILCUT"]
EXAMPLE = os.environ["PROTSEQ_EXAMPLE"]

# Small files with the cases a table or fragment list gets wrong first.
EDGE_FILES = {
    "commas-quotes-high-bytes": b'>sp|P1|A,B desc\nMKDG\n>"q"uote\nGADKK\n>caf\xc3\xa9\xff\xfe x\nDG\n',
    "residues-before-header": b"MKTAYIAK\nGAD\n>P1\nKAAK\n",
    "records-without-residues": b">P1\n>P2\n\n>P3\nMK\n>P4",
    "crlf-wrapped": b">P1 d\r\nMKT\r\nAYI\r\n>P2\r\nGD\r\n",
    "empty": b"",
}


def cliTable(path, *options):
    out = subprocess.run([MOTIFBITS, "--records", *options, str(path)], check=True, stdout=subprocess.PIPE).stdout
    rows = list(csv.reader(io.StringIO(out.decode("utf-8", "surrogateescape"), newline="")))
    header, body = rows[0], rows[1:]
    return header, [r[0] for r in body], numpy.array([[int(v) for v in r[1:]] for r in body],
                                                      dtype=numpy.uint8).reshape(len(body), 43)


def cliFragments(path, n, *options):
    out = subprocess.run([TAILCUT, *options, str(path), str(n)], check=True, stdout=subprocess.PIPE).stdout
    return out


@pytest.fixture(params=sorted(EDGE_FILES))
def edgeFile(request, tmp_path):
    path = tmp_path / (request.param + ".fasta")
    path.write_bytes(EDGE_FILES[request.param])
    return path


def checkSameTable(path, **kw):
    header, wantIds, wantBits = cliTable(path)
    ids, bits = protseq.motif_bits(path, **kw)
    assert list(protseq.COLUMNS) == header[1:]
    assert ids == wantIds
    assert bits.dtype == numpy.uint8 and bits.flags["C_CONTIGUOUS"] and bits.shape == (len(ids), 43)
    assert numpy.array_equal(bits, wantBits)


def test_table_of_the_example_is_that_of_the_program():
    checkSameTable(EXAMPLE)


def test_table_of_edge_cases_is_that_of_the_program(edgeFile):
    checkSameTable(edgeFile)


def test_identifiers_keep_every_byte(tmp_path):
    path = tmp_path / "ids.fasta"
    path.write_bytes(EDGE_FILES["commas-quotes-high-bytes"])
    ids, _ = protseq.motif_bits(path)
    assert [i.encode("utf-8", "surrogateescape") for i in ids] == [b"sp|P1|A,B", b'"q"uote', b"caf\xc3\xa9\xff\xfe"]


def test_paths_as_str_bytes_and_pathlike():
    want = protseq.motif_bits(EXAMPLE)
    for path in (str(EXAMPLE), os.fsencode(EXAMPLE), pathlib.Path(EXAMPLE)):
        ids, bits = protseq.motif_bits(path)
        assert ids == want[0] and numpy.array_equal(bits, want[1])


def test_every_thread_count_gives_the_same_table(tmp_path):
    # Several read blocks, so that the threads have work to share.
    path = tmp_path / "copies.fasta"
    path.write_bytes(pathlib.Path(EXAMPLE).read_bytes() * 40)
    ids, bits = protseq.motif_bits(path, threads=1)
    for threads in (2, 3, 8, None):
        other = protseq.motif_bits(path, threads=threads)
        assert other[0] == ids and numpy.array_equal(other[1], bits)


def test_two_python_threads_at_once(tmp_path):
    path = tmp_path / "copies.fasta"
    path.write_bytes(pathlib.Path(EXAMPLE).read_bytes() * 20)
    want = protseq.motif_bits(path, threads=1)
    results = [None] * 4

    def run(slot):
        results[slot] = protseq.motif_bits(path)

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for ids, bits in results:
        assert ids == want[0] and numpy.array_equal(bits, want[1])


def test_frame_has_the_columns_and_the_index():
    pandas = pytest.importorskip("pandas")
    frame = protseq.motif_bits_frame(EXAMPLE)
    ids, bits = protseq.motif_bits(EXAMPLE)
    assert isinstance(frame, pandas.DataFrame)
    assert frame.index.name == "prot" and list(frame.index) == ids
    assert list(frame.columns) == list(protseq.COLUMNS)
    assert numpy.array_equal(frame.to_numpy(), bits)


@pytest.mark.parametrize("call", [
    lambda p: protseq.motif_bits(p),
    lambda p: list(protseq.tail_cut(p, 5)),
])
def test_open_failures_are_os_errors_with_errno_and_path(call, tmp_path):
    missing = tmp_path / "missing.fasta"
    with pytest.raises(FileNotFoundError) as caught:
        call(missing)
    assert caught.value.errno == 2 and caught.value.filename == str(missing)
    if os.geteuid() != 0:  # root reads anything
        locked = tmp_path / "locked.fasta"
        locked.write_bytes(b">P1\nMK\n")
        locked.chmod(0)
        with pytest.raises(PermissionError):
            call(locked)
    with pytest.raises(OSError):  # a directory opens, then fails to read
        call(tmp_path)


@pytest.mark.parametrize("call, error", [
    (lambda: protseq.motif_bits(EXAMPLE + "\0junk"), ValueError),  # as open() refuses it
    (lambda: protseq.motif_bits(os.fsencode(EXAMPLE) + b"\0"), ValueError),
    (lambda: protseq.tail_cut(EXAMPLE + "\0", 5), ValueError),
    (lambda: protseq.motif_bits(EXAMPLE, threads=0), ValueError),
    (lambda: protseq.motif_bits(EXAMPLE, threads=-1), ValueError),
    (lambda: protseq.motif_bits(EXAMPLE, threads=2**32), ValueError),  # would wrap around to 0
    (lambda: protseq.motif_bits(EXAMPLE, threads=4097), ValueError),
    (lambda: protseq.motif_bits(EXAMPLE, threads=1.5), TypeError),
    (lambda: protseq.motif_bits(EXAMPLE, threads="2"), TypeError),
    (lambda: protseq.tail_cut(EXAMPLE, 5, threads=0), ValueError),
    (lambda: protseq.motif_bits_of(["MK"], threads=0), ValueError),
    (lambda: protseq.motif_bits_of(["MK"], threads=2.0), TypeError),
    (lambda: protseq.motif_bits_of("MKDG"), TypeError),  # one str, not a list of them
    (lambda: protseq.motif_bits_of(b"MKDG"), TypeError),
    (lambda: protseq.motif_bits_of(5), TypeError),
    (lambda: protseq.motif_bits_of(["MK", None]), TypeError),
    (lambda: protseq.motif_bits_of([bytearray(b"MK")]), TypeError),
    (lambda: protseq.tail_of(["MK"], -1), ValueError),
    (lambda: protseq.tail_of(["MK"], 2.0), TypeError),
    (lambda: protseq.tail_of(["MK"], 3, fill="AB"), ValueError),
    (lambda: protseq.tail_of(["MK"], 3, fill="\u00e9"), ValueError),  # two bytes in UTF-8
    (lambda: protseq.tail_of(["MK"], 3, fill=65), TypeError),
    (lambda: protseq.tail_of(["MK"], 3, fill="X", no_fill=True), ValueError),
    (lambda: protseq.tail_cut(EXAMPLE, 3, fill="X", no_fill=True), ValueError),
    (lambda: protseq.motif_bits(EXAMPLE, accession=True, id_regexp="(x)"), ValueError),
    (lambda: protseq.motif_bits(EXAMPLE, id_regexp=5), TypeError),
    (lambda: protseq.motif_bits(EXAMPLE, None, True), TypeError),  # the rules are keywords only
    (lambda: protseq.tail_of(["MK"], 2**62), MemoryError),
])
def test_bad_arguments_raise(call, error):
    with pytest.raises(error):
        call()


def test_a_numpy_integer_is_a_thread_count():
    assert numpy.array_equal(protseq.motif_bits_of(["MKDG"], threads=numpy.int64(2)), protseq.motif_bits_of(["MKDG"]))


def cliPairs(path, n, *options):
    """TailCut's output as pairs: a header line (it holds ">") without its
    line end, then its fragment line; a fragment with no header line before
    it has the header ""."""
    return outputPairs(cliFragments(path, n, *options))


def outputPairs(out):
    pairs, header = [], ""
    for line in out.split(b"\n")[:-1]:
        if b">" in line:
            header = line.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
            continue
        pairs.append((header, line.decode("utf-8", "surrogateescape")))
        header = ""
    return pairs


@pytest.mark.parametrize("n", [0, 1, 5, 50, 3000])
def test_fragments_are_those_of_the_program(n, edgeFile):
    assert list(protseq.tail_cut(edgeFile, n)) == cliPairs(edgeFile, n)


def test_fragments_of_the_example_for_every_thread_count(tmp_path):
    path = tmp_path / "copies.fasta"
    path.write_bytes(pathlib.Path(EXAMPLE).read_bytes() * 30)
    want = cliPairs(path, 50)
    assert len(want) > 500
    for threads in (1, 3, None):
        assert list(protseq.tail_cut(path, 50, threads=threads)) == want


def test_fragments_spelled_out(tmp_path):
    path = tmp_path / "small.fasta"
    path.write_bytes(b"KK\n>P1 x\r\nMKTAYIAK\r\n>P2\n>P3\nMK\n\xff\n")
    assert list(protseq.tail_cut(path, 5)) == [
        ("", "AAAKK"), (">P1 x", "AYIAK"), (">P3", "AAMK\udcff")]


def endlessFifo(tmp_path):
    """A FIFO that a thread writes records into for ever; the event is set
    once the reader has closed its end (the writer then sees a broken
    pipe)."""
    fifo = tmp_path / "endless.fifo"
    os.mkfifo(fifo)
    brokenPipe = threading.Event()

    def writeForever():
        try:  # closing the file flushes into the broken pipe too
            with open(fifo, "wb") as f:
                while True:
                    f.write(b">a\nACDEF\n" * 1000)
        except BrokenPipeError:
            brokenPipe.set()

    writer = threading.Thread(target=writeForever, daemon=True)
    writer.start()
    return fifo, brokenPipe, writer


def test_an_iterator_dropped_early_stops_reading(tmp_path):
    # An endless input through a pipe: once the iterator is dropped the
    # module closes its end, so the writer sees a broken pipe, and none of
    # the module's threads is left.
    fifo, brokenPipe, writer = endlessFifo(tmp_path)
    threadsBefore = len(os.listdir("/proc/self/task"))
    pairs = protseq.tail_cut(fifo, 3, threads=4)
    assert next(pairs) == (">a", "DEF")
    assert len(os.listdir("/proc/self/task")) > threadsBefore  # the module reads ahead on threads of its own
    del pairs
    # Those are joined before del returns; the writer may still be ending.
    assert len(os.listdir("/proc/self/task")) <= threadsBefore
    assert brokenPipe.wait(10), "the input was still being read 10 s after the iterator was dropped"
    writer.join(10)


def test_an_iterator_dropped_early_stops_the_gzip_chunk_threads(tmp_path, monkeypatch):
    # gzip inflated in chunks on threads of its own (small chunks, so that
    # this file spans many), more records than the batches read ahead: none
    # of those threads is left once the iterator is dropped.
    residues = random.Random(3).randbytes(60 * 60_000).translate(bytes(b"ACDEFGHIKLMNPQRSTVWY"[i % 20]
                                                                        for i in range(256)))
    fasta = b"".join(b">r%d\n%s\n" % (i, residues[60 * i:60 * i + 60]) for i in range(60_000))
    packed = tmp_path / "random.fasta.gz"
    with open(packed, "wb") as f:
        subprocess.run(["gzip", "-1", "-c"], input=fasta, stdout=f, check=True)
    monkeypatch.setenv("PROTSEQ_GZIP_CHUNK", "16384")
    threadsBefore = len(os.listdir("/proc/self/task"))
    pairs = protseq.tail_cut(packed, 20, threads=12)
    next(pairs)
    assert len(os.listdir("/proc/self/task")) > threadsBefore + 4  # the chunk workers among them
    del pairs
    assert len(os.listdir("/proc/self/task")) <= threadsBefore


def test_an_iterator_dropped_while_its_fifo_writer_stalls(tmp_path):
    # Nearly three blocks, then the writer stops with its end open: on two
    # threads the first batch comes once two blocks are read, and the
    # module's thread that makes batches ahead then waits on the pipe.
    fifo = tmp_path / "stalled.fifo"
    os.mkfifo(fifo)
    opened = []

    def feed():
        opened.append(open(fifo, "wb", buffering=0))
        opened[0].write(b">a\nACDEF\n" * 80000 + b">b\nAC")

    feeder = threading.Thread(target=feed)
    feeder.start()
    pairs = protseq.tail_cut(fifo, 3, threads=2)
    try:
        assert next(pairs) == (">a", "DEF")
        held = [pairs]
        del pairs
        dropper = threading.Thread(target=held.clear)
        dropper.start()
        dropper.join(5)
        assert not dropper.is_alive(), "dropping the iterator waits for the pipe's writer"
    finally:
        feeder.join()
        opened[0].close()


@pytest.mark.parametrize("n", [-1, 2**63, 2**64 + 5])
def test_lengths_out_of_range_are_value_errors(n):
    with pytest.raises(ValueError):
        protseq.tail_cut(EXAMPLE, n)


@pytest.mark.parametrize("tool", [["gzip", "-c"], ["zstd", "-q", "-c"], ["xz", "-c"], ["bzip2", "-c"]])
def test_compressed_files_read_as_the_programs_read_them(tool, tmp_path):
    packed = tmp_path / "example.fasta.packed"
    with open(packed, "wb") as f:
        subprocess.run(tool + [EXAMPLE], stdout=f, check=True)
    ids, bits = protseq.motif_bits(packed)
    want = protseq.motif_bits(EXAMPLE)
    assert ids == want[0] and numpy.array_equal(bits, want[1])
    assert list(protseq.tail_cut(packed, 20)) == list(protseq.tail_cut(EXAMPLE, 20))


def cut(data):
    return data[: len(data) // 2]


def flipped(data):
    return data[: len(data) // 2] + bytes([data[len(data) // 2] ^ 0x55]) + data[len(data) // 2 + 1:]


@pytest.mark.parametrize("tool, damage, message", [
    (["gzip", "-c"], cut, "broken gzip stream: the compressed stream ends early (truncated?)"),
    (["gzip", "-c"], flipped, "broken gzip stream: a gzip member fails its CRC-32 or length check"),
    (["bgzip", "-c"], cut, "broken BGZF stream: the compressed stream ends early (truncated?)"),
    (["zstd", "-q", "-c"], cut, "broken zstd stream: the compressed stream ends early (truncated?)"),
    (["xz", "-c"], cut, "broken xz stream: the compressed stream ends early (truncated?)"),
    (["xz", "-c"], flipped, "broken xz stream: the compressed data are corrupt"),
    (["bzip2", "-c"], cut, "broken bzip2 stream: the compressed stream ends early (truncated?)"),
])
def test_a_broken_compressed_file_is_an_os_error_naming_format_and_fault(tool, damage, message, tmp_path):
    packed = tmp_path / "broken.fasta.packed"
    whole = subprocess.run(tool + [EXAMPLE], stdout=subprocess.PIPE, check=True).stdout
    packed.write_bytes(damage(whole))
    for call in (lambda: protseq.motif_bits(packed), lambda: list(protseq.tail_cut(packed, 20))):
        with pytest.raises(OSError) as caught:
            call()
        assert caught.value.strerror == message and caught.value.filename == str(packed)



def exampleSequences():
    """The residues of each record of the example: its lines joined, CR and LF
    at their ends removed."""
    seqs = []
    for line in pathlib.Path(EXAMPLE).read_bytes().split(b"\n"):
        if b">" in line:
            seqs.append(b"")
        elif seqs:
            seqs[-1] += line.strip(b"\r\n")
    return seqs


# Sequences the table gets wrong first: empty, line ends, lower case,
# letters that are not standard residues, and every byte a file line can
# hold between two residues of each kind of pair.
EDGE_SEQUENCES = (
    [b"", b"\r\n", b"MKDG\r\n", b"\r\nGD\r", b"dg", b"DgxD", b"mkdgkkre", b"BJOUXZ", b"GXD", b"DBBG",
     b"R*R", b"K-xK", b" DG ", b"\tD\tG", b"KKKKKK", bytes(range(256)).replace(b"\n", b"").replace(b">", b"")]
    + [b"G" + bytes([v]) + b"D" for v in range(256) if v not in b"\n>"]
    + [b"D" + bytes([v, v]) + b"G" for v in range(256) if v not in b"\n>"]
    + [bytes([v]) * 3 for v in range(256) if v not in b"\n>"])


def oneLineFile(tmp_path, seqs):
    """A FASTA file with each of `seqs` as the one sequence line of a record."""
    path = tmp_path / "one-line.fasta"
    path.write_bytes(b"".join(b">s%d\n%s\n" % (i, s) for i, s in enumerate(seqs)))
    return path


@pytest.mark.parametrize("seqs", [exampleSequences(), EDGE_SEQUENCES], ids=["example", "edge"])
def test_rows_of_sequences_are_those_of_the_program(seqs, tmp_path):
    _, _, want = cliTable(oneLineFile(tmp_path, seqs))
    bits = protseq.motif_bits_of(seqs)
    assert bits.dtype == numpy.uint8 and bits.flags["C_CONTIGUOUS"] and bits.shape == (len(seqs), 43)
    assert numpy.array_equal(bits, want)


def test_rows_of_the_wrapped_example_are_those_of_its_records():
    _, _, want = cliTable(EXAMPLE)
    assert numpy.array_equal(protseq.motif_bits_of(exampleSequences()), want)


def test_an_inner_line_end_or_gt_is_a_residue_like_any_other():
    # No sequence line of a file holds one; in memory they stay where they are.
    assert numpy.array_equal(protseq.motif_bits_of([b"G>D", b"G\nD", b"D\n>G", b"RR\nR"]),
                             protseq.motif_bits_of([b"G*D", b"G*D", b"D**G", b"RR*R"]))


def test_every_input_type_gives_the_same_rows():
    pandas = pytest.importorskip("pandas")
    texts = [s.decode("utf-8", "surrogateescape") for s in EDGE_SEQUENCES]
    want = protseq.motif_bits_of(EDGE_SEQUENCES)
    ascii = [t for t in texts if t.isascii() and "\0" not in t]  # what a NumPy array of str keeps whole
    for seqs, rows in [
        (texts, want), (tuple(texts), want), (iter(EDGE_SEQUENCES), want), (pandas.Series(texts), want),
        ([t if i % 2 else EDGE_SEQUENCES[i] for i, t in enumerate(texts)], want),
        (numpy.array(ascii), protseq.motif_bits_of(ascii)),
        (numpy.array([t.encode() for t in ascii], dtype=bytes), protseq.motif_bits_of(ascii)),
    ]:
        assert numpy.array_equal(protseq.motif_bits_of(seqs), rows), type(seqs)
    assert protseq.motif_bits_of([]).shape == (0, 43)


def test_every_thread_count_gives_the_same_rows():
    seqs = exampleSequences() * 40  # many jobs for the workers
    want = protseq.motif_bits_of(seqs, threads=1)
    for threads in (2, 3, 8, None):
        assert numpy.array_equal(protseq.motif_bits_of(seqs, threads=threads), want)


@pytest.mark.parametrize("n", [0, 1, 5, 50, 3000])
def test_tails_of_sequences_are_those_of_the_program(n, tmp_path):
    seqs = exampleSequences() + EDGE_SEQUENCES
    # TailCut drops a record without residues; tail_of gives it all fill.
    kept = [s for s in seqs if s.strip(b"\r\n")]
    want = [fragment for _, fragment in cliPairs(oneLineFile(tmp_path, kept), n)]
    assert protseq.tail_of(kept, n) == want
    assert protseq.tail_of([s.decode("utf-8", "surrogateescape") for s in kept], n) == want


def test_tails_spelled_out():
    assert protseq.tail_of(["MKTAYIAK\r\n", "", b"K\xff", "\r"], 4) == ["YIAK", "AAAA", "AAK\udcff", "AAAA"]
    assert protseq.tail_of(["MK", "MKTAY"], 4, fill="X") == ["XXMK", "KTAY"]
    assert protseq.tail_of(["MK"], 3, fill=b"-") == ["-MK"]


def test_the_transformer_in_a_pipeline_with_cross_validation():
    pipeline = pytest.importorskip("sklearn.pipeline")
    tree = pytest.importorskip("sklearn.tree")
    selection = pytest.importorskip("sklearn.model_selection")
    pandas = pytest.importorskip("pandas")
    # Pieces of the example's proteins, labelled by one of the columns: learnable from the rows.
    seqs = pandas.Series([s[i:i + 30].decode() for s in exampleSequences() for i in range(0, len(s), 30)])
    labels = numpy.array(["RR" in s for s in seqs])
    model = pipeline.Pipeline([("bits", protseq.MotifBits(threads=2)), ("fit", tree.DecisionTreeClassifier(random_state=0))])
    scores = selection.cross_val_score(model, seqs, labels, cv=3)
    assert len(scores) == 3 and min(scores) == 1  # one split on the column finds it
    model.set_params(bits__threads=1).fit(seqs, labels)
    assert numpy.array_equal(model[:-1].transform(seqs), protseq.motif_bits_of(seqs))
    assert list(model[:-1].get_feature_names_out()) == list(protseq.COLUMNS)


def test_the_transformer_follows_the_estimator_protocol():
    base = pytest.importorskip("sklearn.base")
    bits = protseq.MotifBits(threads=3)
    copy = base.clone(bits)
    assert copy is not bits and copy.get_params() == {"threads": 3}
    assert bits.set_params(threads=None) is bits and bits.threads is None
    with pytest.raises(ValueError):
        bits.set_params(thread=2)
    assert bits.fit(["MK"]) is bits
    with pytest.raises(ValueError):
        protseq.MotifBits(threads=0).transform(["MK"])


def test_the_transformer_takes_one_column_of_sequences():
    pandas = pytest.importorskip("pandas")
    seqs = ["MKDG", "GADKK", "", "RxxR"]
    want = protseq.motif_bits_of(seqs)
    bits = protseq.MotifBits()
    for X in (seqs, pandas.Series(seqs), pandas.DataFrame({"seq": seqs}), numpy.array(seqs, dtype=object)[:, None]):
        assert numpy.array_equal(bits.fit_transform(X), want), type(X)
    for X in (pandas.DataFrame({"a": seqs, "b": seqs}), numpy.array([seqs, seqs]).T):
        with pytest.raises(ValueError):
            bits.transform(X)


def test_importing_the_package_imports_no_scikit_learn_or_pandas():
    code = "import sys, protseq; print(sorted({'sklearn', 'pandas'} & set(sys.modules)))"
    out = subprocess.run([sys.executable, "-c", code], check=True, stdout=subprocess.PIPE).stdout
    assert out.decode().strip() == "[]"


def test_the_version_is_the_programs_version():
    out = subprocess.run([MOTIFBITS, "--version"], check=True, stdout=subprocess.PIPE).stdout.decode()
    assert out.split() == ["MotifBits", protseq.__version__]


def test_the_stub_names_what_the_compiled_module_holds():
    import ast
    stub = ast.parse((pathlib.Path(protseq.__file__).parent / "_protseq.pyi").read_text())
    named = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    named |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    assert named == {n for n in dir(protseq._protseq) if not n.startswith("__")} | {"__version__"}
    assert (pathlib.Path(protseq.__file__).parent / "py.typed").exists()


def test_ctrl_c_stops_a_table_of_an_endless_input(tmp_path):
    fifo, stopped, _ = endlessFifo(tmp_path)
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        protseq.motif_bits(fifo)
    assert stopped.wait(10), "the input was still being read 10 s after Ctrl-C"


INTERRUPTED_CALL = """
import sys, protseq
call, path, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
print("ready", flush=True)
try:
    if call == "motif_bits":
        protseq.motif_bits(path, threads=threads)
    else:
        for pair in protseq.tail_cut(path, 5, threads=threads):
            pass
    print("ended", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def interruptCall(call, path, threads, feed=None):
    """What the call prints when Ctrl-C reaches it 0.3 s into its reading:
    "interrupted" if KeyboardInterrupt came within 0.5 s. `feed`, given the
    child, writes the input into the FIFO at `path` and returns its still
    open end, closed only once the answer is in."""
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CALL, call, str(path), str(threads)],
                             stdout=subprocess.PIPE, bufsize=0)
    writer = None
    try:
        assert child.stdout.readline() == b"ready\n"
        writer = feed() if feed else None
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        ready, _, _ = select.select([child.stdout], [], [], 0.5)
        return child.stdout.readline().decode().strip() if ready else "nothing within 0.5 s"
    finally:
        if writer:
            writer.close()
        child.kill()
        child.wait()


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("call", ["motif_bits", "tail_cut"])
def test_ctrl_c_reaches_a_call_whose_fifo_writer_stalls(call, threads, tmp_path):
    # The writer stops in the middle of a line and keeps its end open: the
    # reading waits on the pipe, on the calling thread or on one of its own.
    fifo = tmp_path / "stalled.fifo"
    os.mkfifo(fifo)

    def feed():
        writer = open(fifo, "wb", buffering=0)
        writer.write(b">a\nMKDG\n" * 100 + b">b\nGAD")
        return writer

    assert interruptCall(call, fifo, threads, feed) == "interrupted"


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("call", ["motif_bits", "tail_cut"])
def test_ctrl_c_reaches_a_call_in_the_middle_of_a_long_record(call, threads, tmp_path):
    # One record of 16 GiB (a sparse file: its residues are NUL bytes), read
    # for seconds, block after block of the same line.
    path = tmp_path / "long.fasta"
    with open(path, "wb") as f:
        f.write(b">long\n")
        f.truncate(16 << 30)
    assert interruptCall(call, path, threads) == "interrupted"


# The programs' options, taken by name, against the programs on the same files.
ID_FILE = (b">sp|P0AFP9|YBHR_ECOLI Inner GN=ybhR\nMKDG\n>ref|NP_1.1| x GN=abc\nGAD\n>gi|5|ref|NP_2.1|\nKK\n"
           b">plain GN=q\nRR\n")


@pytest.mark.parametrize("rule, options", [
    ({"accession": True}, ["--accession"]),
    ({"id_regexp": r"GN=(\S+)"}, ["--id-regexp", r"GN=(\S+)"]),
    ({"id_regexp": rb"^(\S+)\|"}, ["--id-regexp", r"^(\S+)\|"]),
])
def test_identifier_rules_are_those_of_the_program(rule, options, tmp_path):
    path = tmp_path / "ids.fasta"
    path.write_bytes(ID_FILE)
    _, wantIds, wantBits = cliTable(path, *options)
    ids, bits = protseq.motif_bits(path, **rule)
    assert ids == wantIds and numpy.array_equal(bits, wantBits)
    assert list(protseq.motif_bits_frame(path, **rule).index) == wantIds


def test_a_bad_pattern_is_refused_in_the_words_of_the_program(tmp_path):
    res = subprocess.run([MOTIFBITS, "--id-regexp", "(", EXAMPLE], stderr=subprocess.PIPE)
    assert res.returncode == 2
    cause = res.stderr.decode().split("for --id-regexp: ")[1].split("\n")[0]
    with pytest.raises(ValueError, match=r"^bad value '\(' for id_regexp: " + re.escape(cause) + "$"):
        protseq.motif_bits(EXAMPLE, id_regexp="(")
    with pytest.raises(ValueError, match="no capture group"):
        protseq.motif_bits(EXAMPLE, id_regexp="x")


FRAGMENT_FILE = b">a\nMKT*\n>b\nMK\nT**\n>c\n**\n>d\nMKTAYIAK\n>e\nK*R\n"


@pytest.mark.parametrize("kw, options", [
    ({"fill": "X"}, ["--fill", "X"]),
    ({"fill": b"*"}, ["--fill", "*"]),
    ({"no_fill": True}, ["--no-fill"]),
    ({"trim_stop": True}, ["--trim-stop"]),
    ({"trim_stop": True, "no_fill": True}, ["--trim-stop", "--no-fill"]),
])
@pytest.mark.parametrize("n", [0, 2, 6])
def test_fragment_options_are_those_of_the_program(kw, options, n, tmp_path):
    path = tmp_path / "frags.fasta"
    path.write_bytes(FRAGMENT_FILE)
    want = cliPairs(path, n, *options)
    assert list(protseq.tail_cut(path, n, **kw)) == want
    seqs = [b"".join(body.split(b"\n")) for body in (r.split(b"\n", 1)[1] for r in FRAGMENT_FILE.split(b">")[1:])]
    assert protseq.tail_of(seqs, n, **kw) == [fragment for _, fragment in want]


@pytest.mark.parametrize("fill", [">", "\r", "\n"])
def test_one_rule_for_the_fill_in_both_front_ends(fill):
    res = subprocess.run([TAILCUT, "--fill", fill, EXAMPLE, "5"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert res.returncode == 2
    cause = res.stderr.decode().split("for --fill: ")[1].split("\n")[0]
    for call in (lambda: protseq.tail_of(["MK"], 3, fill=fill), lambda: protseq.tail_cut(EXAMPLE, 3, fill=fill)):
        with pytest.raises(ValueError, match=re.escape(cause)):
            call()


def test_numpy_integers_are_lengths_and_thread_counts(tmp_path):
    assert protseq.tail_of(["MKTAY"], numpy.int64(3)) == ["TAY"]
    assert protseq.tail_of(["MK"], numpy.uint8(3), fill=b"X") == ["XMK"]
    assert list(protseq.tail_cut(EXAMPLE, numpy.int32(7), threads=numpy.int16(2))) == cliPairs(EXAMPLE, 7)


def test_biopython_seq_and_seqrecord_are_taken_as_their_sequence():
    Seq = pytest.importorskip("Bio.Seq").Seq
    SeqRecord = pytest.importorskip("Bio.SeqRecord").SeqRecord
    texts = ["MKDGAKK", "GAD", "RRAKE"]
    seqs = [Seq(texts[0]), SeqRecord(Seq(texts[1]), id="r1"), Seq(texts[2])]
    assert numpy.array_equal(protseq.motif_bits_of(seqs), protseq.motif_bits_of(texts))
    assert protseq.tail_of(seqs, 4, trim_stop=True) == protseq.tail_of(texts, 4)


def test_every_function_has_a_real_signature():
    import inspect
    want = {
        "motif_bits": "(path, threads=None, *, accession=False, id_regexp=None)",
        "motif_bits_frame": "(path, threads=None, *, accession=False, id_regexp=None)",
        "motif_bits_of": "(seqs, threads=None)",
        "tail_of": "(seqs, n, fill=None, *, no_fill=False, trim_stop=False)",
        "tail_cut": "(path, n, threads=None, *, fill=None, no_fill=False, trim_stop=False)",
        "motif_bits_batches": "(paths, rows=65536, threads=None, *, accession=False, id_regexp=None)",
    }
    for name, signature in want.items():
        function = getattr(protseq, name)
        assert str(inspect.signature(function)) == signature
        assert function.__doc__ and not function.__doc__.startswith(name + "(")  # the signature is not repeated
    assert str(inspect.signature(protseq.MotifBits)).startswith("(threads")


def test_dir_shows_only_the_package_own_names():
    names = {n for n in dir(protseq) if not n.startswith("_")}
    if "protseq.dask" in sys.modules:  # an imported submodule is an attribute of its package
        names.discard("dask")
    assert names == set(protseq.__all__) - {"__version__"}


LOWER_FILE = b">p1\nMKTAY\n>p2\nmkdgAY\n"


@pytest.mark.parametrize("call, lower", [
    (lambda path: protseq.motif_bits(path), True),
    (lambda path: list(protseq.tail_cut(path, 6)), True),
    (lambda path: list(protseq.tail_cut(path, 2)), False),  # the fragments hold upper case only
    (lambda path: protseq.motif_bits_of(["MKTAY", "mkdgAY"]), True),
    (lambda path: protseq.motif_bits_of(["MKTAY", "MKDGAY"]), False),
    (lambda path: protseq.tail_of(["mkdgAY"], 5, fill="a"), True),
    (lambda path: protseq.tail_of(["mkdgAY"], 2, fill="a"), False),  # the fill is no residue
])
def test_lower_case_residues_give_a_protseq_warning(call, lower, tmp_path):
    path = tmp_path / "lower.fasta"
    path.write_bytes(LOWER_FILE)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call(path)
    told = [w for w in caught if issubclass(w.category, protseq.ProtseqWarning)]
    assert len(told) == (1 if lower else 0)
    if lower:
        assert "lower case" in str(told[0].message) and issubclass(protseq.ProtseqWarning, UserWarning)
        with warnings.catch_warnings():
            warnings.simplefilter("error", protseq.ProtseqWarning)
            with pytest.raises(protseq.ProtseqWarning):
                call(path)


def randomRecords(path, count, length, seed=7):
    import random
    rng = random.Random(seed)
    residues = "ACDEFGHIKLMNPQRSTVWY"
    with open(path, "w") as f:
        for i in range(count):
            f.write(">r%d\n%s\n" % (i, "".join(rng.choice(residues) for _ in range(length))))


def takenByThreads(iterator, count=4):
    """What each of `count` threads took from one shared iterator; a thread
    that hangs or an error raised fails the test."""
    taken, errors = [[] for _ in range(count)], []

    def take(into):
        try:
            into.extend(iterator)
        except Exception as e:  # noqa: BLE001 - any error fails the test below
            errors.append(e)

    workers = [threading.Thread(target=take, args=(t,)) for t in taken]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=60)
    assert not any(w.is_alive() for w in workers), "a thread hangs on the shared iterator"
    assert errors == []
    return taken


def test_an_iterator_shared_by_threads_gives_every_pair_once(tmp_path):
    path = tmp_path / "shared.fasta"
    randomRecords(path, 17000, 400)
    want = cliPairs(path, 10)
    for threads in (None, 1):
        it = protseq.tail_cut(path, 10, threads=threads)
        taken = takenByThreads(it)
        assert sorted(p for t in taken for p in t) == sorted(want)
        place = {pair: i for i, pair in enumerate(want)}  # the headers differ
        for t in taken:  # each thread has its pairs in file order
            assert [place[p] for p in t] == sorted(place[p] for p in t)
        assert next(it, None) is None


FIRST_CALLS = """
import sys, threading
import protseq
start = threading.Barrier(8)
shapes = [None] * 8
def first(i):
    start.wait()
    rows = protseq.motif_bits(sys.argv[1], threads=1)[1] if i % 2 else protseq.motif_bits_of(["MKDG", "GAD"])
    shapes[i] = rows.shape
workers = [threading.Thread(target=first, args=(i,)) for i in range(8)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(sorted(set(shapes)))
"""


def test_first_calls_from_threads_at_once_in_a_fresh_interpreter(tmp_path):
    # The script imports no NumPy itself: the module's first arrays are made
    # by threads that start together, in many interpreters side by side.
    path = tmp_path / "three.fasta"
    path.write_bytes(b">a\nMKDG\n>b\nGAD\n>c\nKK\n")
    runs, hung = 50, 0
    for batch in range(0, runs, 10):
        children = [subprocess.Popen([sys.executable, "-c", FIRST_CALLS, str(path)], stdout=subprocess.PIPE)
                    for _ in range(10)]
        deadline = time.monotonic() + 30
        for child in children:
            try:
                out, _ = child.communicate(timeout=max(0.1, deadline - time.monotonic()))
                assert child.returncode == 0 and out.decode().strip() == "[(2, 43), (3, 43)]"
            except subprocess.TimeoutExpired:
                hung += 1
                child.kill()
                child.communicate()
    assert hung == 0, "%d of %d interpreters hung on their threads' first calls" % (hung, runs)


def test_motif_bits_from_several_threads_at_once(tmp_path):
    paths = [tmp_path / ("f%d.fasta" % i) for i in range(3)]
    for i, path in enumerate(paths):
        randomRecords(path, 3000, 120, seed=i)
    want = {path: protseq.motif_bits(path, threads=1) for path in paths}
    jobs = [paths[i % 3] for i in range(8)] + [paths[0]] * 4  # different files and the same one
    got, errors = [None] * len(jobs), []

    def run(i):
        try:
            got[i] = protseq.motif_bits(jobs[i], threads=3, accession=i % 2 == 0)
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=60)
    assert not any(w.is_alive() for w in workers) and errors == []
    for path, (ids, bits) in zip(jobs, got):
        assert ids == want[path][0] and numpy.array_equal(bits, want[path][1])


def csvTable(ids, bits):
    """A table as MotifBits writes it: an identifier holding a comma, a double
    quote or a CR quoted, its quotes doubled."""
    def field(i):
        raw = i.encode("utf-8", "surrogateescape")
        return b'"' + raw.replace(b'"', b'""') + b'"' if re.search(rb'[,"\r]', raw) else raw
    header = ("prot," + ",".join(protseq.COLUMNS) + "\n").encode()
    return header + b"".join(field(i) + b"," + b",".join(b"01"[v:v + 1] for v in row) + b"\n"
                             for i, row in zip(ids, bits))


def severalFiles(tmp_path):
    """Files whose edges show a record that must not run on into the next
    file: residues before the first header, a last line without LF, an empty
    file; and a gzip one."""
    names = []
    for i, name in enumerate(sorted(EDGE_FILES)):
        path = tmp_path / ("%d-%s.fasta" % (i, name))
        path.write_bytes(EDGE_FILES[name])
        names.append(path)
    packed = tmp_path / "example.fasta.gz"
    with open(packed, "wb") as f:
        subprocess.run(["gzip", "-c", EXAMPLE], stdout=f, check=True)
    return names + [packed, pathlib.Path(EXAMPLE)]


def test_several_files_are_one_table_as_the_program_writes_it(tmp_path):
    files = severalFiles(tmp_path)
    want = subprocess.run([MOTIFBITS, "--records", *map(str, files)], check=True, stdout=subprocess.PIPE).stdout
    for given in (files, tuple(files), [str(f) for f in files], [os.fsencode(f) for f in files]):
        assert csvTable(*protseq.motif_bits(given)) == want
    batches = list(protseq.motif_bits_batches(files, rows=7, threads=2))
    assert all(len(ids) == 7 == len(bits) for ids, bits in batches[:-1]) and 1 <= len(batches[-1][0]) <= 7
    joined = [i for ids, _ in batches for i in ids], numpy.concatenate([bits for _, bits in batches])
    assert csvTable(*joined) == want
    assert csvTable(*protseq.motif_bits(files[-1])) == csvTable(*protseq.motif_bits([files[-1]]))
    frame = protseq.motif_bits_frame(files)
    assert csvTable(list(frame.index), frame.to_numpy()) == want


@pytest.mark.parametrize("n", [0, 5, 50])
def test_several_files_are_cut_as_the_program_cuts_them(n, tmp_path):
    files = severalFiles(tmp_path)
    out = subprocess.run([TAILCUT, "-n", str(n), *map(str, files)], check=True, stdout=subprocess.PIPE).stdout
    assert len(outputPairs(out)) > 20
    assert list(protseq.tail_cut(files, n)) == outputPairs(out)


def test_batches_of_one_file_for_any_row_count(tmp_path):
    path = tmp_path / "copies.fasta"
    path.write_bytes(pathlib.Path(EXAMPLE).read_bytes() * 2000)  # more rows than a batch of the table
    ids, bits = protseq.motif_bits(path)
    for rows in (1, 3, 16384, 65536, 10**9, numpy.int64(5000)):
        batches = list(protseq.motif_bits_batches(path, rows))
        assert [len(b[0]) for b in batches] == [min(int(rows), len(ids) - i) for i in range(0, len(ids), int(rows))]
        assert [i for b in batches for i in b[0]] == ids
        assert numpy.array_equal(numpy.concatenate([b[1] for b in batches]), bits)
        assert all(b[1].dtype == numpy.uint8 and b[1].flags["C_CONTIGUOUS"] for b in batches)
    assert list(protseq.motif_bits_batches(os.devnull)) == []


def test_batches_shared_by_threads_give_every_row_once(tmp_path):
    path = tmp_path / "shared.fasta"
    randomRecords(path, 30000, 100)
    ids, bits = protseq.motif_bits(path, threads=1)
    taken = takenByThreads(protseq.motif_bits_batches(path, rows=500))
    got = sorted((b for t in taken for b in t), key=lambda b: int(b[0][0][1:]))
    assert [i for b in got for i in b[0]] == ids
    assert numpy.array_equal(numpy.concatenate([b[1] for b in got]), bits)


def test_batches_dropped_early_stop_reading(tmp_path):
    fifo, brokenPipe, _ = endlessFifo(tmp_path)
    batches = protseq.motif_bits_batches(fifo, rows=10, threads=4)
    ids, bits = next(batches)
    assert ids == ["a"] * 10 and bits.shape == (10, 43)
    del batches
    assert brokenPipe.wait(10), "the input was still being read 10 s after the batches were dropped"


@pytest.mark.parametrize("take", [
    lambda files: protseq.motif_bits(files),
    lambda files: list(protseq.motif_bits_batches(files, rows=3)),
    lambda files: list(protseq.tail_cut(files, 5)),
])
def test_a_failing_file_among_several_is_named_and_nothing_is_returned(take, tmp_path):
    good = tmp_path / "good.fasta"
    good.write_bytes(b">P1\nMKDG\n>P2\nGAD\n>P3\nKK\n>P4\nRR\n")
    missing = tmp_path / "missing.fasta"
    broken = tmp_path / "broken.fasta.gz"
    broken.write_bytes(cut(subprocess.run(["gzip", "-c", EXAMPLE], stdout=subprocess.PIPE, check=True).stdout))
    with pytest.raises(FileNotFoundError) as caught:
        take([good, missing, good])
    assert caught.value.filename == str(missing)
    with pytest.raises(OSError) as caught:
        take([good, broken])
    assert caught.value.filename == str(broken) and caught.value.strerror.startswith("broken gzip stream")


def test_an_iterator_after_a_failure_tells_it_again(tmp_path):
    good = tmp_path / "good.fasta"
    good.write_bytes(b">P1\nMKDG\n")
    missing = tmp_path / "missing.fasta"
    for iterator in (protseq.motif_bits_batches([good, missing, good], rows=1), protseq.tail_cut([good, missing, good], 3)):
        assert len(next(iterator)[0]) >= 1
        for _ in range(2):  # the file after the missing one is never read
            with pytest.raises(FileNotFoundError):
                next(iterator)


@pytest.mark.parametrize("call, error", [
    (lambda: protseq.motif_bits([]), ValueError),
    (lambda: protseq.tail_cut((), 5), ValueError),
    (lambda: protseq.motif_bits([EXAMPLE, 5]), TypeError),
    (lambda: protseq.motif_bits([[EXAMPLE]]), TypeError),
    (lambda: protseq.motif_bits({EXAMPLE}), TypeError),  # no order
    (lambda: protseq.motif_bits([EXAMPLE, EXAMPLE + "\0"]), ValueError),
    (lambda: protseq.motif_bits_batches(EXAMPLE, rows=0), ValueError),
    (lambda: protseq.motif_bits_batches(EXAMPLE, rows=2.5), TypeError),
    (lambda: protseq.motif_bits_batches(EXAMPLE, threads=0), ValueError),
    (lambda: protseq.motif_bits_batches(EXAMPLE, id_regexp="("), ValueError),
])
def test_bad_paths_and_rows_raise(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("name, keyword, call", [
    ("motif_bits", "records", lambda: protseq.motif_bits(EXAMPLE, records=True)),
    ("motif_bits_frame", "record", lambda: protseq.motif_bits_frame(EXAMPLE, record=True)),
    ("motif_bits_batches", "batch_size", lambda: protseq.motif_bits_batches(EXAMPLE, batch_size=10)),
    ("motif_bits_of", "thread", lambda: protseq.motif_bits_of(["MK"], thread=2)),
    ("tail_cut", "length", lambda: protseq.tail_cut(EXAMPLE, 5, length=5)),
    ("tail_of", "trim", lambda: protseq.tail_of(["MK"], 5, trim=True)),
])
def test_an_unknown_keyword_is_named_with_its_function(name, keyword, call):
    with pytest.raises(TypeError, match="^%s\\(\\) got an unexpected keyword argument '%s'$" % (name, keyword)):
        call()


def test_a_model_learns_from_the_batches_as_the_docs_show(tmp_path):
    linear = pytest.importorskip("sklearn.linear_model")
    path = tmp_path / "copies.fasta"
    path.write_bytes(pathlib.Path(EXAMPLE).read_bytes() * 200)
    rr = protseq.COLUMNS.index("RR")
    model = linear.SGDClassifier(random_state=0)
    for ids, bits in protseq.motif_bits_batches(path, rows=1000):
        # A label that the other columns do not give away.
        model.partial_fit(numpy.delete(bits, rr, axis=1), bits[:, rr], classes=[0, 1])
    _, bits = protseq.motif_bits(path)
    share = bits[:, rr].mean()
    assert model.score(numpy.delete(bits, rr, axis=1), bits[:, rr]) > max(share, 1 - share)  # beats the majority

    class Rows:
        """A PyTorch-style iterable dataset: one (id, row) at a time, batches read as it goes."""
        def __init__(self, paths):
            self.paths = paths

        def __iter__(self):
            for ids, bits in protseq.motif_bits_batches(self.paths, rows=4096):
                yield from zip(ids, bits)

    rows = list(Rows([path]))
    assert [i for i, _ in rows] == protseq.motif_bits(path)[0]
    assert numpy.array_equal(numpy.stack([r for _, r in rows]), bits)
