// MotifBits FILE: a CSV table of 43 residue and residue-pair presence bits
// for every sequence line of a FASTA file, with the identifier taken from
// each header line.
//
// The file is read in blocks of whole lines; one pass over each sequence line
// finds its end and its values together. Lines are independent of each
// other, so when the machine has cores to spare, blocks go in turn to a few
// row makers and their rows are written in the order of the blocks: the
// output is byte for byte that of one thread.
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
void appendIdentifier(std::string& rows, std::string_view line) {
    line = line.substr(0, line.find(' '));
    for (std::size_t gt; (gt = line.find('>')) != std::string_view::npos; line.remove_prefix(gt + 1))
        rows.append(line.substr(0, gt));
    rows.append(line);
}

// The table's rows for `lines`, whole lines (the last may lack its LF). A
// sequence line's values come from the same pass that finds its end.
void appendRows(const FeatureSet& featureSet, std::string_view lines, std::string& rows) {
    while (!lines.empty()) {
        std::size_t stop = 0;
        featureBits bits = 0;
        if (lines.front() != '>') bits = evaluateToLineEnd(featureSet, lines, stop);
        if (stop == lines.size() || lines[stop] == '\n') {
            std::string_view line = lines.substr(0, stop);
            lines.remove_prefix(std::min(stop + 1, lines.size()));
            std::string_view trimmed = seqTrim(line);
            if (trimmed.empty()) continue;
            // Values are those of the trimmed line: with CR at an end that
            // could count, the line is looked at again without it.
            if (trimmed.size() != line.size() && !byteIsInert(featureSet, '\r')) bits = evaluate(featureSet, trimmed);
            const std::size_t at = rows.size();
            rows.resize(at + valuesSize + 1);
            writeValues(rows.data() + at, bits);
            rows.back() = '\n';
            continue;
        }
        // A ">" before the line's end: a header line.
        const void* lf = std::memchr(lines.data() + stop, '\n', lines.size() - stop);
        std::size_t length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1 : lines.size();
        appendIdentifier(rows, seqTrim(lines.substr(0, length)));
        lines.remove_prefix(length);
    }
}

// One block of whole lines and its rows.
struct rowJob {
    std::vector<char> memory;  // taken from the reader with keepBlock()
    std::string_view lines;
    std::string rows;
};

// Row makers beside this thread: one fewer than the processors this process
// may run on, at most three.
unsigned rowMakerCount() {
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) != 0) return 0;
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&usable) - 1, 0, 3));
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
        startMessageLine(out);
        put(out, "Error: errors happened in openning file '");
        put(out, seqFileName);
        put(out, "'!\n");
        flushOut(out);
        return exitFailure;
    }

    const FeatureSet featureSet = buildFeatureSet();
    put(out, headerRow());
    std::string_view block;
    readErr status = seqFile.readBlock(block, blockSize);
    // A file bigger than one block is worth the threads.
    const unsigned makers = status == readErr::more ? rowMakerCount() : 0;
    if (makers == 0) {
        std::string rows;
        for (;;) {
            appendRows(featureSet, block, rows);
            put(out, rows);
            rows.clear();
            if (status != readErr::more) break;
            status = seqFile.readBlock(block, blockSize);
        }
    } else {
        orderedJobs<rowJob> jobs;
        startOrdered<rowJob>(jobs, 2 * makers + 1, makers, [&featureSet](rowJob& job) {
            job.rows.clear();
            appendRows(featureSet, job.lines, job.rows);
        });
        auto writeOldest = [&] {
            put(out, takeNext(jobs)->rows);
            release(jobs);
        };
        for (;;) {
            if (inFlight(jobs) == jobs.slots.size()) writeOldest();
            rowJob& job = nextFree(jobs);
            job.lines = block;
            keepBlock(seqFile, job.memory);  // the block must outlive the next read
            submit(jobs);
            if (status != readErr::more) break;
            status = seqFile.readBlock(block, blockSize);
        }
        while (inFlight(jobs) > 0) writeOldest();
        stopOrdered(jobs);
    }
    closeSeqFile(seqFile);
    if (status == readErr::failed) {
        // The partial line was not in the block: its values would be wrong.
        // An identifier whose row never came must not swallow the message.
        startMessageLine(out);
        put(out, "Error: errors happened in reading file '");
        put(out, seqFileName);
        put(out, "'!\n");
        flushOut(out);
        return exitFailure;
    }
    flushOut(out);
    return 0;
}

#ifndef MOTIFBITS_NO_MAIN
int main(int argc, char** argv) { return motifBits(argc, argv, 1); }
#endif
