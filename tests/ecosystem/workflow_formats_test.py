"""The workflow's view of the input formats against the programs' table.

The workflow tells compressed inputs by their first bytes, as the programs
do, so that it never cuts one into byte ranges, and it sizes each job by the
input's format. A format the programs read that the workflow does not know,
or knows by other bytes, fails here: for each entry of the programs' table
(printed by format_table) a file made by that format's own tool must be told
as that format, and the format must have a memory bound and, when it decodes
on one thread only, a thread cap.

usage: workflow_formats_test.py SOURCE_DIR FORMAT_TABLE_EXE
"""
import os
import subprocess
import sys
import tempfile

from ecotest import check, fail, needTools

# The tool that makes each format's files, as users get them.
MAKERS = {
    "gzip": ["gzip", "-c"],
    "zstd": ["zstd", "-q", "-c"],
    "xz": ["xz", "-c"],
    "bzip2": ["bzip2", "-c"],
}


def main():
    source, tableExe = sys.argv[1], sys.argv[2]
    sys.path.insert(0, os.path.join(source, "workflow"))
    import fasta_chunks
    import fasta_inputs

    table = {}
    for line in subprocess.run([tableExe], check=True, capture_output=True, text=True).stdout.splitlines():
        name, threads = line.split()
        table[name] = threads == "several"
    check(table, "the programs' table lists no format")
    missing = sorted(set(table) - set(MAKERS))
    if missing:
        fail("no tool here makes %s files: add it to MAKERS" % ", ".join(missing))
    needTools(*(MAKERS[name][0] for name in table), "bgzip")

    fasta = b">sp|P1|ONE first\nMKVLAAGHW\nMKV\n>sp|P2|TWO\nAC\n" * 50
    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, "plain.fasta")
        with open(plain, "wb") as f:
            f.write(fasta)
        check(fasta_chunks.compressedFormat(plain) is None, "plain FASTA is told as compressed")
        made = [(name, MAKERS[name]) for name in table] + [("gzip", ["bgzip", "-c"])]
        for name, maker in made:
            path = os.path.join(work, "%s.%s" % (name, maker[0]))
            with open(path, "wb") as f:
                subprocess.run(maker + [plain], check=True, stdout=f)
            told = fasta_chunks.compressedFormat(path)
            check(told == name, "%s made by %s is told as %r by the workflow" % (name, maker[0], told))
            check(name in fasta_inputs.PROGRAM_MIB, "the workflow has no memory bound for %s input" % name)
            serial = name in fasta_inputs.SERIAL_DECODER_THREADS
            check(serial != table[name], "%s decodes on %s thread(s), but the workflow caps its threads: %s"
                  % (name, "several" if table[name] else "one", serial))
    print("the workflow knows the programs' %d formats: %s" % (len(table), " ".join(sorted(table))))


if __name__ == "__main__":
    main()
