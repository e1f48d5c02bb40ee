# Both MotifBits tables, made by the programs in BUILD/programs on records
# that wrap at varied widths, at 1 and at 7 threads, must equal the release
# build's on one thread: a sanitizer build run this way checks what every
# buffer the evaluators read holds past its text.
#   bash .ci/mixed_wrapping.sh BUILD
set -euo pipefail
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 .ci/mixed_wrapping.py examples/ecoli-excerpt.fasta "$dir/mixed.fasta"
for records in "" --records; do
  build/programs/MotifBits --threads 1 $records "$dir/mixed.fasta" > "$dir/expected.csv"
  for threads in 1 7; do
    "$build/programs/MotifBits" --threads "$threads" $records "$dir/mixed.fasta" > "$dir/made.csv"
    cmp "$dir/expected.csv" "$dir/made.csv"
  done
done
