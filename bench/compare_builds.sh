#!/usr/bin/env bash
# Two builds' programs on the same inputs, every output and status compared
# byte for byte: the check that a change meant to keep the output keeps it.
#
#   bench/compare_builds.sh BEFORE_PROGRAMS AFTER_PROGRAMS CORPORA_DIR [WORK_DIR]
#
# BEFORE_PROGRAMS and AFTER_PROGRAMS are folders holding MotifBits and
# TailCut (build/programs of each build); CORPORA_DIR holds plain *.fasta
# files (bench/make_corpora.py makes them). Each corpus is cut to its first
# 12 MB at a header line (the long-line corpora to 40 MB, so that their line
# still spans many blocks) and compressed by every tool the programs read
# (gzip, pigz, bgzip, zstd, xz, bzip2); each form is read as a file and
# through a pipe, on 1, 2, 3 and 16 threads, by MotifBits by line and by
# record, by record with --accession, by line with an --id-regexp, and by
# TailCut at 50 and 3000. Prints each difference and the count
# of runs; the status is 1 when any run differs.
set -euo pipefail

before=$(realpath "$1")
after=$(realpath "$2")
corpora=$(realpath "$3")
work=${4:-$(mktemp -d)}
mkdir -p "$work/in" "$work/out"

for corpus in "$corpora"/*.fasta; do
    name=$(basename "$corpus" .fasta)
    cut="$work/in/$name.fasta"
    limit=$((12 << 20))
    [[ $name == long-* ]] && limit=$((40 << 20))
    # Cut at the last header line before the limit, when there is one.
    python3 - "$corpus" "$cut" "$limit" <<'PY'
import sys
data = open(sys.argv[1], "rb").read(int(sys.argv[3]))
at = data.rfind(b"\n>")
open(sys.argv[2], "wb").write(data if at <= 0 or len(data) < int(sys.argv[3]) else data[: at + 1])
PY
    gzip -6 -c "$cut" >"$cut.gz" &
    pigz -c "$cut" >"$cut.pigz.gz" &
    bgzip -c "$cut" >"$cut.bgz" &
    zstd -q -c "$cut" >"$cut.zst" &
    xz -T2 -c "$cut" >"$cut.xz" &
    bzip2 -c "$cut" >"$cut.bz2" &
    wait
done

# One line per run: the command to run with each build's programs.
runs="$work/runs.txt"
: >"$runs"
for input in "$work"/in/*; do
    for threads in 1 2 3 16; do
        for how in file pipe; do
            for command in "MotifBits" "MotifBits --records" "MotifBits --records --accession" \
                "MotifBits --id-regexp GN=(\S+)" "TailCut -n 50" "TailCut -n 3000"; do
                echo "$how|$threads|$command|$input" >>"$runs"
            done
        done
    done
done

runOne() {
    local bin=$1 how=$2 threads=$3 command=$4 input=$5 out=$6
    local program=${command%% *} options=${command#* }
    [[ $options == "$command" ]] && options=""
    # shellcheck disable=SC2086
    if [[ $how == file ]]; then
        "$bin/$program" --threads "$threads" $options "$input" >"$out" 2>/dev/null && echo 0 >>"$out.status" ||
            echo $? >>"$out.status"
    else
        cat "$input" | "$bin/$program" --threads "$threads" $options /dev/stdin >"$out" 2>/dev/null &&
            echo 0 >>"$out.status" || echo $? >>"$out.status"
    fi
}
export -f runOne

compareOne() {
    local line=$1 before=$2 after=$3 work=$4
    IFS='|' read -r how threads command input <<<"$line"
    local key
    key=$(echo "$line" | md5sum | cut -c1-16)
    runOne "$before" "$how" "$threads" "$command" "$input" "$work/out/$key.before"
    runOne "$after" "$how" "$threads" "$command" "$input" "$work/out/$key.after"
    if cmp -s "$work/out/$key.before" "$work/out/$key.after" &&
        cmp -s "$work/out/$key.before.status" "$work/out/$key.after.status"; then
        rm -f "$work/out/$key".*
    else
        echo "DIFFERS: $command --threads $threads ($how) $(basename "$input")"
    fi
}
export -f compareOne

total=$(wc -l <"$runs")
differing=$(xargs -P "$(($(nproc) / 2 + 1))" -I{} -d '\n' bash -c 'compareOne "$1" "$2" "$3" "$4"' _ {} "$before" "$after" "$work" <"$runs" | tee /dev/stderr | wc -l)
echo "compared $total runs: $differing differ"
[[ $differing == 0 ]]
