#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++-14 and runs each for a while on a
# corpus seeded from fuzz/seeds/ and examples/. Any crash, sanitizer report,
# leak, timeout or broken invariant fails the run; the input that caused it
# is left in the build folder's fuzz-artifacts/.
#
#   fuzz/run.sh [SECONDS_PER_TARGET [BUILD_DIR]]     (defaults: 30, build-fuzz)
#
# The corpus grows in BUILD_DIR/fuzz-corpus/<target>/ and is reused by the
# next run. One target alone: FUZZ_TARGETS="fuzz_tailcut" fuzz/run.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzz}
targets=${FUZZ_TARGETS:-fuzz_lines fuzz_motifbits fuzz_tailcut fuzz_compressed fuzz_gzip_chunks fuzz_deflate_streams}

CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPROTSEQ_FUZZ=ON -DPROTSEQ_TESTS=OFF -DPROTSEQ_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build "$build" -j "${jobs:-$(nproc)}" --target $targets

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/plain" "$seeds/tailcut"
cp fuzz/seeds/* examples/*.fasta "$seeds/plain/"
# fuzz_tailcut reads its length from the first byte: 0x05 is 5, 0x47 is
# "+0007", 0x83 is 311 (a fill longer than most records).
for f in fuzz/seeds/* examples/*.fasta; do
  for lead in '\x05' '\x47' '\x83'; do
    { printf "$lead"; cat "$f"; } >"$seeds/tailcut/$(basename "$f").$(printf '%s' "$lead" | tr -d '\\')"
  done
done

# fuzz_compressed: its first byte picks the format (low bits) and the mode.
# Mode 1 (0x08) compresses the rest itself; mode 0 puts the rest behind the
# format's signature, so real files made by the tools, less their
# signature, start it off.
mkdir -p "$seeds/compressed"
for f in fuzz/seeds/* examples/*.fasta; do
  name=$(basename "$f")
  for lead in '\x78' '\x79' '\x7a' '\x7b' '\x7c' '\x7d'; do
    { printf "$lead"; cat "$f"; } >"$seeds/compressed/$name.valid$(printf '%s' "$lead" | tr -d '\\')"
  done
  { printf '\x00'; gzip -c "$f" | tail -c +4; } >"$seeds/compressed/$name.gz"
  { printf '\x01'; bgzip -c "$f" | tail -c +17; } >"$seeds/compressed/$name.bgz"
  { printf '\x02'; zstd -q -c "$f" | tail -c +5; } >"$seeds/compressed/$name.zst"
  { printf '\x05'; pzstd -q -c "$f" | tail -c +5; } >"$seeds/compressed/$name.pzst"
  { printf '\x03'; xz -c "$f" | tail -c +7; } >"$seeds/compressed/$name.xz"
  { printf '\x04'; bzip2 -9 -c "$f" | tail -c +11; } >"$seeds/compressed/$name.bz2"
done

# fuzz_gzip_chunks: mode 0 (0x00) is deflate data as gzip and zlib's
# strategies write it (the file less its 10-byte header and 8-byte
# trailer), mode 1 (0x01, 0x03, 0xfd) content it compresses itself.
mkdir -p "$seeds/gzip-chunks"
for f in fuzz/seeds/* examples/*.fasta; do
  name=$(basename "$f")
  for lead in '\x01' '\x03' '\xfd'; do
    { printf "$lead"; cat "$f"; } >"$seeds/gzip-chunks/$name.valid$(printf '%s' "$lead" | tr -d '\\')"
  done
  { printf '\x00'; gzip -n -c "$f" | tail -c +11 | head -c -8; } >"$seeds/gzip-chunks/$name.gz"
  for strategy in Z_FIXED Z_HUFFMAN_ONLY Z_RLE; do
    { printf '\x00'; python3 -c "import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.$strategy); sys.stdout.buffer.write(c.compress(open(sys.argv[1], 'rb').read()) + c.flush())" "$f"; } \
      >"$seeds/gzip-chunks/$name.$strategy"
  done
done

mkdir -p "$build/fuzz-artifacts"
# The targets run side by side, each on one core.
declare -A pids
for target in $targets; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  seedDir=$seeds/plain
  [ "$target" = fuzz_tailcut ] && seedDir=$seeds/tailcut
  [ "$target" = fuzz_compressed ] && seedDir=$seeds/compressed
  [ "$target" = fuzz_gzip_chunks ] && seedDir=$seeds/gzip-chunks
  echo "== $target for ${seconds}s"
  # New inputs go to the first folder; -timeout is per input.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" "$corpus" "$seedDir" \
    >"$build/fuzz-artifacts/$target.log" 2>&1 &
  pids[$target]=$!
done
failed=0
for target in $targets; do
  if wait "${pids[$target]}"; then
    echo "$target: $(grep -E '^Done' "$build/fuzz-artifacts/$target.log")"
  else
    tail -n 60 "$build/fuzz-artifacts/$target.log"
    echo "$target FAILED; its log and the input are in $build/fuzz-artifacts/" >&2
    failed=1
  fi
done
[ "$failed" = 0 ]
echo "== fuzz targets clean"
