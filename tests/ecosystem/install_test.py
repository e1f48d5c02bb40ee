"""Installing: `cmake --install` into a prefix, and the Debian package made by
`cpack -G DEB`, unpacked into a scratch root (dpkg-deb -x) or installed there
by dpkg itself (as root). Each time both installed programs run on the
example and must write what the built ones write, and man finds both pages.
The Python package installed into a prefix is imported as from the user site
(PYTHONUSERBASE), with no PYTHONPATH.

`pip` installs the Python package from the source tree with Debian's pip,
offline: into a fresh venv by the README's commands (--system-site-packages,
for Debian's NumPy) and with --user; each installed module must give the table of MotifBits --records.

usage: install_test.py install|deb|dpkg BUILD_DIR CMAKE_OR_CPACK EXAMPLE.fasta
       install_test.py pip BUILD_DIR SOURCE_DIR EXAMPLE.fasta
"""
import csv
import io
import os
import re
import subprocess
import sys

from ecotest import check, checkSame, fail, missing, needTools, readmeBlock, runScript, scratch

PROGRAMS = ("MotifBits", "TailCut")
DEB_MODULE_DIR = "lib/python3/dist-packages"
PYTHON = "/usr/bin/python3"


def cleanEnv(**extra):
    """The environment without anything that points Python at other packages."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "PYTHONUSERBASE",
                                                              "PYTHONNOUSERSITE", "VIRTUAL_ENV")}
    env.update(extra)
    return env


def userSiteDir():
    """The user site under a base folder, relative to it, as Debian's python3 lays it out."""
    code = "import sysconfig; print(sysconfig.get_path('purelib', 'posix_user', vars={'userbase': ''}).lstrip('/'))"
    return run([PYTHON, "-c", code], "the user site's layout").decode().strip()


def builtModule(buildDir):
    """The files of the Python package under the module folder and the
    project's version when the build makes the package, else None."""
    with open(os.path.join(buildDir, "CMakeCache.txt")) as f:
        cache = f.read()
    if "PROTSEQ_PYTHON:BOOL=ON" not in cache:
        return None
    version = cache.split("CMAKE_PROJECT_VERSION:STATIC=", 1)[1].split("\n", 1)[0]
    package = os.path.join(buildDir, "python", "protseq")
    names = [n for n in os.listdir(package) if n.startswith("_protseq.") and n.endswith(".so")]
    check(len(names) == 1, "the build holds the modules %s" % names)
    return {"files": ["protseq/" + n for n in names + ["__init__.py", "_protseq.pyi", "dask.py", "py.typed"]], "version": version}


def checkModule(prefix, module, example, built, what, env=None, moduleDir=DEB_MODULE_DIR):
    """Debian's python3 imports the installed module from the prefix, and its
    table has a row per record of the example."""
    if module is None:
        return
    code = ("import sys, protseq; ids, bits = protseq.motif_bits(sys.argv[1]); "
            "print(len(ids), bits.shape[1], len(list(protseq.tail_cut(sys.argv[1], 20))), protseq.__version__, "
            "protseq.__file__)")
    if env is None:
        env = cleanEnv(PYTHONPATH=os.path.join(prefix, moduleDir))
    # Byte code is written as a user's import writes it, so that a package
    # that leaves it behind when it is removed shows.
    env = {k: v for k, v in env.items() if k != "PYTHONDONTWRITEBYTECODE"}
    out = run([PYTHON, "-c", code, example], what + ": import protseq", env=env).decode().split()
    records = built[1].count(b">")
    want = os.path.join(prefix, moduleDir, "protseq", "__init__.py")
    check(out == [str(records), "43", str(records), module["version"], want],
          "%s: the installed module gives %s for %d records, want it from %s" % (what, out, records, want))


def run(cmd, what, **kw):
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    check(res.returncode == 0, "%s: `%s` exited %d\n%s%s" % (
        what, " ".join(cmd), res.returncode, res.stdout.decode(errors="replace"),
        res.stderr.decode(errors="replace")))
    return res.stdout


def outputs(binDir, example):
    return (run([os.path.join(binDir, "MotifBits"), example], "MotifBits"),
            run([os.path.join(binDir, "TailCut"), example, "20"], "TailCut"))


def filesUnder(root):
    found = []
    for top, _, names in os.walk(root):
        found.extend(os.path.relpath(os.path.join(top, n), root) for n in names)
    return sorted(found)


