#!/usr/bin/env python3
"""The Python module's bench: protseq.motif_bits timed inside Python against
MotifBits --records on the same file (a whole run), and against pandas
reading the program's table back from CSV, the way it was loaded before.
On ONE_LINE.fasta (the proteome 40 times, a sequence a line): motif_bits_of
on its sequences as a list of str against motif_bits on the file, and
against a plain Python loop of the 43 tests as `re` searches (timed on the
first 40th of the list, compared by throughput). Then how fast the module
stops: from a SIGINT sent by a timer thread to KeyboardInterrupt in
motif_bits(CORPUS), and from dropping a tail_cut iterator to the file's
being closed.

    python_bench.py MODULE_DIR MOTIFBITS CORPUS.fasta ONE_LINE.fasta OUT.json [--smoke]

Run with Debian's python3 (the module is built for it). Medians of a few runs.
"""
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

GAP = "[ACDEFGHIKLMNPQRSTVWY]"
REGEX_TESTS = ([re.compile(c) for c in "C,D,E,F,G,K,M,N,P,R,S,T,W,DG,GD,DF,GS,SD,RR,KK,RE,EK,RA".split(",")]
               + [re.compile(p[0] + GAP + p[1]) for p in "GD,AR,RL,KK,DS,ND,TT,LK,DT,RK".split(",")]
               + [re.compile(p[0] + GAP + GAP + p[1]) for p in "DG,RR,DI,LR,GD,TD,GT,KK,EK,TG".split(",")])


def median_time(run, times):
    taken = []
    for _ in range(times):
        start = time.perf_counter()
        run()
        taken.append(time.perf_counter() - start)
    return statistics.median(taken)


def regex_rows(seqs, numpy):
    rows = [[1 if test.search(seq) else 0 for test in REGEX_TESTS] for seq in seqs]
    return numpy.array(rows, dtype=numpy.uint8).reshape(len(seqs), len(REGEX_TESTS))


def sequences(path):
    with open(path, "rb") as f:
        return [line.rstrip(b"\r\n").decode("ascii") for line in f if b">" not in line and line.strip()]


def interrupt_latency(protseq, corpus, runs):
    """Seconds from os.kill(SIGINT) to the KeyboardInterrupt that
    motif_bits(corpus) raises, each sent a third of a whole call into it."""
    whole = median_time(lambda: protseq.motif_bits(corpus), 3)
    taken = []
    for _ in range(runs * 4):
        sent = []
        timer = threading.Timer(whole / 3, lambda: (sent.append(time.perf_counter()), os.kill(os.getpid(),
                                                                                            signal.SIGINT)))
        timer.start()
        try:
            protseq.motif_bits(corpus)
            timer.join()
            time.sleep(0.05)  # a signal that came after the call lands here, and is not counted
        except KeyboardInterrupt:
            taken.append(time.perf_counter() - sent[0])
        timer.join()
        if len(taken) == runs:
            break
    return taken


def open_on(path):
    fds = "/proc/self/fd"
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) == path:
                return True
        except OSError:
            pass
    return False


def drop_latency(protseq, corpus, records, runs):
    """Seconds from dropping a tail_cut iterator, a quarter of the way in, to
    its file's being closed (the reading threads are stopped by then). A run
    whose file is closed before the drop (read to its end) is not counted."""
    path = os.path.realpath(corpus)
    taken = []
    for _ in range(runs):
        pairs = protseq.tail_cut(corpus, 50)
        for _ in range(records // 4):
            next(pairs)
        if not open_on(path):
            continue
        start = time.perf_counter()
        del pairs
        while open_on(path):
            time.sleep(0.0002)
        taken.append(time.perf_counter() - start)
    return taken


def main():
    moduleDir, motifbits, corpus, oneLine, out = sys.argv[1:6]
    smoke = "--smoke" in sys.argv[6:]
    sys.path.insert(0, moduleDir)
    import pandas
    import protseq

    runs = 3 if smoke else 7
    protseq.motif_bits(corpus)  # warm: the file in the page cache, the module loaded
    module = median_time(lambda: protseq.motif_bits(corpus), runs)
    with open(os.devnull, "wb") as null:
        program = median_time(lambda: subprocess.run([motifbits, "--records", corpus], stdout=null, check=True),
                              runs)
    with tempfile.TemporaryDirectory() as work:
        table = os.path.join(work, "table.csv")
        with open(table, "wb") as f:
            subprocess.run([motifbits, "--records", corpus], stdout=f, check=True)
        readCsv = median_time(lambda: pandas.read_csv(table, dtype={"prot": str}, keep_default_na=False,
                                                      index_col="prot"), 3 if smoke else 5)
    ids, bits = protseq.motif_bits(corpus)
    result = {"motif_bits": module, "MotifBits --records": program, "pandas.read_csv": readCsv,
              "rows": len(ids), "bytes": os.path.getsize(corpus)}
    for name in ("motif_bits", "MotifBits --records", "pandas.read_csv"):
        print(f"   {name:22s} {result[name] * 1000:9.1f} ms")

    import numpy
    seqs = sequences(oneLine)
    residues = sum(map(len, seqs))
    fromList = median_time(lambda: protseq.motif_bits_of(seqs), runs)
    fromFile = median_time(lambda: protseq.motif_bits(oneLine), runs)
    part = seqs[:max(1, len(seqs) // 40)]
    check = regex_rows(part, numpy)
    assert (check == protseq.motif_bits_of(part)).all(), "the re loop gives other rows than motif_bits_of"
    regex = median_time(lambda: regex_rows(part, numpy), 3)
    partResidues = sum(map(len, part))
    result.update({"motif_bits_of": fromList, "motif_bits, one-line": fromFile, "re loop": regex,
                   "sequences": len(seqs), "residues": residues, "re loop sequences": len(part),
                   "re loop residues": partResidues,
                   "motif_bits_of / re loop, throughput": (residues / fromList) / (partResidues / regex)})
    print(f"   {'motif_bits_of':22s} {fromList * 1000:9.1f} ms  ({len(seqs)} str, {residues / 1e6:.1f} M residues)")
    print(f"   {'motif_bits, one-line':22s} {fromFile * 1000:9.1f} ms")
    print(f"   {'re loop':22s} {regex * 1000:9.1f} ms  ({len(part)} str: {partResidues / regex / 1e6:.2f} M residues/s,"
          f" motif_bits_of {residues / fromList / 1e6:.0f})")

    interrupts = interrupt_latency(protseq, corpus, runs)
    drops = drop_latency(protseq, corpus, len(ids), runs)
    result["SIGINT to KeyboardInterrupt"] = interrupts
    result["tail_cut dropped to file closed"] = drops
    for name, taken in (("SIGINT to KeyboardInterrupt", interrupts), ("tail_cut dropped to closed", drops)):
        shown = ", ".join(f"{t * 1000:.1f}" for t in taken) if taken else "none measured"
        print(f"   {name:27s} ms: {shown}")
    with open(out, "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
