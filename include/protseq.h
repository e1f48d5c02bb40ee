// protseq: the tables of protein FASTA files that the MotifBits and TailCut
// programs write, as a library. Both programs and the Python module are
// built on this header alone (the programs add the command line of cli/);
// its parts are in protseq/, and it includes nothing of the library's
// insides.
//
// What it offers:
// - input: a FASTA file opened by path, plain or compressed (gzip, BGZF,
//   zstd, xz, bzip2: told by the content's first bytes, never by the name),
//   or a part of a plain one cut at header lines, read by the tables, or a
//   line at a time (readLine);
// - output: a buffered writer to a descriptor, which keeps its first
//   failure for the caller to act on;
// - the three tables: MotifBits' table by line and by record, and TailCut's
//   cutting, each pushed to a writer or pulled a batch at a time;
// - the same work on sequences held in memory.
//
// Everything is bytes: nothing is decoded, LF is the only line separator,
// and CR and LF bytes at the ends of a line are not part of it. A line that
// holds ">" anywhere is a header line; every other line is a sequence line.
// Every table is the same byte for byte on any number of threads.
//
// Ownership and threads, in short: the caller owns every object here (an
// input as a seqInput, a writer by value, a pull as a tablePullPtr) and
// frees it by dropping it. An input, a writer and a pull are each used by
// one thread at a time; a table may start threads of its own, which end
// before the call returns (or, for a pull, when it is dropped). What must
// outlive what is said at each object. The library never ends the process
// and never changes how it handles signals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protseq/columns.h"
#include "protseq/input.h"
#include "protseq/processors.h"
#include "protseq/stop.h"
#include "protseq/writer.h"
#include "protseq_version.h"

