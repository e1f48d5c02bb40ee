// The 43 presence tests of MotifBits and the header row of its table.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Residues that may stand between the two letters of a gapped pair:
// the twenty standard residues, upper case only.
inline constexpr std::string_view gapClass = "[ACDEFGHIKLMNPQRSTVWY]";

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

// The groups sAA, bAA0, bAA1, bAA2 in column order.
struct FeatureSet {
    std::vector<FeatureGroup> groups;
};

// Splits the fixed comma-separated group texts once.
FeatureSet buildFeatureSet();

// The table's first row, LF included.
std::string_view headerRow();

// The 43 values for one trimmed, non-empty sequence line: a direct search of
// every item over the whole line. Plain and obviously correct; the fast
// evaluator is checked against it.
featureBits evaluate(const FeatureSet& set, std::string_view line);

// Appends ",0" or ",1" for each of the 43 columns, in column order.
void appendValues(std::string& out, featureBits bits);

// One position of a pattern item: the set of bytes it accepts.
using bytePattern = std::vector<std::bitset<256>>;

// Parses a pattern item made of literal bytes and "[...]" classes of literals.
bytePattern compilePattern(std::string_view item);

// True when `pattern` matches `line` at some position.
bool patternOccurs(const bytePattern& pattern, std::string_view line);
