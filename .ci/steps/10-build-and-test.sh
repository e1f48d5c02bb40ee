# Release build with warnings as errors, then the README's test command.
cmake -S . -B build -G Ninja -DPROTSEQ_WERROR=ON -DPROTSEQ_PYTHON=ON
cmake -S . -B build -DPROTSEQ_PYTHON=ON && cmake --build build -j "$jobs" && ctest --test-dir build --output-on-failure -j "$jobs"
