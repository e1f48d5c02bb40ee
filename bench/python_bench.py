#!/usr/bin/env python3
"""The Python module's bench: protseq.motif_bits timed inside Python against
MotifBits --records on the same file (a whole run), and against pandas
reading the program's table back from CSV, the way it was loaded before.

    python_bench.py MODULE_DIR MOTIFBITS CORPUS.fasta OUT.json [--smoke]

Run with Debian's python3 (the module is built for it). Medians of a few runs.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def median_time(run, times):
    taken = []
    for _ in range(times):
        start = time.perf_counter()
        run()
        taken.append(time.perf_counter() - start)
    return statistics.median(taken)


def main():
    moduleDir, motifbits, corpus, out = sys.argv[1:5]
    smoke = "--smoke" in sys.argv[5:]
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
    with open(out, "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
