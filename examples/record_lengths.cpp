// record_lengths FILE: each record's header line and its number of residues,
// a tab between them. The library's line-at-a-time interface as a caller
// that walks the lines itself uses it: readLine, seqTrim, isHeaderLine, and
// why a read failed. Plain and compressed input alike.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "protseq.h"

namespace {

void printRecord(const std::string& header, std::uint64_t residues) {
    std::printf("%s\t%llu\n", header.c_str(), static_cast<unsigned long long>(residues));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_lengths FILE\n");
        return 2;
    }
    int err = 0;
    const protseq::seqInput input = protseq::openSeqInput(argv[1], err);
    if (!input) {
        std::fprintf(stderr, "record_lengths: %s: %s\n", argv[1], std::strerror(err));
        return 1;
    }
    std::string header;
    std::uint64_t residues = 0;
    bool inRecord = false;
    for (;;) {
        std::string_view line;
        const protseq::readErr status = protseq::readLine(*input, line);
        if (status == protseq::readErr::failed) {
            std::fprintf(stderr, "record_lengths: %s: %s\n", argv[1], protseq::failureCause(*input).c_str());
            return 1;
        }
        line = protseq::seqTrim(line);  // the view lives until the next read
        if (protseq::isHeaderLine(line)) {
            if (inRecord) printRecord(header, residues);
            header.assign(line);
            residues = 0;
            inRecord = true;
        } else {
            residues += line.size();
            inRecord = inRecord || !line.empty();
        }
        if (status == protseq::readErr::end) break;
    }
    if (inRecord) printRecord(header, residues);
    return 0;
}
