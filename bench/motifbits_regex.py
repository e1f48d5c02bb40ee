#!/usr/bin/env python3
"""The plain way to make the MotifBits table: the 43 tests as regular
expressions, each searched for in every sequence line. The yardstick of the
bench, not a tool: it reads the file as bytes and writes the same table.

    motifbits_regex.py FILE
"""
import re
import sys

GAP = b"[ACDEFGHIKLMNPQRSTVWY]"
SINGLES = b"C,D,E,F,G,K,M,N,P,R,S,T,W".split(b",")
PAIRS = b"DG,GD,DF,GS,SD,RR,KK,RE,EK,RA".split(b",")
GAP1_PAIRS = b"GD,AR,RL,KK,DS,ND,TT,LK,DT,RK".split(b",")
GAP2_PAIRS = b"DG,RR,DI,LR,GD,TD,GT,KK,EK,TG".split(b",")
GAP1 = [p[:1] + GAP + p[1:] for p in GAP1_PAIRS]
GAP2 = [p[:1] + GAP + GAP + p[1:] for p in GAP2_PAIRS]
TESTS = [re.compile(re.escape(t)) for t in SINGLES + PAIRS] + [re.compile(t) for t in GAP1 + GAP2]
# The first row names the columns: one "x" per residue between two letters.
HEADER = b",".join([b"prot"] + SINGLES + PAIRS + [p[:1] + b"x" + p[1:] for p in GAP1_PAIRS] +
                   [p[:1] + b"xx" + p[1:] for p in GAP2_PAIRS]) + b"\n"


def main():
    out = sys.stdout.buffer
    out.write(HEADER)
    with open(sys.argv[1], "rb") as f:
        for raw in f:
            line = raw.strip(b"\r\n")
            if b">" in line:
                out.write(line.replace(b">", b"").split(b" ")[0])
            elif line:
                out.write(b"".join(b",1" if t.search(line) else b",0" for t in TESTS) + b"\n")


if __name__ == "__main__":
    main()
