// TailCut over arbitrary bytes as its input file, with a length taken from
// the first byte; after a second byte 0xFF the rest is repeated past the
// first block TailCut reads, so that records span blocks. The output must be
// FASTA of one-line fragments (a fragment line first only for residues before
// any header line, then header line and fragment line in turn, every fragment
// exactly N bytes), and must equal what holding each whole record and cutting
// it gives (the unit tests' plain rule); cut again in blocks of a few bytes on three threads, it must not
// change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "fuzz/fuzz_io.h"
#include "testkit/plain_table.h"
#include "testkit/table_runner.h"

using namespace protseq;

namespace {

void checkShape(std::string_view out, std::size_t n) {
    if (!out.empty() && out.back() != '\n') std::abort();
    enum { atStart, afterHeader, afterFragment } state = atStart;
    while (!out.empty()) {
        std::size_t lf = out.find('\n');
        std::string_view line = out.substr(0, lf);
        if (line.find('>') != std::string_view::npos) {
            if (state == afterHeader) std::abort();  // a header line without its fragment
            state = afterHeader;
        } else {
            if (state == afterFragment || line.size() != n) std::abort();
            state = afterFragment;
        }
        out.remove_prefix(lf + 1);
    }
    if (state == afterHeader) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const memFile in = makeMemFile("fuzz_tailcut_in");
    static const memFile out = makeMemFile("fuzz_tailcut_out");
    if (size == 0) return 0;
    // Low six bits: the length; bit 6: written with a sign and leading zeros;
    // bit 7: a length past most records, so that fills are common.
    std::size_t n = data[0] & 0x3F;
    if (data[0] & 0x80) n = 200 + 37 * n;
    std::string length = std::to_string(n);
    if (data[0] & 0x40) length = "+000" + length;
    const lengthArg parsed = parseFragLen(length);
    if (!parsed.inRange || parsed.value != n) std::abort();
    ++data;
    --size;
    std::string input = fuzzInput(data, size);
    if (readAsCompressed(input)) return 0;
    fillMemFile(in, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    resetMemFile(out);

    if (runTable(tableKind::tailCut, in.path.c_str(), n, out.fd) != 0) std::abort();
    const std::string got = memFileBytes(out);
    checkShape(got, n);
    const std::string expected = plain::tailCut(input, n);
    if (got != expected) std::abort();

    // Again in blocks of a few bytes cut on three threads: lines then span
    // blocks and come in pieces, and the output must not change.
    resetMemFile(out);
    const tableSettings small{3, 1 + input.size() % 61};
    if (runTable(tableKind::tailCut, in.path.c_str(), n, out.fd, small) != 0) std::abort();
    if (memFileBytes(out) != expected) std::abort();
    return 0;
}
