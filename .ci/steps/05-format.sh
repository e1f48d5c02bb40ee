# Code that .clang-format would change fails CI: the diff is shown
# (clang-format: .ci/packages-steps/format.txt).
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h')
