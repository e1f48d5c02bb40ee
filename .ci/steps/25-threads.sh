# MotifBits makes rows on several threads, and TailCut cuts blocks on several,
# for files bigger than one read block: under ThreadSanitizer, on such files,
# their output must equal the release build's on one thread. The thread
# count is given, so that a CI machine with few cores runs the threads too.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROTSEQ_TESTS=OFF -DPROTSEQ_WERROR=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$jobs" --target MotifBits TailCut
tsanDir=$(mktemp -d)
python3 bench/make_corpora.py examples/ecoli-excerpt.fasta "$tsanDir" --smoke
for copy in $(seq 100); do cat examples/ecoli-excerpt.fasta; done > "$tsanDir/copies.fasta"
# Compressed copies: decoded ahead on a thread of their own, BGZF blocks
# inflated on several; the output must be that of the plain file.
gzip -c "$tsanDir/copies.fasta" > "$tsanDir/copies.fasta.gz"
bgzip -c "$tsanDir/wrapped.fasta" > "$tsanDir/wrapped.fasta.bgz"
zstd -q -c "$tsanDir/peptides.fasta" > "$tsanDir/peptides.fasta.zst"
export TSAN_OPTIONS=halt_on_error=1
for input in "$tsanDir/peptides.fasta" "$tsanDir/wrapped.fasta" "$tsanDir/copies.fasta" "$tsanDir/long-line.fasta" \
    "$tsanDir/short-lines.fasta" "$tsanDir/two-residue.fasta" \
    "$tsanDir/copies.fasta.gz" "$tsanDir/wrapped.fasta.bgz" "$tsanDir/peptides.fasta.zst"; do
  plain=${input%.gz}; plain=${plain%.bgz}; plain=${plain%.zst}
  for records in "" --records; do
    build-tsan/programs/MotifBits --threads 4 $records "$input" > "$tsanDir/threads.csv"
    build/programs/MotifBits --threads 1 $records "$plain" | cmp - "$tsanDir/threads.csv"
  done
  for length in 1 50 3000; do
    build-tsan/programs/TailCut --threads 4 "$input" "$length" > "$tsanDir/threads.fasta"
    build/programs/TailCut --threads 1 "$plain" "$length" | cmp - "$tsanDir/threads.fasta"
  done
done
# Ordinary gzip in chunks (small ones, so that the model corpus spans
# many) on 12 threads: the reader, the decoders, the confirming and resolving
# threads.
gzip -c "$tsanDir/model.fasta" > "$tsanDir/model.fasta.gz"
for records in "" --records; do
  PROTSEQ_GZIP_CHUNK=16384 build-tsan/programs/MotifBits --threads 12 $records "$tsanDir/model.fasta.gz" \
    > "$tsanDir/threads.csv"
  build/programs/MotifBits --threads 1 $records "$tsanDir/model.fasta" | cmp - "$tsanDir/threads.csv"
done
PROTSEQ_GZIP_CHUNK=16384 build-tsan/programs/TailCut --threads 12 "$tsanDir/model.fasta.gz" 50 >"$tsanDir/threads.fasta"
build/programs/TailCut --threads 1 "$tsanDir/model.fasta" 50 | cmp - "$tsanDir/threads.fasta"
rm -rf "$tsanDir"
# Both tables on records of mixed wrapping, at 1 and 7 threads.
bash .ci/mixed_wrapping.sh build-tsan
