# Release build with warnings as errors, then the README's test command.
cmake -S . -B build -G Ninja -DPROTSEQ_WERROR=ON
cmake -S . -B build && cmake --build build -j "$jobs" && ctest --test-dir build --output-on-failure -j "$jobs"
