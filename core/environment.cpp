#include "core/environment.h"

#include <cstdlib>

namespace protseq {

std::size_t sizeFromEnvironment(const char* name, std::size_t fallback, std::size_t least) {
    const char* env = std::getenv(name);
    if (!env || !*env) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(env, &end, 10);
    return *end == '\0' && value >= least ? static_cast<std::size_t>(value) : fallback;
}

}  // namespace protseq
