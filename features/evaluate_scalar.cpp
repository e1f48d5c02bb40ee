// The scalar path: one pass over the line sets all 43 bits at once from the
// per-byte tables. A feature of k + 2 positions is found where a byte that
// can end it follows, k + 1 positions later, a byte that can start it, with
// inner bytes between. It runs on every CPU and takes every usable table.
#include "features/evaluate_paths.h"

namespace protseq {

featureBits evaluateScalar(const evalTables& tables, std::string_view line) {
    // ready: columns whose first byte was seen at the right distance, with
    // inner bytes between; waitOne / waitTwo: still one / two inner bytes due.
    featureBits found = 0, ready = 0, waitOne = 0, waitTwo = 0;
    // Unrolled: a loop of one byte a turn runs up to a quarter slower at half
    // the places the linker may put it (the fetch lines it spans), so moving
    // code elsewhere changed its speed.
#pragma GCC unroll 4
    for (char c : line) {
        const byteRoles& roles = tables.roles[static_cast<unsigned char>(c)];
        found |= roles.last & (ready | tables.anywhere);
        ready = roles.first[0] | (waitOne & roles.inner);
        waitOne = roles.first[1] | (waitTwo & roles.inner);
        waitTwo = roles.first[2];
    }
    return found;
}

std::size_t lineEndIn(std::string_view text) {
    std::size_t stop = text.find_first_of("\n>");
    return stop == std::string_view::npos ? text.size() : stop;
}

featureBits evaluateScalarToLineEnd(const evalTables& tables, std::string_view text, std::size_t& stop) {
    stop = lineEndIn(text);
    return evaluateScalar(tables, text.substr(0, stop));
}

}  // namespace protseq
