// TailCut [OPTION]... FILE N, or TailCut -n N FILE...: every FASTA record's
// header line as read, then its last N residues on one line, filled on the
// left with "A" (alanine) up to exactly N.
#include <span>
#include <string>

#include "cli/options.h"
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
  -h, --help         show this help and exit
      --version      show the version and exit

FILE is used as given ("-" is a file called "-"; use /dev/stdin for a pipe).
N is an optional + or - and decimal digits; other text counts as 0.
Options may come before and after the operands; "--" ends them, and "-5"
is an operand (a length), not an option.
Messages ("Error: ...") go to standard output; standard error tells the
cause, as "TailCut: FILE: Is a directory" or "TailCut: FILE: zstd: ...".

Exit status: 0 success; 1 a FILE cannot be opened or read (the run ends
there), or the output cannot be written; 2 no FILE or N, N out of range, an
unknown option or a bad value; 141 the reader of a pipe went away.

Full documentation: man TailCut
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

int endWithFileMessage(outWriter& out, const char* before, const char* path, const std::string& cause) {
    return endWithMessage(out, fixedMessage(before, path, "'!\n"),
                          "TailCut: " + std::string(path) + ": " + cause + "\n", exitFailure);
}

// A usage error: the fixed message, then what is wrong and where --help is.
int endWithUsage(outWriter& out, const std::string& message, const std::string& what) {
    if (!putUserMessage(out, message)) return endRun(out, exitUsage);
    return usageError(tailCutCommand, what);
}

// What is missing from FILE N or -n N FILE...
std::string missingOperand(const toolOptions& options) {
    if (options.length) return "a FILE is missing after '-n " + std::string(options.length) + "'";
    if (options.operands.empty()) return "FILE and N are missing";
    return "N is missing after '" + std::string(options.operands[0]) + "' (or give -n N FILE...)";
}

}  // namespace

int main(int argc, char** argv) {
    ignoreClosedPipes();
    outWriter out = makeOutWriter("TailCut");
    toolOptions options;
    if (const int ended = parseOptions(tailCutCommand, argc, argv, out, options); ended != keepRunning)
        return endRun(out, ended);
    // With -n every operand is a file; without it, FILE N.
    std::span<const char* const> files = options.operands;
    const char* lengthText = options.length;
    if (!lengthText && files.size() >= 2) {
        lengthText = files[1];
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
    const tableSettings settings{.threads = options.threads,
                                 .progress = options.progress,
                                 .progName = "TailCut",
                                 .fragments = options.fragments};
    for (const char* seqFileName : files) {
        int openErr = 0;
        const seqInput seqFile = openSeqInput(seqFileName, openErr);
        if (!seqFile) return endWithFileMessage(out, "Error: cannot open file '", seqFileName, std::strerror(openErr));
        const readErr status = tailCut(*seqFile, length.value, out, settings);
        if (writeFailed(out)) return endRun(out, exitFailure);
        if (status == readErr::failed)
            return endWithFileMessage(out, "Error: cannot read file '", seqFileName, failureCause(*seqFile));
    }
    return endRun(out, 0);
}
