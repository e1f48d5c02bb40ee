// MotifBits' table by record: a record is a header line and the sequence
// lines up to the next one, its residues the sequence lines without their CR
// and LF ends, joined, so that pairs across line ends count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "features/features.h"
#include "pipeline/blocks.h"
#include "tables/residues.h"
#include "tables/sinks.h"
#include "tables/steps.h"

namespace protseq {

// The identifier of a trimmed header line: the line with every ">" removed,
// up to its first space; appended to `to`.
void appendIdentifier(std::string& to, std::string_view headerLine);

// One row of the table: the identifier as an RFC 4180 field (in double
// quotes, inner quotes doubled, when it holds a comma, a double quote or a
// CR; as it is otherwise), the 43 values, LF.
void appendRecordRow(std::string& to, std::string_view id, featureBits bits);

// What one block of whole lines holds, worked out without the blocks before
// it: the residues before its first header line (all of the block's when it
// has none), and for each of its header lines the identifier and the
// residues that follow, up to the next header line or the block's end.
struct blockRecords {
    residueRun lead;
    std::string ids;                  // the identifiers, one after another
    std::vector<std::size_t> idEnds;  // where each ends in `ids`
    std::vector<residueRun> runs;     // one per header line
    bool lowerCase = false;           // a record ended in the block without values, a residue in lower case
    // With a CSV table asked for: the rows of the records that start and
    // end in the block (all but the last header line's), made beside the
    // other work on the block.
    std::string rows;
};

// `block` is followed by evalPadding readable bytes, as the reader's blocks
// are. `joined` is room for the residues of wrapped lines, reused from call to
// call; `makeRows` asks for `records.rows`. Stops at the first header line
// met once what `records` holds has reached `sizeLimit` bytes, so that a
// block of many tiny records makes no more than that; returns where it
// stopped (block.size() when it went through). `rule`: null for the plain
// identifier.
std::size_t splitRecords(const FeatureSet& set, std::string_view block, blockRecords& records, std::string& joined,
                         bool makeRows = false, std::size_t sizeLimit = static_cast<std::size_t>(-1),
                         const identifierRule* rule = nullptr);

// The record being read, carried from block to block.
struct recordCarry {
    bool fromHeader = false;  // false for residues before the first header line
    std::string id;
    bool idIsLong = false;  // the identifier is `longId`, too long to hold
    longRange longId;
    bool idUnreadable = false;  // a long identifier could not be read again
    std::vector<char> room;     // for reading it again
    residueRun run;
    std::string row;         // room for its CSV row
    bool lowerCase = false;  // a record taken so far had a lower-case residue
};

// Takes the blocks in file order: every record that ends in `records` goes
// to the sink, as a CSV row to a writer or as an identifier and its values
// to a batch; the last one goes on in `carry`.
void takeRecords(const FeatureSet& set, recordCarry& carry, const blockRecords& records, writerSink sink);
void takeRecords(const FeatureSet& set, recordCarry& carry, const blockRecords& records, batchSink sink);

// After the last block: the record in progress goes to the sink (residues
// before any header line only when there are some).
void endRecords(recordCarry& carry, writerSink sink);
void endRecords(recordCarry& carry, batchSink sink);

// The table a block at a time, its rows into *batch.
tableSteps recordSteps(seqFileReader& input, const tableSettings& settings, tableBatch** batch);

}  // namespace protseq
