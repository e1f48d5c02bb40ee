// TailCut [OPTION]... FILE N, or TailCut -n N FILE...: every FASTA record's
// header line as read, then its last N residues on one line, filled on the
// left with "A" (alanine) up to exactly N.
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "codes/allocator.h"
#include "codes/descriptors.h"
#include "codes/ending.h"
#include "protseq.h"

using namespace protseq;

namespace {

constexpr int exitUsage = 2;

const toolCommand tailCutCommand{"TailCut", R"(Usage: TailCut [OPTION]... FILE N
  or:  TailCut [OPTION]... -n N FILE...
Write every record of the protein FASTA file FILE (a header line and the
sequence lines up to the next one) as its header line, exactly as read, then
the last N residues of its sequence on one line, filled on the left with "A"
(alanine) up to exactly N. A record without residues is dropped. With -n,
every operand is a file, read in the order given.

Options:
  -n, --length=N     the fragment length; every operand is then a FILE
      --fill=C       fill with the character C instead of "A" (not ">",
                     CR or LF)
      --no-fill      do not fill: a record shorter than N gives all its
                     residues
      --trim-stop    remove "*" at the end of a record's residues before
                     cutting
  -t, --threads=N    use at most N threads in all; 1 reads and cuts on one
                     thread, more cuts blocks on the others (default: the
                     processors this process may run on)
      --progress     show bytes read, rate and time left on standard error
  -q, --quiet        no warnings
  -h, --help         show this help and exit
      --version      show the version and exit

FILE is used as given ("-" is a file called "-"; use /dev/stdin for a pipe).
N is an optional + or - and decimal digits; as the operand, other text counts
as 0 (with a warning), and after -n it is a bad value.
Options may come before and after the operands; "--" ends them, and "-5"
is an operand (a length), not an option.
Messages ("Error: ...") go to standard output; standard error tells the
cause, as "TailCut: FILE: Is a directory" or "TailCut: FILE: zstd: ...".

Warnings ("TailCut: warning: ...", each at most once a run, on standard
error only; the output and the exit status stay as they are):
  - an operand N that is not a decimal integer, taken as 0 (and when it
    names a file, that -n N FILE... cuts several files);
  - a FILE with sequence lines and no header line (">"): not FASTA, likely;
  - operands after FILE N, which are ignored;
  - fragments with residues in lower case (of the records in the first MiB):
    tests on them are case-sensitive.

Exit status: 0 success; 1 a FILE cannot be opened or read (the run ends
there), or the output cannot be written; 2 no FILE or N, N out of range, an
unknown option or a bad value; 141 the reader of a pipe went away.

Full documentation: man TailCut once installed; before that, from the source
tree: man ./docs/TailCut.1
)",
                                 false};

// The program's fixed messages, word for word ("USAGE:  ./TailCut" too):
// scripts match them on standard output. Standard error gets the cause.
std::string fixedMessage(const char* before, const char* arg, const char* after) {
    std::string message = before;
    message += arg;
    message += after;
    return message;
}

// A usage error: the fixed message, then what is wrong and where --help is.
int endWithUsage(outWriter& out, const std::string& message, const std::string& what) {
    if (!putUserMessage(out, message)) return endRun(out, exitUsage);
    return usageError(tailCutCommand, what);
}

// What is missing from FILE N or -n N FILE...
std::string missingOperand(const toolOptions& options) {
    if (options.length)
        return "a FILE is missing after '-n " + std::string(options.length) + "'" + std::string(stdinNoteWithoutFile());
    if (options.operands.empty()) return "FILE and N are missing" + std::string(stdinNoteWithoutFile());
    return "N is missing after '" + std::string(options.operands[0]) + "' (or give -n N FILE...)";
}

// One warning line on standard error.
void warn(const std::string& what) { tellWarning("TailCut", what); }

bool namesFile(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0;
}

// The slips of the command line that the fixed rules take without a word
// (-n takes a decimal integer only: its length is one).
void warnOfOperands(const char* lengthText, std::span<const char* const> ignored) {
    if (!isDecimalInteger(lengthText)) {
        std::string line = "the length '" + shown(lengthText) + "' is not a decimal integer: taken as 0";
        if (namesFile(lengthText)) line += "; it names a file: 'TailCut -n N FILE...' cuts several files";
        warn(line);
    }
    if (ignored.empty()) return;
    std::string line = ignored.size() == 1 ? "operand after FILE N ignored:" : "operands after FILE N ignored:";
    for (const char* operand : ignored) line += " '" + shown(operand) + "'";
    line += " (-n N FILE... cuts several files)";
    warn(line);
}

}  // namespace

int main(int argc, char** argv) {
    if (!holdClosedStandardDescriptors()) return exitFailure;
    ignoreClosedPipes();
    keepFreedMemoryForTheNextFile();
    outWriter out = makeOutWriter("TailCut");
    toolOptions options;
    if (const int ended = parseOptions(tailCutCommand, argc, argv, out, options); ended != keepRunning)
        return endRun(out, ended);
    // With -n every operand is a file; without it, FILE N.
    std::span<const char* const> files = options.operands;
    const char* lengthText = options.length;
    std::span<const char* const> ignored;
    if (!lengthText && files.size() >= 2) {
        lengthText = files[1];
        ignored = files.subspan(2);
        files = files.first(1);
    }
    if (!lengthText || files.empty())
        return endWithUsage(
            out, "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n",
            missingOperand(options));
    const lengthArg length = parseFragLen(lengthText);
    if (!length.inRange)
        return endWithUsage(out, fixedMessage("Error: the fragment length '", lengthText, "' is out of range!\n"),
                            "the fragment length '" + std::string(lengthText) + "' is out of range");
    if (!options.quiet) warnOfOperands(lengthText, ignored);
    tableNotes notes;
    const tableSettings settings{.threads = options.threads,
                                 .progress = options.progress,
                                 .progName = "TailCut",
                                 .fragments = options.fragments,
                                 .notes = options.quiet ? nullptr : &notes};
    bool warnedLowerCase = false, warnedNoHeader = false;
    for (const char* seqFileName : files) {
        int openErr = 0;
        const seqInput seqFile = openSeqInput(seqFileName, openErr);
        if (!seqFile)
            return endWithFileMessage(out, "Error: cannot open file '", seqFileName, openCause(seqFileName, openErr));
        notes = {};
        const readErr status = tailCut(*seqFile, length.value, out, settings);
        if (writeFailed(out)) return endRun(out, exitFailure);
        if (status == readErr::failed)
            return endWithFileMessage(out, "Error: cannot read file '", seqFileName, failureCause(*seqFile));
        // Of a file read whole only: a read that fails stops at a point that
        // may depend on the thread count.
        if (notes.noHeader && !warnedNoHeader) {
            warnedNoHeader = true;
            warn(shown(seqFileName) + ": " + noHeaderNote);
        }
        if (notes.lowerCase && !warnedLowerCase) {
            warnedLowerCase = true;
            warn(shown(seqFileName) + ": " + lowerCaseFragmentsNote);
        }
    }
    return endRun(out, 0);
}
