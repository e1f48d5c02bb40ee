#!/usr/bin/env bash
# The whole-program bench: builds the corpora and a release build in a
# temporary folder, times the programs side by side with hyperfine, and
# prints each ratio against its target, the throughput and the peak memory.
#
#   bench/run.sh [--smoke] [--chart FILE] [SOURCE.fasta]
#
# SOURCE defaults to the E. coli K-12 proteome beside the project
# (../shared/data/), or the bundled example when that is missing. --smoke
# makes tiny corpora and few runs: it checks that the bench works, and its
# ratios mean nothing. --chart draws the throughput chart (gnuplot) to FILE.
# The status is 1 when a full run misses a target.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
chart=""
source=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --smoke) smoke=1 ;;
        --chart) chart=$(realpath -m "$2"); shift ;;
        *) source=$(realpath "$1") ;;
    esac
    shift
done
if [[ -z "$source" ]]; then
    source="$here/../shared/data/ecoli-k12-proteome.fasta"
    [[ -f "$source" ]] || source="$here/examples/ecoli-excerpt.fasta"
fi
for tool in hyperfine python3 awk wc cmake gnuplot /usr/bin/time igzip gzip bgzip zstd xz bzip2; do
    command -v "$tool" >/dev/null || {
        echo "bench: $tool is needed (Debian packages hyperfine gnuplot-nox time isal gzip tabix zstd xz-utils bzip2)" >&2
        exit 2
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== building a release build in $work/build"
cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROTSEQ_TESTS=OFF -DPROTSEQ_PYTHON=ON >/dev/null
cmake --build "$work/build" --target MotifBits TailCut motifbits_floor pread_floor protseq >/dev/null
motifbits="$work/build/programs/MotifBits"
tailcut="$work/build/programs/TailCut"
floor="$work/build/bench/motifbits_floor"
preadFloor="$work/build/bench/pread_floor"

echo "== building the corpora from $source"
mkdir -p "$work/corpora/small" "$work/corpora/python"
smokeFlag=()
[[ $smoke == 1 ]] && smokeFlag=(--smoke)
python3 "$here/bench/make_corpora.py" "$source" "$work/corpora" "${smokeFlag[@]}"
# The regular-expression script is slow: it gets one copy of the file.
python3 "$here/bench/make_corpora.py" "$source" "$work/corpora/small" --smoke
c="$work/corpora"
# The compressed corpora: the model corpus by each tool at its defaults.
gzip -c "$c/model.fasta" > "$c/model.fasta.gz" &
bgzip -c "$c/model.fasta" > "$c/model.fasta.bgz" &
zstd -q -c "$c/model.fasta" > "$c/model.fasta.zst" &
xz -c "$c/model.fasta" > "$c/model.fasta.xz" &
bzip2 -c "$c/model.fasta" > "$c/model.fasta.bz2" &
gzip -6 -c "$c/real.fasta" > "$c/real.fasta.gz" &
wait
ls -l "$c"/*.fasta* "$c"/small/one-line.fasta | awk '{ printf "   %8.1f MB  %s\n", $5 / 1e6, $NF }'

runs=(--warmup 3 --min-runs 15)
[[ $smoke == 1 ]] && runs=(--warmup 1 --runs 3)
json="$work/json"
mkdir -p "$json"
bench() {  # bench NAME COMMAND... (named "label=command")
    local name=$1
    shift
    local args=()
    for entry in "$@"; do args+=(-n "${entry%%=*}" "${entry#*=}"); done
    echo "== $name"
    hyperfine -N --style basic "${runs[@]}" --export-json "$json/$name.json" --output=null "${args[@]}" \
        | grep -E "^Benchmark|Time \(" || true
}

bench one-line \
    "floor=$floor $c/one-line.fasta" \
    "MotifBits=$motifbits $c/one-line.fasta" \
    "TailCut=$tailcut $c/one-line.fasta 50" \
    "wc -l=wc -l $c/one-line.fasta" \
    "awk=awk -v n=50 -f $here/bench/tail.awk $c/one-line.fasta"
bench wrapped \
    "floor=$floor $c/wrapped.fasta" \
    "MotifBits=$motifbits $c/wrapped.fasta" \
    "TailCut=$tailcut $c/wrapped.fasta 50" \
    "wc -l=wc -l $c/wrapped.fasta" \
    "awk=awk -v n=50 -f $here/bench/tail.awk $c/wrapped.fasta"
bench records \
    "MotifBits --records=$motifbits --records $c/wrapped.fasta" \
    "MotifBits --records --accession=$motifbits --records --accession $c/wrapped.fasta" \
    "MotifBits --records --id-regexp=$motifbits --records --id-regexp '\\|([^|]+)\\|' $c/wrapped.fasta" \
    "awk join | MotifBits=bash -c 'awk -f $here/bench/join.awk $c/wrapped.fasta | $motifbits /dev/stdin'"
bench peptides \
    "floor=$floor $c/peptides.fasta" \
    "MotifBits=$motifbits $c/peptides.fasta" \
    "TailCut=$tailcut $c/peptides.fasta 50" \
    "TailCut, 1 thread=taskset -c 0 $tailcut $c/peptides.fasta 50" \
    "wc -l=wc -l $c/peptides.fasta"
# One 300 MB record: on one line, and wrapped at 60.
bench long-line \
    "MotifBits=$motifbits $c/long-line.fasta" \
    "MotifBits --records=$motifbits --records $c/long-line.fasta" \
    "TailCut=$tailcut $c/long-line.fasta 50" \
    "wc -l=wc -l $c/long-line.fasta"
bench long-wrapped \
    "MotifBits=$motifbits $c/long-wrapped.fasta" \
    "MotifBits --records=$motifbits --records $c/long-wrapped.fasta" \
    "TailCut=$tailcut $c/long-wrapped.fasta 50" \
    "wc -l=wc -l $c/long-wrapped.fasta"
m="$c/model.fasta"
# Ordinary gzip in chunks on every core, through a pipe, and on one thread.
bench gzip \
    "igzip -dc=igzip -dc $m.gz" \
    "MotifBits=$motifbits $m.gz" \
    "MotifBits --records=$motifbits --records $m.gz" \
    "TailCut=$tailcut $m.gz 50" \
    "MotifBits --records, pipe=bash -c 'cat $m.gz | $motifbits --records /dev/stdin'" \
    "TailCut, pipe=bash -c 'cat $m.gz | $tailcut /dev/stdin 50'" \
    "MotifBits --records, 1 thread=$motifbits --threads 1 --records $m.gz" \
    "TailCut, 1 thread=$tailcut --threads 1 $m.gz 50" \
    "zcat | MotifBits=bash -c 'zcat $m.gz | $motifbits /dev/stdin'"
# cat of many small .gz files: 200,000 one-record members (the peptides'
# first records, each compressed on its own) and members of a few KiB (the
# model corpus's first 30 MB cut at records), in chunks on every core and
# through a pipe, against one thread.
python3 - "$c/peptides.fasta" "$m" "$c/one-record-members.fasta.gz" "$c/few-kib-members.fasta.gz" <<'PY'
import gzip, sys
def members(pieces, out):
    with open(out, "wb") as f:
        for piece in pieces:
            f.write(gzip.compress(piece, mtime=0))
def records(path, limit):
    with open(path, "rb") as f:
        data = f.read(limit)
    return [b">" + r for r in data.split(b"\n>")[1:-1]]
members((r + b"\n" for r in records(sys.argv[1], 20_000_000)[:200_000]), sys.argv[3])
def fewKib(rs):
    piece = b""
    for r in rs:
        piece += r + b"\n"
        if len(piece) >= 4096:
            yield piece
            piece = b""
    yield piece
members(fewKib(records(sys.argv[2], 30_000_000)), sys.argv[4])
PY
o="$c/one-record-members.fasta.gz"
k="$c/few-kib-members.fasta.gz"
bench gzip-members \
    "one-record, 1 thread=$motifbits --threads 1 $o" \
    "one-record=$motifbits $o" \
    "one-record, pipe=bash -c 'cat $o | $motifbits /dev/stdin'" \
    "few-KiB, 1 thread=$motifbits --threads 1 $k" \
    "few-KiB=$motifbits $k" \
    "few-KiB, pipe=bash -c 'cat $k | $motifbits /dev/stdin'"
# The real proteome, 200 copies, plain and gzip -6, from a file and through a
# pipe, on 15, 8 and 4 cores (as many of those as the machine has), beside
# wc -l, four threads that read the file by offset (the machine's read
# limit) and igzip -dc: alone, and as many copies at once as there are
# cores, one on each, for what a core's second costs when every core is busy.
r="$c/real.fasta"
realCores=()
for cores in 15 8 4; do
    if (( cores <= $(nproc) )); then realCores+=("$cores"); fi
done
for cores in "${realCores[@]}"; do
    on="taskset -c 0-$((cores - 1))"
    bench "real-$cores" \
        "wc -l=$on wc -l $r" \
        "pread, 4 readers=$on $preadFloor 4 $r" \
        "MotifBits --records=$on $motifbits --records $r" \
        "TailCut=$on $tailcut $r 50" \
        "MotifBits --records, pipe=$on bash -c 'cat $r | $motifbits --records /dev/stdin'" \
        "TailCut, pipe=$on bash -c 'cat $r | $tailcut /dev/stdin 50'" \
        "igzip -dc=$on igzip -dc $r.gz" \
        "igzip -dc, one per core=bash -c 'for i in \$(seq 0 $((cores - 1))); do taskset -c \$i igzip -dc $r.gz >/dev/null & done; wait'" \
        "MotifBits --records x.gz=$on $motifbits --records $r.gz" \
        "MotifBits --records x.gz, 1 thread=$on $motifbits --threads 1 --records $r.gz" \
        "TailCut x.gz=$on $tailcut $r.gz 50" \
        "MotifBits --records x.gz, pipe=$on bash -c 'cat $r.gz | $motifbits --records /dev/stdin'" \
        "TailCut x.gz, pipe=$on bash -c 'cat $r.gz | $tailcut /dev/stdin 50'"
done
bench bgzf \
    "igzip -dc=igzip -dc $m.bgz" \
    "MotifBits=$motifbits $m.bgz" \
    "TailCut=$tailcut $m.bgz 50"
bench zstd \
    "zstd -dc=zstd -dc $m.zst" \
    "MotifBits=$motifbits $m.zst" \
    "TailCut=$tailcut $m.zst 50"
# xz and bzip2 take seconds a run: fewer runs.
[[ $smoke == 0 ]] && runs=(--warmup 1 --runs 5)
bench xz \
    "xz -dc=xz -dc $m.xz" \
    "MotifBits=$motifbits $m.xz" \
    "TailCut=$tailcut $m.xz 50"
bench bzip2 \
    "bzip2 -dc=bzip2 -dc $m.bz2" \
    "MotifBits=$motifbits $m.bz2" \
    "TailCut=$tailcut $m.bz2 50"
runs=(--warmup 1 --runs 3)
bench regex \
    "python=python3 $here/bench/motifbits_regex.py $c/small/one-line.fasta"

echo "== Python module (wrapped, twice over)"
cat "$c/wrapped.fasta" "$c/wrapped.fasta" > "$c/python/wrapped2.fasta"
pythonSmoke=()
[[ $smoke == 1 ]] && pythonSmoke=(--smoke)
/usr/bin/python3 "$here/bench/python_bench.py" "$work/build/python" "$motifbits" "$c/python/wrapped2.fasta" "$c/one-line.fasta" \
    "$json/python.json" "${pythonSmoke[@]}"
rm -f "$c/python/wrapped2.fasta"

echo "== peak memory"
# The 300 MB line compressed (kept as it comes, past 16 MiB in a temporary
# file), and TailCut on 8 threads over blocks that cut to many times their size.
gzip -c "$c/long-line.fasta" > "$c/long-line.fasta.gz"
zstd -q -c "$c/long-line.fasta" > "$c/long-line.fasta.zst"
python3 -c 'import sys; sys.stdout.write("\n" * 20000000)' > "$c/empty-lines.fasta"
python3 -c 'import sys; sys.stdout.write("".join(">%d\nK\n" % i for i in range(4000000)))' > "$c/one-residue.fasta"
# Ordinary gzip of 7:1 (lines mostly of one residue): the most content a
# chunk may hold before it is decoded in order, on every chunk.
python3 -c '
import random, sys
random.seed(7)
lines = ["".join(random.choices("AAAAAAAC", k=60)) for _ in range(100000)]
sys.stdout.write("".join(">r%d\n%s\n%s\n%s\n" % (i, random.choice(lines), random.choice(lines), random.choice(lines))
                         for i in range(600000)))' | gzip -6 > "$c/ratio7.fasta.gz"
# Lines and records of two bytes or two residues, on every thread count.
shortRuns=()
for threads in 1 2 4 16 default; do
    t=(--threads "$threads")
    [[ $threads == default ]] && t=()
    shortRuns+=("MotifBits:short-lines, $threads=$motifbits ${t[*]} $c/short-lines.fasta"
                "MotifBits --records:short-lines, $threads=$motifbits --records ${t[*]} $c/short-lines.fasta"
                "MotifBits:two-residue, $threads=$motifbits ${t[*]} $c/two-residue.fasta"
                "MotifBits --records:two-residue, $threads=$motifbits --records ${t[*]} $c/two-residue.fasta")
done
python3 "$here/bench/report.py" memory "$json/memory.json" \
    "${shortRuns[@]}" \
    "MotifBits:long-line=$motifbits $c/long-line.fasta" \
    "MotifBits --records:long-line=$motifbits --records $c/long-line.fasta" \
    "MotifBits:long-line, pipe=$motifbits /dev/stdin < $c/long-line.fasta" \
    "MotifBits --records:long-line, pipe=$motifbits --records /dev/stdin < $c/long-line.fasta" \
    "MotifBits:one-line=$motifbits $c/one-line.fasta" \
    "MotifBits:small=$motifbits $c/small/one-line.fasta" \
    "MotifBits:peptides=$motifbits $c/peptides.fasta" \
    "TailCut:one-line=$tailcut $c/one-line.fasta 50" \
    "TailCut:wrapped=$tailcut $c/wrapped.fasta 50" \
    "TailCut:small=$tailcut $c/small/one-line.fasta 50" \
    "TailCut:peptides=$tailcut $c/peptides.fasta 50" \
    "MotifBits --records:real=$motifbits --records $c/real.fasta" \
    "TailCut:real=$tailcut $c/real.fasta 50" \
    "TailCut:long-line=$tailcut $c/long-line.fasta 50" \
    "TailCut:long-line, pipe=$tailcut /dev/stdin 50 < $c/long-line.fasta" \
    "MotifBits:long-line, gzip=$motifbits $c/long-line.fasta.gz" \
    "TailCut:long-line, gzip=$tailcut $c/long-line.fasta.gz 50" \
    "MotifBits:long-line, gzip, 1 thread=$motifbits --threads 1 $c/long-line.fasta.gz" \
    "TailCut:long-line, gzip, 1 thread=$tailcut --threads 1 $c/long-line.fasta.gz 50" \
    "MotifBits:long-line, zstd=$motifbits $c/long-line.fasta.zst" \
    "TailCut:long-line, zstd=$tailcut $c/long-line.fasta.zst 50" \
    "TailCut:empty-lines, 8=$tailcut -t 8 $c/empty-lines.fasta 300" \
    "TailCut:one-residue, 8=$tailcut -t 8 $c/one-residue.fasta 300" \
    "MotifBits:gzip=$motifbits $m.gz" "TailCut:gzip=$tailcut $m.gz 50" \
    "MotifBits:gzip 7x=$motifbits $c/ratio7.fasta.gz" \
    "TailCut:gzip 7x, pipe=$tailcut /dev/stdin 50 < $c/ratio7.fasta.gz" \
    "MotifBits:gzip 7x, 64 threads=$motifbits --threads 64 $c/ratio7.fasta.gz" \
    "TailCut:gzip 7x, 64 threads, pipe=$tailcut --threads 64 /dev/stdin 50 < $c/ratio7.fasta.gz" \
    "MotifBits --records:gzip=$motifbits --records $m.gz" \
    "MotifBits --records:gzip, pipe=$motifbits --records /dev/stdin < $m.gz" \
    "MotifBits --records:gzip, 1 thread=$motifbits --threads 1 --records $m.gz" \
    "TailCut:gzip, 1 thread=$tailcut --threads 1 $m.gz 50" \
    "MotifBits:bgzf=$motifbits $m.bgz" "TailCut:bgzf=$tailcut $m.bgz 50" \
    "MotifBits:zstd=$motifbits $m.zst" "TailCut:zstd=$tailcut $m.zst 50" \
    "MotifBits:xz=$motifbits $m.xz" "TailCut:xz=$tailcut $m.xz 50" \
    "MotifBits:bzip2=$motifbits $m.bz2" "TailCut:bzip2=$tailcut $m.bz2 50"

echo "== ratios"
reportArgs=("$json" "$c" --real-cores "${realCores[*]}")
[[ -n "$chart" ]] && reportArgs+=(--chart "$chart")
[[ $smoke == 1 ]] && reportArgs+=(--smoke)
python3 "$here/bench/report.py" ratios "${reportArgs[@]}"
