// Sizes that tests set in the environment (a chunk or spill limit small
// enough for small files), read by one rule.
#pragma once

#include <cstddef>

namespace protseq {

// The variable `name` when it is a whole number of at least `least`, else
// `fallback`.
std::size_t sizeFromEnvironment(const char* name, std::size_t fallback, std::size_t least);

}  // namespace protseq
