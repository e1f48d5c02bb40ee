"""The man pages render without warnings and carry every message of README.md
with its exit status, word for word, the README's synopsis and options, and
every message the programs really write, with the status they really end
with; the commands of EXAMPLES run.

usage: manpage_test.py README.md BINDIR EXAMPLE.fasta docs/MotifBits.1 docs/TailCut.1
"""
import gzip
import os
import re
import shutil
import subprocess
import sys

from ecotest import (check, checkSame, envWithPath, fail, needTools, readBytes, runScript, scratch, wrap,
                     writeBytes)


def readmeMessages(readme, program):
    """(messages, status, between) per row of the README's table of messages,
    from the program's column: the backticked texts and the words between them."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    t = re.search(r"^## Messages and exit statuses\n(.*?)(?=^#|\Z)", text, re.S | re.M)
    check(t is not None, "README has no section `## Messages and exit statuses`")
    table = [line.strip().strip("|").split("|") for line in t.group(1).splitlines() if line.startswith("|")]
    head = [c.strip() for c in table[0]]
    check(program in head and head[-1] == "status", "README message table has no column %s: %s" % (program, head))
    col = head.index(program)
    rows = []
    for cells in table[2:]:
        # A cell may hold `|`-free code spans only; split keeps them whole.
        parts = re.split(r"`([^`]*)`", cells[col])
        messages, between = parts[1::2], parts[2:-1:2]
        rows.append((messages, cells[-1].strip(), between))
    check(len(rows) >= 5, "README message table of %s has only %d rows" % (program, len(rows)))
    return rows


def readmeOptions(readme, program):
    """The synopsis lines of the program and the spellings of its options, as
    the README's section Options gives them."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^## Options\n(.*?)(?=^## )", text, re.S | re.M)
    check(m is not None, "README has no section `## Options`")
    synopsis = [line.strip() for line in m.group(1).splitlines() if line.startswith("    " + program + " ")]
    options = []
    for line in m.group(1).splitlines():
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        if len(cells) == 3 and cells[1] in (program, "both"):
            options.append(cells[0].replace("`", ""))
    check(synopsis and len(options) >= 5, "README Options: synopsis %s, options %s" % (synopsis, options))
    return synopsis, options


def checkOptions(page, program, readme):
    """The README's synopsis and option list are the man page's, spelled alike."""
    text = render(page)
    synopsis, options = readmeOptions(readme, program)
    manSynopsis = [" ".join(line.split()) for line in section(text, "SYNOPSIS").splitlines() if line.strip()]
    check(synopsis == manSynopsis, "%s: SYNOPSIS %s, README %s" % (page, manSynopsis, synopsis))
    manOptions = re.findall(r"^ {7}(-\S.*?)\s*$", section(text, "OPTIONS"), re.M)
    check(sorted(options) == sorted(manOptions),
          "%s: OPTIONS %s, the README's table %s" % (page, sorted(manOptions), sorted(options)))


def render(page):
    res = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=300n", "-rHY=0", page],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(res.returncode == 0, "groff failed on %s: %s" % (page, res.stderr.decode()))
    return res.stdout.decode("ascii")


def checkWarnings(page):
    cmds = [["groff", "-man", "-Tutf8", "-ww", "-z", page]]
    if shutil.which("man"):
        cmds.append(["man", "--warnings", "-l", page])
    for cmd in cmds:
        res = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        check(res.returncode == 0 and res.stderr == b"",
              "%s: status %d, warnings:\n%s" % (" ".join(cmd), res.returncode, res.stderr.decode()))


def section(text, name):
    m = re.search(r"^" + name + r"\n(.*?)(?=^[A-Z]|\Z)", text, re.S | re.M)
    check(m is not None, "no section " + name)
    return m.group(1)


