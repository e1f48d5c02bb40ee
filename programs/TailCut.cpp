// TailCut [OPTION]... FILE N: every FASTA record's header line as read, then
// its last N residues on one line, filled on the left with "A" (alanine) up
// to exactly N.
#include <cstdint>

#include "protseq.h"

namespace {

// Both statuses are promised under "Exit status" in the usage text below, so a change here must be
// made there too.
constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

const toolCommand tailCutCommand{"TailCut", R"(Usage: TailCut [OPTION]... FILE N
Write every record of the protein FASTA file FILE (a header line and the
sequence lines up to the next one) as its header line, exactly as read, then
the last N residues of its sequence on one line, filled on the left with "A"
(alanine) up to exactly N. A record without residues is dropped.

Options:
  -t, --threads=N    use at most N threads in all; 1 reads and cuts on one
                     thread, more cuts blocks on the others (default: the
                     processors this process may run on)
      --progress     show bytes read, rate and time left on standard error
  -h, --help         show this help and exit
      --version      show the version and exit

FILE is used as given ("-" is a file called "-"; use /dev/stdin for a pipe).
N is an optional + or - and decimal digits; other text counts as 0.
Options come before FILE; "--" ends them.

Exit status: 0 success; 1 FILE cannot be opened or read, or the output cannot
be written; 2 fewer than two operands, N out of range, an unknown option or a
bad value; 141 the reader of a pipe went away.

Full documentation: man TailCut
)",
                                 false};

// The program's fixed messages, word for word ("USAGE:  ./TailCut" too):
// scripts match them on standard output.
void putMessage(outWriter& out, const char* before, const char* arg, const char* after) {
    // Flushing is part of the message because main returns an exit status right after each call
    // and does not flush again on those paths.
    startMessageLine(out);
    put(out, before);
    put(out, arg);
    put(out, after);
    flushOut(out);
}

}  // namespace

int main(int argc, char** argv) {
    outWriter out = makeOutWriter("TailCut");
    toolOptions options;
    // Whatever value other than keepRunning comes back is used as the exit status as it stands.
    if (const int ended = parseOptions(tailCutCommand, argc, argv, out, options); ended != keepRunning) return ended;
    // operandsAt is the argv index of FILE: for "TailCut -t 4 x.fa 10" argc is 5 and operandsAt 3,
    // so 5 - 3 = 2 operands pass. Operands after the second are ignored.
    if (argc - options.operandsAt < 2) {
        // The space before the last newline belongs to the fixed text that scripts match.
        put(out, "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n");
        flushOut(out);
        return exitUsage;
    }
    const char* seqFileName = argv[options.operandsAt];
    const char* lengthText = argv[options.operandsAt + 1];
    // N is checked before FILE is opened, so an N out of range exits with 2 even when FILE could
    // not be opened either.
    const lengthArg length = parseFragLen(lengthText);
    if (!length.inRange) {
        putMessage(out, "Error: the fragment length '", lengthText, "' is out of range!\n");
        return exitUsage;
    }
    const std::uint64_t fragLen = length.value;
    int openErr = 0;
    // openErr is required by the call but not reported: the message names the file without the
    // reason.
    const seqInput seqFile = openSeqInput(seqFileName, openErr);
    if (!seqFile) {
        putMessage(out, "Error: cannot open file '", seqFileName, "'!\n");
        return exitFailure;
    }
    // Initialised by position, so these values must stay in the order of tableSettings' fields.
    const tableSettings settings{options.threads, 0, options.progress, "TailCut"};
    // Only readErr::failed is an error here; any other result goes on to the final flush and
    // status 0.
    if (tailCut(*seqFile, fragLen, out, settings) == readErr::failed) {
        putMessage(out, "Error: cannot read file '", seqFileName, "'!\n");
        return exitFailure;
    }
    flushOut(out);
    return 0;
}
