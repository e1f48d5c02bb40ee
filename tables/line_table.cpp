// MotifBits' table by line: a header line writes its identifier and each
// sequence line its own values, so a sequence on one line gives one row.
//
// The file is read in blocks of whole lines; one pass over each sequence line
// finds its end and its values together. A line longer than a block comes in
// pieces, whose values are joined as they come. Lines are independent of
// each other, so blocks go in turn to a few row makers and their rows are
// written in the order of the blocks.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "features/features.h"
#include "pipeline/blocks.h"
#include "pipeline/join.h"
#include "tables/identifiers.h"
#include "tables/record_table.h"
#include "tables/residues.h"
#include "tables/sinks.h"

namespace protseq {

namespace {

// What the rows of some lines show of the slips tableNotes tells of, worked
// out without the lines before them: the first sequence line right after
// another one (the identifier of its record, when that stands among the
// lines, is rows[wrappedIdFrom, wrappedIdTo)), whether the first line with
// a row is a sequence line, the last one too, and the last identifier.
struct lineScan {
    bool lowerCase = false;
    bool any = false;  // a line with a row
    bool firstIsSeq = false;
    bool lastIsSeq = false;
    bool wrapped = false;
    bool wrappedHasId = false;
    std::size_t wrappedIdFrom = 0, wrappedIdTo = 0;
    bool sawHeader = false;
    std::size_t idFrom = 0, idTo = 0;
};

// The table's rows for `lines`, whole lines (the last may lack its LF). A
// sequence line's values come from the same pass that finds its end. Stops
// after the line that takes `rows` to `sizeLimit` bytes; returns how many
// bytes of `lines` it went through. `rule`: null for the plain identifier.
// `rows` comes empty; `scanOut` gets what the lines show of the slips.
std::size_t appendRows(const FeatureSet& featureSet, const identifierRule* rule, std::string_view lines,
                       std::string& rows, std::size_t sizeLimit, lineScan& scanOut) {
    lineScan scan;  // a local: kept in registers beside the rows' writes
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
            // A row of 43 zeros only: lower case looked for in every line
            // would cost a tenth of the table.
            if (bits == 0 && !scan.lowerCase) scan.lowerCase = hasLowerCasePadded(trimmed);
            if (scan.lastIsSeq && !scan.wrapped) [[unlikely]] {
                scan.wrapped = true;
                scan.wrappedHasId = scan.sawHeader;
                scan.wrappedIdFrom = scan.idFrom;
                scan.wrappedIdTo = scan.idTo;
            }
            scan.lastIsSeq = true;
            const std::size_t at = rows.size();
            rows.resize(at + valuesSize + 1);
            writeValues(rows.data() + at, bits);
            rows.back() = '\n';
            continue;
        }
        // A ">" before the line's end: a header line.
        const void* lf = std::memchr(lines.data() + stop, '\n', lines.size() - stop);
        std::size_t length =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1 : lines.size();
        scan.idFrom = rows.size();
        if (!scan.sawHeader) scan.firstIsSeq = scan.idFrom > 0;  // rows start empty: a sequence row came first
        if (!rule)
            appendIdentifier(rows, seqTrim(lines.substr(0, length)));
        else
            appendRuleIdentifier(rows, seqTrim(lines.substr(0, length)), *rule);
        scan.idTo = rows.size();
        scan.lastIsSeq = false;
        scan.sawHeader = true;
        lines.remove_prefix(length);
    }
    scan.any = scan.sawHeader || !rows.empty();
    if (!scan.sawHeader) scan.firstIsSeq = !rows.empty();
    scanOut = scan;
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
    residueRun contRun, openRun;  // the residues of the long-line pieces
    std::size_t workedEnd = 0;    // the rows cover block[parts.contEnd, workedEnd)
    std::string rows;
    lineScan scan;  // of the rows
};