def checkMessages(page, program, rows):
    text = render(page)
    for head in ("NAME", "SYNOPSIS", "DESCRIPTION", "OUTPUT FORMAT", "DIAGNOSTICS", "EXIT STATUS", "EXAMPLES"):
        section(text, head)
    diag = section(text, "DIAGNOSTICS")
    exits = section(text, "EXIT STATUS")
    listed = re.findall(r"^ {7}(\d+) ", exits, re.M)
    statuses = sorted({status for _, status, _ in rows}, key=int)
    check(listed == statuses, "%s: EXIT STATUS lists %s, README %s" % (page, listed, statuses))

    starts = []
    for messages, status, between in rows:
        if not messages:
            continue
        pos = diag.find(messages[0].rstrip(" "))
        check(pos >= 0, "%s: message `%s` missing" % (page, messages[0]))
        starts.append(pos)
        end = pos + len(messages[0].rstrip(" "))
        for prev, msg, gap in zip(messages, messages[1:], between):
            if "empty line" in gap:
                want = re.compile(r"\n *\n *" + re.escape(msg.rstrip(" ")) + r"\n")
            else:
                want = re.compile(r"[\s\S]*?" + re.escape(msg.rstrip(" ")))
            m = want.match(diag, end)
            check(m is not None, "%s: `%s` does not follow `%s` as README says (%s)" % (page, msg, prev, gap.strip()))
            end = m.end()
        said = re.compile(r"Exit\s+status\s+(\d+)").search(diag, end)
        check(said is not None and said.group(1) == status,
              "%s: `%s` should be given exit status %s" % (page, messages[0], status))
    check(len(starts) >= 3, "%s: too few messages found" % page)
    check(program in section(text, "SYNOPSIS"), "%s: synopsis does not name %s" % (page, program))


def programCases(program, work):
    """(arguments, stdout target, what the message is taken from, placeholders)
    for every failure the program reports."""
    missing = os.path.join(work, "no such file.fasta")
    example = os.path.join(work, "small.fasta")
    writeBytes(example, b">p1 x\nMKDGSRR\n")
    if program == "MotifBits":
        return [
            ([], None, "stdout", {}),
            ([missing], None, "stdout", {missing: "PATH"}),
            ([missing], None, "stderr", {missing: "PATH"}),
            ([work], None, "last", {work: "PATH"}),
            ([work], None, "stderr", {work: "PATH"}),
            ([example], "/dev/full", "stderr", {}),
            (["--bogus", example], None, "stderr", {"--bogus": "OPTION"}),
            (["--threads", "0", example], None, "stderr", {"0": "N"}),
            (["-"], None, "stderr", {}),
        ]
    return [
        ([], None, "stdout", {}),
        ([missing, "-1"], None, "stdout", {"-1": "ARG"}),
        ([missing, "18446744073709551616"], None, "stdout", {"18446744073709551616": "ARG"}),
        ([missing, "5"], None, "stdout", {missing: "PATH"}),
        ([missing, "5"], None, "stderr", {missing: "PATH"}),
        ([work, "5"], None, "last", {work: "PATH"}),
        ([work, "5"], None, "stderr", {work: "PATH"}),
        ([example, "5"], "/dev/full", "stderr", {}),
        (["-x", example, "5"], None, "stderr", {"-x": "OPTION"}),
        (["--fill=ab", example, "5"], None, "stderr", {"ab": "C"}),
        (["--threads=x", example, "5"], None, "stderr", {"x": "N"}),
        (["-n", "abc", example], None, "stderr", {"abc": "N"}),
        (["-", "5"], None, "stderr", {}),
    ]


