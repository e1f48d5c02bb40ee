"""Runs the command blocks of the README and of the pages in docs/ as a user
would paste them, in a scratch folder with the built programs on PATH, and
checks what they write; `pages` checks the pages themselves: every block is a
tested one, the README is short and starts with what the tools do, links lead
somewhere, and no page tells the project's history.

usage: readme_test.py shell|pandas|r|python|dask|docs|pages README.md BINDIR EXAMPLE.fasta
"""
import ast
import csv
import glob
import gzip
import io
import math
import os
import re
import subprocess
import sys

from ecotest import (PAGE_CHECKS, check, checkSame, envWithPath, fail, needTools, pageBlock, pageOutput,
                     readBytes, runScript, scratch, wrap, writeBytes)

README_MAX_LINES = 450

# Words that tell the project's history rather than what it does: the pages
# say what is built, as it is.
HISTORY_WORDS = [r"as before", r"earlier", r"now", r"no longer", r"any ?more", r"previously", r"formerly",
                 r"today", r"in the past", r"before this change", r"the build before", r"the run before",
                 r"went from", r"got faster", r"got slower"]

# Indented blocks that no marker holds, and why: the quick start's two
# commands, which a fresh Debian runs in order.
UNMARKED_SECTION = "## Quick start"


def run(exe, *args, cwd=None):
    res = subprocess.run([exe] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(res.returncode == 0, "%s %s exited %d" % (exe, " ".join(args), res.returncode))
    return res.stdout


def identifiers(fasta):
    return [line.replace(b">", b"").split(b" ")[0]
            for line in fasta.split(b"\n") if b">" in line]


def records(fasta):
    """The records of one-line FASTA text, each with its line end."""
    parts = fasta.rstrip(b"\n").split(b"\n>")
    return [parts[0]] + [b">" + r for r in parts[1:]]


def pages(source):
    return [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    return re.sub(r"[^a-z0-9 _-]", "", heading.strip().lower()).replace(" ", "-")


def checkPage(path, source, found):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rel = os.path.relpath(path, source)
    # Every indented block sits in a marker: a tested command block, its
    # output, commands a CI step runs, or the synopsis the man pages hold.
    markers = re.compile(r"<!-- (check|output|ci): (\S+) -->\n(.*?)<!-- /\1 -->\n|<!-- synopsis -->\n.*?<!-- /synopsis -->\n", re.S)
    for m in markers.finditer(text):
        kind, name = m.group(1), m.group(2)
        if kind == "check":
            found.setdefault(name, []).append(rel)
        elif kind == "output":
            check(("<!-- check: %s -->" % name) in text, "%s: output `%s` of no block of the page" % (rel, name))
        elif kind == "ci":
            step = os.path.join(source, ".ci", "steps", name)
            check(os.path.isfile(step), "%s: no CI step %s" % (rel, name))
            with open(step, encoding="utf-8") as f:
                stepLines = [line.strip() for line in f]
            for line in m.group(3).split("\n"):
                if line.startswith("    "):
                    check(line.strip() in stepLines, "%s: `%s` is not run by .ci/steps/%s" % (rel, line.strip(), name))
    rest = markers.sub("", text)
    if rel == "README.md":
        quick = re.search(r"^" + UNMARKED_SECTION + r"\n.*?(?=^## )", rest, re.S | re.M)
        check(quick is not None, "README has no section `%s`" % UNMARKED_SECTION)
        commands = [line for line in quick.group(0).split("\n") if line.startswith("    ")]
        check(len(commands) == 2, "the quick start should hold its two commands: %s" % commands)
        rest = rest.replace(quick.group(0), "")
    # Code blocks that no marker holds (list items indent by two).
    loose = [line for line in rest.split("\n") if line.startswith("    ") and line.strip()]
    check(not loose, "%s: command lines not checked by any test:\n%s" % (rel, "\n".join(loose)))

    prose = re.sub(r"`[^`]*`", "", text)
    for word in HISTORY_WORDS:
        m = re.search(r"\b" + word + r"\b", prose, re.I)
        check(m is None, "%s tells history: `%s` in ...%s..." % (rel, m and m.group(0), m and prose[max(0, m.start() - 60):m.end() + 60]))

    # Relative links lead to a file, and an anchor to one of its headings.
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        check(os.path.exists(dest), "%s: link to %s, which does not exist" % (rel, target))
        if anchor and dest.endswith(".md"):
            with open(dest, encoding="utf-8") as f:
                heads = [slug(h) for h in re.findall(r"^#+ (.*)$", f.read(), re.M)]
            check(anchor in heads, "%s: link to %s, which has no heading #%s" % (rel, target, anchor))


def checkManPageWords(source):
    for page in sorted(glob.glob(os.path.join(source, "docs", "*.1"))):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for word in HISTORY_WORDS:
            m = re.search(r"\b" + word + r"\b", text, re.I)
            check(m is None, "%s tells history: `%s`" % (page, m and m.group(0)))


def checkPages(readme):
    source = os.path.dirname(os.path.abspath(readme))
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    lines = text.count("\n")
    check(lines <= README_MAX_LINES, "README.md has %d lines, at most %d" % (lines, README_MAX_LINES))
    # It starts with what the tools do: both named before the first section,
    # and the first section shows them at work.
    intro, _, after = text.partition("\n## ")
    check("MotifBits" in intro and "TailCut" in intro, "the README does not start with what the tools do")
    first = after.split("\n## ", 1)[0]
    check(first.startswith("What the tools do\n") and "<!-- check: example-motifbits -->" in first
          and "<!-- check: example-tailcut -->" in first,
          "the README's first section should be `What the tools do`, with an example of each tool")
    found = {}
    for page in pages(source):
        checkPage(page, source, found)
    checkManPageWords(source)
    check(sorted(found) == sorted(PAGE_CHECKS), "check markers %s, tests know %s" % (sorted(found), sorted(PAGE_CHECKS)))
    for name, where in sorted(found.items()):
        check(where == [PAGE_CHECKS[name][0]], "block `%s` stands in %s, the tests look in %s" % (name, where, PAGE_CHECKS[name][0]))


def shellBlocks(readme, binDir, example):
    source = os.path.dirname(os.path.abspath(readme))
    motif, tail = os.path.join(binDir, "MotifBits"), os.path.join(binDir, "TailCut")
    oneLine = readBytes(example)
    check(oneLine.endswith(b"\n") and oneLine.count(b">") >= 10, "unexpected example " + example)
    wantTable = run(motif, example)
    wantRecords = run(motif, "--records", example)
    wantTails = run(tail, example, "50")
    ids = identifiers(oneLine)
    env = envWithPath(binDir)

    # The first examples, exactly as the README shows what they write.
    work = scratch("examples")
    for name in ("example-motifbits", "example-tailcut"):
        got = runScript(pageBlock(source, name), work, env, "README block `%s`" % name)
        checkSame(pageOutput(source, name).encode(), got, "%s: the README shows another output" % name)

    # Compressed input through a file and through /dev/stdin.
    work = scratch("streamed")
    writeBytes(os.path.join(work, "proteins.fasta.gz"), gzip.compress(oneLine))
    runScript(pageBlock(source, "streamed"), work, env, "README block `streamed`")
    checkSame(wantTable, readBytes(os.path.join(work, "table.csv")),
              "streamed: table.csv differs from MotifBits on the plain file")
    checkSame(wantTails, readBytes(os.path.join(work, "tails.fasta")),
              "streamed: tails.fasta differs from TailCut on the plain file")

    # TailCut into MotifBits on wrapped input: one row per record, in order.
    work = scratch("tails")
    wrapped = wrap(oneLine)
    check(wrapped.count(b"\n") > oneLine.count(b"\n"), "the example was not wrapped")
    writeBytes(os.path.join(work, "proteins.fasta"), wrapped)
    runScript(pageBlock(source, "tails-table"), work, env, "README block `tails-table`")
    got = readBytes(os.path.join(work, "tail-table.csv"))
    rows = got.split(b"\n")
    check(rows[-1] == b"" and len(rows) == len(ids) + 2,
          "tails-table: %d lines for %d records" % (len(rows) - 1, len(ids)))
    check([r.split(b",")[0] for r in rows[1:-1]] == ids, "tails-table: identifiers out of order")
    check(all(r.count(b",") == 43 for r in rows[:-1]), "tails-table: a row without 43 values")
    writeBytes(os.path.join(work, "tails.fasta"), run(tail, os.path.join(work, "proteins.fasta"), "50"))
    checkSame(run(motif, os.path.join(work, "tails.fasta")), got,
              "tails-table: the pipe differs from MotifBits on a file of the fragments")

    # The download: wrapped, CR LF line ends, gzip.
    work = scratch("download")
    crlf = wrapped.replace(b"\n", b"\r\n")
    block = pageBlock(source, "download")
    check("--records" in block, "the download command does not use --records:\n" + block)
    writeBytes(os.path.join(work, "uniprot.fasta.gz"), gzip.compress(crlf))
    runScript(block, work, env, "README block `download`")
    checkSame(wantTable, readBytes(os.path.join(work, "table.csv")), "download: table.csv differs")

    # The identifier rules on UniProt headers, and a header neither fits.
    work = scratch("identifiers")
    plain = b">plain-1 made-up protein\nMKRRDGAW\n"
    writeBytes(os.path.join(work, "uniprot.fasta.gz"), gzip.compress(wrap(oneLine + plain)))
    runScript(pageBlock(source, "identifiers"), work, env, "README block `identifiers`")
    headers = [line for line in oneLine.split(b"\n") if line.startswith(b">")]
    want = {"table.csv": [h.split(b"|")[1] for h in headers] + [b"plain-1"],
            "by-gene.csv": [re.search(rb"GN=(\S+)", h).group(1) for h in headers] + [b"plain-1"]}
    wantValues = [r.split(b",", 1)[1] for r in wantRecords.split(b"\n")[1:-1]]
    for name, wantIds in want.items():
        rows = readBytes(os.path.join(work, name)).split(b"\n")
        check(rows[0] == wantRecords.split(b"\n")[0] and rows[-1] == b"", "identifiers: %s is not a table" % name)
        check([r.split(b",")[0] for r in rows[1:-1]] == wantIds, "identifiers: %s has identifiers %s" % (name, rows[1:4]))
        check([r.split(b",", 1)[1] for r in rows[1:-2]] == wantValues, "identifiers: %s has other values" % name)

    # Several files, two formats made by the real tools: the output of one file.
    needTools("gzip", "zstd")
    work = scratch("several")
    parts = records(oneLine)
    half = len(parts) // 2
    writeBytes(os.path.join(work, "part1.fasta"), b"\n".join(parts[:half]) + b"\n")
    writeBytes(os.path.join(work, "part2.fasta"), b"\n".join(parts[half:]).rstrip(b"\n") + b"\n")
    subprocess.run(["gzip", "part1.fasta"], cwd=work, check=True)
    subprocess.run(["zstd", "-q", "--rm", "part2.fasta"], cwd=work, check=True)
    runScript(pageBlock(source, "several"), work, env, "README block `several`")
    checkSame(wantRecords, readBytes(os.path.join(work, "table.csv")), "several: table.csv differs from one file's")
    checkSame(wantTails, readBytes(os.path.join(work, "tails.fasta")), "several: tails.fasta differs from one file's")


def docsBlocks(readme, binDir, example):
    """The command blocks of docs/performance.md and docs/developing.md."""
    source = os.path.dirname(os.path.abspath(readme))
    buildDir = os.path.dirname(binDir)
    motif = os.path.join(binDir, "MotifBits")
    oneLine = readBytes(example)
    env = envWithPath(binDir)

    # The awk join in front of the default table, on wrapped CR LF input.
    work = scratch("join")
    writeBytes(os.path.join(work, "wrapped.fasta"), wrap(oneLine).replace(b"\n", b"\r\n"))
    runScript(pageBlock(source, "join"), work, env, "block `join`")
    checkSame(oneLine, readBytes(os.path.join(work, "oneline.fasta")).replace(b"\r", b""),
              "join: oneline.fasta is not the one-line original")
    checkSame(run(motif, example), readBytes(os.path.join(work, "table.csv")), "join: table.csv differs")

    # Commands run in the clone: a folder with its tests and the build.
    clone = scratch("clone")
    os.symlink(os.path.join(source, "tests"), os.path.join(clone, "tests"))
    os.symlink(buildDir, os.path.join(clone, "build"))
    out = runScript(pageBlock(source, "model"), clone, env, "block `model`").decode()
    check(re.search(r"^\d+ runs, 0 mismatches$", out, re.M) is not None, "model: %s" % out[-500:])

    # The quick loop, listed rather than run (this test is one of the suite).
    def listed(script):
        out = runScript(script, clone, env, "ctest -N").decode()
        return re.findall(r"Test +#\d+: (\S+)", out)
    quick = listed(pageBlock(source, "quick-loop").rstrip("\n") + " -N\n")
    every = listed("ctest --test-dir build -N\n")
    eco = listed("ctest --test-dir build -N -L ecosystem\n")
    check(eco and quick and all(t.startswith("eco_") for t in eco), "ecosystem tests %s" % eco)
    check(sorted(quick) == sorted(set(every) - set(eco)), "the quick loop runs %s" % quick)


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
    out = runScript(pageBlock(os.path.dirname(os.path.abspath(readme)), "pandas"), work, env, "README block `pandas`").decode()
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
    out = runScript(pageBlock(os.path.dirname(os.path.abspath(readme)), "r"), work, env, "README block `r`").decode()
    checkShares(os.path.join(work, "feature-share-r.csv"), header, shares, "R")
    # A missing value would print as a bare NA, not as the string "NA".
    printed = re.findall(r'"([^"]*)"', out)
    check(printed == firstIds, "R printed %r, want %r" % (out, firstIds))


def renamed(oneLine, prefix, count):
    """count records cycling through those of the example, each header line
    led by its own identifier PREFIXnnnnn; and the label of each: whether
    its sequence is longer than 60 residues, which no single column tells."""
    parts = records(oneLine)
    out = [b">%s%05d %s\n" % (prefix, i, parts[i % len(parts)][1:]) for i in range(count)]
    labels = [("%s%05d" % (prefix.decode(), i), "yes" if len(parts[i % len(parts)].split(b"\n")[1]) > 60 else "no")
              for i in range(count)]
    return b"".join(out), labels


def tableOf(csvBytes):
    """The identifiers and the rows of 43 values of a --records table."""
    rows = list(csv.reader(io.StringIO(csvBytes.decode("utf-8"))))
    check(rows and len(rows[0]) == 44, "not a table: %r" % csvBytes[:200])
    return [r[0] for r in rows[1:]], [[int(v) for v in r[1:]] for r in rows[1:]]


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
    source = os.path.dirname(os.path.abspath(readme))
    out = runScript(pageBlock(source, "python"), work, env, "block `python`").decode().splitlines()
    check(len(out) == 3, "python printed %r" % out)
    check(ast.literal_eval(out[0]) == rarest, "python printed %s, want the rarest %s" % (out[0], rarest))
    check(ast.literal_eval(out[1]) == firstIds, "python printed %s, want %s" % (out[1], firstIds))
    check(int(out[2]) == records, "python counted %s fragments, want %d" % (out[2], records))

    # scikit-learn on the module's array gives the score it gives on the
    # program's table: the same rows, in the same order.
    probe = subprocess.run(["python3", "-c", "import sklearn, pandas"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        needTools("(scikit-learn and pandas for python3)")
    labels = ["prot,label"] + ["%s,%s" % (r[0], "yes" if i % 2 else "no") for i, r in enumerate(body)]
    writeBytes(os.path.join(work, "labels.csv"), ("\n".join(labels) + "\n").encode())
    writeBytes(os.path.join(work, "table.csv"), run(os.path.join(binDir, "MotifBits"), "--records", fasta))
    want = runScript(SKLEARN_ON_TABLE, work, env, "scikit-learn on the program's table").decode()
    got = runScript(pageBlock(source, "sklearn"), work, env, "README block `sklearn`").decode()
    check(0 < float(want) < 1, "a score of %s says nothing" % want.strip())
    check(got == want, "sklearn printed %r, on the program's table %r" % (got, want))

    # Two files in batches of 4096 rows, the first batch across both: the
    # model the block trains and scores is the one trained on the program's
    # table of both files in the same slices of rows, in the same order.
    work = scratch("batches")
    first, labels1 = renamed(readBytes(example), b"a", 3000)
    second, labels2 = renamed(readBytes(example), b"b", 3000)
    heldOut, labels3 = renamed(readBytes(example), b"h", 500)
    writeBytes(os.path.join(work, "part1.fasta"), wrap(first))
    writeBytes(os.path.join(work, "part2.fasta"), wrap(second))
    writeBytes(os.path.join(work, "held-out.fasta"), wrap(heldOut))
    subprocess.run(["gzip", "part1.fasta"], cwd=work, check=True)
    subprocess.run(["zstd", "-q", "--rm", "part2.fasta"], cwd=work, check=True)
    writeBytes(os.path.join(work, "labels.csv"),
               ("prot,label\n" + "".join("%s,%s\n" % l for l in labels1 + labels2 + labels3)).encode())
    both = run(os.path.join(binDir, "MotifBits"), "--records", "part1.fasta.gz", "part2.fasta.zst", cwd=work)
    writeBytes(os.path.join(work, "table.csv"), both)
    writeBytes(os.path.join(work, "held-out.csv"), run(os.path.join(binDir, "MotifBits"), "--records",
                                                       "held-out.fasta", cwd=work))
    want = runScript(PARTIAL_FIT_ON_TABLE, work, env, "partial_fit on the program's table").decode()
    got = runScript(pageBlock(source, "batches"), work, env, "README block `batches`").decode()
    print("partial_fit scores %s" % got.strip(), flush=True)
    check(0.6 < float(want) <= 1, "a score of %s: the model learned nothing" % want.strip())
    check(got == want, "batches printed %r, on the program's table %r" % (got, want))
    # What the page says of them: joined, the batches are the program's table.
    joined = runScript(BATCHES_JOINED, work, env, "the batches joined").decode()
    check(joined == "[4096, 1904]\n%s" % both.decode(), "the batches joined differ from the table:\n%s" % joined[:300])

    # The iterable dataset of rows: every row of both files, every value.
    ids, bits = tableOf(both)
    check(len(ids) == 6000, "the two files hold %d records" % len(ids))
    out = runScript(pageBlock(source, "python-rows"), work, env, "block `python-rows`").decode().split()
    check(out == [str(len(ids)), str(sum(map(sum, bits)))],
          "python-rows printed %s, the program's table has %d rows and %d ones" % (out, len(ids), sum(map(sum, bits))))


SKLEARN_ON_TABLE = """python3 - <<'EOF'
import numpy as np
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score
rows = [line.split(",") for line in open("table.csv").read().splitlines()[1:]]
bits = np.array([[int(v) for v in r[1:]] for r in rows], dtype=np.uint8)
y = np.array(["yes" if i % 2 else "no" for i in range(len(rows))])
print(cross_val_score(LogisticRegression(max_iter=1000), bits, y, cv=3).mean())
EOF
"""


PARTIAL_FIT_ON_TABLE = """python3 - <<'EOF'
import csv
import numpy as np
from sklearn.linear_model import SGDClassifier
def table(path):
    rows = list(csv.reader(open(path)))[1:]
    return [r[0] for r in rows], np.array([[int(v) for v in r[1:]] for r in rows], dtype=np.uint8)
labels = dict(list(csv.reader(open("labels.csv")))[1:])
ids, bits = table("table.csv")
model = SGDClassifier(random_state=0)
for at in range(0, len(ids), 4096):
    model.partial_fit(bits[at:at + 4096], np.array([labels[i] for i in ids[at:at + 4096]], dtype=object),
                      classes=["no", "yes"])
ids, bits = table("held-out.csv")
print(model.score(bits, np.array([labels[i] for i in ids], dtype=object)))
EOF
"""


BATCHES_JOINED = """python3 - <<'EOF'
import sys, numpy, protseq
batches = list(protseq.motif_bits_batches(["part1.fasta.gz", "part2.fasta.zst"], rows=4096))
print([len(ids) for ids, _ in batches])
print(",".join(("prot",) + protseq.COLUMNS))
for i, row in zip(sum((ids for ids, _ in batches), []), numpy.vstack([bits for _, bits in batches])):
    print(i + "," + ",".join(map(str, row)))
EOF
"""


def daskBlock(readme, binDir, example):
    """The Dask example on a LocalCluster of two worker processes: the table
    it writes is the program's over the same files, with the glob's small
    gzip files in one partition and the plain file cut into two ranges."""
    env = debianPythonEnv(binDir)
    env["PYTHONPATH"] = os.path.join(os.path.dirname(binDir), "python")
    probe = subprocess.run(["python3", "-c", "import protseq.dask, distributed"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        needTools("(dask and distributed for python3)")
    needTools("gzip")
    work = scratch("dask")
    os.mkdir(os.path.join(work, "proteomes"))
    oneLine = readBytes(example)
    # Identifiers the table quotes, and residues before the first header line.
    odd = b'MKTAYGD\n>odd,comma one\nMKRRDGAW\n>q"uote\nMSRGDRW\n'
    for i in range(3):
        fasta, _ = renamed(oneLine, b"p%d-" % i, 200)
        path = os.path.join(work, "proteomes", "p%d.fasta" % i)
        writeBytes(path, wrap((odd if i == 1 else b"") + fasta))
        subprocess.run(["gzip", path], check=True)
    big, _ = renamed(oneLine, b"big", 110000)  # about 20 MB: two ranges of 16 MiB or less
    writeBytes(os.path.join(work, "big.fasta"), wrap(big))
    plan = runScript("python3 -c 'import protseq.dask; print([len(p) if p[0][1] is None else \"range\" for p in "
                     "protseq.dask.partitions([\"proteomes/*.fasta.gz\", \"big.fasta\"], \"16 MiB\")])'\n",
                     work, env, "the partitions").decode().strip()
    check(plan == "[3, 'range', 'range']", "the fixture makes the partitions %s" % plan)
    files = sorted(glob.glob(os.path.join(work, "proteomes", "*.fasta.gz"))) + [os.path.join(work, "big.fasta")]
    want = run(os.path.join(binDir, "MotifBits"), "--records", *files)
    # A fragment line never holds ">"; the residues before p1's first header line have none.
    fragments = sum(b">" not in line for line in run(os.path.join(binDir, "TailCut"), "-n", "50", *files).splitlines())
    out = runScript(pageBlock(os.path.dirname(os.path.abspath(readme)), "dask"), work, env,
                    "README block `dask`").decode().split()
    checkSame(want, readBytes(os.path.join(work, "table.csv")), "dask: table.csv differs from MotifBits --records")
    check(out == [str(fragments)], "dask printed %s, TailCut writes %d records" % (out, fragments))


def main():
    groups = {"shell": shellBlocks, "pandas": pandasBlock, "r": rBlock, "python": pythonBlock, "dask": daskBlock,
              "docs": docsBlocks, "pages": lambda readme, binDir, example: checkPages(readme)}
    if len(sys.argv) != 5 or sys.argv[1] not in groups:
        fail(__doc__)
    group, readme, binDir, example = sys.argv[1:]
    groups[group](readme, os.path.abspath(binDir), example)
    print("ok: README and docs blocks (%s)" % group)


if __name__ == "__main__":
    main()
