// What the processor running us can do, for the paths that need more than
// the build's baseline.
#pragma once

namespace protseq {

// True on x86-64 CPUs with AVX2, false on every other. Inline: the evaluator
// asks for every line, and a call there costs more than the answer.
inline bool cpuHasAvx2() {
#if defined(__x86_64__)
    // Asked once: the answer cannot change while we run.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

// True on x86-64 CPUs with AVX-512 BW and VBMI (a byte's bits taken from
// any bit of a word, and byte tables of 64), false on every other.
inline bool cpuHasAvx512Vbmi() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has;
#else
    return false;
#endif
}

}  // namespace protseq
