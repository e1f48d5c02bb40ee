#!/usr/bin/env python3
"""Peak memory of protseq.motif_bits_batches against a bare interpreter that
imported NumPy (and protseq), over a small and a large plain corpus made by
concatenating a FASTA file; motif_bits, which holds the whole table, beside.

    batches_memory.py SOURCE WORKDIR [SMALL_COPIES LARGE_COPIES]

Each figure is the peak resident set (ru_maxrss) of a process of its own.
Run with PYTHONPATH pointing at the built package (build/python).
"""
import os
import subprocess
import sys

BARE = "import resource, numpy, protseq\n"
BATCHES = BARE + ("rows = 0\nfor ids, bits in protseq.motif_bits_batches(sys.argv[1]):\n"
                  "    rows += len(ids)\n")
WHOLE = BARE + "ids, bits = protseq.motif_bits(sys.argv[1])\nrows = len(ids)\n"
REPORT = "print(rows, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"


def peak(code, path):
    out = subprocess.run([sys.executable, "-c", "import sys\n" + code + REPORT, path], check=True,
                         stdout=subprocess.PIPE).stdout.split()
    return int(out[0]), int(out[1]) / 1024  # rows, MiB


def corpus(source, folder, copies):
    path = os.path.join(folder, "corpus-%d.fasta" % copies)
    if not os.path.exists(path):
        data = open(source, "rb").read()
        with open(path, "wb") as f:
            for _ in range(copies):
                f.write(data)
    return path


def main():
    source, folder = sys.argv[1], sys.argv[2]
    small, large = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (20, 200)
    os.makedirs(folder, exist_ok=True)
    _, bare = peak(BARE + "rows = 0\n", source)
    print("bare interpreter with numpy and protseq: %.1f MiB" % bare)
    figures = {}
    for copies in (small, large):
        path = corpus(source, folder, copies)
        size = os.path.getsize(path) / 1e6
        rows, batches = peak(BATCHES, path)
        _, whole = peak(WHOLE, path)
        figures[copies] = batches
        print("%6.0f MB, %9d rows: motif_bits_batches %.1f MiB (+%.1f), motif_bits %.1f MiB (+%.1f)"
              % (size, rows, batches, batches - bare, whole, whole - bare))
    print("growth of motif_bits_batches from the small corpus to the large: %.1f MiB"
          % (figures[large] - figures[small]))


if __name__ == "__main__":
    main()
