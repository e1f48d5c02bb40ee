"""A reference model of MotifBits and TailCut, written from the README.

Each program is a function of its arguments (and of the files they name) that
returns what a run gives: standard output bytes, standard error bytes and the
exit status, with standard output a pipe that is read to the end.
"""

import errno
import os
import re

STANDARD = b"ACDEFGHIKLMNPQRSTVWY"
GAP = b"[" + STANDARD + b"]"

def _readme_header_row():
    """MotifBits' first row as the README shows it (the model's source), LF added."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    with open(readme, "rb") as f:
        rows = [line.strip() for line in f if line.strip().startswith(b"prot,")]
    assert len(rows) == 1, "the README shows MotifBits' first row once"
    return rows[0] + b"\n"


HEADER_ROW = _readme_header_row()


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
    """The file's bytes, or OpenFailed / ReadFailed as the programs would meet
    them, with the cause as the programs tell it."""
    if path == b"":
        raise OpenFailed(os.strerror(errno.ENOENT))
    full = path if path.startswith(b"/") else os.path.join(os.fsencode(cwd), path)
    if os.path.isdir(full):
        raise ReadFailed(os.strerror(errno.EISDIR))  # a directory opens, then every read fails
    try:
        with open(full, "rb") as f:
            return f.read()
    except OSError as e:
        raise OpenFailed(e.strerror)


def csv_field(text):
    """RFC 4180: quoted, inner quotes doubled, when it holds a comma, a quote or a CR."""
    if any(c in text for c in (b",", b'"', b"\r")):
        return b'"' + text.replace(b'"', b'""') + b'"'
    return text


def message(before, text, status, err, warnings=b""):
    """A fixed message on standard output after what came before it, on a
    line of its own; standard error (a pipe of its own here) gets `err`, the
    cause, after the warnings given before it."""
    if before and not before.endswith(b"\n"):
        before += b"\n"
    return before + text, warnings + err, status


def file_error(program, path, cause):
    """The cause of a failure with a file, as GNU tools tell it."""
    return program + b": " + path + b": " + (cause if isinstance(cause, bytes) else os.fsencode(str(cause))) + b"\n"


def usage_error(program, what):
    return program + b": " + what + b"\nTry '" + program + b" --help' for more information.\n"


READING_STDIN = b" (standard input is read as /dev/stdin)"


def open_cause(path, cause):
    """Why a FILE cannot be opened; for a "-" that does not exist, how standard input is read."""
    cause = os.fsencode(str(cause))
    return cause + READING_STDIN if path == b"-" and cause == os.fsencode(os.strerror(errno.ENOENT)) else cause


def no_header(data):
    """Sequence lines with residues and not one header line: not FASTA, most likely."""
    lines = [trim(raw) for raw in raw_lines(data)]
    return not any(is_header(line) for line in lines) and any(lines)


NOT_FASTA = b": sequence lines and no header line ('>'): it does not look like FASTA"


LOWER = re.compile(rb"[a-z]")
NOTED_ID = 200  # the bytes of an identifier a warning names


def shown(text):
    """A name as a warning shows it, on one line."""
    return text.replace(b"\n", b"\\n").replace(b"\r", b"\\r")


def first_wrapped(data, rule):
    """The line table's first record whose sequence spans two or more
    (non-empty) lines: (True, identifier), (False, b"") for the residues
    before the first header line, or None."""
    ident, has_id, lines = b"", False, 0
    for raw in raw_lines(data):
        line = trim(raw)
        if is_header(line):
            ident, has_id, lines = identifier(line, rule), True, 0
        elif line:
            lines += 1
            if lines == 2:
                return has_id, ident[:NOTED_ID]
    return None


ZEROS = b",0" * 43
CASE_CHECK_BYTES = 1 << 20  # TailCut looks at the fragments of the records that start before


def lower_in_zero_rows(data, records):
    """Lower case where MotifBits looks for it: in a row of 43 zeros (a
    line, or with --records a record's joined residues)."""
    if records:
        seqs, seq = [], []
        for raw in raw_lines(data):
            line = trim(raw)
            if is_header(line):
                seqs.append(b"".join(seq))
                seq = []
            else:
                seq.append(line)
        seqs.append(b"".join(seq))
    else:
        seqs = [trim(raw) for raw in raw_lines(data) if not is_header(trim(raw))]
    return any(s and values(s) == ZEROS and LOWER.search(s) for s in seqs)


def accession(ident):
    """The accession of a UniProt (sp|, tr|) or NCBI (ref|, also after gi|N|) identifier, else itself."""
    m = re.match(rb"(?:sp|tr)\|([^|]+)", ident) or re.match(rb"(?:gi\|[^|]*\|)?ref\|([^|]+)", ident)
    return m.group(1) if m else ident


def identifier(line, rule):
    """line: a trimmed header line; rule: None, b"accession" or a compiled pattern."""
    plain = line.replace(b">", b"").split(b" ")[0]
    if rule is None:
        return plain
    if rule == b"accession":
        return accession(plain)
    m = rule.search(line.replace(b">", b"", 1))
    return (m.group(1) or b"") if m else plain


def record_rows(data, rule=None):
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
            ident, seq, from_header = identifier(line, rule), [], True
        else:
            seq.append(line)
    finish()
    return rows


def split_options(args, takes_value, flags):
    """(options, operands), GNU order: options anywhere, "--" ends them, and
    "-" or "-" and a digit is an operand. Only the modelled options occur."""
    options, operands = {}, []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == b"--":
            operands += args[i + 1:]
            break
        if arg in takes_value:
            options[takes_value[arg]] = args[i + 1]
            i += 2
            continue
        if arg in flags:
            options[flags[arg]] = True
        else:
            operands.append(arg)
        i += 1
    return options, operands


def motif_bits(args, cwd=".", stdin_is_data=False):
    """args: the arguments after the program name, as bytes. Of the options
    --records, --threads N, --accession and --id-regexp RE are modelled (RE
    as Python reads it: keep to what both read alike). stdin_is_data:
    standard input is a pipe or a file."""
    options, paths = split_options(args, {b"--threads": "threads", b"--id-regexp": "re"},
                                   {b"--records": "records", b"-r": "records", b"--accession": "accession",
                                    b"-q": "quiet", b"--quiet": "quiet"})
    quiet = options.get("quiet", False)
    warnings, told = [], set()

    def warn(kind, line):
        if not quiet and kind not in told:
            told.add(kind)
            warnings.append(b"MotifBits: warning: " + line + b"\n")

    records = options.get("records", False)
    rule = b"accession" if options.get("accession") else None
    if "re" in options:
        rule = re.compile(options["re"])
    if len(paths) < 1:
        return message(b"", b"Error: errors happened in arguments!\n", 2,
                       usage_error(b"MotifBits", b"no FILE given" + (READING_STDIN if stdin_is_data else b"")))
    out = []
    for path in paths:
        try:
            data = read_input(path, cwd)
        except OpenFailed as e:
            return message(b"".join(out), b"Error: errors happened in openning file '" + path + b"'!\n", 1,
                           file_error(b"MotifBits", path, open_cause(path, e)), b"".join(warnings))
        except ReadFailed as e:
            data, failure = None, e
        if not out:
            out.append(HEADER_ROW)
        if data is None:
            return message(b"".join(out), b"Error: errors happened in reading file '" + path + b"'!\n", 1,
                           file_error(b"MotifBits", path, failure), b"".join(warnings))
        headerless = no_header(data)
        if headerless:
            warn("no header", shown(path) + NOT_FASTA)
        wrapped = None if records or headerless else first_wrapped(data, rule)
        if wrapped:
            which = b"record '" + shown(wrapped[1]) + b"'" if wrapped[0] else b"the residues before the first header line"
            warn("wrapped", shown(path) + b": the sequence of " + which +
                 b" spans two or more lines: rows are per line; --records gives one row per record")
        if lower_in_zero_rows(data, records):
            warn("lower", shown(path) + b": sequence residues in lower case: the tests are case-sensitive and take upper "
                 b"case only")
        if records:
            out += record_rows(data, rule)
            continue
        for raw in raw_lines(data):
            line = trim(raw)
            if is_header(line):
                out.append(identifier(line, rule))
            elif line:
                out.append(values(line) + b"\n")
    return b"".join(out), b"".join(warnings), 0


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


DECIMAL = re.compile(rb"[+-]?[0-9]+")
USAGE = b"Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n"


def tail_cut(args, cwd=".", stdin_is_data=False):
    """Of the options --threads N, -n N, --fill C, --no-fill and --trim-stop
    are modelled. stdin_is_data: standard input is a pipe or a file."""
    options, operands = split_options(args, {b"--threads": "threads", b"-n": "length", b"--fill": "fill"},
                                      {b"--no-fill": "no_fill", b"--trim-stop": "trim_stop", b"-q": "quiet",
                                       b"--quiet": "quiet"})
    quiet = options.get("quiet", False)
    if "length" in options and not DECIMAL.fullmatch(options["length"]):
        return b"", usage_error(b"TailCut", b"bad value '" + options["length"] + b"' for --length: give a decimal "
                                b"integer (digits, a + or - before them)"), 2
    if "length" in options:
        paths, length_text = operands, options["length"]
    else:
        paths, length_text = operands[:1], (operands[1] if len(operands) >= 2 else None)
    if length_text is None or not paths:
        stdin_note = READING_STDIN if stdin_is_data else b""
        if "length" in options:
            what = b"a FILE is missing after '-n " + options["length"] + b"'" + stdin_note
        elif not operands:
            what = b"FILE and N are missing" + stdin_note
        else:
            what = b"N is missing after '" + operands[0] + b"' (or give -n N FILE...)"
        return message(b"", USAGE, 2, usage_error(b"TailCut", what))
    in_range, n = parse_length(length_text)
    if not in_range:
        return message(b"", b"Error: the fragment length '" + length_text + b"' is out of range!\n", 2,
                       usage_error(b"TailCut", b"the fragment length '" + length_text + b"' is out of range"))
    fill = b"" if options.get("no_fill") else options.get("fill", b"A")
    warnings = []
    if not quiet and not DECIMAL.fullmatch(length_text):  # the operand N: -n takes a decimal integer only
        line = b"TailCut: warning: the length '" + shown(length_text) + b"' is not a decimal integer: taken as 0"
        if length_text and os.path.exists(os.path.join(cwd, os.fsdecode(length_text))):
            line += b"; it names a file: 'TailCut -n N FILE...' cuts several files"
        warnings.append(line + b"\n")
    ignored = operands[2:] if "length" not in options else []
    if not quiet and ignored:
        warnings.append(b"TailCut: warning: operand" + (b"s" if len(ignored) > 1 else b"") + b" after FILE N ignored:" +
                        b"".join(b" '" + shown(o) + b"'" for o in ignored) + b" (-n N FILE... cuts several files)\n")
    lower_told, no_header_told = quiet, quiet
    out = []
    for path in paths:
        try:
            data = read_input(path, cwd)
        except OpenFailed as e:
            return message(b"".join(out), b"Error: cannot open file '" + path + b"'!\n", 1,
                           file_error(b"TailCut", path, open_cause(path, e)), b"".join(warnings))
        except ReadFailed as e:
            return message(b"".join(out), b"Error: cannot read file '" + path + b"'!\n", 1,
                           file_error(b"TailCut", path, e), b"".join(warnings))
        head = b""  # residues before the first header line have no header line
        head_at = 0
        residues = []
        lower = []

        def finish():
            seq = b"".join(residues)
            if seq:
                out.append(head)
                if options.get("trim_stop"):
                    seq = seq.rstrip(b"*")
                if len(seq) >= n:
                    seq = seq[len(seq) - n:]
                    out.append(seq)
                else:
                    out.append(fill * (n - len(seq)) + seq)
                out.append(b"\n")
                if head_at < CASE_CHECK_BYTES and LOWER.search(seq):
                    lower.append(True)

        at = 0
        for raw in raw_lines(data):
            if is_header(raw):
                finish()
                head, head_at = raw, at
                residues = []
            else:
                residues.append(trim(raw))
            at += len(raw)
        finish()
        if not no_header_told and no_header(data):
            no_header_told = True
            warnings.append(b"TailCut: warning: " + shown(path) + NOT_FASTA + b"\n")
        if lower and not lower_told:
            lower_told = True
            warnings.append(b"TailCut: warning: " + shown(path) +
                            b": fragments with residues in lower case: tests on them are case-sensitive\n")
    return b"".join(out), b"".join(warnings), 0
