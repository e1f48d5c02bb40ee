"""The PEP 517 backend of `pip install .`: configures the project's CMake
build for the interpreter running pip, builds the target protseq and packs
build/python/protseq into a wheel. It needs nothing beyond the standard
library, so pip installs it offline, with or without build isolation.

CMAKE_BUILD_PARALLEL_LEVEL in the environment limits the build's jobs.
"""
import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

NAME = "protseq"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_FILES = ("__init__.py", "_protseq.pyi", "dask.py", "py.typed")


def _version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(protseq VERSION ([0-9.]+)", f.read()).group(1)


def _metadata():
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n"
            "Summary: Feature tables and C-terminal fragments of protein FASTA files\n"
            "Requires-Python: >=3.9\nRequires-Dist: numpy\n" % (NAME, _version()))


def _tag():
    # The module is built for this interpreter only: its ABI and platform.
    impl = "cp%d%d" % sys.version_info[:2]
    abi = "cp%d%d%s" % (sys.version_info[0], sys.version_info[1], getattr(sys, "abiflags", ""))
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (impl, abi, platform)


def _build(work):
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("protseq is built with CMake 3.25 or later (Debian: cmake)")
    configure = [cmake, "-S", SOURCE, "-B", work, "-DCMAKE_BUILD_TYPE=Release", "-DPROTSEQ_PYTHON=ON",
                 "-DPROTSEQ_TESTS=OFF", "-DPython3_EXECUTABLE=" + sys.executable]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run([cmake, "--build", work, "--target", "protseq"], check=True, stdout=sys.stderr)
    package = os.path.join(work, "python", NAME)
    modules = [n for n in os.listdir(package) if n.startswith("_protseq.") and n.endswith(".so")]
    if len(modules) != 1:
        raise RuntimeError("the build made the modules %s" % modules)
    return package, list(PACKAGE_FILES) + modules


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version, tag = _version(), _tag()
    info = "%s-%s.dist-info" % (NAME, version)
    wheel = os.path.join(wheel_directory, "%s-%s-%s.whl" % (NAME, version, tag))
    with tempfile.TemporaryDirectory(prefix="protseq-build-") as work:
        package, names = _build(work)
        entries = [(NAME + "/" + n, open(os.path.join(package, n), "rb").read()) for n in sorted(names)]
    entries.append((info + "/METADATA", _metadata().encode()))
    entries.append((info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: protseq_build\nRoot-Is-Purelib: false\n"
                                      "Tag: %s\n" % tag).encode()))
    record = "".join(_record_line(name, data) for name, data in entries) + info + "/RECORD,,\n"
    entries.append((info + "/RECORD", record.encode()))
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            member = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            member.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(member, data)
    return os.path.basename(wheel)


def build_sdist(sdist_directory, config_settings=None):
    # The files git tracks: the sources, without any build folder.
    files = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    base = "%s-%s" % (NAME, _version())
    path = os.path.join(sdist_directory, base + ".tar.gz")
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name in filter(None, files):
            tar.add(os.path.join(SOURCE, name), arcname=base + "/" + name, recursive=False)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return os.path.basename(path)
