#!/usr/bin/env python3
"""Builds the benchmark corpora from a FASTA file (the E. coli K-12 proteome
by default; UniProt, CC BY 4.0, The UniProt Consortium).

    make_corpora.py SOURCE OUTDIR [--smoke]

one-line.fasta  every sequence joined onto one line, the file 40 times
wrapped.fasta   the sequences at 60 columns, the file 40 times
peptides.fasta  1.5 million windows of 8 to 40 residues, each its own record
long-line.fasta one record of 300 MB of residues (the proteome's sequences
                joined, again and again) on a single line
long-wrapped.fasta the same residues wrapped at 60 columns
model.fasta     150 MB of new sequences at 60 columns that repeat nothing (the
                compressed corpora are made from it): residues drawn from the
                source's residue frequencies, lengths and descriptions from
                its records
short-lines.fasta 1 MB of lines of one residue each (2 bytes a line)
two-residue.fasta 1 MB of records of two residues each
real.fasta      the source itself, 200 times (the real proteome as users have it:
                its headers, its 60 columns; run.sh compresses it with gzip -6)
--smoke makes the same from 1 copy, 20,000 peptides, a 3 MB record, 2 MB of
model and 2 copies of the source (the short-line corpora keep their size: they
are for peak memory).
"""
import random
import sys


def readRecords(path):
    records = []
    header, seq = None, []
    with open(path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\r\n")
            if line.startswith(b">"):
                if header is not None:
                    records.append((header, b"".join(seq)))
                header, seq = line, []
            else:
                seq.append(line)
    if header is not None:
        records.append((header, b"".join(seq)))
    return records


def main():
    source, outDir = sys.argv[1], sys.argv[2]
    smoke = "--smoke" in sys.argv[3:]
    copies = 1 if smoke else 40
    peptides = 20_000 if smoke else 1_500_000
    records = readRecords(source)

    oneLine = b"".join(h + b"\n" + s + b"\n" for h, s in records)
    with open(f"{outDir}/one-line.fasta", "wb") as f:
        for _ in range(copies):
            f.write(oneLine)

    wrapped = b"".join(
        h + b"\n" + b"".join(s[i:i + 60] + b"\n" for i in range(0, len(s), 60))
        for h, s in records)
    with open(f"{outDir}/wrapped.fasta", "wb") as f:
        for _ in range(copies):
            f.write(wrapped)

    rng = random.Random(20240611)
    out = []
    for n in range(peptides):
        header, seq = records[rng.randrange(len(records))]
        length = rng.randint(8, min(40, len(seq)))
        start = rng.randrange(len(seq) - length + 1)
        accession = header.split(b"|")[1] if b"|" in header else b"x"
        out.append(b">pep%d %s:%d\n%s\n" % (n, accession, start + 1, seq[start:start + length]))
    with open(f"{outDir}/peptides.fasta", "wb") as f:
        f.write(b"".join(out))

    # The long record is one unit of residues, a multiple of 60 long,
    # written again and again: its wrapped form is the unit's, repeated.
    allResidues = b"".join(s for _, s in records)
    unit = allResidues[:len(allResidues) // 60 * 60]
    longSize = 3_000_000 if smoke else 300_000_000
    repeats = max(1, longSize // len(unit))
    with open(f"{outDir}/long-line.fasta", "wb") as f:
        f.write(b">one record on one line\n")
        for _ in range(repeats):
            f.write(unit)
        f.write(b"\n")
    wrappedUnit = b"".join(unit[i:i + 60] + b"\n" for i in range(0, len(unit), 60))
    with open(f"{outDir}/long-wrapped.fasta", "wb") as f:
        f.write(b">one record wrapped at 60\n")
        for _ in range(repeats):
            f.write(wrappedUnit)

    # Lines and records so short that their rows are some forty times the
    # input: what bounds the rows a block makes is measured on these.
    with open(f"{outDir}/short-lines.fasta", "wb") as f:
        f.write(b"".join(allResidues[i:i + 1] + b"\n" for i in range(500_000)))
    with open(f"{outDir}/two-residue.fasta", "wb") as f:
        out, size, n = [], 0, 0
        while size < 1_000_000:
            record = b">r%d\n%s\n" % (n, allResidues[2 * n:2 * n + 2])
            out.append(record)
            size += len(record)
            n += 1
        f.write(b"".join(out))

    writeModel(records, f"{outDir}/model.fasta", 2_000_000 if smoke else 150_000_000)

    with open(source, "rb") as f:
        real = f.read()
    with open(f"{outDir}/real.fasta", "wb") as f:
        for _ in range(2 if smoke else 200):
            f.write(real)


def writeModel(records, path, size):
    """Sequences no compressor's window finds twice: every residue is drawn
    anew from the source's residue frequencies, through a table of 256
    entries that one random byte indexes (so bytes.translate draws them)."""
    counts = {}
    for _, seq in records:
        for residue in set(seq):
            counts[residue] = counts.get(residue, 0) + seq.count(residue)
    total = sum(counts.values())
    table = bytearray()
    for residue, count in sorted(counts.items(), key=lambda rc: -rc[1]):
        table += bytes([residue]) * round(256 * count / total)  # the rarest (U, X) drop out
    table = bytes((table * 2)[:256])  # rounding may leave it a little short or long
    rng = random.Random(20261231)
    written = 0
    with open(path, "wb") as f:
        n = 0
        while written < size:
            header, seq = records[rng.randrange(len(records))]
            description = header.split(b" ", 1)[1] if b" " in header else b"protein"
            residues = rng.randbytes(len(seq)).translate(table)
            text = b">tr|M%07d|MODEL_%d %s\n" % (n, n, description) + b"".join(
                residues[i:i + 60] + b"\n" for i in range(0, len(residues), 60))
            f.write(text)
            written += len(text)
            n += 1


if __name__ == "__main__":
    main()
