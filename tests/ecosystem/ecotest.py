"""Shared bits of the ecosystem tests: tool checks, README blocks, scratch folders."""
import atexit
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from itertools import islice

SKIP = 77  # ctest SKIP_RETURN_CODE


_scratch = []
_failed = []


def fail(msg):
    _failed.append(msg)
    print("FAIL: " + msg, flush=True)
    if _scratch:
        print("kept for a look: " + " ".join(_scratch), flush=True)
    sys.exit(1)


@atexit.register
def _cleanUp():
    if not _failed:
        for path in _scratch:
            shutil.rmtree(path, ignore_errors=True)


def missing(what):
    """A tool the test needs is absent: loud failure in CI, a skip elsewhere."""
    if os.environ.get("CI") == "true":
        fail(what + " is missing (CI installs it from .ci/packages/ecosystem.txt)")
    print("SKIP: " + what + " is missing; install the packages in .ci/packages/ecosystem.txt", flush=True)
    sys.exit(SKIP)


def needTools(*names):
    for name in names:
        if shutil.which(name) is None:
            missing("`" + name + "`")


# Every command block of the README and of docs/*.md: the page it stands in
# and the test that runs it.
PAGE_CHECKS = {
    "example-motifbits": ("README.md", "readme_test.py shell"),
    "example-tailcut": ("README.md", "readme_test.py shell"),
    "download": ("README.md", "readme_test.py shell"),
    "identifiers": ("README.md", "readme_test.py shell"),
    "several": ("README.md", "readme_test.py shell"),
    "streamed": ("README.md", "readme_test.py shell"),
    "tails-table": ("README.md", "readme_test.py shell"),
    "pandas": ("README.md", "readme_test.py pandas"),
    "r": ("README.md", "readme_test.py r"),
    "sklearn": ("README.md", "readme_test.py python"),
    "pip-venv": ("README.md", "install_test.py pip"),
    "workflow": ("README.md", "workflow_test.py snakemake"),
    "workflow-cluster": ("README.md", "slurm_test.py"),
    "batches": ("README.md", "readme_test.py python"),
    "dask": ("README.md", "readme_test.py dask"),
    "python": ("docs/python.md", "readme_test.py python"),
    "python-rows": ("docs/python.md", "readme_test.py python"),
    "join": ("docs/performance.md", "readme_test.py docs"),
    "model": ("docs/developing.md", "readme_test.py docs"),
    "quick-loop": ("docs/developing.md", "readme_test.py docs"),
}


def markedBlock(path, kind, name):
    """The indented lines between <!-- KIND: NAME --> and <!-- /KIND -->, the
    indent removed, each ended by LF."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- %s: %s -->\n(.*?)<!-- /%s -->" % (kind, re.escape(name), kind), text, re.S)
    if m is None:
        fail("%s has no block marked `%s: %s`" % (path, kind, name))
    lines = [line[4:] for line in m.group(1).split("\n") if line.startswith("    ")]
    if not lines:
        fail("%s block `%s` holds no indented lines" % (path, name))
    return "\n".join(lines) + "\n"


def readmeBlock(page, name):
    """The commands of the indented code block between <!-- check: NAME --> and <!-- /check -->."""
    return markedBlock(page, "check", name)


def pageBlock(source, name):
    """The commands of the block NAME, from the page PAGE_CHECKS puts it in."""
    return readmeBlock(os.path.join(source, PAGE_CHECKS[name][0]), name)


def pageOutput(source, name):
    """What the page shows the block NAME to write."""
    return markedBlock(os.path.join(source, PAGE_CHECKS[name][0]), "output", name)


def runScript(script, cwd, env, what):
    """Runs shell commands as a user would paste them into bash; fails on any error."""
    res = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=cwd, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if res.returncode != 0:
        fail("%s exited %d\n--- commands\n%s--- stdout\n%s--- stderr\n%s" % (
            what, res.returncode, script, res.stdout.decode(errors="replace"),
            res.stderr.decode(errors="replace")))
    return res.stdout


def scratch(tag):
    """A fresh folder, removed at exit unless the test failed."""
    path = tempfile.mkdtemp(prefix="eco-" + tag + "-")
    _scratch.append(path)
    return path


def envWithPath(*dirs):
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(list(dirs) + [env.get("PATH", "")])
    return env


def readBytes(path):
    with open(path, "rb") as f:
        return f.read()


def writeBytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def wrap(oneLine, width=60):
    """The same records with every sequence line wrapped at `width` columns."""
    out = []
    for line in oneLine.split(b"\n"):
        if b">" in line or len(line) <= width:
            out.append(line)
        else:
            out.extend(line[i:i + width] for i in range(0, len(line), width))
    return b"\n".join(out)


def check(cond, msg):
    if not cond:
        fail(msg)


def bytesDiff(want, got, context=3):
    """The first differing lines of two byte strings, as a unified diff."""
    wantLines = want.decode("utf-8", "backslashreplace").splitlines(keepends=True)
    gotLines = got.decode("utf-8", "backslashreplace").splitlines(keepends=True)
    diff = difflib.unified_diff(wantLines, gotLines, "expected", "actual", n=context)
    return "".join(line if line.endswith("\n") else line + "\\ (no LF)\n" for line in islice(diff, 40))


def checkSame(want, got, msg):
    """Equal bytes, or a failure with a readable diff of the two."""
    if want != got:
        fail("%s\n%s" % (msg, bytesDiff(want, got)))
