#include "tables/residues.h"

#include <algorithm>
#include <cstring>

#include "core/cpu.h"

namespace protseq {

namespace {

// The values of a few bytes: the scalar pass has no set-up to pay for.
featureBits evaluateFew(const FeatureSet& set, std::string_view bytes) {
    return evalPathUsable(set, evalPath::scalar) ? evaluateWith(set, bytes, evalPath::scalar) : evaluate(set, bytes);
}

}  // namespace

residueRun repeatedRun(const FeatureSet& set, char byte, std::uint64_t count) {
    residueRun run;
    run.count = count;
    if (count == 0) return run;
    char some[4 + evalPadding] = {};
    const auto few = static_cast<std::size_t>(std::min<std::uint64_t>(count, 4));
    std::memset(some, byte, few);
    run.bits = evaluateFew(set, std::string_view(some, few));
    run.head.fill(byte);
    run.tail.fill(byte);
    return run;
}

namespace {

using bytes16 = unsigned char __attribute__((vector_size(16)));
using flags16 = signed char __attribute__((vector_size(16)));
using bytes32 = unsigned char __attribute__((vector_size(32)));
using flags32 = signed char __attribute__((vector_size(32)));

// Lower-case bytes among `left` bytes from `at`, a vector at a time; bytes
// past the end (less than a vector, the padding) are read and masked.
template <class bytesV, class flagsV>
inline bool lowerCaseSteps(const char* at, std::size_t left) {
    constexpr std::size_t width = sizeof(bytesV);
    static_assert(evalPadding >= width);
    static constexpr unsigned char places[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    flagsV found{};
    for (; left >= width; at += width, left -= width) {
        bytesV chunk;
        std::memcpy(&chunk, at, width);
        found |= static_cast<bytesV>(chunk - 'a') < 26;
    }
    if (left > 0) {
        bytesV chunk, positions;
        std::memcpy(&chunk, at, width);
        std::memcpy(&positions, places, width);
        found |= (static_cast<bytesV>(chunk - 'a') < 26) & (positions < static_cast<unsigned char>(left));
    }
    std::uint64_t words[width / 8];
    std::memcpy(words, &found, sizeof words);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) any |= word;
    return any != 0;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool lowerCaseAvx2(const char* at, std::size_t left) {
    return lowerCaseSteps<bytes32, flags32>(at, left);
}
#endif

}  // namespace

bool hasLowerCase(std::string_view bytes) {
    // Without padding: whole vectors, then the rest a byte at a time.
    const std::size_t whole = bytes.size() / sizeof(bytes16) * sizeof(bytes16);
    if (whole > 0 && lowerCaseSteps<bytes16, flags16>(bytes.data(), whole)) return true;
    for (char c : bytes.substr(whole))
        if (static_cast<unsigned char>(c - 'a') < 26) return true;
    return false;
}

bool hasLowerCasePadded(std::string_view bytes) {
#if defined(__x86_64__)
    if (cpuHasAvx2()) return lowerCaseAvx2(bytes.data(), bytes.size());
#endif
    return lowerCaseSteps<bytes16, flags16>(bytes.data(), bytes.size());
}

residueRun residueRunOf(const FeatureSet& set, std::string_view residues) {
    residueRun run;
    run.count = residues.size();
    if (residues.empty()) return run;
    run.bits = evaluate(set, residues);
    // Only a run without any value is looked at (see tableNotes).
    run.lowerCase = run.bits == 0 && hasLowerCasePadded(residues);
    const std::size_t ends = std::min<std::size_t>(residues.size(), 3);
    std::memcpy(run.head.data(), residues.data(), ends);
    std::memcpy(run.tail.data(), residues.data() + residues.size() - ends, ends);
    return run;
}

void joinRuns(const FeatureSet& set, residueRun& first, const residueRun& second) {
    if (second.count == 0) return;
    first.lowerCase = first.lowerCase || second.lowerCase;
    if (first.count == 0) {
        first = second;
        return;
    }
    // Every feature across the meeting point lies in the last three residues
    // before it and the first three after it.
    char around[6 + evalPadding] = {};
    const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(first.count, 3));
    const std::size_t after = static_cast<std::size_t>(std::min<std::uint64_t>(second.count, 3));
    std::memcpy(around, first.tail.data(), before);
    std::memcpy(around + before, second.head.data(), after);
    first.bits |= second.bits | evaluateFew(set, std::string_view(around, before + after));
    if (first.count < 3) {
        // The head is still being filled: the start of `around` is its start.
        const std::size_t take = std::min<std::size_t>(3, before + after);
        std::memcpy(first.head.data(), around, take);
    }
    if (second.count >= 3) {
        first.tail = second.tail;
    } else {
        const std::size_t take = std::min<std::size_t>(3, before + after);
        std::memcpy(first.tail.data(), around + before + after - take, take);
    }
    first.count += second.count;
}

void edgePieceRuns(const FeatureSet& set, const readBlockJob& in, const blockParts& parts, residueRun& cont,
                   residueRun& open) {
    if (parts.contEnd > 0 && !parts.cont.hasGt)
        cont = residueRunOf(set, pieceCore(in.block.substr(0, parts.cont.size), parts.cont));
    if (parts.openAt < in.block.size() && !parts.open.hasGt)
        open = residueRunOf(set, pieceCore(in.block.substr(parts.openAt), parts.open));
}

}  // namespace protseq
