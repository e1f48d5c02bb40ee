// MotifBits' tables over arbitrary bytes as the input file. The output must
// have the table's shape (the header row first, then identifiers and rows of
// 43 ",0"/",1" values ended by LF), and must equal what the plain rules of
// the unit tests give for the same bytes; by record too. An input that starts with 0xFF is repeated past the first
// block MotifBits reads, so that lines and records span blocks; every input is read again in tiny blocks on three
// threads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_io.h"
#include "testkit/plain_table.h"
#include "testkit/table_runner.h"

using namespace protseq;

namespace {

const std::string_view tableHeaderRow = headerRow();
constexpr std::size_t valuesSize = 86;

bool isValues(std::string_view s) {
    if (s.size() != valuesSize) return false;
    for (std::size_t i = 0; i < s.size(); i += 2)
        if (s[i] != ',' || (s[i + 1] != '0' && s[i + 1] != '1')) return false;
    return true;
}

// Identifiers hold neither ">" nor a space nor an LF; each row ends in its values.
void checkShape(std::string_view out) {
    if (out.substr(0, tableHeaderRow.size()) != tableHeaderRow) std::abort();
    out.remove_prefix(tableHeaderRow.size());
    for (;;) {
        std::size_t lf = out.find('\n');
        std::string_view row = out.substr(0, lf);
        std::string_view ids = row;
        if (lf != std::string_view::npos) {
            if (row.size() < valuesSize || !isValues(row.substr(row.size() - valuesSize))) std::abort();
            ids.remove_suffix(valuesSize);
        }
        if (ids.find_first_of("> ") != std::string_view::npos) std::abort();
        if (lf == std::string_view::npos) return;
        out.remove_prefix(lf + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const memFile in = makeMemFile("fuzz_motifbits_in");
    static const memFile out = makeMemFile("fuzz_motifbits_out");
    std::string input = fuzzInput(data, size);
    if (readAsCompressed(input)) return 0;
    fillMemFile(in, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    resetMemFile(out);

    static const FeatureSet set = buildFeatureSet();
    if (runTable(tableKind::lines, in.path.c_str(), 0, out.fd) != 0) std::abort();
    const std::string got = memFileBytes(out);
    checkShape(got);
    if (got != std::string(tableHeaderRow) + plain::lineTable(set, input)) std::abort();

    resetMemFile(out);
    if (runTable(tableKind::records, in.path.c_str(), 0, out.fd) != 0) std::abort();
    const std::string expectedRecords = std::string(tableHeaderRow) + plain::recordTable(set, input);
    if (memFileBytes(out) != expectedRecords) std::abort();

    // Again in tiny blocks on three threads: nearly every line comes in
    // pieces, and pieces are worked on out of order.
    const tableSettings tiny{3, 1 + static_cast<std::size_t>(size > 0 ? data[size - 1] % 13 : 0)};
    resetMemFile(out);
    if (runTable(tableKind::lines, in.path.c_str(), 0, out.fd, tiny) != 0 || memFileBytes(out) != got) std::abort();
    resetMemFile(out);
    if (runTable(tableKind::records, in.path.c_str(), 0, out.fd, tiny) != 0 || memFileBytes(out) != expectedRecords)
        std::abort();
    return 0;
}
