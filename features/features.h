// The 43 presence tests of MotifBits and the header row of its table.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/padding.h"

namespace protseq {

inline constexpr int featureCount = 43;

// One bit per column: bit i is the value of column i (0 = first letter column).
using featureBits = std::uint64_t;

enum class testKind {
    substring,  // the item occurs as a contiguous run of bytes
    pattern,    // the item is a pattern of literal bytes and bracket classes
};

struct FeatureGroup {
    std::string name;
    testKind kind;
    std::vector<std::string> items;
};

// What one byte does in the features, one bit per column.
struct byteRoles {
    featureBits last = 0;                // can be a feature's last position
    std::array<featureBits, 3> first{};  // can be its first, with 0, 1 or 2 positions between
    featureBits inner = 0;               // can stand between the two ends
};

// The vector paths work in lanes of 8 columns, two lanes for the features of
// each length (1 to 4 positions): up to 16 of each.
inline constexpr int lanesPerLength = 2;
inline constexpr int vectorLanes = 4 * lanesPerLength;

// The fast evaluator's tables, built from the groups. They take items of one
// to four positions whose inner positions accept one same set of bytes;
// groups of another shape leave `usable` false and evaluate() is the plain
// search.
struct evalTables {
    bool usable = false;
    featureBits anywhere = 0;  // one-position features: found wherever their byte is
    std::array<byteRoles, 256> roles{};

    // The vector paths code each byte from `low` to low + 31 by 16-byte
    // lookups: the low four bits number the byte's roles, 0x40 marks an inner
    // byte, 0x80 no roles. Stored with 0x80 flipped, so that bytes outside the
    // range, which look up 0, come out as "no roles, not inner". It needs the
    // columns of each length in one run; lane bit b of lane l holds column
    // runStart[l / 2] + 8 * (l % 2) + b.
    bool vectorUsable = false;
    unsigned char low = 0;
    std::array<unsigned char, 16> codeLow{}, codeHigh{};
    std::array<int, 4> runStart{}, runLength{};
    // Per lane and code: the lane's byte of the `last` and of the `first`
    // columns of the code's roles; the 16 bytes twice, as the 32-byte AVX2
    // registers take them (NEON reads the first 16).
    alignas(32) std::array<std::array<unsigned char, 32>, vectorLanes> laneLast{}, laneFirst{};
};

// The groups sAA, bAA0, bAA1, bAA2 in column order, and the evaluator's
// tables built from them.
struct FeatureSet {
    std::vector<FeatureGroup> groups;
    evalTables tables;
};

// Splits the fixed comma-separated group texts once and builds the tables.
FeatureSet buildFeatureSet();

// The fast evaluator's tables for `groups` (usable is false when their shape
// is not one it takes).
evalTables buildEvalTables(const std::vector<FeatureGroup>& groups);

// The table's first row, LF included.
std::string_view headerRow();
// The 43 column names, views of headerRow(), in the order of the bits.
const std::vector<std::string_view>& columnNames();

// Every text given to evaluate, evaluateWith, evaluateToLineEnd and
// evaluateToLineEndWith is followed by at least evalPadding (core/padding.h)
// readable bytes of the same buffer.

// The 43 values for one trimmed, non-empty sequence line: a direct search of
// every item over the whole line. Plain and obviously correct; the fast
// evaluator is checked against it.
featureBits evaluatePlain(const FeatureSet& set, std::string_view line);

// The same values from the tables in one pass, by the fastest path this CPU
// has; evaluatePlain when the tables are not usable. `line` is followed by
// evalPadding readable bytes.
featureBits evaluate(const FeatureSet& set, std::string_view line);

// The paths of evaluate(), for tests and benchmarks. A path that cannot run
// (not this CPU, or tables it cannot take) is not usable: avx2 only on x86-64
// CPUs that have it, neon on every aarch64 CPU and nowhere else.
enum class evalPath { scalar, avx2, neon };
bool evalPathUsable(const FeatureSet& set, evalPath path);
featureBits evaluateWith(const FeatureSet& set, std::string_view line, evalPath path);

// The values of `text` up to its first LF or ">" (or its end), with in
// `stop` where that is: a sequence line's end found in the same pass as its
// values. The bytes before `stop` are those of one line, without its LF, or
// the start of a header line.
featureBits evaluateToLineEnd(const FeatureSet& set, std::string_view text, std::size_t& stop);
featureBits evaluateToLineEndWith(const FeatureSet& set, std::string_view text, std::size_t& stop, evalPath path);

// True when `byte` takes part in no feature, at an end or between: a line's
// values stay the same with it added at either end. False when unsure.
bool byteIsInert(const FeatureSet& set, unsigned char byte);

// The text of the 43 values: ",0" or ",1" for each column, in column order.
inline constexpr std::size_t valuesSize = 2 * featureCount;

// Writes the valuesSize bytes of the values at `to`; returns the end.
char* writeValues(char* to, featureBits bits);

// One position of a pattern item: the set of bytes it accepts.
using bytePattern = std::vector<std::bitset<256>>;

// Parses a pattern item made of literal bytes and "[...]" classes of literals.
bytePattern compilePattern(std::string_view item);

// True when `pattern` matches `line` at some position.
bool patternOccurs(const bytePattern& pattern, std::string_view line);

}  // namespace protseq