def checkPrograms(page, program, binDir):
    """Runs each failure case and finds its message lines, in order, in
    DIAGNOSTICS, followed by the exit status the program gave."""
    diag = section(render(page), "DIAGNOSTICS")
    exits = section(render(page), "EXIT STATUS")
    work = scratch("man")
    exe = os.path.join(binDir, program)
    for args, target, source, holders in programCases(program, work):
        # In the scratch folder, where no file "-" stands; no input on standard input.
        if target is None:
            res = subprocess.run([exe] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, cwd=work)
        else:
            with open(target, "wb") as out:
                res = subprocess.run([exe] + args, stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     cwd=work)
        text = (res.stderr if source == "stderr" else res.stdout).decode()
        lines = [line for line in text.split("\n") if line.strip()]
        check(lines and res.returncode != 0, "%s %s: no message or status 0" % (program, args))
        if source == "last":
            lines = lines[-1:]
        at = 0
        for line in lines:
            for value, holder in holders.items():
                line = line.replace("'%s'" % value, "'%s'" % holder)
                # The cause line of a file: "PROGRAM: PATH: CAUSE".
                if line.startswith("%s: %s: " % (program, value)):
                    line = "%s: %s: CAUSE" % (program, holder)
            line = re.sub(r"(cannot write output: ).*", r"\1REASON", line).rstrip(" ")
            pos = diag.find(line, at)
            check(pos >= 0, "%s: `%s` (from %s %s) is not in DIAGNOSTICS" % (page, line, program, args))
            at = pos + len(line)
        said = re.compile(r"Exit\s+status\s+(\d+)").search(diag, at)
        check(said is not None and int(said.group(1)) == res.returncode,
              "%s: `%s` exits %d, the page says %s" % (page, lines[-1], res.returncode,
                                                     said.group(1) if said else "nothing"))
        check(re.search(r"^ {7}%d " % res.returncode, exits, re.M) is not None,
              "%s: EXIT STATUS does not list %d" % (page, res.returncode))

    # A reader that goes away early: the status a shell reports for SIGPIPE.
    big = os.path.join(work, "big.fasta")
    writeBytes(big, b">p\nMKDGSRRW\n" * 400000)  # output far past a pipe's buffer
    args = " 50" if program == "TailCut" else ""
    res = subprocess.run(["bash", "-c", '"$0" "$1"%s | head -c 10 > /dev/null; echo ${PIPESTATUS[0]}' % args,
                          exe, big], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    status = res.stdout.decode().strip()
    check(status == "141" and res.stderr == b"", "%s into a closed pipe: status %s, stderr %r"
          % (program, status, res.stderr))
    check(re.search(r"^ {7}141 ", exits, re.M) is not None, "%s: EXIT STATUS does not list 141" % page)


def checkExamples(page, binDir, example):
    """Runs the commands of EXAMPLES, in order, on the example file (plain,
    gzipped and wrapped) and checks the files they write."""
    lines = section(render(page), "EXAMPLES").split("\n")
    script = "\n".join(line.strip() for line in lines if line.startswith(" " * 14)) + "\n"
    check(script.count("\n") >= 3, "%s: no commands in EXAMPLES" % page)
    work = scratch("examples")
    oneLine = readBytes(example)
    writeBytes(os.path.join(work, "proteins.fasta"), oneLine)
    writeBytes(os.path.join(work, "proteins.fasta.gz"), gzip.compress(oneLine))
    writeBytes(os.path.join(work, "wrapped.fasta"), wrap(oneLine))
    runScript(script, work, envWithPath(binDir), page + " EXAMPLES")
    motif, tail = os.path.join(binDir, "MotifBits"), os.path.join(binDir, "TailCut")
    tails = subprocess.run([tail, example, "50"], stdout=subprocess.PIPE).stdout
    tailsFile = os.path.join(scratch("examples-tails"), "tails.fasta")
    writeBytes(tailsFile, tails)
    want = {
        "table.csv": subprocess.run([motif, example], stdout=subprocess.PIPE).stdout,
        "tails.fasta": tails,
        "tail-table.csv": subprocess.run([motif, tailsFile], stdout=subprocess.PIPE).stdout,
    }
    check(want["tail-table.csv"].count(b"\n") == oneLine.count(b">") + 1, "not one row per fragment")
    written = 0
    for name, data in want.items():
        if "> " + name not in script:  # this page writes no such file
            continue
        written += 1
        checkSame(data, readBytes(os.path.join(work, name)), "%s EXAMPLES: %s differs" % (page, name))
    check(written >= 2, "%s EXAMPLES: only %d known files written" % (page, written))


def checkHelpPointer(page, program, binDir):
    """--help ends by naming the page as installed and, before that, its path
    in the source tree: that command, run from the tree, shows this page."""
    res = subprocess.run([os.path.join(binDir, program), "--help"], stdout=subprocess.PIPE)
    m = re.search(r"man %s once installed; before that, from the source\ntree: man (\./\S+)\n\Z" % program,
                  res.stdout.decode())
    check(m is not None, "%s --help does not end by naming its page: %r" % (program, res.stdout[-200:]))
    root = os.path.dirname(os.path.dirname(os.path.abspath(page)))
    check(os.path.samefile(os.path.join(root, m.group(1)), page), "%s --help names %s, not %s" % (program, m.group(1), page))
    if shutil.which("man"):
        shown = subprocess.run(["man", "-P", "cat", m.group(1)], cwd=root, env=dict(os.environ, MANWIDTH="80"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(shown.returncode == 0 and re.search(rb"^NAME\n +%s " % program.encode(), shown.stdout, re.M),
              "man %s from the source tree: status %d, %r" % (m.group(1), shown.returncode, shown.stderr))


def main():
    if len(sys.argv) < 5:
        fail(__doc__)
    needTools("groff")
    readme, binDir, example, pages = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4:]
    for page in pages:
        checkWarnings(page)
        program = page.rsplit("/", 1)[-1].split(".")[0]
        checkMessages(page, program, readmeMessages(readme, program))
        checkOptions(page, program, readme)
        checkPrograms(page, program, binDir)
        checkExamples(page, binDir, example)
        checkHelpPointer(page, program, binDir)
        print("ok: " + page)


if __name__ == "__main__":
    main()
