"""A reference model of MotifBits and TailCut, written from the README.

Each program is a function of its arguments (and of the files they name) that
returns what a run gives: standard output bytes, standard error bytes and the
exit status, with standard output a pipe that is read to the end.
"""

import os
import re

STANDARD = b"ACDEFGHIKLMNPQRSTVWY"
GAP = b"[" + STANDARD + b"]"

HEADER_ROW = (
    b"prot,C,D,E,F,G,K,M,N,P,R,S,T,W,DG,GD,DF,GS,SD,RR,KK,RE,EK,RA,"
    b"GxD,AxR,RxL,KxK,DxS,NxD,TxT,LxK,DxT,RxK,"
    b"DxxG,RxxR,DxxI,LxxR,GxxD,TxxD,GxxT,KxxK,ExxK,TxxG\n"
)


def _column_tests():
    """One compiled search per column, from the column names of the header row."""
    names = HEADER_ROW.rstrip(b"\n").split(b",")[1:]
    tests = []
    for name in names:
        # "x" stands for one standard residue; the letters are literal.
        pattern = b"".join(GAP if ch == ord("x") else re.escape(bytes([ch])) for ch in name)
        tests.append(re.compile(pattern))
    assert len(tests) == 43
    return tests


COLUMN_TESTS = _column_tests()


def values(line):
    """The 43 values of one trimmed, non-empty sequence line as ",0"/",1" text."""
    return b"".join(b",1" if t.search(line) else b",0" for t in COLUMN_TESTS)


def raw_lines(data):
    """Raw lines: each piece up to and including an LF, then what remains (maybe empty)."""
    pieces = data.split(b"\n")
    return [p + b"\n" for p in pieces[:-1]] + [pieces[-1]]


def trim(line):
    return line.strip(b"\r\n")


def is_header(line):
    return b">" in line


class OpenFailed(Exception):
    pass


class ReadFailed(Exception):
    pass


def read_input(path, cwd):
    """The file's bytes, or OpenFailed / ReadFailed as the programs would meet them."""
    if path == b"":
        raise OpenFailed()
    full = path if path.startswith(b"/") else os.path.join(os.fsencode(cwd), path)
    if os.path.isdir(full):
        raise ReadFailed()  # a directory opens, then every read fails
    try:
        with open(full, "rb") as f:
            return f.read()
    except OSError:
        raise OpenFailed()


def csv_field(text):
    """RFC 4180: quoted, inner quotes doubled, when it holds a comma, a quote or a CR."""
    if any(c in text for c in (b",", b'"', b"\r")):
        return b'"' + text.replace(b'"', b'""') + b'"'
    return text


def record_rows(data):
    """--records: one row per header line, and one for residues before the first."""
    rows = []
    ident, seq, from_header = b"", [], False

    def finish():
        joined = b"".join(seq)
        if from_header or joined:
            rows.append(csv_field(ident) + (values(joined) if joined else b",0" * 43) + b"\n")

    for raw in raw_lines(data):
        line = trim(raw)
        if is_header(line):
            finish()
            ident, seq, from_header = line.replace(b">", b"").split(b" ")[0], [], True
        else:
            seq.append(line)
    finish()
    return rows


def motif_bits(args, cwd="."):
    """args: the arguments after the program name, as bytes. Of the options
    only --records and --threads N are modelled; they come first."""
    records = False
    while args and args[0] in (b"--records", b"-r", b"--threads"):
        if args[0] == b"--threads":
            args = args[1:]  # the count changes nothing
        else:
            records = True
        args = args[1:]
    if len(args) < 1:
        return b"Error: errors happened in arguments!\n", b"", 2
    path = args[0]
    try:
        data = read_input(path, cwd)
    except OpenFailed:
        return b"Error: errors happened in openning file '" + path + b"'!\n", b"", 1
    except ReadFailed:
        return HEADER_ROW + b"Error: errors happened in reading file '" + path + b"'!\n", b"", 1
    if records:
        return HEADER_ROW + b"".join(record_rows(data)), b"", 0
    out = [HEADER_ROW]
    for raw in raw_lines(data):
        line = trim(raw)
        if is_header(line):
            out.append(line.replace(b">", b"").split(b" ")[0])
        elif line:
            out.append(values(line) + b"\n")
    return b"".join(out), b"", 0


UINT64_MAX = 2**64 - 1
INT64_MAX = 2**63 - 1


def parse_length(text):
    """(in range, value): an optional sign and decimal digits; other text is 0."""
    m = re.match(rb"([+-]?)([0-9]*)", text)
    sign, digits = m.group(1), m.group(2).lstrip(b"0") or m.group(2)[:1]
    # Compared as text first: int() refuses very long digit strings.
    if len(digits) > 20 or (digits and int(digits) > UINT64_MAX):
        return False, 0  # leading digits past 64 bits, whatever follows
    if not digits or m.end() != len(text):
        return True, 0
    value = int(digits)
    if value > INT64_MAX or (sign == b"-" and value != 0):
        return False, 0
    return True, value


USAGE = b"Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n"


def tail_cut(args, cwd="."):
    if len(args) < 2:
        return USAGE, b"", 2
    path, length_text = args[0], args[1]
    in_range, n = parse_length(length_text)
    if not in_range:
        return b"Error: the fragment length '" + length_text + b"' is out of range!\n", b"", 2
    try:
        data = read_input(path, cwd)
    except OpenFailed:
        return b"Error: cannot open file '" + path + b"'!\n", b"", 1
    except ReadFailed:
        return b"Error: cannot read file '" + path + b"'!\n", b"", 1
    out = []
    head = b""  # residues before the first header line have no header line
    residues = []

    def finish():
        seq = b"".join(residues)
        if seq:
            out.append(head)
            if len(seq) >= n:
                out.append(seq[len(seq) - n:])
            else:
                out.append(b"A" * (n - len(seq)) + seq)
            out.append(b"\n")

    for raw in raw_lines(data):
        if is_header(raw):
            finish()
            head = raw
            residues = []
        else:
            residues.append(trim(raw))
    finish()
    return b"".join(out), b"", 0
