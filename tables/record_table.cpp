#include "tables/record_table.h"

#include <algorithm>
#include <cstring>

#include "pipeline/join.h"
#include "seqio/lines.h"
#include "tables/identifiers.h"

namespace protseq {

namespace {

// Blocks that stay in the processor's cache while they are worked on.
constexpr std::size_t recordBlockSize = std::size_t{128} << 10;

// Workers beside the thread that reads and writes; more do not pay, the
// reading and writing being the limit by then.
constexpr unsigned maxWorkers = 3;
// A regular expression per header line makes the workers the limit of input
// read in turn: then twice as many pay, and no more. A plain file is read by
// offset once it has more workers than this (the thread that reads in turn
// is the limit again by then), and a BGZF file keeps threads to inflate it
// (with 12, one inflater was left and matching ran at a quarter the speed).
constexpr unsigned maxWorkersMatching = 6;
// A plain file read by offset: the workers read their blocks, and more of them pay.
constexpr unsigned maxWorkersByOffset = 10;
// Ordinary gzip in chunks: the rows' work is about a sixth of the
// decoding's, and workers in 30 % of the threads keep up with the decoders
// (on 8 cores 0.17 s against 0.23 s with one, on 15 0.12 against 0.15 s with
// two).
constexpr unsigned workerChunkPercent = 30;

// Twice the workers and one: every worker busy while the oldest block waits
// to be joined.
std::size_t recordSlots(unsigned workers) { return 2 * std::size_t{workers} + 1; }

// What a block's records may hold before the rest of the block is left to
// the thread that writes: a block of tiny records would otherwise make many
// times its size in rows, and every block in flight holds its own.
constexpr std::size_t recordsSizeLimit = std::size_t{256} << 10;

// A long identifier up to this size is held; a longer one is read again
// (or taken from what was kept) when its row is written.
constexpr std::uint64_t heldIdentifier = std::uint64_t{64} << 10;

// The start of the line that holds byte `at` of `text`.
std::size_t lineStart(std::string_view text, std::size_t at) {
    if (at == 0 || text[at - 1] == '\n') return at;
    const void* lf = ::memrchr(text.data(), '\n', at);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : 0;
}

// Bytes held by `records`, rows to come included.
std::size_t heldBytes(const blockRecords& records, bool makeRows) {
    const std::size_t perRun = sizeof(residueRun) + sizeof(std::size_t) + (makeRows ? valuesSize + 1 : 0);
    return records.ids.size() * (makeRows ? 2 : 1) + records.runs.size() * perRun;
}

}  // namespace

void appendIdentifier(std::string& to, std::string_view headerLine) {
    // Removing ">" moves no space, so cutting at the first space first is
    // the same; the pieces between the ">" bytes are appended as they are.
    headerLine = headerLine.substr(0, headerLine.find(' '));
    for (std::size_t gt; (gt = headerLine.find('>')) != std::string_view::npos; headerLine.remove_prefix(gt + 1))
        to.append(headerLine.substr(0, gt));
    to.append(headerLine);
}

namespace {

// splitRecords for one kind of sink: rows are made for a writer only.
template <bool makeRows>
std::size_t splitRecordsFor(const FeatureSet& set, std::string_view block, blockRecords& records, std::string& joined,
                            std::size_t sizeLimit, const identifierRule* rule) {
    records.rows.clear();
    records.ids.clear();
    records.idEnds.clear();
    records.runs.clear();
    records.lead = {};
    records.lowerCase = false;
    residueRun* run = &records.lead;
    std::string_view rest = block;
    std::size_t stoppedAt = block.size();
    while (!rest.empty()) {
        // Header lines are found by their ">" alone: what stands before the
        // line that holds it is sequence lines only, evaluated in one go.
        const void* gt = std::memchr(rest.data(), '>', rest.size());
        const std::size_t gtAt =
            gt ? static_cast<std::size_t>(static_cast<const char*>(gt) - rest.data()) : rest.size();
        const std::size_t headerAt = gt ? lineStart(rest, gtAt) : rest.size();
        if (headerAt > 0) *run = residueRunOf(set, joinedResidues(rest.substr(0, headerAt), joined));
        // The record before this header line ended here, whole in the block.
        if (gt && run != &records.lead && run->bits == 0 && run->lowerCase) records.lowerCase = true;
        if (!gt) break;
        if (heldBytes(records, makeRows) >= sizeLimit) {
            stoppedAt = block.size() - rest.size() + headerAt;
            break;
        }
        const std::size_t headerEnd = std::min(rest.find('\n', gtAt), rest.size() - 1) + 1;
        if (!rule)
            appendIdentifier(records.ids, seqTrim(rest.substr(headerAt, headerEnd - headerAt)));
        else
            appendRuleIdentifier(records.ids, seqTrim(rest.substr(headerAt, headerEnd - headerAt)), *rule);
        records.idEnds.push_back(records.ids.size());
        run = &records.runs.emplace_back();
        rest.remove_prefix(headerEnd);
    }
    if (!makeRows || records.runs.empty()) return stoppedAt;
    std::size_t idStart = 0;
    for (std::size_t i = 0; i + 1 < records.runs.size(); ++i) {
        const std::size_t idEnd = records.idEnds[i];
        appendRecordRow(records.rows, std::string_view(records.ids).substr(idStart, idEnd - idStart),
                        records.runs[i].bits);
        idStart = idEnd;
    }
    return stoppedAt;
}

}  // namespace

std::size_t splitRecords(const FeatureSet& set, std::string_view block, blockRecords& records, std::string& joined,
                         bool makeRows, std::size_t sizeLimit, const identifierRule* rule) {
    return makeRows ? splitRecordsFor<true>(set, block, records, joined, sizeLimit, rule)
                    : splitRecordsFor<false>(set, block, records, joined, sizeLimit, rule);
}

namespace {

void emit(recordCarry&, batchSink sink, std::string_view id, featureBits bits) {
    tableBatch& batch = **sink.batch;
    batch.text.append(id);
    batch.ends.push_back(batch.text.size());
    batch.bits.push_back(bits);
}

void emit(recordCarry& carry, writerSink sink, std::string_view id, featureBits bits) {
    carry.row.clear();
    appendRecordRow(carry.row, id, bits);
    put(*sink.out, carry.row);
}

// The row of a record whose identifier is too long to hold. False when it
// cannot be read again.
bool emitLong(recordCarry& carry, batchSink sink, featureBits bits) {
    std::string id;
    const bool read = forEachRangePiece(carry.longId, carry.room, [&id](std::string_view bytes) {
        forEachWithoutGt(bytes, [&id](std::string_view piece) { id.append(piece); });
    });
    if (read) emit(carry, sink, id, bits);
    return read;
}

// As a CSV row, the identifier is gone over twice, once to see whether it
// needs quotes, once to write it; the first reading is also the check that
// nothing is written of a row whose identifier cannot be read (see
// forEachRangePieceChecked).
bool emitLong(recordCarry& carry, writerSink sink, featureBits bits) {
    outWriter& out = *sink.out;
    bool quoted = false;
    if (!forEachRangePiece(carry.longId, carry.room, [&quoted](std::string_view bytes) {
            quoted = quoted || bytes.find_first_of(",\"\r") != std::string_view::npos;
        }))
        return false;
    if (quoted) putByte(out, '"');
    const bool read = forEachRangePiece(carry.longId, carry.room, [&](std::string_view bytes) {
        forEachWithoutGt(bytes, [&](std::string_view piece) {
            if (!quoted) {
                put(out, piece);
                return;
            }
            for (std::size_t quote; (quote = piece.find('"')) != std::string_view::npos;
                 piece.remove_prefix(quote + 1)) {
                put(out, piece.substr(0, quote + 1));
                putByte(out, '"');
            }
            put(out, piece);
        });
    });
    if (!read) return false;
    if (quoted) putByte(out, '"');
    carry.row.resize(valuesSize + 1);
    writeValues(carry.row.data(), bits);
    carry.row.back() = '\n';
    put(out, carry.row);
    return true;
}

// The records that start and end in a block, all but the last: their rows
// were made beside the other work on the block.
void emitWhole(recordCarry&, writerSink sink, const blockRecords& records) { put(*sink.out, records.rows); }

void emitWhole(recordCarry& carry, batchSink sink, const blockRecords& records) {
    const std::string_view ids = records.ids;
    std::size_t idStart = 0;
    for (std::size_t i = 0; i + 1 < records.idEnds.size(); ++i) {
        emit(carry, sink, ids.substr(idStart, records.idEnds[i] - idStart), records.runs[i].bits);
        idStart = records.idEnds[i];
    }
}

template <class Sink>
void endRecordsIn(recordCarry& carry, Sink sink) {
    carry.lowerCase = carry.lowerCase || (carry.run.bits == 0 && carry.run.lowerCase);
    if (carry.idIsLong) {
        if (!emitLong(carry, sink, carry.run.bits)) carry.idUnreadable = true;
    } else if (carry.fromHeader || carry.run.count > 0) {
        emit(carry, sink, carry.id, carry.run.bits);
    }
    carry.fromHeader = false;
    carry.id.clear();
    carry.idIsLong = false;
    carry.longId = {};
    carry.run = {};
}

template <class Sink>
void takeRecordsIn(const FeatureSet& set, recordCarry& carry, const blockRecords& records, Sink sink) {
    carry.lowerCase = carry.lowerCase || records.lowerCase;
    joinRuns(set, carry.run, records.lead);
    if (records.idEnds.empty()) return;
    endRecordsIn(carry, sink);
    emitWhole(carry, sink, records);
    const std::string_view ids = records.ids;
    const std::size_t last = records.idEnds.size() - 1;
    const std::size_t lastStart = last > 0 ? records.idEnds[last - 1] : 0;
    carry.fromHeader = true;
    carry.id.assign(ids.substr(lastStart, records.idEnds[last] - lastStart));
    carry.run = records.runs[last];
}

}  // namespace

void takeRecords(const FeatureSet& set, recordCarry& carry, const blockRecords& records, writerSink sink) {
    takeRecordsIn(set, carry, records, sink);
}
void takeRecords(const FeatureSet& set, recordCarry& carry, const blockRecords& records, batchSink sink) {
    takeRecordsIn(set, carry, records, sink);
}
void endRecords(recordCarry& carry, writerSink sink) { endRecordsIn(carry, sink); }
void endRecords(recordCarry& carry, batchSink sink) { endRecordsIn(carry, sink); }

namespace {

struct recordJob {
    readBlockJob in;
    blockParts parts;
    residueRun contRun, openRun;  // the residues of the long-line pieces
    blockRecords records;
    std::size_t workedEnd = 0;  // the worker's records cover block[parts.contEnd, workedEnd)
    std::string joined;
};

// The table being made: the pipeline and what is carried between blocks;
// the rows go to `sink`.
template <class Sink>
struct recordRun {
    FeatureSet set;
    identifierRule ids;
    const identifierRule* rule = nullptr;  // &ids when a rule was asked for
    Sink sink;
    blockRun<recordJob> blocks;
    recordCarry carry;
    openLine line;
    residueRun lineRun;  // the residues of `line` so far
    blockRecords rest;   // the part of a block its worker left
    std::string joined;
    tableNotes* notes = nullptr;
};

// Rows are made beside the other work for a writer; a batch takes the
// identifiers and values as they are.
constexpr bool makesRows(writerSink) { return true; }
constexpr bool makesRows(batchSink) { return false; }

template <bool makeRows>
void workOnBlock(const FeatureSet& set, const identifierRule* rule, recordJob& job) {
    splitBlockParts(job.in, job.parts);
    const blockParts& parts = job.parts;
    edgePieceRuns(set, job.in, parts, job.contRun, job.openRun);
    const std::size_t from = parts.contEnd;
    job.workedEnd = from + splitRecordsFor<makeRows>(set, job.in.block.substr(from, parts.openAt - from), job.records,
                                                     job.joined, recordsSizeLimit, rule);
}

// A line longer than a block, now ended: its residues go on the record, or
// it starts a new record.
template <class Sink>
void takeLongLine(recordRun<Sink>& run) {
    recordCarry& carry = run.carry;
    if (!run.line.header) {
        run.line.open = false;
        if (run.line.started) joinRuns(run.set, carry.run, run.lineRun);
        return;
    }
    longRange id = closeLongHeader(run.line, *run.blocks.reader);
    endRecordsIn(carry, run.sink);
    carry.fromHeader = true;
    if (run.rule) {
        // The rule needs the line's bytes together.
        if (!appendLongRuleIdentifier(carry.id, id, carry.room, *run.rule)) carry.idUnreadable = true;
        return;
    }
    if (id.length > heldIdentifier) {
        carry.idIsLong = true;
        carry.longId = std::move(id);
        return;
    }
    const bool read = forEachRangePiece(id, carry.room, [&carry](std::string_view bytes) {
        forEachWithoutGt(bytes, [&carry](std::string_view piece) { carry.id.append(piece); });
    });
    if (!read) carry.idUnreadable = true;
}

// The table's steps of the join (pipeline/join.h).
template <class Sink>
void feedLinePiece(recordRun<Sink>& run, recordJob& job, std::string_view bytes, const linePiece& piece,
                   lineEdge edge) {
    feedLongLineRun(run.set, run.line, run.lineRun, bytes, piece, edge == lineEdge::cont ? job.contRun : job.openRun);
}

template <class Sink>
bool endLine(recordRun<Sink>& run) {
    takeLongLine(run);
    return !run.carry.idUnreadable;
}

template <class Sink>
bool takeWorked(recordRun<Sink>& run, recordJob& job) {
    takeRecordsIn(run.set, run.carry, job.records, run.sink);
    return true;
}

template <class Sink>
std::size_t workRest(recordRun<Sink>& run, recordJob& job, std::size_t at) {
    at += splitRecordsFor<makesRows(Sink{})>(run.set, job.in.block.substr(at, job.parts.openAt - at), run.rest,
                                             run.joined, recordsSizeLimit, run.rule);
    takeRecordsIn(run.set, run.carry, run.rest, run.sink);
    return at;
}

template <class Sink>
void startLine(recordRun<Sink>& run) {
    run.lineRun = {};
}

template <class Sink>
void startRecordRun(recordRun<Sink>& run, seqFileReader& input, const tableSettings& settings) {
    run.set = buildFeatureSet();
    run.ids = settings.ids;
    run.rule = ruleIfAny(run.ids);
    run.notes = settings.notes;
    const FeatureSet* set = &run.set;
    const identifierRule* rule = run.rule;
    const unsigned mostWorkers = settings.ids.pattern ? maxWorkersMatching : maxWorkers;
    startBlocks<recordJob>(run.blocks, input, settings,
                           {recordBlockSize, mostWorkers, recordSlots, maxWorkersByOffset, workerChunkPercent},
                           [set, rule](recordJob& job) { workOnBlock<makesRows(Sink{})>(*set, rule, job); });
}

// Joins the next block; false once the table has ended.
template <class Sink>
bool stepRecordRun(recordRun<Sink>& run) {
    if (run.carry.idUnreadable) return false;
    return stepJoined(run.blocks, run, run.line, run.rule ? keptBytes::ruleHead : keptBytes::identifier);
}

// The record in progress, the threads stopped; the status of the run.
template <class Sink>
readErr endRecordRun(recordRun<Sink>& run) {
    stopBlocks(run.blocks);
    if (!run.carry.idUnreadable && run.blocks.status == readErr::end) {
        // Every header line starts a record, so the last one is from a
        // header unless there was none.
        if (run.notes && !run.carry.fromHeader && run.carry.run.count > 0) run.notes->noHeader = true;
        endRecordsIn(run.carry, run.sink);
    }
    if (run.notes && run.carry.lowerCase) run.notes->lowerCase = true;
    return run.carry.idUnreadable ? readErr::failed : run.blocks.status;
}

}  // namespace

tableSteps recordSteps(seqFileReader& input, const tableSettings& settings, tableBatch** batch) {
    auto run = std::make_shared<recordRun<batchSink>>();
    run->sink.batch = batch;
    startRecordRun(*run, input, settings);
    recordRun<batchSink>* table = run.get();
    return {run, [table] { return stepRecordRun(*table); }, [table] { return endRecordRun(*table); }};
}

readErr recordTable(seqFileReader& input, outWriter& out, const tableSettings& settings) {
    const callerOfStop caller(input.earlyStop);
    recordRun<writerSink> run;
    run.sink.out = &out;
    startRecordRun(run, input, settings);
    while (!writeFailed(out) && stepRecordRun(run)) {}
    return endRecordRun(run);
}

void appendRecordRow(std::string& to, std::string_view id, featureBits bits) {
    // One pass over the bytes: find_first_of would search the three for each.
    const bool quoted = std::any_of(id.begin(), id.end(), [](char c) { return c == ',' || c == '"' || c == '\r'; });
    if (!quoted) {
        to.append(id);
    } else {
        to.push_back('"');
        for (std::size_t quote; (quote = id.find('"')) != std::string_view::npos; id.remove_prefix(quote + 1)) {
            to.append(id.substr(0, quote + 1));
            to.push_back('"');
        }
        to.append(id);
        to.push_back('"');
    }
    const std::size_t at = to.size();
    to.resize(at + valuesSize + 1);
    writeValues(to.data() + at, bits);
    to.back() = '\n';
}

}  // namespace protseq
