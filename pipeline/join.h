// The join every table makes of its worked blocks, in file order, on the
// thread that runs it: the piece that ends the open long line continues it,
// and closes it at its LF; the table takes what its worker made of the
// whole lines; what the worker left of them (a worker stops at a bound on
// what it holds) is worked on this thread; the piece that starts a long
// line opens the next one. A table is its state, its job and the steps
// below, found by argument-dependent lookup on the state's type:
//
//   void feedLinePiece(Table&, Job&, std::string_view bytes, const linePiece&, lineEdge)
//       a piece of the open line (`lineEdge`: the block's first or last)
//   bool endLine(Table&)             the open line ended; false stops the table
//   bool takeWorked(Table&, Job&)    the worker's part; false stops the table
//   std::size_t workRest(Table&, Job&, std::size_t at)
//       works the whole lines from block[at] up to a bound, before
//       job.parts.openAt; returns where it stopped
//   void startLine(Table&)           a long line opens: its own results start empty
//
// Where the results go (the writer or a batch) is the table's sink, in its
// state's type: the join does not look at it.
#pragma once

#include <cstddef>
#include <string_view>

#include "pipeline/blocks.h"

namespace protseq {

// Which of a block's pieces of long lines a step is given.
enum class lineEdge { cont, open };

// Joins `job` to what came before it; `line` is the table's open line and
// `keep` what of a long line is kept from an input that cannot be read
// again. False when a step stopped the table.
template <class Table, class Job>
bool joinBlock(Table& table, Job& job, openLine& line, seqFileReader& reader, keptBytes keep) {
    const std::string_view block = job.in.block;
    const blockParts& parts = job.parts;
    if (job.in.startsInLine && line.open) {
        feedLinePiece(table, job, block.substr(0, parts.cont.size), parts.cont, lineEdge::cont);
        if (parts.cont.endsLine && !endLine(table)) return false;
    }
    if (!takeWorked(table, job)) return false;
    for (std::size_t at = job.workedEnd; at < parts.openAt;) at = workRest(table, job, at);
    if (parts.openAt < block.size()) {
        openLongLine(line, job.in.offset + parts.openAt, reader, keep);
        startLine(table);
        feedLinePiece(table, job, block.substr(parts.openAt), parts.open, lineEdge::open);
    }
    return true;
}

// The next worked block joined (see stepBlocks); false when every block has
// been taken.
template <class Table, class Job>
bool stepJoined(blockRun<Job>& run, Table& table, openLine& line, keptBytes keep) {
    return stepBlocks(run, [&](Job& job) { joinBlock(table, job, line, *run.reader, keep); });
}

}  // namespace protseq
