// The floor for MotifBits: the same reading, splitting, trimming and writing,
// with no feature work. Each header line writes its identifier, each non-empty
// sequence line a fixed row of the table's row size (43 values and the LF).
#include <cstring>
#include <string>
#include <string_view>

#include "seqio/lines.h"
#include "seqio/reader.h"

using namespace protseq;

namespace {

constexpr std::size_t blockSize = std::size_t{128} << 10;

// The header line up to its first space, without its ">" bytes.
void putIdentifier(outWriter& out, std::string_view line) {
    line = line.substr(0, line.find(' '));
    for (std::size_t gt; (gt = line.find('>')) != std::string_view::npos; line.remove_prefix(gt + 1))
        put(out, line.substr(0, gt));
    put(out, line);
}

}  // namespace

int main(int argc, char** argv) {
    outWriter out = makeOutWriter("motifbits_floor", 1);
    seqFileReader seqFile;
    if (argc < 2 || !openSeqFile(argv[1], seqFile)) return 1;
    std::string row;
    for (int i = 0; i < 43; ++i) row += ",0";
    row += '\n';
    for (;;) {
        std::string_view block;
        readErr status = seqFile.readBlock(block, blockSize);
        while (!block.empty()) {
            const void* lf = std::memchr(block.data(), '\n', block.size());
            std::size_t length =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : block.size();
            std::string_view line = seqTrim(block.substr(0, length));
            block.remove_prefix(length);
            if (isHeaderLine(line))
                putIdentifier(out, line);
            else if (!line.empty())
                put(out, row);
        }
        if (status != readErr::more) break;
    }
    closeSeqFile(seqFile);
    flushOut(out);
    return 0;
}
