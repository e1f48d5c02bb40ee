# Cross-building for arm64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu). Libraries come from the arm64 architecture added
# to dpkg (dpkg --add-architecture arm64, then the :arm64 dev packages), which
# installs them under /usr/lib/aarch64-linux-gnu; tests run under qemu-aarch64.
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The system root stays /: headers and libraries of both architectures live
# side by side there, and the library architecture above sends find_library
# and find_package to the arm64 ones. Programs (python3, the test tools) are
# the build machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# ctest and gtest_discover_tests run the test programs through qemu. -L gives
# it the cross compiler's runtime: the dynamic loader and libstdc++. The
# library path makes the loader take the C library of its own build before
# the multiarch one, which may be of another Debian revision: a loader and a
# C library of two builds hang at the first thread start. Libraries found only
# in /usr/lib/aarch64-linux-gnu still come from there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
