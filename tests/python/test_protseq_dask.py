"""protseq.dask computed on a cluster of worker processes (distributed's
LocalCluster: a real scheduler and workers) against one run of the programs
over the same files, also with a worker killed part way."""
import os
import random
import signal
import subprocess
import sys
import time

import numpy
import pytest

import protseq

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import protseq.dask  # noqa: E402 - after the skip

MOTIFBITS = os.environ["PROTSEQ_MOTIFBITS"]
TAILCUT = os.environ["PROTSEQ_TAILCUT"]
EXAMPLE = os.environ["PROTSEQ_EXAMPLE"]
# The real proteome where the machine has it, else the bundled excerpt.
BLOCK = 256 << 10


def csvTable(ids, bits):
    header = ("prot," + ",".join(protseq.COLUMNS) + "\n").encode()
    rows = []
    for i, row in zip(ids, bits):
        raw = i.encode("utf-8", "surrogateescape")
        if any(c in raw for c in b',"\r'):
            raw = b'"' + raw.replace(b'"', b'""') + b'"'
        rows.append(raw + b"," + b",".join(b"1" if v else b"0" for v in row) + b"\n")
    return header + b"".join(rows)


def frameCsv(frame):
    return csvTable(list(frame.index), frame.to_numpy())


def proteomeLike(count, seed=11):
    """`count` records the size of a bacterial proteome's (UniProt-style
    headers, 60-column lines, 50 to 800 residues), the same for a seed."""
    rng = random.Random(seed)
    records = []
    for i in range(count):
        residues = bytes(rng.choice(b"ACDEFGHIKLMNPQRSTVWY") for _ in range(rng.randint(50, 800)))
        lines = b"\n".join(residues[at:at + 60] for at in range(0, len(residues), 60))
        records.append(b">sp|P%05d|PROT%d_ECOLI protein %d OS=Escherichia coli\n%s" % (i, i, i, lines))
    return records


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """50 gzip files (two of them larger than a partition, the rest grouped)
    and a plain file cut into byte ranges; the glob matches the gzip files."""
    folder = tmp_path_factory.mktemp("corpus")
    records = proteomeLike(4400)
    for i in range(50):
        piece = b"\n".join(records) + b"\n" if i in (10, 30) else b"\n".join(records[i * 40:(i + 1) * 40]) + b"\n"
        with open(folder / ("part-%02d.fasta.gz" % i), "wb") as f:
            subprocess.run(["gzip", "-c"], input=piece, stdout=f, check=True)
    big = folder / "big.fasta"
    # Residues before the first header line belong to the first range only.
    big.write_bytes(b"MKTAYGD\n" + (b"\n".join(records) + b"\n") * 3)
    files = sorted(str(p) for p in folder.glob("part-*.fasta.gz")) + [str(big)]
    return str(folder / "part-*.fasta.gz"), str(big), files


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as c:
        yield c


