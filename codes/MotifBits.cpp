// MotifBits FILE: a CSV table of 43 residue and residue-pair presence bits
// for every sequence line of a FASTA file, with the identifier taken from
// each header line.
#include <string>
#include <string_view>

#include "codes/MotifBits.h"
#include "features/features.h"
#include "seqio/seqio.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

// The text before the first space of a header line with every ">" removed.
void putIdentifier(outWriter& out, std::string_view line) {
    std::string ann;
    for (char c : line)
        if (c != '>') ann += c;
    put(out, std::string_view(ann).substr(0, ann.find(' ')));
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
    std::string row;
    for (;;) {
        std::string_view raw;
        readErr status = seqFile.readLine(raw);
        if (status == readErr::failed) {
            // The partial line is not evaluated: its values would be wrong.
            put(out, "Error: errors happened in reading file '");
            put(out, seqFileName);
            put(out, "'!\n");
            flushOut(out);
            closeSeqFile(seqFile);
            return exitFailure;
        }
        std::string_view line = seqTrim(raw);
        if (isHeaderLine(line)) {
            putIdentifier(out, line);
        } else if (!line.empty()) {
            row.clear();
            appendValues(row, evaluate(featureSet, line));
            row += '\n';
            put(out, row);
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
