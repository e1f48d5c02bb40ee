# MotifBits makes rows on several threads for files bigger than one read
# block: under ThreadSanitizer, on such files, its table must equal the
# release build's.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROTSEQ_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$jobs" --target MotifBits
tsanDir=$(mktemp -d)
python3 bench/make_corpora.py examples/ecoli-excerpt.fasta "$tsanDir" --smoke
for copy in $(seq 100); do cat examples/ecoli-excerpt.fasta; done > "$tsanDir/copies.fasta"
for input in "$tsanDir/peptides.fasta" "$tsanDir/wrapped.fasta" "$tsanDir/copies.fasta"; do
  TSAN_OPTIONS=halt_on_error=1 build-tsan/codes/MotifBits "$input" > "$tsanDir/threads.csv"
  build/codes/MotifBits "$input" | cmp - "$tsanDir/threads.csv"
done
rm -rf "$tsanDir"
