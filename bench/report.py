#!/usr/bin/env python3
"""The bench's arithmetic: peak memory of single runs, and the ratios, the
throughput table and the chart from hyperfine's JSON files.

    report.py memory OUT.json label=command...   (a command ending in "< FILE"
                                                   reads FILE through a pipe)
    report.py ratios JSONDIR CORPUSDIR [--real-cores "15 8 4"] [--chart FILE.png] [--smoke]
"""
import json
import os
import shlex
import subprocess
import sys


def memory(out, entries):
    # GNU time reads the peak from wait4() on a child it forks itself: a
    # child forked from this Python process would count Python's pages too.
    peaks = {}
    for entry in entries:
        label, command = entry.split("=", 1)
        words = shlex.split(command)
        piped = None
        if len(words) > 2 and words[-2] == "<":
            piped, words = words[-1], words[:-2]
        with open(os.devnull, "wb") as null:
            if piped is None:
                done = subprocess.run(["/usr/bin/time", "-f", "%M %x"] + words,
                                      stdout=null, stderr=subprocess.PIPE, check=True)
            else:
                cat = subprocess.Popen(["cat", piped], stdout=subprocess.PIPE)
                done = subprocess.run(["/usr/bin/time", "-f", "%M %x"] + words, stdin=cat.stdout,
                                      stdout=null, stderr=subprocess.PIPE, check=True)
                cat.stdout.close()
                cat.wait()
        kib, status = done.stderr.decode().split()[-2:]
        peaks[label] = int(kib) / 1024
        print(f"   {label:20s} {peaks[label]:6.1f} MiB peak resident (status {status})")
    with open(out, "w") as f:
        json.dump(peaks, f)


def medians(path):
    with open(path) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


# The compressed corpora: each one's bench name, the yardstick of its own
# tool, and its ratio target.
COMPRESSED = [("gzip", "igzip -dc", 1.15), ("bgzf", "igzip -dc", 0.4), ("zstd", "zstd -dc", 1.15),
              ("xz", "xz -dc", 1.15), ("bzip2", "bzip2 -dc", 1.15)]


def results(path):
    with open(path) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def cpu(result):
    return result["user"] + result["system"]


def realCorpus(jsonDir, corpusDir, coreCounts):
    """The real proteome's rows on each core count: wall time, CPU seconds
    and the ratios to wc -l, the four-reader yardstick and igzip; the
    plain targets on 15 cores."""
    checks = []
    size = os.path.getsize(f"{corpusDir}/real.fasta")
    print(f"\n   real proteome, 200 copies ({size / 1e6:.0f} MB, gzip -6 "
          f"{os.path.getsize(f'{corpusDir}/real.fasta.gz') / 1e6:.0f} MB): medians, CPU seconds (user + system)")
    print(f"   {'cores':5s} {'row':34s} {'ms':>8s} {'CPU s':>7s} {'/ wc -l':>8s} {'/ pread':>8s} {'/ igzip':>8s}")
    for cores in coreCounts:
        rows = results(f"{jsonDir}/real-{cores}.json")
        wall = {name: r["median"] for name, r in rows.items()}
        for name, r in rows.items():
            plain = "x.gz" not in name and not name.startswith("igzip -dc")
            ratio = f"{r['median'] / wall['wc -l']:8.2f}{r['median'] / wall['pread, 4 readers']:8.2f}{'':8s}" if plain \
                else f"{'':16s}{r['median'] / wall['igzip -dc']:8.2f}"
            print(f"   {cores:5d} {name:34s} {1000 * r['median']:8.1f} {cpu(r):7.2f} {ratio}")
        # Not a target: the chunk path's CPU against igzip's on cores as
        # busy as its own. A machine whose cores slow down when all are busy
        # (shared caches and memory, a lower clock) shows it here.
        busy = cpu(rows["igzip -dc, one per core"]) / cores
        print(f"   {cores:5d} {'CPU x.gz / igzip, every core busy':34s} {'':8s} {busy:7.2f} {'':16s}"
              f"{cpu(rows['MotifBits --records x.gz']) / busy:8.2f}")
        if cores == 15:
            checks += [
                ("MotifBits --records / wc -l, real, 15 cores", wall["MotifBits --records"] / wall["wc -l"], "<=", 0.6),
                ("TailCut 50 / wc -l, real, 15 cores", wall["TailCut"] / wall["wc -l"], "<=", 0.4),
                ("MotifBits --records / four readers, real, 15 cores",
                 wall["MotifBits --records"] / wall["pread, 4 readers"], "<=", 2),
                ("TailCut 50 / four readers, real, 15 cores", wall["TailCut"] / wall["pread, 4 readers"], "<=", 1.5),
                # What a shared cluster bills: the chunk path's CPU per byte
                # against ISA-L's on one thread.
                ("CPU seconds, MotifBits --records x.gz / igzip -dc, real, 15 cores",
                 cpu(rows["MotifBits --records x.gz"]) / cpu(rows["igzip -dc"]), "<=", 2),
                ("MotifBits --records, cat x.gz | / igzip -dc, real, 15 cores",
                 wall["MotifBits --records x.gz, pipe"] / wall["igzip -dc"], "<=", 0.35),
                ("MotifBits --records --threads 1 x.gz / igzip -dc, real",
                 wall["MotifBits --records x.gz, 1 thread"] / wall["igzip -dc"], "<=", 1.3),
            ]
        chunkTarget = {15: 0.2, 8: 0.4, 4: 0.75}.get(cores)
        if chunkTarget:
            checks.append((f"MotifBits --records x.gz / igzip -dc, real, {cores} cores",
                           wall["MotifBits --records x.gz"] / wall["igzip -dc"], "<=", chunkTarget))
    return checks


