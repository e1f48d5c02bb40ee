# The libFuzzer targets, built with clang++-14 (.ci/packages-steps/fuzz.txt), about 30 s each; any crash,
# sanitizer report, leak or broken invariant fails the step.
bash fuzz/run.sh "${FUZZ_SECONDS:-30}" build-fuzz
