#!/usr/bin/env python3
"""Writes a FASTA file whose records wrap at varied widths, for the sanitizer
steps: the sequences of SOURCE, each record wrapped at a width of its own (1
residue a line up to whole records on one line, some longer than a read
block), with CRLF ends on about half and a few empty lines.

    mixed_wrapping.py SOURCE OUT [SIZE]

SIZE: the bytes to write at least (default 3 MB). The same file every time.
"""
import random
import sys


def sequencesOf(path):
    seqs, seq = [], []
    with open(path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\r\n")
            if b">" in line:
                if seq:
                    seqs.append(b"".join(seq))
                seq = []
            elif line:
                seq.append(line)
    if seq:
        seqs.append(b"".join(seq))
    return seqs


def main():
    source, out = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 3000000
    seqs = sequencesOf(source)
    random.seed(3)
    widths = [1, 2, 3, 7, 31, 32, 33, 59, 60, 61, 64, 79, 80, 127, 1000, None]
    written = 0
    with open(out, "wb") as f:
        number = 0
        while written < size:
            number += 1
            seq = random.choice(seqs)
            if number % 50 == 0:
                seq *= (300 << 10) // len(seq) + 1  # longer than a read block
            width = random.choice(widths) or len(seq)
            end = b"\r\n" if random.random() < 0.5 else b"\n"
            lines = [b">rec%d width=%d" % (number, width)]
            lines += [seq[at:at + width] for at in range(0, len(seq), width)]
            if random.random() < 0.05:
                lines.append(b"")
            record = end.join(lines) + end
            f.write(record)
            written += len(record)


if __name__ == "__main__":
    main()
