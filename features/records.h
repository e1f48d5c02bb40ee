// The 43 values per FASTA record rather than per line: a record is a header
// line and the sequence lines up to the next one, its residues the sequence
// lines without their CR and LF ends, joined, so that pairs across line ends
// count. Plain functions over blocks of whole lines, so that any front end
// (the CSV table of MotifBits, or one that fills an array) can drive them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/features.h"
#include "features/longlines.h"
#include "seqio/seqio.h"

struct progressLine;

// The identifier of a trimmed header line: the line with every ">" removed,
// up to its first space; appended to `to`.
void appendIdentifier(std::string& to, std::string_view headerLine);

// What one block of whole lines holds, worked out without the blocks before
// it: the residues before its first header line (all of the block's when it
// has none), and for each of its header lines the identifier and the
// residues that follow, up to the next header line or the block's end.
struct blockRecords {
    residueRun lead;
    std::string ids;                 // the identifiers, one after another
    std::vector<std::size_t> idEnds;  // where each ends in `ids`
    std::vector<residueRun> runs;    // one per header line
    // With a CSV table asked for: the rows of the records that start and
    // end in the block (all but the last header line's), made beside the
    // other work on the block.
    std::string rows;
};

// `joined` is room for the residues of wrapped lines, reused from call to
// call; `makeRows` asks for `records.rows`. Stops at the first header line
// met once what `records` holds has reached `sizeLimit` bytes, so that a
// block of many tiny records makes no more than that; returns where it
// stopped (block.size() when it went through).
std::size_t splitRecords(const FeatureSet& set, std::string_view block, blockRecords& records, std::string& joined,
                         bool makeRows = false, std::size_t sizeLimit = static_cast<std::size_t>(-1));

// Where a record's row goes: its identifier and values.
using recordSink = std::function<void(std::string_view id, featureBits bits)>;

// Where the rows go, in file order: to `sink` one by one, on the thread that
// reads, or, when `table` is set, as CSV rows (appendRecordRow) to it.
struct recordOutput {
    recordSink sink;
    outWriter* table = nullptr;
};

// The record being read, carried from block to block.
struct recordCarry {
    bool fromHeader = false;  // false for residues before the first header line
    std::string id;
    bool idIsLong = false;  // the identifier is `longId`, too long to hold
    longIdentifier longId;
    bool idUnreadable = false;  // a long identifier could not be read again
    std::vector<char> room;     // for reading it again
    residueRun run;
    std::string row;  // room for its CSV row
};

// Takes the blocks in file order: every record that ends in `records` goes
// to the output; the last one goes on in `carry`.
void takeRecords(const FeatureSet& set, recordCarry& carry, const blockRecords& records, const recordOutput& output);

// After the last block: the record in progress goes to the output (residues
// before any header line only when there are some).
void endRecords(recordCarry& carry, const recordOutput& output);

// Threads that split blocks into records beside the reading one, at most.
inline constexpr unsigned recordWorkersAtMost = 3;

// Blocks that stay in the processor's cache while they are worked on.
inline constexpr std::size_t recordBlockSize = std::size_t{128} << 10;

// Every record of the file `reader` reads, in file order, to the output,
// using at most `threads` threads in all (1: only the calling one); the same
// rows for any count and any `blockSize`. A line longer than a block is
// taken in pieces. Returns the status of the last read (`failed` too when a
// long identifier cannot be read again): after a failed read the record in
// progress is left out, its values being incomplete. `progress`, when given,
// is redrawn between blocks.
readErr recordTable(const FeatureSet& set, seqFileReader& reader, unsigned threads, const recordOutput& output,
                    progressLine* progress = nullptr, std::size_t blockSize = recordBlockSize);

// One row of the table: the identifier as an RFC 4180 field (in double
// quotes, inner quotes doubled, when it holds a comma, a double quote or a
// CR; as it is otherwise), the 43 values, LF.
void appendRecordRow(std::string& to, std::string_view id, featureBits bits);
