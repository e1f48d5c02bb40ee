# arm64: cross-built with Debian's cross compiler (.ci/packages-steps/arm64.txt)
# against the arm64 libraries of dpkg's multiarch, listed in
# .ci/packages-arm64.txt: those need the arm64 architecture added first, so
# they are installed here rather than with the host packages (ISA-L apart,
# below). Then the unit
# tests, the end-to-end tests and the model's randomized test run under
# qemu-aarch64; a cross build leaves out the ecosystem tests, and the
# benchmarks are built but not run.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
  DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
installMissing .ci/packages-arm64.txt
# ISA-L's arm64 packages cannot be installed beside the amd64 ones the host
# build needs (they are not co-installable), so they are unpacked into a
# folder of the build instead; the programs find the library by their RPATH.
isalRoot="$PWD/build-arm64-isal"
if [ ! -f "$isalRoot/usr/include/isa-l/igzip_lib.h" ]; then
  rm -rf "$isalRoot" && mkdir -p "$isalRoot/debs"
  (cd "$isalRoot/debs" && apt-get download libisal2:arm64 libisal-dev:arm64)
  for deb in "$isalRoot"/debs/*.deb; do dpkg-deb -x "$deb" "$isalRoot"; done
fi
cmake -S . -B build-arm64 -G Ninja -DPROTSEQ_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DISAL_INCLUDE_DIR="$isalRoot/usr/include" -DISAL_LIBRARY="$isalRoot/usr/lib/aarch64-linux-gnu/libisal.so"
cmake --build build-arm64 -j "$jobs"
# A test that hangs under the emulator fails after 5 minutes, not 25.
ctest --test-dir build-arm64 --output-on-failure -j "$jobs" --timeout 300
