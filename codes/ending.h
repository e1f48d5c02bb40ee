// How a run of either program ends: what it tells on standard error and the
// exit status. The library keeps a failed write and a failed read's cause;
// deciding what they mean for the process is the program's alone.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "protseq.h"

namespace protseq {

inline constexpr int exitFailure = 1;
// The status shells report for a process ended by SIGPIPE.
inline constexpr int exitClosedPipe = 141;

// A closed pipe must show up as EPIPE from write(), not as a signal, so
// that the program decides how the run ends.
inline void ignoreClosedPipes() { std::signal(SIGPIPE, SIG_IGN); }

// `text` on standard error, whole.
inline void tellError(std::string_view text) {
    writeAll(2, text);  // a failure: nothing else can report it
}

// A name as a warning shows it: on one line, CR and LF as \r
// and \n.
inline std::string shown(std::string_view text) {
    std::string line;
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    return line;
}

// FILE is used as given, "-" too: where standard input may have been meant,
// the cause says how to read it.
inline constexpr std::string_view readingStdin = " (standard input is read as /dev/stdin)";

// readingStdin when standard input is a pipe or a file, which a run given no
// FILE may have been meant to read; empty otherwise (a terminal, none).
inline std::string_view stdinNoteWithoutFile() {
    struct stat info;
    if (::fstat(0, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode))) return {};
    return readingStdin;
}

// Why FILE cannot be opened, as the system tells it; for "-" that does not
// exist, how standard input is read too.
inline std::string openCause(const char* path, int openErr) {
    std::string cause = std::strerror(openErr);
    if (openErr == ENOENT && std::string_view(path) == "-") cause += readingStdin;
    return cause;
}

// The warning of tableNotes::noHeader, after the file's name.

// "PROGRAM: warning: what", one line on standard error.
inline void tellWarning(const char* program, std::string_view what) {
    std::string line = program;
    line.append(": warning: ").append(what).append("\n");
    tellError(line);
}

// The run's status once the output is flushed: `status`, unless a write
// failed, which ends the run with 141 and nothing more when the reader of a
// pipe went away, else with one line on standard error and status 1.
inline int endRun(outWriter& out, int status) {
    if (flushOut(out)) return status;
    if (out.failedErrno == EPIPE) return exitClosedPipe;
    std::string line = out.progName;
    line.append(": cannot write output: ").append(std::strerror(out.failedErrno)).append("\n");
    tellError(line);
    return exitFailure;
}

// A fixed message on standard output, where scripts match it, then its
// cause on standard error: the status, or that of the failed write.
inline int endWithMessage(outWriter& out, std::string_view message, const std::string& cause, int status) {
    if (!putUserMessage(out, message)) return endRun(out, status);
    tellError(cause);
    return status;
}

// A file's fixed message ("BEFORE" PATH "'!") on standard output, then
// "PROGRAM: PATH: cause" on standard error, as GNU tools tell what went
// wrong with a file: status 1.
inline int endWithFileMessage(outWriter& out, const char* before, const char* path, std::string_view cause) {
    std::string message = before;
    message.append(path).append("'!\n");
    std::string line = out.progName;
    line.append(": ").append(path).append(": ").append(cause).append("\n");
    return endWithMessage(out, message, line, exitFailure);
}

}  // namespace protseq
