// MotifBits FILE: a CSV table of 43 residue and residue-pair presence bits
// for every sequence line of a FASTA file, with the identifier taken from
// each header line.
//
// The file is read in blocks of whole lines; one pass over each sequence line
// finds its end and its values together.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "codes/MotifBits.h"
#include "features/features.h"
#include "seqio/seqio.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

// Blocks that stay in the processor's cache while they are worked on.
constexpr std::size_t blockSize = std::size_t{128} << 10;

// The text before the first space of a header line with every ">" removed,
// written in the pieces between the ">" bytes. Removing ">" moves no space,
// so cutting at the first space first is the same.
void putIdentifier(outWriter& out, std::string_view line) {
    line = line.substr(0, line.find(' '));
    for (std::size_t gt; (gt = line.find('>')) != std::string_view::npos; line.remove_prefix(gt + 1))
        put(out, line.substr(0, gt));
    put(out, line);
}

// The table's rows for `lines`, whole lines (the last may lack its LF). A
// sequence line's values come from the same pass that finds its end.
void putRows(outWriter& out, const FeatureSet& featureSet, std::string_view lines) {
    char row[valuesSize + 1];
    row[valuesSize] = '\n';
    while (!lines.empty()) {
        std::size_t stop = 0;
        featureBits bits = 0;
        if (lines.front() != '>') bits = evaluateToLineEnd(featureSet, lines, stop);
        if (stop == lines.size() || lines[stop] == '\n') {
            std::string_view line = lines.substr(0, stop);
            lines.remove_prefix(std::min(stop + 1, lines.size()));
            std::string_view trimmed = seqTrim(line);
            if (trimmed.empty()) continue;
            // Values are those of the trimmed line: with CR at an end, the
            // line is looked at again without it.
            if (trimmed.size() != line.size()) bits = evaluate(featureSet, trimmed);
            writeValues(row, bits);
            put(out, std::string_view(row, sizeof row));
            continue;
        }
        // A ">" before the line's end: a header line.
        const void* lf = std::memchr(lines.data() + stop, '\n', lines.size() - stop);
        std::size_t length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1 : lines.size();
        putIdentifier(out, seqTrim(lines.substr(0, length)));
        lines.remove_prefix(length);
    }
}

}  // namespace

int motifBits(int argc, char** argv, int outFd) {
    outWriter out = makeOutWriter("MotifBits", outFd);
    if (argc < 2) {
        put(out, "Error: errors happened in arguments!\n");
        flushOut(out);
        return exitUsage;
    }
    const char* seqFileName = argv[1];
    seqFileReader seqFile;
    if (!openSeqFile(seqFileName, seqFile)) {
        put(out, "Error: errors happened in openning file '");
        put(out, seqFileName);
        put(out, "'!\n");
        flushOut(out);
        return exitFailure;
    }

    const FeatureSet featureSet = buildFeatureSet();
    put(out, headerRow());
    for (;;) {
        std::string_view block;
        readErr status = seqFile.readBlock(block, blockSize);
        putRows(out, featureSet, block);
        if (status == readErr::failed) {
            // The partial line is not in the block: its values would be wrong.
            put(out, "Error: errors happened in reading file '");
            put(out, seqFileName);
            put(out, "'!\n");
            flushOut(out);
            closeSeqFile(seqFile);
            return exitFailure;
        }
        if (status == readErr::end) break;
    }
    closeSeqFile(seqFile);
    flushOut(out);
    return 0;
}

#ifndef MOTIFBITS_NO_MAIN
int main(int argc, char** argv) { return motifBits(argc, argv, 1); }
#endif
