# arm64: cross-built with Debian's cross compiler (.ci/packages/arm64.txt)
# against the arm64 libraries of dpkg's multiarch, listed in
# .ci/packages-arm64.txt: those need the arm64 architecture added first, so
# they are installed here rather than with the host packages. Then the unit
# tests, the end-to-end tests and the model's randomized test run under
# qemu-aarch64; a cross build leaves out the ecosystem tests, and the
# benchmarks are built but not run.
read -r -a arm64Packages <<<"$(tr '\n' ' ' < .ci/packages-arm64.txt)"
arm64Missing=()
for p in "${arm64Packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || arm64Missing+=("$p")
done
if [ ${#arm64Missing[@]} -gt 0 ]; then
  dpkg --add-architecture arm64
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${arm64Missing[@]}"
fi
cmake -S . -B build-arm64 -G Ninja -DPROTSEQ_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
cmake --build build-arm64 -j "$jobs"
# A test that hangs under the emulator fails after 5 minutes, not 25.
ctest --test-dir build-arm64 --output-on-failure -j "$jobs" --timeout 300
