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


# Every command block of the README's usage sections, and the test that runs it.
README_CHECKS = {
    "streamed": "readme_test.py shell",
    "tails-table": "readme_test.py shell",
    "download": "readme_test.py shell",
    "pandas": "readme_test.py pandas",
    "r": "readme_test.py r",
    "python": "readme_test.py python",
    "pip-venv": "install_test.py pip",
    "workflow": "workflow_test.py snakemake",
    "workflow-cluster": "slurm_test.py",
}


def readmeBlock(readme, name):
    """The commands of the indented code block between <!-- check: NAME --> and <!-- /check -->."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- check: " + re.escape(name) + r" -->\n(.*?)<!-- /check -->", text, re.S)
    if m is None:
        fail("README has no block marked `check: " + name + "`")
    lines = [line[4:] for line in m.group(1).split("\n") if line.startswith("    ")]
    if not lines:
        fail("README block `" + name + "` holds no indented commands")
    return "\n".join(lines) + "\n"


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
