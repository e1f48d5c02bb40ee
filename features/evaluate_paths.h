// The paths of the fast evaluator, one file each, and what they share: the
// byte codes of the vector paths and the order of their lanes. Private to
// the evaluator; evaluate.cpp picks the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/features.h"

namespace protseq {

// Bytes whose roles number more than this cannot be coded in four bits.
inline constexpr int maxCodes = 16;
inline constexpr unsigned char innerFlag = 0x40;
inline constexpr unsigned char noRoles = 0x80;

// The columns of `bits` whose features have `length` positions, moved to bit
// 0 and up; their run is known to start at `start`.
inline unsigned runBits(featureBits bits, int start, int length) {
    return static_cast<unsigned>((bits >> start) & ((featureBits{1} << length) - 1));
}

// The columns of the vector paths' lane bits (16 a feature length, as
// laneLast and laneFirst lay them out) in column order.
inline featureBits bitsOfLanes(const evalTables& tables, std::uint64_t laneBits) {
    featureBits bits = 0;
    for (int run = 0; run < 4; ++run)
        bits |= runBits(laneBits, 16 * run, tables.runLength[run]) * (featureBits{1} << tables.runStart[run]);
    return bits;
}

// Where the first LF or ">" of `text` stands, text.size() when there is none.
std::size_t lineEndIn(std::string_view text);

// Each path gives the values of a line, and, ToLineEnd, those of `text` up to
// its first LF or ">", whose place goes to `stop` (text.size() when there is
// none). The scalar path takes any usable tables; the vector paths need
// vectorUsable ones.
featureBits evaluateScalar(const evalTables& tables, std::string_view line);
featureBits evaluateScalarToLineEnd(const evalTables& tables, std::string_view text, std::size_t& stop);

// Defined on x86-64 only, and to be called only where cpuHasAvx2(). Their
// definitions carry the avx2 target; declared plain, this header builds for
// every processor.
featureBits evaluateAvx2(const evalTables& tables, std::string_view line);
featureBits evaluateAvx2ToLineEnd(const evalTables& tables, std::string_view text, std::size_t& stop);

// Defined on aarch64 only, whose every CPU has NEON.
featureBits evaluateNeon(const evalTables& tables, std::string_view line);
featureBits evaluateNeonToLineEnd(const evalTables& tables, std::string_view text, std::size_t& stop);

}  // namespace protseq
