// The line layer over arbitrary bytes: the raw lines must join back to the
// input, every one but the last must end in its only LF, and seqTrim and
// isHeaderLine must agree with their definitions on every line. Read in
// blocks of whole lines instead, the blocks must join back to the input too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_io.h"
#include "seqio/lines.h"
#include "seqio/reader.h"

using namespace protseq;

namespace {

// The reader's buffer grows only for a line longer than its first read
// (256 KiB), so inputs that start with 0xFF are repeated just past that size.

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

void checkTrim(std::string_view raw) {
    std::string_view trimmed = seqTrim(raw);
    // A piece of raw, with only CR and LF cut off at either end, and none left at its ends.
    if (trimmed.size() > raw.size()) std::abort();
    std::size_t at = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - raw.data());
    if (!trimmed.empty() && (trimmed.data() < raw.data() || at + trimmed.size() > raw.size())) std::abort();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        bool kept = !trimmed.empty() && i >= at && i < at + trimmed.size();
        if (!kept && !isLineEnd(raw[i])) std::abort();
    }
    if (!trimmed.empty() && (isLineEnd(trimmed.front()) || isLineEnd(trimmed.back()))) std::abort();

    bool hasGt = false;
    for (char c : raw) hasGt = hasGt || c == '>';
    if (isHeaderLine(raw) != hasGt || isHeaderLine(trimmed) != hasGt) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const memFile file = makeMemFile("fuzz_lines");
    std::string input(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] == 0xFF)
        while (input.size() < longInput) input += input;
    if (readAsCompressed(input)) return 0;
    fillMemFile(file, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());

    seqFileReader reader;
    if (!openSeqFile(file.path.c_str(), reader)) std::abort();
    std::string joined;
    for (;;) {
        std::string_view raw;
        readErr status = reader.readLine(raw);
        if (status == readErr::failed) std::abort();
        std::size_t lf = raw.find('\n');
        if (status == readErr::more) {
            if (lf != raw.size() - 1) std::abort();  // ends in LF, and holds no other
        } else if (lf != std::string_view::npos) {
            std::abort();  // the last piece holds no LF
        }
        checkTrim(raw);
        joined.append(raw);
        if (status == readErr::end) break;
        if (joined.size() > input.size()) std::abort();
    }
    closeSeqFile(reader);
    if (joined != input) std::abort();

    // The same bytes again in blocks of whole lines: they join back to the
    // input, and every block before the last is non-empty and ends in LF,
    // but for the pieces of a line longer than a block, which hold no LF.
    const std::size_t want = size > 1 ? 1 + data[1] * std::size_t{16} : 1;
    if (!openSeqFile(file.path.c_str(), reader)) std::abort();
    joined.clear();
    for (;;) {
        std::string_view block;
        readErr status = reader.readBlock(block, want);
        if (status == readErr::failed) std::abort();
        if (status == readErr::more && reader.blockEndsInLine) {
            if (block.size() != want || block.find('\n') != std::string_view::npos) std::abort();
        } else if (status == readErr::more && (block.empty() || block.back() != '\n')) {
            std::abort();
        }
        joined.append(block);
        if (status == readErr::end) break;
        if (joined.size() > input.size()) std::abort();
    }
    closeSeqFile(reader);
    if (joined != input) std::abort();
    return 0;
}
