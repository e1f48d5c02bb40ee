/*
 * Turns an environment variable into a size within bounds; the second function calls the first
 * with SIZE_MAX as upper limit and drops the refusal, so a bad value silently gives the fallback.
 */
#include "core/environment.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace protseq {

sizeSetting sizeSettingFromEnvironment(const char* name, std::size_t fallback, std::size_t least, std::size_t most) {
    const char* env = std::getenv(name);
    if (!env || !*env) return {fallback, false};
    // Digits only: strtoull would take a sign or spaces, and wrap a
    // negative number.
    for (const char* c = env; *c; ++c)
        if (*c < '0' || *c > '9') return {fallback, true};
    // strtoull leaves errno alone on success, so an ERANGE left from earlier would refuse a good
    // value.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(env, &end, 10);
    if (errno == ERANGE || *end != '\0' || value < least || value > most) return {fallback, true};
    return {static_cast<std::size_t>(value), false};
}

std::size_t sizeFromEnvironment(const char* name, std::size_t fallback, std::size_t least) {
    return sizeSettingFromEnvironment(name, fallback, least, SIZE_MAX).value;
}

}  // namespace protseq
