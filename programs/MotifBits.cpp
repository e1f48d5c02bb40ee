// MotifBits [OPTION]... FILE: a CSV table of 43 residue and residue-pair
// presence values for every sequence line of a FASTA file, with the
// identifier taken from each header line; with --records, one row per record.
#include <cerrno>

#include "protseq.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

const toolCommand motifBitsCommand{"MotifBits", R"(Usage: MotifBits [OPTION]... FILE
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

// The program's fixed messages, word for word ("openning" too): scripts
// match them on standard output.
void putMessage(outWriter& out, const char* before, const char* path) {
    startMessageLine(out);
    put(out, before);
    put(out, path);
    put(out, "'!\n");
    flushOut(out);
}

}  // namespace

int main(int argc, char** argv) {
    outWriter out = makeOutWriter("MotifBits");
    toolOptions options;
    if (const int ended = parseOptions(motifBitsCommand, argc, argv, out, options); ended != keepRunning) return ended;
    if (options.operandsAt >= argc) {
        put(out, "Error: errors happened in arguments!\n");
        flushOut(out);
        return exitUsage;
    }
    const char* seqFileName = argv[options.operandsAt];
    int openErr = 0;
    const seqInput seqFile = openSeqInput(seqFileName, openErr);
    if (!seqFile) {
        putMessage(out, "Error: errors happened in openning file '", seqFileName);
        return exitFailure;
    }
    put(out, headerRow());
    const tableSettings settings{options.threads, 0, options.progress, "MotifBits"};
    const readErr status = options.records ? recordTable(*seqFile, out, settings) : lineTable(*seqFile, out, settings);
    if (status == readErr::failed) {
        // The partial line is left out: its values would be wrong. An
        // identifier whose row never came must not swallow the message.
        putMessage(out, "Error: errors happened in reading file '", seqFileName);
        return exitFailure;
    }
    flushOut(out);
    return 0;
}
