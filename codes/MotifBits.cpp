// MotifBits [OPTION]... FILE...: a CSV table of 43 residue and residue-pair
// presence values for every sequence line of FASTA files, with the
// identifier taken from each header line; with --records, one row per record.
#include <unistd.h>

#include <string>

#include "cli/options.h"
#include "codes/allocator.h"
#include "codes/descriptors.h"
#include "codes/ending.h"
#include "protseq.h"

using namespace protseq;

namespace {

constexpr int exitUsage = 2;

const toolCommand motifBitsCommand{"MotifBits", R"help(Usage: MotifBits [OPTION]... FILE...
Write a comma-separated table of 43 presence values (0 or 1) for the protein
FASTA files to standard output: 13 single residues, 10 adjacent residue
pairs, and 10 pairs each with one and with two residues between them. The
first row names the columns, the first column holds the identifiers; the
files follow one another in one table, in the order given.

By default the table is made line by line: a header line writes its
identifier and each sequence line its own values, so a sequence on one line
gives one row. With --records every record (a header line and the sequence
lines up to the next one) gives one row, wrapped over many lines or not.

Options:
  -r, --records      one row per record; its lines are joined, so pairs
                     across line ends count
      --id-regexp=RE the identifier is the first capture group of the
                     regular expression RE (RE2 syntax) where it matches the
                     header line without its ">"; no match: the usual one
      --accession    the identifier is the accession of UniProt (sp|, tr|)
                     and NCBI (ref|) identifiers; others: the usual one
  -t, --threads=N    use at most N threads in all (default: the processors
                     this process may run on); the table is the same for any N
      --progress     show bytes read, rate and time left on standard error
  -q, --quiet        no warnings
  -h, --help         show this help and exit
      --version      show the version and exit

The usual identifier is the header line without ">", up to its first space.
FILE is used as given ("-" is a file called "-"; use /dev/stdin for a pipe).
Options may come before and after the files; "--" ends them.
Messages ("Error: ...") go to standard output; standard error tells the
cause, as "MotifBits: FILE: No such file or directory" or "MotifBits: FILE:
gzip: the compressed stream ends early (truncated?)".

Warnings ("MotifBits: warning: ...", each at most once a run, on standard
error only; the table and the exit status stay as they are):
  - a FILE with sequence lines and no header line (">"): not FASTA, likely;
  - without --records, a record whose sequence spans two or more lines
    (the first one met): its rows are one per line;
  - sequence residues in lower case, in a row of 43 zeros: every test is on
    upper-case residues.

Exit status: 0 success; 1 a FILE cannot be opened or read (the run ends
there), or the output cannot be written; 2 no FILE, an unknown option or a
bad value; 141 the reader of a pipe went away.

Full documentation: man MotifBits once installed; before that, from the source
tree: man ./docs/MotifBits.1
)help",
                                   true};

// One warning line on standard error.
void warn(const std::string& what) { tellWarning("MotifBits", what); }

// The slips a file's table showed, each told once a run.
struct warned {
    bool wrapped = false;
    bool lowerCase = false;
    bool noHeader = false;
};

void warnOfNotes(const tableNotes& notes, const char* path, warned& done) {
    if (notes.noHeader && !done.noHeader) {
        done.noHeader = true;
        warn(shown(path) + ": " + noHeaderNote);
    }
    // Rows per line are the least of what is wrong with such a file.
    if (notes.wrapped && !notes.noHeader && !done.wrapped) {
        done.wrapped = true;
        const std::string which = notes.wrappedHasId ? "record '" + shown(notes.wrappedId) + "'"
                                                     : "the residues before the first header line";
        warn(shown(path) + ": the sequence of " + which +
             " spans two or more lines: rows are per line; --records gives one row per record");
    }
    if (notes.lowerCase && !done.lowerCase) {
        done.lowerCase = true;
        warn(shown(path) + ": " + lowerCaseRowsNote);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!holdClosedStandardDescriptors()) return exitFailure;
    ignoreClosedPipes();
    keepFreedMemoryForTheNextFile();
    outWriter out = makeOutWriter("MotifBits");
    toolOptions options;
    if (const int ended = parseOptions(motifBitsCommand, argc, argv, out, options); ended != keepRunning)
        return endRun(out, ended);
    if (options.operands.empty()) {
        if (!putUserMessage(out, "Error: errors happened in arguments!\n")) return endRun(out, exitUsage);
        return usageError(motifBitsCommand, std::string("no FILE given").append(stdinNoteWithoutFile()));
    }
    tableNotes notes;
    const tableSettings settings{.threads = options.threads,
                                 .progress = options.progress,
                                 .progName = "MotifBits",
                                 .ids = options.ids,
                                 .notes = options.quiet ? nullptr : &notes};
    warned done;
    bool headerWritten = false;
    for (const char* seqFileName : options.operands) {
        int openErr = 0;
        const seqInput seqFile = openSeqInput(seqFileName, openErr);
        // The fixed messages word for word ("openning" too): scripts match
        // them on standard output.
        if (!seqFile)
            return endWithFileMessage(out, "Error: errors happened in openning file '", seqFileName,
                                      openCause(seqFileName, openErr));
        if (!headerWritten) put(out, headerRow());
        headerWritten = true;
        notes = {};
        const readErr status =
            options.records ? recordTable(*seqFile, out, settings) : lineTable(*seqFile, out, settings);
        if (writeFailed(out)) return endRun(out, exitFailure);
        if (status == readErr::failed) {
            // The partial line is left out: its values would be wrong. An
            // identifier whose row never came must not swallow the message.
            return endWithFileMessage(out, "Error: errors happened in reading file '", seqFileName,
                                      failureCause(*seqFile));
        }
        // Of a file read whole only: a read that fails stops at a point that
        // may depend on the thread count.
        warnOfNotes(notes, seqFileName, done);
    }
    return endRun(out, 0);
}
