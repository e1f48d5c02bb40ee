#include "features/records.h"

#include <algorithm>
#include <cstring>

#include "seqio/ordered.h"
#include "seqio/progress.h"

namespace {

// Workers beside the thread that reads and writes; more do not pay, the
// reading and writing being the limit by then.
constexpr unsigned maxWorkers = 3;

struct recordJob {
    std::vector<char> memory;  // taken from the reader with keepBlock()
    std::string_view lines;
    blockRecords records;
    std::string joined;
};

// The start of the line that holds byte `at` of `text`.
std::size_t lineStart(std::string_view text, std::size_t at) {
    if (at == 0 || text[at - 1] == '\n') return at;
    const void* lf = ::memrchr(text.data(), '\n', at);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : 0;
}

// The values of a few bytes: the scalar pass has no set-up to pay for.
featureBits evaluateFew(const FeatureSet& set, std::string_view bytes) {
    return evalPathUsable(set, evalPath::scalar) ? evaluateWith(set, bytes, evalPath::scalar) : evaluate(set, bytes);
}

// The run of `residues`, one stretch of joined residues.
residueRun runOf(const FeatureSet& set, std::string_view residues) {
    residueRun run;
    run.count = residues.size();
    if (residues.empty()) return run;
    run.bits = evaluate(set, residues);
    const std::size_t ends = std::min<std::size_t>(residues.size(), 3);
    std::memcpy(run.head.data(), residues.data(), ends);
    std::memcpy(run.tail.data(), residues.data() + residues.size() - ends, ends);
    return run;
}

}  // namespace

void joinRuns(const FeatureSet& set, residueRun& first, const residueRun& second) {
    if (second.count == 0) return;
    if (first.count == 0) {
        first = second;
        return;
    }
    // Every feature across the meeting point lies in the last three residues
    // before it and the first three after it.
    char around[6];
    const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(first.count, 3));
    const std::size_t after = static_cast<std::size_t>(std::min<std::uint64_t>(second.count, 3));
    std::memcpy(around, first.tail.data(), before);
    std::memcpy(around + before, second.head.data(), after);
    first.bits |= second.bits | evaluateFew(set, std::string_view(around, before + after));
    if (first.count < 3) {
        // The head is still being filled: the start of `around` is its start.
        const std::size_t take = std::min<std::size_t>(3, before + after);
        std::memcpy(first.head.data(), around, take);
    }
    if (second.count >= 3) {
        first.tail = second.tail;
    } else {
        const std::size_t take = std::min<std::size_t>(3, before + after);
        std::memcpy(first.tail.data(), around + before + after - take, take);
    }
    first.count += second.count;
}

void appendIdentifier(std::string& to, std::string_view headerLine) {
    // Removing ">" moves no space, so cutting at the first space first is
    // the same; the pieces between the ">" bytes are appended as they are.
    headerLine = headerLine.substr(0, headerLine.find(' '));
    for (std::size_t gt; (gt = headerLine.find('>')) != std::string_view::npos; headerLine.remove_prefix(gt + 1))
        to.append(headerLine.substr(0, gt));
    to.append(headerLine);
}

void splitRecords(const FeatureSet& set, std::string_view block, blockRecords& records, std::string& joined,
                  bool makeRows) {
    records.rows.clear();
    records.ids.clear();
    records.idEnds.clear();
    records.runs.clear();
    records.lead = {};
    residueRun* run = &records.lead;
    while (!block.empty()) {
        // Header lines are found by their ">" alone: what stands before the
        // line that holds it is sequence lines only, evaluated in one go.
        const void* gt = std::memchr(block.data(), '>', block.size());
        const std::size_t gtAt = gt ? static_cast<std::size_t>(static_cast<const char*>(gt) - block.data()) : block.size();
        const std::size_t headerAt = gt ? lineStart(block, gtAt) : block.size();
        if (headerAt > 0) *run = runOf(set, joinedResidues(block.substr(0, headerAt), joined));
        if (!gt) break;
        const std::size_t headerEnd = std::min(block.find('\n', gtAt), block.size() - 1) + 1;
        appendIdentifier(records.ids, seqTrim(block.substr(headerAt, headerEnd - headerAt)));
        records.idEnds.push_back(records.ids.size());
        run = &records.runs.emplace_back();
        block.remove_prefix(headerEnd);
    }
    if (!makeRows || records.runs.empty()) return;
    std::size_t idStart = 0;
    for (std::size_t i = 0; i + 1 < records.runs.size(); ++i) {
        const std::size_t idEnd = records.idEnds[i];
        appendRecordRow(records.rows, std::string_view(records.ids).substr(idStart, idEnd - idStart), records.runs[i].bits);
        idStart = idEnd;
    }
}

