// MotifBits' table as a user sees it: its width, its column names and the
// bits that hold a row's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace protseq {

// The 43 presence values of a sequence, one bit a column (bit 0: the first
// column after the identifier).
using featureBits = std::uint64_t;
inline constexpr std::size_t tableColumns = 43;

// MotifBits' first row, LF included: "prot" and the 43 column names.
std::string_view headerRow();

// The 43 column names, in the order of the bits (columnNames()[0] is bit 0),
// views of the header row.
const std::vector<std::string_view>& columnNames();

}  // namespace protseq
