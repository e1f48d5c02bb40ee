// MotifBits [OPTION]... FILE: a CSV table of 43 residue and residue-pair
// presence bits for every sequence line of a FASTA file, with the identifier
// taken from each header line; with --records, one row per record
// (features/records.h).
//
// The file is read in blocks of whole lines; one pass over each sequence line
// finds its end and its values together. A line longer than a block comes
// in pieces, whose values are joined as they come (features/longlines.h).
// Lines are independent of each other, so when the machine has cores to
// spare, blocks go in turn to a few row makers and their rows are written in
// the order of the blocks: the output is byte for byte that of one thread.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codes/MotifBits.h"
#include "features/features.h"
#include "features/longlines.h"
#include "features/records.h"
#include "seqio/options.h"
#include "seqio/progress.h"
#include "seqio/seqio.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

// The table's rows for `lines`, whole lines (the last may lack its LF). A
// sequence line's values come from the same pass that finds its end. Stops
// after the line that takes `rows` to `sizeLimit` bytes; returns how many
// bytes of `lines` it went through.
std::size_t appendRows(const FeatureSet& featureSet, std::string_view lines, std::string& rows,
                       std::size_t sizeLimit) {
    const std::size_t size = lines.size();
    while (!lines.empty() && rows.size() < sizeLimit) {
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
    return size - lines.size();
}

// The rows a block's worker makes: a block of very short lines would
// otherwise make some forty times its size in rows, and every block in
// flight holds its own. The rest of such a block is left to the writer.
constexpr std::size_t rowsPerJob = std::size_t{256} << 10;

// One block and its rows.
struct rowJob {
    readBlockJob in;
    blockParts parts;
    std::size_t rowsEnd = 0;  // the rows cover block[parts.contEnd, rowsEnd)
    std::string rows;
};

void makeRows(const FeatureSet& featureSet, rowJob& job) {
    splitBlockParts(featureSet, job.in, job.parts);
    const std::size_t from = job.parts.contEnd;
    job.rows.clear();
    job.rowsEnd = from + appendRows(featureSet, job.in.block.substr(from, job.parts.openAt - from), job.rows, rowsPerJob);
}

// What the thread that writes carries from block to block.
struct tableState {
    const FeatureSet& featureSet;
    seqFileReader& reader;
    outWriter& out;
    openLine line;
    std::string rows;        // rows of the part of a block its worker left
    std::vector<char> room;  // for reading a long identifier again
    bool idUnreadable = false;
};

// A line longer than a block, now ended: its identifier or its row.
void writeLongLine(tableState& state, const closedLine& closed) {
    if (closed.header) {
        outWriter& out = state.out;
        const bool read = forEachIdentifierPiece(closed.id, state.room, [&out](std::string_view bytes) {
            forEachWithoutGt(bytes, [&out](std::string_view piece) { put(out, piece); });
        });
        if (!read) state.idUnreadable = true;
        return;
    }
    if (!closed.hasResidues) return;
    char row[valuesSize + 1];
    writeValues(row, closed.run.bits);
    row[valuesSize] = '\n';
    put(state.out, std::string_view(row, sizeof row));
}

void writeRows(tableState& state, rowJob& job) {
    const std::string_view block = job.in.block;
    const blockParts& parts = job.parts;
    if (job.in.startsInLine && state.line.open) {
        feedLongLine(state.featureSet, state.line, block.substr(0, parts.cont.size), parts.cont);
        if (parts.cont.endsLine) writeLongLine(state, closeLongLine(state.line, state.reader));
        if (state.idUnreadable) return;
    }
    put(state.out, job.rows);
    for (std::size_t at = job.rowsEnd; at < parts.openAt;) {
        state.rows.clear();
        at += appendRows(state.featureSet, block.substr(at, parts.openAt - at), state.rows, rowsPerJob);
        put(state.out, state.rows);
    }
    if (parts.openAt < block.size()) {
        openLongLine(state.line, job.in.offset + parts.openAt, !state.reader.rereadable);
        feedLongLine(state.featureSet, state.line, block.substr(parts.openAt), parts.open);
    }
}

// Row makers beside the thread that reads and writes; more do not pay.
constexpr unsigned maxRowMakers = 3;

// The table of the default form, a row per sequence line, on at most
// `threads` threads in all, reading blocks of `blockSize` bytes. Returns the
// status of the last read (`failed` too when a long identifier cannot be
// read again).
readErr lineTable(const FeatureSet& featureSet, seqFileReader& seqFile, unsigned threads, std::size_t blockSize,
                  outWriter& out, progressLine& progress) {
    const std::size_t want = std::max<std::size_t>(blockSize, 1);
    tableState state{featureSet, seqFile, out, {}, {}, {}, false};
    readBlockJob first;
    readJobBlock(seqFile, first, want, longLines::inPieces);
    keepBlock(seqFile, first.memory);
    tickProgress(progress);
    // A file bigger than one block is worth the threads.
    const unsigned makers =
        first.status == readErr::more ? std::clamp(threadsBesideReader(seqFile, threads), 1u, maxRowMakers + 1) - 1 : 0;
    orderedJobs<rowJob> jobs;
    startOrdered<rowJob>(jobs, makers > 0 ? 2 * makers + 1 : 1, makers,
                         [&featureSet](rowJob& job) { makeRows(featureSet, job); });
    const readErr status = feedBlocksInOrder(
        jobs, seqFile, want, &first, [&state](rowJob& job) { writeRows(state, job); },
        [&progress] { tickProgress(progress); }, [&state] { return state.idUnreadable; });
    return state.idUnreadable ? readErr::failed : status;
}

const toolCommand command{"MotifBits", R"(Usage: MotifBits [OPTION]... FILE
Write a comma-separated table of 43 presence values (0 or 1) for the protein
FASTA file FILE to standard output: 13 single residues, 10 adjacent residue
pairs, and 10 pairs each with one and with two residues between them. The
first row names the columns, the first column holds the identifiers.

By default the table is made line by line: a header line writes its
identifier and each sequence line its own values, so a sequence on one line
gives one row. With --records every record (a header line and the sequence
lines up to the next one) gives one row, wrapped over many lines or not.

Options:
  -r, --records      one row per record; its lines are joined, so pairs
                     across line ends count
  -t, --threads=N    use at most N threads in all (default: the processors
                     this process may run on); the table is the same for any N
      --progress     show bytes read, rate and time left on standard error
  -h, --help         show this help and exit
      --version      show the version and exit

FILE is used as given ("-" is a file called "-"; use /dev/stdin for a pipe).
Options come before FILE; "--" ends them.

Exit status: 0 success; 1 FILE cannot be opened or read, or the output cannot
be written; 2 no FILE, an unknown option or a bad value; 141 the reader of a
pipe went away.

Full documentation: man MotifBits
)",
                          true};

}  // namespace

int motifBits(int argc, char** argv, int outFd, const motifSettings& settings) {
    outWriter out = makeOutWriter("MotifBits", outFd);
    toolOptions options;
    if (const int ended = parseOptions(command, argc, argv, out, options); ended != keepRunning) return ended;
    if (options.operandsAt >= argc) {
        put(out, "Error: errors happened in arguments!\n");
        flushOut(out);
        return exitUsage;
    }
    const char* seqFileName = argv[options.operandsAt];
    // Every thread of the run comes out of this count, the calling one included.
    const unsigned threads = settings.threads > 0 && options.threads == 0 ? settings.threads : threadBudget(options);
    seqFileReader seqFile;
    // Row makers and record workers come to the same count.
    static_assert(maxRowMakers == recordWorkersAtMost);
    seqFile.threads = readerShare(threads, maxRowMakers);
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
    progressLine progress = startProgress(options.progress, "MotifBits", seqFile);
    readErr status;
    if (options.records)
        status = recordTable(featureSet, seqFile, threads, recordOutput{{}, &out}, &progress, settings.blockSize);
    else
        status = lineTable(featureSet, seqFile, threads, settings.blockSize, out, progress);
    endProgress(progress);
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
