#!/usr/bin/env python3
"""Runs the built MotifBits and TailCut on generated inputs and compares
standard output, standard error and exit status with the reference model.

    model_test.py --motifbits PATH --tailcut PATH [--seed N] [--cases N]

The seed defaults to a fixed value so that every run checks the same cases;
give --seed N (or PROTSEQ_MODEL_SEED=N) for other ones, "random" for a fresh
seed, which is printed. A mismatch prints the case, keeps its input file in
a folder that is named, and ends with status 1.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402

DEFAULT_SEED = 20240531

# Bytes that steer the programs: the feature letters, the gap-class edges
# (B J O U X Z are outside it), lower case, and the bytes lines are made of.
RESIDUES = b"ACDEFGHIKLMNPQRSTVWY"
ODD_RESIDUES = b"BJOUXZmkdgax*-. \t0"
LINE_BYTES = b"\n\r> \t\x00\x7f\x80\xff%,"


def pick_line_end(rng, style):
    if style == "mixed":
        return rng.choice([b"\n", b"\r\n", b"\r", b"\r\r\n", b"\n\r"])
    return style


def residue_text(rng, size):
    """Mostly standard residues, with a sprinkling of everything else."""
    weights = rng.random()
    out = bytearray()
    for _ in range(size):
        r = rng.random()
        if r < weights * 0.1:
            out.append(rng.randrange(256))
        elif r < 0.15:
            out.append(rng.choice(ODD_RESIDUES))
        else:
            out.append(rng.choice(RESIDUES))
    return bytes(out)


def header_text(rng):
    parts = [b">"]
    ident = rng.choice([b"sp|P%d|X_HUMAN" % rng.randrange(1000), b"P%d" % rng.randrange(100), b"",
                        b" lead", b"a,b", b"P%s1%n", b"\xef\xbb\xbfP1", b"id\twith\ttabs", b"P\x00\xff1",
                        b">nested>", b"x>y", b"\r", b"P1\rX"])
    parts.append(ident)
    if rng.random() < 0.6:
        parts.append(rng.choice([b" ", b"  ", b"\t"]) + rng.choice([b"some protein", b"OS=E. coli", b"> more",
                                                                  b"", b" trailing  "]))
    return b"".join(parts)


def fasta_input(rng):
    """Records of header and sequence lines, wrapped or not, odd line ends."""
    style = rng.choice([b"\n", b"\n", b"\r\n", b"\r", "mixed"])
    chunks = []
    if rng.random() < 0.15:  # residue lines before any header line
        chunks.append(residue_text(rng, rng.randrange(1, 40)) + pick_line_end(rng, style))
    for _ in range(rng.randrange(0, 12)):
        chunks.append(header_text(rng) + pick_line_end(rng, style))
        seq = residue_text(rng, rng.choice([0, 1, 2, 3, rng.randrange(4, 80), rng.randrange(80, 600)]))
        width = rng.choice([len(seq) or 1, 60, 10, rng.randrange(1, 30)])
        for i in range(0, len(seq), width):
            chunks.append(seq[i:i + width] + pick_line_end(rng, style))
            if rng.random() < 0.05:
                chunks.append(rng.choice([b"", b"   ", b"\t", b"\r"]) + pick_line_end(rng, style))
        if rng.random() < 0.05:
            chunks.append(b"MK>LV" + pick_line_end(rng, style))
    data = b"".join(chunks)
    if data and rng.random() < 0.3:
        data = data.rstrip(b"\r\n")  # no line end after the last line
    return data


def arbitrary_input(rng):
    """Any bytes, with line ends, ">" and spaces far more common than by chance."""
    size = rng.choice([0, 1, 2, rng.randrange(3, 64), rng.randrange(64, 4000)])
    out = bytearray()
    for _ in range(size):
        out.append(rng.choice(LINE_BYTES) if rng.random() < 0.3 else rng.randrange(256))
    return bytes(out)


def long_line_input(rng):
    """One line of 0 to 100,000 bytes among short ones."""
    size = rng.choice([0, 4095, 4096, 4097, 65536, rng.randrange(0, 100001), 100000])
    line = residue_text(rng, size)
    before = rng.choice([b"", b">long one\n", b">P1\r\n", b"MK\n>P2\n"])
    after = rng.choice([b"", b"\n", b"\r\n", b"\n>next\nKAK\n"])
    return before + line + after


def big_input(rng):
    """Past the size of one read (a few hundred KB), so that lines and records
    straddle the places where the programs refill their buffers."""
    pieces = [fasta_input(rng) + b"\n" for _ in range(6)]
    out = []
    size = 0
    target = rng.randrange(300_000, 1_200_000)
    while size < target:
        piece = rng.choice(pieces)
        if rng.random() < 0.1:
            piece = residue_text(rng, rng.randrange(1000, 70000)) + rng.choice([b"\n", b"\r\n"])
        out.append(piece)
        size += len(piece)
    return b"".join(out)


def lengths_for(rng, data):
    """Length arguments: 0, 1, around and past the longest record, and the odd forms."""
    longest = max((len(part) for part in data.split(b">")), default=0)
    numbers = [0, 1, rng.randrange(2, 60), longest, longest + 1, longest + rng.randrange(2, 500)]
    forms = [b"+7", b"007", b"0000000000000000007", b"-0", b"", b"abc", b" 5", b"5 ", b"5x", b"+", b"-",
             b"0x10", b"1e3", b"1.5", b"1_0", b"-1", b"-5x", b"9223372036854775808", b"9223372036854775808x",
             b"18446744073709551615x", b"18446744073709551616x", b"-18446744073709551616", b"9" * 40,
             b"%s%n", b"\xff5"]
    picked = [str(n).encode() for n in rng.sample(numbers, 3)]
    picked.append(rng.choice(forms))
    return picked


# Pairs across line ends (DG, GxD, RxxR over one, two and three lines) count
# in --records.
RECORD_CASES = [
    ("two headers in a row", b">P1 a\n>P2 b\nKAK\n"),
    ("no header", b"MKD\nGS\n"),
    ("no header, no residues", b"\n\r\n\n"),
    ("residues before the first header", b"KA\nK\n>P1\nDG\n"),
    ("CR LF", b">P1\r\nMKD\r\nG\r\n>P2\r\nR\r\nAAR\r\n"),
    ("empty lines", b">P1\n\nD\n\n\nG\n>P2\n\n"),
    ("comma and quotes", b'>a,b x\nKAK\n>"q"\nDG\n>c\rd\nK\n>plain"\nG\n'),
    ("record without residues", b">P1\n>P2\n\n>P3\n   \n"),
    ("one residue per line", b">P1\nR\nx\nx\nR\n>P2\nR\nA\nA\nR\n"),
    ("wrapped", b">P1\nMKDGSDRRKK\nREEKRAGADA\nRRLKAKDAST\nVT\n"),
    ("one-line", b">P1\nMKDGSDRRKKREEKRAGADARRLKAKDASTVT\n"),
    ("header at the end", b">P1\nKAK\n>P2 end"),
    ("> inside a sequence line", b">P1\nMK\nD>G\nG\n"),
    ("CR in the middle of a line", b">P1\nD\rG\nD\n\rG\n"),
]


def lines_past_a_block():
    """Lines several times the programs' read block (a few hundred KiB): of
    residues, of residues with a late ">", a header line whose identifier
    ends far in, CR runs that span pieces of a line."""
    line = RESIDUES * 40_000  # 800 KB
    return [
        ("residues", b">P1 x\n" + line + b"\n>P2\nKAK\n"),
        ("residues, CR LF, no final LF", b"MK\r\n>P1\r\n" + line + b"\r\r\n" + line[:300_000]),
        ("a late >", b">P1\nMKT\n" + line + b">late\r\n" + line[:1000] + b"\n>P3\n\n"),
        ("a long header line", b">" + line + b" d\nKAK\n>" + line[:600_000] + b"\n"),
        ("CR runs across pieces", b">P\n" + line[:100] + b"\r" * 600_000 + line[:50] + b"\r" * 300_000 + b"\n"),
    ]


def run(exe, args, cwd, stdin_data=None):
    proc = subprocess.run([exe] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL if stdin_data is None else None, input=stdin_data, timeout=60)
    return proc.stdout, proc.stderr, proc.returncode


def first_difference(expected, actual):
    at = 0
    while at < len(expected) and at < len(actual) and expected[at] == actual[at]:
        at += 1
    lo = max(0, at - 40)
    return "first difference at byte %d of %d expected / %d actual:\n  expected %r\n  actual   %r" % (
        at, len(expected), len(actual), expected[lo:at + 40], actual[lo:at + 40])


class Checker:
    def __init__(self, motifbits, tailcut, work, keep):
        self.exes = {"MotifBits": motifbits, "TailCut": tailcut}
        self.models = {"MotifBits": model.motif_bits, "TailCut": model.tail_cut}
        self.work = work
        self.keep = keep
        self.runs = 0
        self.failures = 0

    def check(self, label, program, args, data, piped=False, fed=None):
        """piped: the program reads the input (its first operand) through a pipe, as /dev/stdin.
        fed: bytes on standard input through a pipe, the arguments as they are."""
        self.runs += 1
        expected = self.models[program](args, cwd=self.work, stdin_is_data=fed is not None)
        exe_args = [os.fsdecode(a) for a in args]
        if piped:
            at = 1 if args[0] == b"--records" else 0
            # Warnings name the file as given.
            expected = (expected[0], expected[1].replace(args[at] + b":", b"/dev/stdin:"), expected[2])
            exe_args[at] = "/dev/stdin"
        actual = run(self.exes[program], exe_args, self.work, data if piped else fed)
        if actual == expected:
            return
        self.failures += 1
        if self.failures > 20:
            return  # enough to go on; the count is still reported
        os.makedirs(self.keep, exist_ok=True)
        kept = os.path.join(self.keep, "case-%d.in" % self.runs)
        if data is not None:
            with open(kept, "wb") as f:
                f.write(data)
        print("MISMATCH %s: %s %r (input kept as %s)" % (label, program, args, kept))
        names = ("standard output", "standard error", "exit status")
        for name, e, a in zip(names, expected, actual):
            if e != a:
                print("  " + name + ": " + (first_difference(e, a) if isinstance(e, bytes) else "%r != %r" % (e, a)))


# Expressions that RE2 and Python's re read alike.
ID_PATTERNS = [rb"^([^ ]+)", rb"\|([A-Z0-9]+)\|", rb"([KR]+)", rb"(x*)y", rb" (\w+)$"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--motifbits", required=True)
    parser.add_argument("--tailcut", required=True)
    parser.add_argument("--seed", default=os.environ.get("PROTSEQ_MODEL_SEED", str(DEFAULT_SEED)))
    parser.add_argument("--cases", type=int, default=int(os.environ.get("PROTSEQ_MODEL_CASES", "300")))
    parser.add_argument("--keep", default=os.path.join(tempfile.gettempdir(), "protseq-model-failures"),
                        help="folder for the inputs of failing cases")
    opts = parser.parse_args()
    seed = random.SystemRandom().randrange(2**32) if opts.seed == "random" else int(opts.seed)
    print("seed %d, %d cases (rerun: --seed %d)" % (seed, opts.cases, seed))
    rng = random.Random(seed)

    work = tempfile.mkdtemp(prefix="protseq-model-")
    try:
        checker = Checker(os.path.abspath(opts.motifbits), os.path.abspath(opts.tailcut), work, opts.keep)
        makers = [fasta_input] * 5 + [arbitrary_input] * 3 + [long_line_input]
        for case in range(opts.cases):
            maker = big_input if rng.random() < 0.03 else rng.choice(makers)
            data = maker(rng)
            # Now and then under a name that is not a plain one.
            name = rng.choice([b"in.fa"] * 6 + [b"-", b"with space %s.fa", b"\xe9\xff.fa"])
            path = os.path.join(os.fsencode(work), name)
            with open(path, "wb") as f:
                f.write(data)
            arg = name if rng.random() < 0.5 else path
            label = "case %d (%s)" % (case, maker.__name__)
            checker.check(label, "MotifBits", [arg], data)
            # The thread count must not change the table; it matters on
            # inputs of several blocks.
            threads = [b"--threads", rng.choice([b"1", b"2", b"3", b"4", b"7"])] if rng.random() < 0.5 else []
            checker.check(label, "MotifBits", [b"--records"] + threads + [arg], data)
            for length in lengths_for(rng, data):
                extra = [b"ignored"] if rng.random() < 0.1 else []
                checker.check(label, "TailCut", [arg, length] + extra, data)
            # The options for users: identifier rules, several files (a
            # missing one ends the run), options after the operands, the
            # fragment options, -n.
            rule = rng.choice([[b"--accession"], [b"--id-regexp", rng.choice(ID_PATTERNS)]])
            files = [arg] + rng.choice([[], [arg], [b"no such file", arg]])
            checker.check(label, "MotifBits", files + rule + rng.choice([[], [b"--records"]]), data)
            fragment = rng.sample([[b"--fill", rng.choice([b"X", b"*", b" "])], [b"--no-fill"], [b"--trim-stop"]],
                                  rng.randint(1, 2))
            if [b"--no-fill"] in fragment:
                fragment = [o for o in fragment if o[0] != b"--fill"]
            length = rng.choice(lengths_for(rng, data) or [b"5"])
            checker.check(label, "TailCut", [arg, length] + sum(fragment, []), data)
            checker.check(label, "TailCut", sum(fragment, []) + [b"-n", length] + files, data)
            os.remove(path)
        # Record layouts one by one: the places where a row per record is
        # easy to get wrong.
        for name, data in RECORD_CASES:
            path = os.path.join(work, "in.fa")
            with open(path, "wb") as f:
                f.write(data)
            checker.check("records: " + name, "MotifBits", [b"--records", b"in.fa"], data)
        path = os.path.join(os.fsencode(work), b"long.fa")
        for name, data in lines_past_a_block():
            with open(path, "wb") as f:
                f.write(data)
            for piped in (False, True):
                label = "long lines: %s%s" % (name, ", through a pipe" if piped else "")
                checker.check(label, "MotifBits", [path], data, piped)
                checker.check(label, "MotifBits", [b"--records", path], data, piped)
                for length in (b"0", b"5", b"300000", b"2000000"):
                    checker.check(label, "TailCut", [path, length], data, piped)
        os.remove(path)
        # The argument counts and the files that cannot be read.
        os.mkdir(os.path.join(work, "a dir"))
        for args in ([], [b"no such file"], [b""], [b"a dir"], [b"/nonexistent/x"], [b"-"]):
            checker.check("arguments %r" % args, "MotifBits", list(args), None)
            checker.check("arguments %r" % args, "MotifBits", [b"--records"] + list(args), None)
        for args in ([], [b"x"], [b"no such file", b"5"], [b"", b"5"], [b"a dir", b"3"], [b"a dir", b"-1"],
                     [b"no such file", b"99999999999999999999x"], [b"-", b"5"], [b"-n", b"5"], [b"-n", b"x", b"-"]):
            checker.check("arguments %r" % args, "TailCut", list(args), None)
        # No FILE while standard input holds data: the message says how to read it.
        for program, args in (("MotifBits", []), ("MotifBits", [b"--records"]), ("TailCut", []),
                              ("TailCut", [b"-n", b"5"])):
            checker.check("arguments %r, a pipe on standard input" % args, program, args, None, fed=b">P1\nMKT\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d runs, %d mismatches" % (checker.runs, checker.failures))
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