namespace protseq {

// ---- Input ------------------------------------------------------------------

// protseq/input.h: readErr; seqInput, the owner of an open input (a
// seqFileReader), and openSeqInput (with a stopCheck for an open that
// waits, as for a FIFO's writer); why a read failed (inputErrno,
// inputFailure, inputFormatName, failureCause); a plain file in parts cut at
// header lines, for work shared out (plainFileSize, openSeqInputPart); the
// line-at-a-time interface (readLine, seqTrim, isHeaderLine).
// protseq/processors.h: usableProcessors. protseq/stop.h: stopCheck.

// ---- Output -----------------------------------------------------------------

// protseq/writer.h: outWriter, made by makeOutWriter, written with put,
// putByte and putRepeated, flushed by flushOut; writeFailed tells a failed
// write, whose errno it keeps.

// ---- The tables -------------------------------------------------------------

// protseq/columns.h: featureBits, the 43 values of a row; tableColumns;
// headerRow and columnNames.

// How a header line gives MotifBits its identifier. By default (no rule):
// the line with every ">" removed, up to its first space. With `accession`:
// the accession in a UniProt identifier ("sp|P0AFP9|YBHR_ECOLI" gives
// "P0AFP9", "tr|" too) or an NCBI one ("ref|NP_414542.1|", also after
// "gi|NUMBER|"), else the default. With `pattern`: the first capture group
// of that regular expression where it first matches the header line without
// its first ">", else the default. A rule sees at most the first
// idRuleBound bytes of a header line; the default it falls back on is the
// whole identifier, however long.
struct idPattern;  // a compiled regular expression (RE2)
// A compiled pattern never changes: any number of rules, tables and threads
// may share one.
struct identifierRule {
    bool accession = false;
    std::shared_ptr<const idPattern> pattern;
};
inline constexpr std::size_t idRuleBound = std::size_t{1} << 20;

// A pattern for identifierRule, matched on bytes (RE2 syntax; "." is one
// byte); null, with `error` set, when `re` is not a valid expression or has
// no capture group.
std::shared_ptr<const idPattern> compileIdPattern(const std::string& re, std::string& error);

// How TailCut makes a fragment: filled on the left with `fill` up to N, or
// not filled at all (`noFill`: a record shorter than N gives all its
// residues); with `trimStop`, "*" bytes at the end of a record's residues
// are removed before it is cut (the record is still written).
struct fragmentRule {
    char fill = 'A';
    bool noFill = false;
    bool trimStop = false;
};

// The bytes a fill may be: any that can stand in a sequence line, so not
// ">", CR or LF. Both front ends refuse the others with these words.
bool fillByteAllowed(char fill);
inline constexpr const char* fillByteRule = "give one character other than '>', CR and LF";

// What a table saw that may make its output other than the user meant
// (the programs warn of it): `lowerCase`, sequence residues in lower case,
// which no test takes, where looking costs next to nothing: MotifBits, in a
// row of 43 zeros (a line, or a record with --records); TailCut, in the
// fragment of a record whose header line starts in the first MiB of the
// input. `wrapped` (MotifBits' line table), a record whose sequence
// spans two or more lines, the first such in the file: `wrappedId` holds
// its identifier (its first 200 bytes), `wrappedHasId` false when it is
// the residues before the first header line. `noHeader` (every table), an
// input read whole with residues and not one header line, which is not
// FASTA as likely as not (a CSV given by mistake). Set, never cleared.
struct tableNotes {
    bool lowerCase = false;
    bool noHeader = false;
    bool wrapped = false;
    bool wrappedHasId = false;
    std::string wrappedId;
};
inline constexpr std::size_t notedIdBytes = 200;

// What the programs (after the file's name and ": ") and the Python module
// say of a note.
inline constexpr const char* lowerCaseRowsNote =
    "sequence residues in lower case: the tests are case-sensitive and take upper case only";
inline constexpr const char* lowerCaseFragmentsNote =
    "fragments with residues in lower case: tests on them are case-sensitive";
inline constexpr const char* noHeaderNote = "sequence lines and no header line ('>'): it does not look like FASTA";

// True when `bytes` holds a byte from 'a' to 'z'.
bool hasLowerCase(std::string_view bytes);

// How a table is made. `threads`: the threads it may use in all, the calling
// one included (0: the processors this process may run on); they are shared
// between decompressing and the table's own work. `blockSize`: the bytes
// read at a time (0: the table's own size; any size gives the same table).
// `progress`: a line on standard error with the bytes read, headed by
// `progName` (which must outlive the table). A table copies what it needs.
//
// `stop`: the caller's check for stopping early, such as on Ctrl-C
// (protseq/stop.h: stopCheck, a function and its context): stopNow(context)
// is asked on the thread that runs the table, makes the pull or calls
// nextBatch, never on the table's own threads, and no more often than a
// few times a block: between blocks, every few milliseconds while that
// thread waits for the table's threads or for a pipe, and at once when a
// signal interrupts its read (a signal that lands on another thread is
// seen at the next of those). When it returns true, the table's threads
// stop within a few milliseconds, even one that waits on a pipe, and the
// table ends as a failed read: `failed`, inputErrno EINTR, what was
// written or handed out before a prefix of the output. What stopNow noted
// (an exception, for the Python module) is the caller's to act on. The
// library never changes how signals are handled: a signal must have a
// handler that returns for a read to be interrupted at all.
struct tableSettings {
    unsigned threads = 0;
    std::size_t blockSize = 0;
    bool progress = false;
    const char* progName = "";
    identifierRule ids{};         // MotifBits' two tables
    fragmentRule fragments{};     // TailCut
    tableNotes* notes = nullptr;  // when set, what the table saw (the same on any thread count)
    stopCheck stop{};
};

// The tables pushed to a writer. Each reads `input` to its end on the
// calling thread and on threads of its own, which have ended when it
// returns; `input` and `out` are the table's alone until then. The return:
// `end`, or `failed` when a read failed (failureCause tells why); what was
// written is then a prefix of the right output, without the record or line
// in progress. A failed write (writeFailed(out)) ends the table early too,
// at the next block: the caller checks the writer first, since nothing the
// table returns then speaks of the input.

// MotifBits' table without its first row: a header line writes its
// identifier (see identifierRule), each non-empty sequence line
// ",v1,...,v43" and LF.
readErr lineTable(seqFileReader& input, outWriter& out, const tableSettings& settings);

// MotifBits --records without its first row: one row per record (a header
// line and the sequence lines up to the next, joined): its identifier as a
// CSV field, the 43 values of the joined residues, LF. Residues before the
// first header line give a row with an empty identifier.
readErr recordTable(seqFileReader& input, outWriter& out, const tableSettings& settings);

// TailCut: for every record with residues its header line as read, then the
// last `fragLen` residues on one line, filled on the left with "A" up to
// exactly fragLen (see fragmentRule for the other ways).
readErr tailCut(seqFileReader& input, std::uint64_t fragLen, outWriter& out, const tableSettings& settings);

// ---- The tables a batch at a time ---------------------------------------------

// A batch of results, in the order of the file. One struct for both pulls;
// what its fields hold depends on the table it comes from:
// - the record table (pullRecordTable): one entry per record. `text` holds
//   the identifiers one after another (not quoted as in CSV), `ends[i]`
//   where the i-th ends, `bits[i]` its 43 values.
// - TailCut (pullTailCut): two entries of `ends` per record, `bits` empty.
//   `text` holds each record's header line without its line end (empty for
//   residues before the first header line), then its fragment; `ends[2i]`
//   is where the i-th header line ends, `ends[2i + 1]` where its fragment
//   does.
struct tableBatch {
    std::string text;
    std::vector<std::size_t> ends;
    std::vector<featureBits> bits;
};

// A table being made for a caller that takes it a batch at a time. With
// two threads or more it is made a few batches ahead on a thread of the
// table's own; dropping the pull stops the reading and the table's threads.
// The input is read until then: the seqInput must outlive the pull (drop
// the pull first). A pull's reads that wait on a pipe do so in periods, so
// that dropping it never waits for the pipe's writer. One thread at a time
// may call nextBatch on a pull; it may be another thread from call to call.
struct tablePull;
struct tablePullStop {
    void operator()(tablePull* pull) const;
};
using tablePullPtr = std::unique_ptr<tablePull, tablePullStop>;

tablePullPtr pullRecordTable(seqFileReader& input, const tableSettings& settings);
tablePullPtr pullTailCut(seqFileReader& input, std::uint64_t fragLen, const tableSettings& settings);

// The next batch into `batch` (its content replaced): `more` while batches
// follow, then `end` or `failed` with the last one, which may be empty.
// After `failed`, failureCause(input) tells why.
readErr nextBatch(tablePull& pull, tableBatch& batch);

// ---- Sequences held in memory -----------------------------------------------

// The 43 values of each text of `seqs`, into bits[i] (room for seqs.size()):
// what the record table gives a record whose sequence is that text on one
// line. CR and LF bytes at its ends are removed; every other byte is a
// residue, an inner LF or ">" too (no sequence line of a file holds one).
// Made on up to `threads` threads in all, the calling one included, and no
// more than the processors this process may run on (0: all of those); they
// have ended when it returns. Any number of threads may call it at once.
// With `lowerCase`, whether a text of 43 zeros holds a lower-case residue
// goes there (as tableNotes).
void motifBitsOfTexts(const std::vector<std::string_view>& seqs, featureBits* bits, unsigned threads,
                      bool* lowerCase = nullptr);

// TailCut's fragment of one sequence held as text, appended to `to`: CR and
// LF bytes at its ends removed, its last fragLen bytes, filled on the left
// with `fill` up to exactly fragLen (all fill for an empty text, which
// TailCut, given such a record, drops). Any number of threads may call it
// at once, each with its own `to`.
void appendTailOf(std::string& to, std::string_view seq, std::uint64_t fragLen, char fill = 'A');
// The same by `rule`, as TailCut cuts a record with that sequence: with
// trimStop, "*" bytes at its end (after the CR and LF bytes) are removed
// first; with noFill, there is no fill.
void appendTailOf(std::string& to, std::string_view seq, std::uint64_t fragLen, const fragmentRule& rule);

}  // namespace protseq