namespace {

void emit(recordCarry& carry, const recordOutput& output, std::string_view id, featureBits bits) {
    if (!output.table) {
        output.sink(id, bits);
        return;
    }
    carry.row.clear();
    appendRecordRow(carry.row, id, bits);
    put(*output.table, carry.row);
}

}  // namespace

void takeRecords(const FeatureSet& set, recordCarry& carry, const blockRecords& records, const recordOutput& output) {
    joinRuns(set, carry.run, records.lead);
    if (records.idEnds.empty()) return;
    endRecords(carry, output);
    const std::string_view ids = records.ids;
    const std::size_t last = records.idEnds.size() - 1;
    const std::size_t lastStart = last > 0 ? records.idEnds[last - 1] : 0;
    if (output.table) {
        put(*output.table, records.rows);
    } else {
        std::size_t idStart = 0;
        for (std::size_t i = 0; i < last; ++i) {
            output.sink(ids.substr(idStart, records.idEnds[i] - idStart), records.runs[i].bits);
            idStart = records.idEnds[i];
        }
    }
    carry.fromHeader = true;
    carry.id.assign(ids.substr(lastStart, records.idEnds[last] - lastStart));
    carry.run = records.runs[last];
}

void endRecords(recordCarry& carry, const recordOutput& output) {
    if (carry.fromHeader || carry.run.count > 0) emit(carry, output, carry.id, carry.run.bits);
    carry.fromHeader = false;
    carry.id.clear();
    carry.run = {};
}

readErr recordTable(const FeatureSet& set, seqFileReader& reader, unsigned threads, const recordOutput& output,
                    progressLine* progress) {
    const bool makeRows = output.table != nullptr;
    recordCarry carry;
    auto tick = [progress] {
        if (progress) tickProgress(*progress);
    };
    std::string_view block;
    readErr status = reader.readBlock(block, recordBlockSize);
    tick();
    // A file bigger than one block is worth the threads.
    const unsigned workers =
        status == readErr::more ? std::clamp(threadsBesideReader(reader, threads), 1u, maxWorkers + 1) - 1 : 0;
    if (workers == 0) {
        blockRecords records;
        std::string joined;
        for (;;) {
            splitRecords(set, block, records, joined, makeRows);
            takeRecords(set, carry, records, output);
            if (status != readErr::more) break;
            status = reader.readBlock(block, recordBlockSize);
            tick();
        }
    } else {
        orderedJobs<recordJob> jobs;
        startOrdered<recordJob>(jobs, 2 * workers + 1, workers, [&set, makeRows](recordJob& job) {
            splitRecords(set, job.lines, job.records, job.joined, makeRows);
        });
        auto takeOldest = [&] {
            takeRecords(set, carry, takeNext(jobs)->records, output);
            release(jobs);
        };
        for (;;) {
            if (inFlight(jobs) == jobs.slots.size()) takeOldest();
            recordJob& job = nextFree(jobs);
            job.lines = block;
            keepBlock(reader, job.memory);  // the block must outlive the next read
            submit(jobs);
            if (status != readErr::more) break;
            status = reader.readBlock(block, recordBlockSize);
            tick();
        }
        while (inFlight(jobs) > 0) takeOldest();
        stopOrdered(jobs);
    }
    if (status == readErr::end) endRecords(carry, output);
    return status;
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