def test_partitions_follow_the_files(corpus):
    pattern, big, files = corpus
    plan = protseq.dask.partitions([pattern, big], BLOCK)
    whole = [p for p in plan if p[0][1] is None]
    ranges = [p for p in plan if p[0][1] is not None]
    assert [f for p in whole for f, _, _ in p] == files[:-1]  # every gzip file once, in order
    assert [p for p in whole if len(p) == 1 and p[0][0] in (files[10], files[30])]  # the large ones alone
    assert len(whole) < 50  # the small ones grouped
    size = os.path.getsize(big)
    assert len(ranges) == -(-size // BLOCK) and ranges[0][0][1] == 0 and ranges[-1][0][2] == size
    frame = protseq.dask.motif_bits_frame([pattern, big], BLOCK)
    assert frame.npartitions == len(plan)
    assert frame.index.name == "prot" and list(frame.columns) == list(protseq.COLUMNS)
    assert all(t == numpy.uint8 for t in frame.dtypes)


def test_the_frame_on_a_cluster_is_the_table_of_the_program(corpus, client):
    pattern, big, files = corpus
    want = subprocess.run([MOTIFBITS, "--records", *files], check=True, stdout=subprocess.PIPE).stdout
    frame = protseq.dask.motif_bits_frame([pattern, big], BLOCK)
    assert frameCsv(client.compute(frame).result()) == want


def test_the_bag_on_a_cluster_is_the_output_of_the_program(corpus, client):
    pattern, big, files = corpus
    want = subprocess.run([TAILCUT, "-n", "30", *files], check=True, stdout=subprocess.PIPE).stdout
    pairs = client.compute(protseq.dask.tail_cut([pattern, big], 30, BLOCK)).result()
    got = b"".join((h.encode() + b"\n" if h else b"") + f.encode() + b"\n" for h, f in pairs)
    assert got == want


def test_a_worker_killed_part_way_loses_nothing(corpus, client):
    pattern, big, files = corpus
    want = subprocess.run([MOTIFBITS, "--records", *files], check=True, stdout=subprocess.PIPE).stdout
    # Each partition takes a while, so that the kill falls inside the run.
    frame = protseq.dask.motif_bits_frame([pattern, big], BLOCK).map_partitions(
        lambda part: (time.sleep(0.15), part)[1], meta=protseq.dask._emptyFrame())
    pids = client.run(os.getpid)
    held = client.persist(frame)
    futures = distributed.futures_of(held)
    deadline = time.time() + 60
    while sum(f.done() for f in futures) < 4 and time.time() < deadline:
        time.sleep(0.01)
    # Keys come back as the scheduler spells them (str of a tuple, in some versions).
    whoHas = client.who_has(futures)
    holders = {f.key: set(whoHas.get(f.key, whoHas.get(str(f.key), ()))) for f in futures}
    done = [f for f in futures if f.done()]
    victim = next(iter(holders[done[0].key]))
    lost = [f for f in done if holders[f.key] == {victim}]
    os.kill(pids[victim], signal.SIGKILL)
    assert lost and len(done) < len(futures), "the kill did not fall inside the run"
    assert frameCsv(held.compute()) == want
    assert victim not in client.scheduler_info()["workers"]


def test_a_damaged_file_fails_the_computation_with_its_name_and_cause(corpus, client, tmp_path):
    pattern, big, files = corpus
    damaged = tmp_path / "damaged.fasta.gz"
    whole = open(files[10], "rb").read()
    damaged.write_bytes(whole[: len(whole) // 2])
    frame = protseq.dask.motif_bits_frame([pattern, str(damaged), big], BLOCK)
    with pytest.raises(OSError) as caught:
        client.compute(frame).result()
    assert caught.value.filename == str(damaged)
    assert caught.value.strerror == "broken gzip stream: the compressed stream ends early (truncated?)"
    with pytest.raises(OSError) as caught:
        client.compute(protseq.dask.tail_cut([str(damaged)], 10, BLOCK)).result()
    assert caught.value.filename == str(damaged)


@pytest.mark.parametrize("call, error", [
    (lambda folder: protseq.dask.motif_bits_frame(folder + "/none-*.fa"), FileNotFoundError),
    (lambda folder: protseq.dask.motif_bits_frame(folder + "/missing.fa"), FileNotFoundError),
    (lambda folder: protseq.dask.motif_bits_frame([]), ValueError),
    (lambda folder: protseq.dask.motif_bits_frame(EXAMPLE, blocksize=0), ValueError),
    (lambda folder: protseq.dask.motif_bits_frame(EXAMPLE, id_regexp="("), ValueError),
    (lambda folder: protseq.dask.tail_cut(EXAMPLE, -1), ValueError),
    (lambda folder: protseq.dask.tail_cut(EXAMPLE, 5, fill="AB"), ValueError),
])
def test_bad_arguments_are_refused_before_computing(call, error, tmp_path):
    with pytest.raises(error):
        call(str(tmp_path))


def test_importing_protseq_imports_no_dask():
    code = "import sys, protseq; print('dask' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], check=True, stdout=subprocess.PIPE).stdout
    assert out.decode().strip() == "False"