void makeRows(const FeatureSet& featureSet, const identifierRule* rule, rowJob& job) {
    splitBlockParts(job.in, job.parts);
    edgePieceRuns(featureSet, job.in, job.parts, job.contRun, job.openRun);
    const std::size_t from = job.parts.contEnd;
    job.rows.clear();
    job.workedEnd = from + appendRows(featureSet, rule, job.in.block.substr(from, job.parts.openAt - from), job.rows,
                                      rowsPerJob, job.scan);
}

// What the thread that writes carries from block to block.
struct tableState {
    FeatureSet featureSet;
    identifierRule ids;
    const identifierRule* rule = nullptr;  // &ids when a rule was asked for
    writerSink sink;
    blockRun<rowJob> blocks;
    openLine line;
    residueRun lineRun;      // the residues of `line` so far
    std::string rows;        // rows of the part of a block its worker left
    std::vector<char> room;  // for reading a long identifier again
    bool idUnreadable = false;
    // The slips seen so far, in file order: the lines before are joined to
    // each lineScan as it comes.
    tableNotes notes;
    bool lastIsSeq = false;  // the last line with a row was a sequence line
    bool sawHeader = false;
    bool sawSequence = false;  // a row of values came before any header line
    std::string lastId;        // the last identifier (its first notedIdBytes)
};

void noteWrapped(tableState& state, bool hasId, std::string_view id) {
    if (state.notes.wrapped) return;
    state.notes.wrapped = true;
    state.notes.wrappedHasId = hasId;
    state.notes.wrappedId.assign(id.substr(0, notedIdBytes));
}

// The lines of `scan` (rows in `rows`) after those seen before.
void joinScan(tableState& state, const lineScan& scan, std::string_view rows) {
    state.notes.lowerCase = state.notes.lowerCase || scan.lowerCase;
    if (!scan.any) return;
    // Rows without a header line among them are rows of values.
    if (!scan.sawHeader) state.sawSequence = true;
    if (state.lastIsSeq && scan.firstIsSeq)
        noteWrapped(state, state.sawHeader, state.lastId);
    else if (scan.wrapped)
        noteWrapped(state, scan.wrappedHasId || state.sawHeader,
                    scan.wrappedHasId ? rows.substr(scan.wrappedIdFrom, scan.wrappedIdTo - scan.wrappedIdFrom)
                                      : std::string_view(state.lastId));
    state.lastIsSeq = scan.lastIsSeq;
    if (scan.sawHeader) {
        state.sawHeader = true;
        state.lastId.assign(rows.substr(scan.idFrom, std::min(scan.idTo - scan.idFrom, notedIdBytes)));
    }
}

// A line longer than a block, now ended: its identifier or its row.
void writeLongLine(tableState& state) {
    outWriter& out = *state.sink.out;
    if (state.line.header) {
        const longRange id = closeLongHeader(state.line, *state.blocks.reader);
        state.lastIsSeq = false;
        state.sawHeader = true;
        state.lastId.clear();
        if (state.rule) {
            // The rule needs the line's bytes together; nothing of them is
            // written unless all can be read.
            state.rows.clear();
            if (!appendLongRuleIdentifier(state.rows, id, state.room, *state.rule)) {
                state.idUnreadable = true;
                return;
            }
            put(out, state.rows);
            state.lastId.assign(std::string_view(state.rows).substr(0, notedIdBytes));
            return;
        }
        // Nothing of it is written unless all of it can be read.
        std::string& lastId = state.lastId;
        const bool read = forEachRangePieceChecked(id, state.room, [&out, &lastId](std::string_view bytes) {
            forEachWithoutGt(bytes, [&out, &lastId](std::string_view piece) {
                put(out, piece);
                if (lastId.size() < notedIdBytes) lastId.append(piece.substr(0, notedIdBytes - lastId.size()));
            });
        });
        if (!read) state.idUnreadable = true;
        return;
    }
    state.line.open = false;
    if (!state.line.started) return;
    if (state.lastIsSeq) noteWrapped(state, state.sawHeader, state.lastId);
    state.lastIsSeq = true;
    state.sawSequence = true;
    state.notes.lowerCase = state.notes.lowerCase || (state.lineRun.bits == 0 && state.lineRun.lowerCase);
    char row[valuesSize + 1];
    writeValues(row, state.lineRun.bits);
    row[valuesSize] = '\n';
    put(out, std::string_view(row, sizeof row));
}

