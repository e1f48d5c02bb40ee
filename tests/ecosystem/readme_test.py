"""Runs the command blocks of the README's usage sections as a user would paste
them, in a scratch folder with the built programs on PATH, and checks what they
write.

usage: readme_test.py shell|pandas|r|python README.md BINDIR EXAMPLE.fasta
"""
import ast
import csv
import gzip
import io
import math
import os
import re
import subprocess
import sys

from ecotest import (README_CHECKS, check, checkSame, envWithPath, fail, needTools, readBytes,
                     readmeBlock, runScript, scratch, wrap, writeBytes)

FIRST_USAGE_SECTION = "## Compressed and streamed input"
AFTER_USAGE_SECTIONS = "## Performance"


def run(exe, *args):
    res = subprocess.run([exe] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(res.returncode == 0, "%s %s exited %d" % (exe, " ".join(args), res.returncode))
    return res.stdout


def identifiers(fasta):
    return [line.replace(b">", b"").split(b" ")[0]
            for line in fasta.split(b"\n") if b">" in line]


def checkBlocksCovered(readme):
    """Every indented block of the usage sections sits inside a check marker
    that some test runs."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    start, end = text.find(FIRST_USAGE_SECTION), text.find(AFTER_USAGE_SECTIONS)
    check(0 <= start < end, "README lacks `%s` before `%s`" % (FIRST_USAGE_SECTION, AFTER_USAGE_SECTIONS))
    usage = text[start:end]
    names = re.findall(r"<!-- check: (\S+) -->", usage)
    check(sorted(names) == sorted(README_CHECKS),
          "README check markers %s, tests know %s" % (sorted(names), sorted(README_CHECKS)))
    outside = re.sub(r"<!-- check: \S+ -->\n.*?<!-- /check -->", "", usage, flags=re.S)
    loose = [line for line in outside.split("\n") if line.startswith("    ")]
    check(not loose, "README command lines not checked by any test:\n" + "\n".join(loose))


def wrappedSectionBlocks(readme):
    """The command blocks of the MotifBits section "Wrapped FASTA: one row per
    record": the --records command and the awk join."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^### Wrapped FASTA: one row per record\n(.*?)(?=^#)", text, re.S | re.M)
    check(m is not None, "README has no section `### Wrapped FASTA: one row per record`")
    blocks = re.findall(r"((?:^    .*\n)+)", m.group(1), re.M)
    blocks = ["".join(line[4:] + "\n" for line in b.rstrip("\n").split("\n")) for b in blocks]
    check(len(blocks) == 2 and "--records" in blocks[0] and "awk" in blocks[1],
          "the section should lead with the --records command, then the awk join: %s" % blocks)
    return blocks


def shellBlocks(readme, binDir, example):
    checkBlocksCovered(readme)
    motif, tail = os.path.join(binDir, "MotifBits"), os.path.join(binDir, "TailCut")
    oneLine = readBytes(example)
    check(oneLine.endswith(b"\n") and oneLine.count(b">") >= 10, "unexpected example " + example)
    wantTable = run(motif, example)
    records = identifiers(oneLine)
    env = envWithPath(binDir)

    # Compressed input through a process substitution and through /dev/stdin.
    work = scratch("streamed")
    writeBytes(os.path.join(work, "proteins.fasta.gz"), gzip.compress(oneLine))
    runScript(readmeBlock(readme, "streamed"), work, env, "README block `streamed`")
    checkSame(wantTable, readBytes(os.path.join(work, "table.csv")),
              "streamed: table.csv differs from MotifBits on the plain file")
    checkSame(run(tail, example, "50"), readBytes(os.path.join(work, "tails.fasta")),
              "streamed: tails.fasta differs from TailCut on the plain file")

    # TailCut into MotifBits on wrapped input: one row per record, in order.
    work = scratch("tails")
    wrapped = wrap(oneLine)
    check(wrapped.count(b"\n") > oneLine.count(b"\n"), "the example was not wrapped")
    writeBytes(os.path.join(work, "proteins.fasta"), wrapped)
    runScript(readmeBlock(readme, "tails-table"), work, env, "README block `tails-table`")
    got = readBytes(os.path.join(work, "tail-table.csv"))
    rows = got.split(b"\n")
    check(rows[-1] == b"" and len(rows) == len(records) + 2,
          "tails-table: %d lines for %d records" % (len(rows) - 1, len(records)))
    check([r.split(b",")[0] for r in rows[1:-1]] == records, "tails-table: identifiers out of order")
    check(all(r.count(b",") == 43 for r in rows[:-1]), "tails-table: a row without 43 values")
    writeBytes(os.path.join(work, "tails.fasta"), run(tail, os.path.join(work, "proteins.fasta"), "50"))
    checkSame(run(motif, os.path.join(work, "tails.fasta")), got,
              "tails-table: the pipe differs from MotifBits on a file of the fragments")

    # The commands of the MotifBits section, as written there, on wrapped
    # input with CR LF line ends: --records, and the awk join in front ...
    work = scratch("join")
    crlf = wrapped.replace(b"\n", b"\r\n")
    writeBytes(os.path.join(work, "wrapped.fasta"), crlf)
    records, join = wrappedSectionBlocks(readme)
    runScript(records, work, env, "README --records block")
    checkSame(wantTable, readBytes(os.path.join(work, "table.csv")), "--records: table.csv differs")
    os.remove(os.path.join(work, "table.csv"))
    runScript(join, work, env, "README join block")
    joined = readBytes(os.path.join(work, "oneline.fasta"))
    checkSame(oneLine, joined.replace(b"\r", b""), "join: oneline.fasta is not the one-line original")
    checkSame(wantTable, readBytes(os.path.join(work, "table.csv")), "join: table.csv differs")
    # ... and the download pipe.
    block = readmeBlock(readme, "download")
    check("--records" in block, "the download pipe does not use --records:\n" + block)
    writeBytes(os.path.join(work, "uniprot.fasta.gz"), gzip.compress(crlf))
    os.remove(os.path.join(work, "table.csv"))
    runScript(block, work, env, "README block `download`")
    check(readBytes(os.path.join(work, "table.csv")) == wantTable, "download: table.csv differs")


def tableFixture(binDir, example, work):
    """table.csv of the example with two proteins up front whose names a
    careless reader turns into missing values; both show RxxR."""
    extra = b">NA made-up protein\nMKRAARLD\n>nan made-up protein\nMSRGDRW\n"
    fasta = os.path.join(work, "proteins.fasta")
    writeBytes(fasta, extra + readBytes(example))
    table = run(os.path.join(binDir, "MotifBits"), fasta)
    writeBytes(os.path.join(work, "table.csv"), table)
    rows = list(csv.reader(io.StringIO(table.decode("ascii"))))
    header, body = rows[0], rows[1:]
    check(len(body) >= 10 and all(len(r) == 44 for r in body), "unexpected table fixture")
    shares = {name: sum(int(r[i]) for r in body) / len(body) for i, name in enumerate(header) if i}
    col = header.index("RxxR")
    firstIds = [r[0] for r in body if r[col] == "1"][:5]
    check(firstIds[:2] == ["NA", "nan"] and len(firstIds) == 5, "fixture: %s" % firstIds)
    check(any(0 < v < 1 for v in shares.values()), "fixture shares are all 0 or 1")
    return header[1:], shares, firstIds


def checkShares(path, header, shares, what):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    check(rows[0] == ["feature", "share"], "%s: header %s" % (what, rows[0]))
    check([r[0] for r in rows[1:]] == header, "%s: features %s" % (what, [r[0] for r in rows[1:]]))
    for name, value in rows[1:]:
        check(math.isclose(float(value), shares[name], rel_tol=1e-9, abs_tol=1e-12),
              "%s: share of %s is %s, want %r" % (what, name, value, shares[name]))


def debianPythonEnv(binDir):
    # Debian's python3-pandas belongs to Debian's python3; a python3 earlier
    # on PATH (pyenv, a virtual environment) would not see it.
    return envWithPath(binDir, "/usr/bin")


def pandasBlock(readme, binDir, example):
    env = debianPythonEnv(binDir)
    probe = subprocess.run(["bash", "-c", "python3 -c 'import pandas'"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        needTools("(pandas for python3)")
    work = scratch("pandas")
    header, shares, firstIds = tableFixture(binDir, example, work)
    out = runScript(readmeBlock(readme, "pandas"), work, env, "README block `pandas`").decode()
    checkShares(os.path.join(work, "feature-share.csv"), header, shares, "pandas")
    try:
        printed = ast.literal_eval(out.strip().splitlines()[-1])
    except (ValueError, SyntaxError, IndexError):
        printed = out  # not a plain list of strings (a nan among them, say)
    check(printed == firstIds, "pandas printed %r, want %r" % (printed, firstIds))


def rBlock(readme, binDir, example):
    needTools("Rscript")
    env = envWithPath(binDir)
    work = scratch("r")
    header, shares, firstIds = tableFixture(binDir, example, work)
    out = runScript(readmeBlock(readme, "r"), work, env, "README block `r`").decode()
    checkShares(os.path.join(work, "feature-share-r.csv"), header, shares, "R")
    # A missing value would print as a bare NA, not as the string "NA".
    printed = re.findall(r'"([^"]*)"', out)
    check(printed == firstIds, "R printed %r, want %r" % (out, firstIds))


def pythonBlock(readme, binDir, example):
    """The module's example: what it prints must be what MotifBits --records
    and TailCut give for the same file. The module is found beside the
    programs' build folder (BINDIR/../python)."""
    env = debianPythonEnv(binDir)
    env["PYTHONPATH"] = os.path.join(os.path.dirname(binDir), "python")
    work = scratch("python")
    fasta = os.path.join(work, "proteins.fasta")
    writeBytes(fasta, wrap(readBytes(example), 60))
    rows = list(csv.reader(io.StringIO(run(os.path.join(binDir, "MotifBits"), "--records", fasta).decode("ascii"))))
    header, body = rows[0], rows[1:]
    shares = {name: sum(int(r[i]) for r in body) / len(body) for i, name in enumerate(header) if i}
    rarest = sorted(shares, key=shares.get)[:3]
    col = header.index("RxxR")
    firstIds = [r[0] for r in body if r[col] == "1"][:5]
    records = run(os.path.join(binDir, "TailCut"), fasta, "50").count(b">")
    out = runScript(readmeBlock(readme, "python"), work, env, "README block `python`").decode().splitlines()
    check(len(out) == 3, "python printed %r" % out)
    check(ast.literal_eval(out[0]) == rarest, "python printed %s, want the rarest %s" % (out[0], rarest))
    check(ast.literal_eval(out[1]) == firstIds, "python printed %s, want %s" % (out[1], firstIds))
    check(int(out[2]) == records, "python counted %s fragments, want %d" % (out[2], records))


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("shell", "pandas", "r", "python"):
        fail(__doc__)
    group, readme, binDir, example = sys.argv[1:]
    binDir = os.path.abspath(binDir)
    {"shell": shellBlocks, "pandas": pandasBlock, "r": rBlock, "python": pythonBlock}[group](readme, binDir, example)
    print("ok: README blocks (%s)" % group)


if __name__ == "__main__":
    main()
