// Sizes that tests set in the environment (a chunk or spill limit small
// enough for small files), read by one rule.
#pragma once

#include <cstddef>

namespace protseq {

// A size set in the environment: `fallback` when the variable is not set
// (or empty); refused (`value` then the fallback) when it is set to
// anything but a whole number from `least` to `most`.
struct sizeSetting {
    std::size_t value = 0;
    bool refused = false;
};
sizeSetting sizeSettingFromEnvironment(const char* name, std::size_t fallback, std::size_t least, std::size_t most);

// The variable `name` when it is a whole number of at least `least`, else
// `fallback`.
std::size_t sizeFromEnvironment(const char* name, std::size_t fallback, std::size_t least);

}  // namespace protseq