def checkInstalled(prefix, built, example, what):
    for program in PROGRAMS:
        exe = os.path.join(prefix, "bin", program)
        check(os.access(exe, os.X_OK), "%s: %s is not an executable" % (what, exe))
    for program, want, got in zip(PROGRAMS, built, outputs(os.path.join(prefix, "bin"), example)):
        checkSame(want, got, "%s: the installed %s writes other bytes than the built one" % (what, program))
    for program in PROGRAMS:
        page = os.path.join(prefix, "share", "man", "man1", program + ".1.gz")
        found = run(["man", "-M", os.path.join(prefix, "share", "man"), "-w", program], what).decode().strip()
        check(found == page, "%s: man finds %r, want %r" % (what, found, page))
        text = run(["man", "-M", os.path.join(prefix, "share", "man"), program], what,
                   env=dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80")).decode()
        check("SYNOPSIS" in text and program in text, "%s: man %s shows no synopsis" % (what, program))


def cmakeInstall(buildDir, cmake, example, built):
    prefix = scratch("install")
    run([cmake, "--install", buildDir, "--prefix", prefix], "cmake --install")
    module = builtModule(buildDir)
    want = ["bin/MotifBits", "bin/TailCut", "share/doc/protseq/changelog.gz", "share/doc/protseq/copyright",
            "share/man/man1/MotifBits.1.gz", "share/man/man1/TailCut.1.gz"]
    # Any prefix but /usr and /usr/local gets the layout of the user site.
    site = userSiteDir()
    if module:
        want = sorted(want + [site + "/" + name for name in module["files"]])
    check(filesUnder(prefix) == want, "cmake --install wrote %s" % filesUnder(prefix))
    checkInstalled(prefix, built, example, "cmake --install")
    checkModule(prefix, module, example, built, "cmake --install, the prefix as the user base",
                env=cleanEnv(PYTHONUSERBASE=prefix), moduleDir=site)


def makeDeb(buildDir, cpack):
    needTools("dpkg-deb", "dpkg-shlibdeps")
    out = scratch("cpack")
    run([cpack, "-G", "DEB", "-B", out], "cpack", cwd=buildDir)
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    check(len(debs) == 1, "cpack made %s" % debs)
    deb = os.path.join(out, debs[0])
    listing = run(["dpkg-deb", "--contents", deb], "dpkg-deb --contents").decode()
    files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
    want = ["./usr/bin/MotifBits", "./usr/bin/TailCut", "./usr/share/doc/protseq/changelog.gz",
            "./usr/share/doc/protseq/copyright", "./usr/share/man/man1/MotifBits.1.gz",
            "./usr/share/man/man1/TailCut.1.gz"]
    module = builtModule(buildDir)
    if module:
        want = sorted(want + ["./usr/" + DEB_MODULE_DIR + "/" + name for name in module["files"]])
    check(files == want, "the package holds %s" % files)
    depends = run(["dpkg-deb", "--field", deb, "Depends"], "dpkg-deb --field").decode()
    check("libc6" in depends and "libstdc++6" in depends, "Depends is %r" % depends)
    if module:
        check("python3-numpy" in depends, "Depends lacks python3-numpy: %r" % depends)
        # The one CPython the module is built for, as Debian states it.
        minor = sys.version_info.minor if sys.executable == "/usr/bin/python3" else None
        bounds = re.findall(r"python3 \((>=|<<) 3\.(\d+)~?\)", depends)
        check(len(bounds) == 2 and (minor is None or bounds == [(">=", str(minor)), ("<<", str(minor + 1))]),
              "Depends does not bound python3 to the module's version: %r" % depends)
    # Debian's own checks of a package: no error.
    needTools("lintian")
    res = subprocess.run(["lintian", "--tag-display-limit", "0", deb], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    errors = [line for line in res.stdout.decode(errors="replace").splitlines() if line.startswith("E:")]
    check(not errors, "lintian finds errors:\n" + "\n".join(errors))
    return deb


def debExtract(buildDir, cpack, example, built):
    deb = makeDeb(buildDir, cpack)
    root = scratch("deb-root")
    run(["dpkg-deb", "-x", deb, root], "dpkg-deb -x")
    checkInstalled(os.path.join(root, "usr"), built, example, "dpkg-deb -x")
    checkModule(os.path.join(root, "usr"), builtModule(buildDir), example, built, "dpkg-deb -x")


def dpkgInstall(buildDir, cpack, example, built):
    if os.geteuid() != 0:
        # dpkg installs only as root; CI runs as root.
        if os.environ.get("CI") == "true":
            fail("CI must run this as root")
        print("SKIP: installing with dpkg needs root", flush=True)
        sys.exit(77)
    needTools("dpkg")
    deb = makeDeb(buildDir, cpack)
    root = scratch("dpkg-root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    for sub in ("info", "updates"):
        os.makedirs(os.path.join(admin, sub))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w").close()
    # The scratch root holds no libc6 or libstdc++6 packages; the programs run
    # with the libraries of this machine, which must satisfy the same Depends.
    run(["dpkg", "--dry-run", "--install", deb], "Depends against this machine")
    # The scratch root has no shell: the package's scripts run outside it,
    # told where it is by DPKG_ROOT.
    run(["dpkg", "--root=" + root, "--log=/dev/null", "--force-depends", "--force-script-chrootless", "--install", deb],
        "dpkg --install")
    package = run(["dpkg-deb", "--field", deb, "Package"], "dpkg-deb --field").decode().strip()
    status = run(["dpkg", "--root=" + root, "--status", package], "dpkg --status").decode()
    check("Status: install ok installed" in status, "dpkg --status says:\n" + status)
    listed = run(["dpkg", "--root=" + root, "--listfiles", package], "dpkg --listfiles").decode().split()
    for program in PROGRAMS:
        check("/usr/bin/" + program in listed and "/usr/share/man/man1/%s.1.gz" % program in listed,
              "dpkg --listfiles lacks %s: %s" % (program, listed))
    checkInstalled(os.path.join(root, "usr"), built, example, "dpkg --root")
    checkModule(os.path.join(root, "usr"), builtModule(buildDir), example, built, "dpkg --root")
    run(["dpkg", "--root=" + root, "--log=/dev/null", "--force-script-chrootless", "--purge", package], "dpkg --purge")
    left = [f for f in filesUnder(root) if not f.startswith("var/lib/dpkg")]
    check(left == [], "dpkg --purge left %s" % left)


def checkPipModule(python, env, example, records, what, where):
    """The module pip installed, imported by `python` from `where` (no
    PYTHONPATH), gives the rows of MotifBits --records on the example."""
    code = ("import csv, sys, protseq; ids, bits = protseq.motif_bits(sys.argv[1]); print(protseq.__file__); "
            "w = csv.writer(sys.stdout, lineterminator='\\n'); w.writerow(['prot'] + list(protseq.COLUMNS)); "
            "w.writerows([i] + row for i, row in zip(ids, bits.tolist()))")
    out = run([python, "-c", code, example], what + ": import protseq", env=env, cwd="/").decode()
    path, table = out.split("\n", 1)
    check(path == os.path.join(where, "protseq", "__init__.py"), "%s: protseq comes from %s" % (what, path))
    got = list(csv.reader(io.StringIO(table)))
    check(len(got) == len(records) > 1 and got == records,
          "%s: motif_bits gives %d rows other than the %d of MotifBits --records:\n%s" % (
              what, len(got), len(records), table[:400]))


def sourceState(source):
    """The untracked and changed files git sees (the build folders are ignored)."""
    res = subprocess.run(["git", "-C", source, "status", "--porcelain", "--untracked-files=all"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return res.stdout if res.returncode == 0 else None


def pipInstall(buildDir, source, example):
    if not os.path.exists(os.path.join(buildDir, "python", "protseq")):
        print("SKIP: the build makes no Python module (-DPROTSEQ_PYTHON=ON)", flush=True)
        sys.exit(77)
    ok = subprocess.run([PYTHON, "-c", "import venv, ensurepip, pip, numpy"], stderr=subprocess.DEVNULL).returncode
    if ok != 0:
        missing("Debian's python3-venv, python3-pip or python3-numpy")
    table = run([os.path.join(buildDir, "programs", "MotifBits"), "--records", example], "MotifBits --records")
    records = list(csv.reader(io.StringIO(table.decode())))
    # Offline: no index, no cache of an earlier build.
    pipEnv = cleanEnv(PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    pipEnv.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")

    before = sourceState(source)
    # The README's venv commands, with a scratch folder as the home folder.
    home = scratch("venv")
    runScript(readmeBlock(os.path.join(source, "README.md"), "pip-venv"), source, dict(pipEnv, HOME=home),
              "the README's venv commands")
    venv = os.path.join(home, "venvs", "protseq")
    site = run([os.path.join(venv, "bin", "python"), "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
               "the venv's site").decode().strip()
    checkPipModule(os.path.join(venv, "bin", "python"), cleanEnv(), example, records, "venv", site)

    user = scratch("user")
    run([PYTHON, "-m", "pip", "install", "--user", "--break-system-packages", "."], "pip install --user .",
        env=dict(pipEnv, PYTHONUSERBASE=user), cwd=source)
    checkPipModule(PYTHON, cleanEnv(PYTHONUSERBASE=user), example, records, "pip --user",
                   os.path.join(user, userSiteDir()))
    check(sourceState(source) == before, "pip wrote into the source tree:\n%s" % sourceState(source))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "pip":
        pipInstall(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4]))
        print("ok: pip")
        return
    if len(sys.argv) != 5 or sys.argv[1] not in ("install", "deb", "dpkg"):
        fail(__doc__)
    mode, buildDir, tool, example = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3], os.path.abspath(sys.argv[4])
    needTools("man")
    built = outputs(os.path.join(buildDir, "programs"), example)
    check(len(built[0]) > 0 and len(built[1]) > 0, "the built programs wrote nothing")
    {"install": cmakeInstall, "deb": debExtract, "dpkg": dpkgInstall}[mode](buildDir, tool, example, built)
    print("ok: " + mode)


if __name__ == "__main__":
    main()