// The table's steps of the join (pipeline/join.h).
void feedLinePiece(tableState& state, rowJob& job, std::string_view bytes, const linePiece& piece, lineEdge edge) {
    feedLongLineRun(state.featureSet, state.line, state.lineRun, bytes, piece,
                    edge == lineEdge::cont ? job.contRun : job.openRun);
}

bool endLine(tableState& state) {
    writeLongLine(state);
    return !state.idUnreadable;
}

bool takeWorked(tableState& state, rowJob& job) {
    put(*state.sink.out, job.rows);
    joinScan(state, job.scan, job.rows);
    return true;
}

std::size_t workRest(tableState& state, rowJob& job, std::size_t at) {
    state.rows.clear();
    lineScan scan;
    at += appendRows(state.featureSet, state.rule, job.in.block.substr(at, job.parts.openAt - at), state.rows,
                     rowsPerJob, scan);
    put(*state.sink.out, state.rows);
    joinScan(state, scan, state.rows);
    return at;
}

void startLine(tableState& state) { state.lineRun = {}; }

// Row makers beside the thread that reads and writes; more do not pay.
constexpr unsigned maxRowMakers = 3;
// A regular expression per header line makes the row makers the limit of
// input read in turn: then twice as many pay, and no more. A plain file is
// read by offset once it has more makers than this (the thread that reads in
// turn is the limit again by then), and a BGZF file keeps threads to inflate
// it (with 12, one inflater was left and matching ran at a quarter the speed).
constexpr unsigned maxRowMakersMatching = 6;
// A plain file read by offset: the row makers read their blocks, and more of them pay.
constexpr unsigned maxRowMakersByOffset = 10;
// Ordinary gzip in chunks: the rows' work is about a sixth of the
// decoding's, and row makers in 30 % of the threads keep up with the
// decoders.
constexpr unsigned rowMakerChunkPercent = 30;

// Blocks that stay in the processor's cache while they are worked on.
constexpr std::size_t lineBlockSize = std::size_t{128} << 10;

// Twice the row makers and one: every maker busy while the oldest block
// waits to be written.
std::size_t rowSlots(unsigned makers) { return 2 * std::size_t{makers} + 1; }

}  // namespace

readErr lineTable(seqFileReader& input, outWriter& out, const tableSettings& settings) {
    const callerOfStop caller(input.earlyStop);
    tableState state;
    state.featureSet = buildFeatureSet();
    state.sink.out = &out;
    state.ids = settings.ids;
    state.rule = ruleIfAny(state.ids);
    const FeatureSet* featureSet = &state.featureSet;
    const identifierRule* rule = state.rule;
    const unsigned mostMakers = settings.ids.pattern ? maxRowMakersMatching : maxRowMakers;
    startBlocks<rowJob>(state.blocks, input, settings,
                        {lineBlockSize, mostMakers, rowSlots, maxRowMakersByOffset, rowMakerChunkPercent},
                        [featureSet, rule](rowJob& job) { makeRows(*featureSet, rule, job); });
    while (!state.idUnreadable && !writeFailed(out) &&
           stepJoined(state.blocks, state, state.line, state.rule ? keptBytes::ruleHead : keptBytes::identifier)) {}
    stopBlocks(state.blocks);
    if (settings.notes) {
        tableNotes& notes = *settings.notes;
        notes.lowerCase = notes.lowerCase || state.notes.lowerCase;
        if (state.blocks.status == readErr::end && !state.idUnreadable && state.sawSequence && !state.sawHeader)
            notes.noHeader = true;
        if (state.notes.wrapped && !notes.wrapped) {
            notes.wrapped = true;
            notes.wrappedHasId = state.notes.wrappedHasId;
            notes.wrappedId = state.notes.wrappedId;
        }
    }
    return state.idUnreadable ? readErr::failed : state.blocks.status;
}

}  // namespace protseq
