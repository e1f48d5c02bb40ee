"""The protseq module against the programs it shares its code with: the same
tables and fragments, on the bundled proteome and on small files that show
the edge cases, and errors as Python exceptions."""
import csv
import io
import os
import pathlib
import subprocess
import threading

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


def cliFragments(path, n):
    out = subprocess.run([TAILCUT, str(path), str(n)], check=True, stdout=subprocess.PIPE).stdout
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


def test_bad_thread_counts_are_value_errors():
    for bad in (0, -1):
        with pytest.raises(ValueError):
            protseq.motif_bits(EXAMPLE, threads=bad)


def cliPairs(path, n):
    """TailCut's output as pairs: a header line (it holds ">") without its
    line end, then its fragment line; a fragment with no header line before
    it has the header ""."""
    pairs, header = [], ""
    for line in cliFragments(path, n).split(b"\n")[:-1]:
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


def test_an_iterator_dropped_early_stops_reading(tmp_path):
    # An endless input through a pipe: once the iterator is dropped the
    # module closes its end, so the writer sees a broken pipe, and none of
    # the module's threads is left.
    fifo = tmp_path / "endless.fifo"
    os.mkfifo(fifo)
    brokenPipe = threading.Event()

    def writeForever():
        with open(fifo, "wb") as f:
            try:
                while True:
                    f.write(b">a\nACDEF\n" * 1000)
            except BrokenPipeError:
                brokenPipe.set()

    writer = threading.Thread(target=writeForever, daemon=True)
    writer.start()
    threadsBefore = len(os.listdir("/proc/self/task"))
    pairs = protseq.tail_cut(fifo, 3, threads=4)
    assert next(pairs) == (">a", "DEF")
    assert len(os.listdir("/proc/self/task")) > threadsBefore  # the module reads ahead on threads of its own
    del pairs
    # Those are joined before del returns; the writer may still be ending.
    assert len(os.listdir("/proc/self/task")) <= threadsBefore
    assert brokenPipe.wait(10), "the input was still being read 10 s after the iterator was dropped"
    writer.join(10)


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


def test_a_broken_compressed_file_is_an_os_error(tmp_path):
    packed = tmp_path / "cut.fasta.gz"
    whole = subprocess.run(["gzip", "-c", EXAMPLE], stdout=subprocess.PIPE, check=True).stdout
    packed.write_bytes(whole[: len(whole) // 2])
    for call in (lambda: protseq.motif_bits(packed), lambda: list(protseq.tail_cut(packed, 20))):
        with pytest.raises(OSError):
            call()