def ratios(jsonDir, corpusDir, chart, smoke, realCores):
    corpora = ("one-line", "wrapped", "peptides", "long-line", "long-wrapped")
    names = list(corpora) + ["regex", "records"] + [name for name, _, _ in COMPRESSED]
    times = {name: medians(f"{jsonDir}/{name}.json") for name in names}
    sizes = {name: os.path.getsize(f"{corpusDir}/{name}.fasta") for name in corpora}
    longestLine = max(len(line) for line in open(f"{corpusDir}/long-line.fasta", "rb"))
    modelSize = os.path.getsize(f"{corpusDir}/model.fasta")
    for name, tool, _ in COMPRESSED:
        sizes[name] = modelSize  # throughput counts the content's bytes
        times[name]["decompressor"] = times[name][tool]
    smallSize = os.path.getsize(f"{corpusDir}/small/one-line.fasta")
    with open(f"{jsonDir}/memory.json") as f:
        peaks = json.load(f)

    def rate(corpus, program):
        return sizes[corpus] / times[corpus][program] / 1e6

    pythonRate = smallSize / times["regex"]["python"] / 1e6
    checks = [
        ("MotifBits / floor, one-line", times["one-line"]["MotifBits"] / times["one-line"]["floor"], "<=", 1.5),
        ("MotifBits / floor, peptides", times["peptides"]["MotifBits"] / times["peptides"]["floor"], "<=", 1.5),
        ("MotifBits / Python regex, throughput", rate("one-line", "MotifBits") / pythonRate, ">=", 80),
        ("MotifBits --records wrapped / MotifBits one-line", times["records"]["MotifBits --records"]
         / times["one-line"]["MotifBits"], "<=", 1.3),
        ("MotifBits --records / awk join, wrapped", times["records"]["MotifBits --records"]
         / times["records"]["awk join | MotifBits"], "<=", 0.2),
        ("MotifBits --records --accession / --records, wrapped", times["records"]["MotifBits --records --accession"]
         / times["records"]["MotifBits --records"], "<=", 1.1),
        ("MotifBits --records --id-regexp / --records, wrapped", times["records"]["MotifBits --records --id-regexp"]
         / times["records"]["MotifBits --records"], "<=", 1.1),
        ("TailCut 50 / wc -l, one-line", times["one-line"]["TailCut"] / times["one-line"]["wc -l"], "<=", 1.6),
        ("TailCut 50 / wc -l, wrapped", times["wrapped"]["TailCut"] / times["wrapped"]["wc -l"], "<=", 1.6),
        ("TailCut 50 / wc -l, peptides", times["peptides"]["TailCut"] / times["peptides"]["wc -l"], "<=", 3),
        ("TailCut 50 / MotifBits, peptides", times["peptides"]["TailCut"] / times["peptides"]["MotifBits"], "<=", 1),
        ("TailCut 50 on 1 thread / wc -l, peptides",
         times["peptides"]["TailCut, 1 thread"] / times["peptides"]["wc -l"], "<=", 5),
        ("TailCut 50, 300 MB record: one line / wrapped",
         times["long-line"]["TailCut"] / times["long-wrapped"]["TailCut"], "<=", 1.5),
        ("MotifBits, 300 MB record: one line / wrapped",
         times["long-line"]["MotifBits"] / times["long-wrapped"]["MotifBits"], "<=", 1.5),
        ("MotifBits --records, 300 MB record: one line / wrapped",
         times["long-line"]["MotifBits --records"] / times["long-wrapped"]["MotifBits --records"], "<=", 1.5),
        ("TailCut 50 / awk, one-line", times["one-line"]["TailCut"] / times["one-line"]["awk"], "<=", 1 / 3),
        ("TailCut 50 / awk, wrapped", times["wrapped"]["TailCut"] / times["wrapped"]["awk"], "<=", 1 / 3),
        ("peak memory, largest from a plain file (MiB)", max(v for k, v in peaks.items() if k.split(":")[1] in
                                                            ("one-line", "small", "peptides", "wrapped", "long-line",
                                                             "real")),
         "<=", 32),
        ("peak memory, TailCut, one-line record through a pipe, less 1.2 x line (MiB)",
         peaks["TailCut:long-line, pipe"] - 1.2 * longestLine / 2**20, "<=", 16),
        ("peak memory, MotifBits, one-line record through a pipe, less 1.2 x line (MiB)",
         max(peaks["MotifBits:long-line, pipe"], peaks["MotifBits --records:long-line, pipe"])
         - 1.2 * longestLine / 2**20, "<=", 16),
        # From gzip on one thread: on several, gzip in chunks has its own bound (below).
        ("peak memory, the 300 MB line from gzip on one thread and zstd (MiB)",
         max(v for k, v in peaks.items() if k.split(":")[1] in ("long-line, gzip, 1 thread", "long-line, zstd")),
         "<=", 32),
        ("peak memory, TailCut 300, 8 threads, empty lines and one-residue records (MiB)",
         max(peaks["TailCut:empty-lines, 8"], peaks["TailCut:one-residue, 8"]), "<=", 16),
        ("peak memory, MotifBits, 2-byte lines and 2-residue records, any threads (MiB)",
         max(v for k, v in peaks.items() if "short-lines" in k or "two-residue" in k), "<=", 32),
        ("peak memory, 40 copies less 1 copy, MotifBits (MiB)", peaks["MotifBits:one-line"] - peaks["MotifBits:small"],
         "<=", 1),
        ("peak memory, 40 copies less 1 copy, TailCut (MiB)", peaks["TailCut:one-line"] - peaks["TailCut:small"],
         "<=", 1),
    ]
    gz = times["gzip"]
    # Ordinary gzip inflates in chunks on every core: 0.3 of igzip on 15,
    # on fewer a speed-up of a quarter of the cores, never slower than 1.15.
    cores = len(os.sched_getaffinity(0))
    chunked = 0.3 if cores >= 15 else min(1.15, 4 / cores)
    checks += [
        ("MotifBits x.gz / igzip -dc", gz["MotifBits"] / gz["igzip -dc"], "<=", 1.15),
        ("TailCut x.gz 50 / igzip -dc", gz["TailCut"] / gz["igzip -dc"], "<=", 1.15),
        (f"MotifBits --records x.gz / igzip -dc, {cores} cores", gz["MotifBits --records"] / gz["igzip -dc"], "<=",
         chunked),
        (f"TailCut x.gz 50 / igzip -dc, {cores} cores", gz["TailCut"] / gz["igzip -dc"], "<=", chunked),
        ("MotifBits --records, cat x.gz | / igzip -dc", gz["MotifBits --records, pipe"] / gz["igzip -dc"], "<=",
         max(0.6, chunked)),
        ("TailCut 50, cat x.gz | / igzip -dc", gz["TailCut, pipe"] / gz["igzip -dc"], "<=", max(0.6, chunked)),
        ("MotifBits --records --threads 1 x.gz / igzip -dc", gz["MotifBits --records, 1 thread"] / gz["igzip -dc"],
         "<=", 1.3),
        ("TailCut --threads 1 x.gz 50 / igzip -dc", gz["TailCut, 1 thread"] / gz["igzip -dc"], "<=", 1.3),
        ("MotifBits x.gz / zcat | MotifBits", gz["MotifBits"] / gz["zcat | MotifBits"], "<=", 0.35),
        ("TailCut x.gz 50 / zcat | MotifBits", gz["TailCut"] / gz["zcat | MotifBits"], "<=", 0.35),
    ]
    # cat of many small .gz files: a member is no hand-off between threads.
    members = medians(f"{jsonDir}/gzip-members.json")
    checks += [
        ("MotifBits, 200,000 one-record gzip members / --threads 1", members["one-record"] /
         members["one-record, 1 thread"], "<=", 4),
        ("MotifBits, 200,000 one-record gzip members, pipe / --threads 1", members["one-record, pipe"] /
         members["one-record, 1 thread"], "<=", 4),
        ("MotifBits, gzip members of a few KiB / --threads 1", members["few-KiB"] / members["few-KiB, 1 thread"],
         "<=", 1),
    ]
    for name, tool, target in COMPRESSED[1:]:
        # BGZF's target needs the processors to inflate on.
        if name == "bgzf" and len(os.sched_getaffinity(0)) < 4:
            print("   (BGZF targets need 4 or more processors: not checked here)")
            continue
        checks += [(f"MotifBits x.{name} / {tool}", times[name]["MotifBits"] / times[name][tool], "<=", target),
                   (f"TailCut x.{name} 50 / {tool}", times[name]["TailCut"] / times[name][tool], "<=", target)]
    # gzip in chunks holds the chunks in flight: its own bound at the
    # default threads, the others' on one thread.
    compressedNames = {name for name, _, _ in COMPRESSED if name != "gzip"}
    checks.append(("peak memory, largest, compressed but ordinary gzip (MiB)",
                   max(v for k, v in peaks.items() if k.split(":")[1] in compressedNames), "<=", 32))
    # Its bound holds at any compression ratio and thread count: 16 chunks
    # and 8 pieces in flight; a long line holds its 16 MiB besides.
    chunkedRows = ("gzip", "gzip, pipe", "gzip 7x", "gzip 7x, pipe", "gzip 7x, 64 threads",
                   "gzip 7x, 64 threads, pipe")
    checks.append(("peak memory, ordinary gzip in chunks, 7x compressed and --threads 64 too (MiB)",
                   max(v for k, v in peaks.items() if k.split(":")[1] in chunkedRows), "<=", 256))
    checks.append(("peak memory, ordinary gzip in chunks, the 300 MB line (MiB)",
                   max(v for k, v in peaks.items() if k.split(":")[1] == "long-line, gzip"), "<=", 272))
    checks.append(("peak memory, ordinary gzip, --threads 1 (MiB)",
                   max(v for k, v in peaks.items() if k.split(":")[1] == "gzip, 1 thread"), "<=", 32))
    with open(f"{jsonDir}/python.json") as f:
        python = json.load(f)
    checks += [
        ("protseq.motif_bits / MotifBits --records, wrapped x2", python["motif_bits"]
         / python["MotifBits --records"], "<=", 1.5),
        ("protseq.motif_bits / pandas.read_csv of the table", python["motif_bits"] / python["pandas.read_csv"],
         "<=", 0.2),
        ("protseq.motif_bits_of on a list of str / motif_bits on the file, one-line", python["motif_bits_of"]
         / python["motif_bits, one-line"], "<=", 1.5),
        ("protseq.motif_bits_of / a Python loop of re searches, throughput",
         python["motif_bits_of / re loop, throughput"], ">=", 100),
    ]
    # On the smoke corpora the calls may end before a signal or a drop can
    # reach them: then nothing is measured, which only a full run counts as missed.
    for name, key in (("SIGINT to KeyboardInterrupt in protseq.motif_bits", "SIGINT to KeyboardInterrupt"),
                      ("protseq.tail_cut dropped to its file closed", "tail_cut dropped to file closed")):
        if python[key]:
            checks.append((name + ", slowest (ms)", 1000 * max(python[key]), "<=", 50))
        elif not smoke:
            checks.append((name + ": not measured", 1, "<=", 0))
        else:
            print("   (smoke: %s not measured)" % name)
    checks += realCorpus(jsonDir, corpusDir, realCores)
    missed = 0
    print(f"\n   {'measure':74s} {'value':>9s}   target")
    for name, value, op, target in checks:
        ok = value <= target if op == "<=" else value >= target
        missed += not ok
        print(f"   {name:74s} {value:9.3f}   {op} {target:.3g}   {'ok' if ok else 'MISSED'}")

    print("\n   throughput (MB/s, medians)")
    programs = ["MotifBits", "MotifBits --records", "floor", "TailCut", "TailCut, 1 thread", "wc -l", "awk",
                "decompressor"]
    print("   " + f"{'corpus':13s}" + "".join(f"{p:>21s}" for p in programs))
    for corpus in sizes:
        cells = "".join(f"{rate(corpus, p):21.0f}" if p in times[corpus] else f"{'':>21s}" for p in programs)
        print(f"   {corpus:13s}{cells}")
    print(f"   Python regex script on one copy of one-line: {pythonRate:.1f} MB/s")
    print("   wrapped, a row per record: " + ", ".join(
        f"{p} {sizes['wrapped'] / t / 1e6:.0f} MB/s" for p, t in times["records"].items()))
    print("   (compressed corpora: MB/s of content; decompressor: "
          + ", ".join(f"{name} {tool}" for name, tool, _ in COMPRESSED) + ")")

    if chart:
        data = f"{jsonDir}/throughput.dat"
        with open(data, "w") as f:
            f.write("corpus " + " ".join(f'"{p}"' for p in programs) + "\n")
            for corpus in sizes:
                f.write(corpus + " " + " ".join(f"{rate(corpus, p):.0f}" if p in times[corpus] else "0"
                                                for p in programs) + "\n")
        script = f"""
set terminal pngcairo size 1000,480 font ",11"
set output "{chart}"
set title "Throughput per program and corpus (MB/s, higher is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key outside right top
set ylabel "MB/s"
set yrange [0:*]
set grid ytics
plot for [i=2:{len(programs) + 1}] "{data}" using i:xtic(1) title columnheader(i)
"""
        subprocess.run(["gnuplot"], input=script.encode(), check=True)
        print(f"   chart written to {chart}")

    if missed and not smoke:
        print(f"   {missed} target(s) missed")
        return 1
    return 0


def main():
    if sys.argv[1] == "memory":
        memory(sys.argv[2], sys.argv[3:])
        return 0
    args = sys.argv[2:]
    chart = args[args.index("--chart") + 1] if "--chart" in args else None
    realCores = [int(n) for n in args[args.index("--real-cores") + 1].split()] if "--real-cores" in args else []
    return ratios(args[0], args[1], chart, "--smoke" in args, realCores)


if __name__ == "__main__":
    sys.exit(main())
