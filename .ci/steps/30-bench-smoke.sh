# The bench script on tiny corpora: it must build, run and report; its ratios
# mean nothing at this size and are not checked. The micro-benchmarks run once
# each, briefly. Their tools beside the tests' are in .ci/packages-steps/bench.txt.
bash bench/run.sh --smoke
build/bench/micro_bench --benchmark_min_time=0.01
