// The command line both programs share: options before the operands, read
// the way POSIX tools read them, so that scripts written for the plain
// "PROGRAM FILE ..." form keep working.
#pragma once

#include "seqio/seqio.h"

// What the options asked for.
struct toolOptions {
    bool records = false;   // MotifBits: one row per record
    bool progress = false;  // a progress line on standard error
    unsigned threads = 0;   // --threads N; 0 when not given
    int operandsAt = 1;     // argv index of the first operand
};

// What a program takes and tells about itself.
struct toolCommand {
    const char* name;  // "MotifBits", as written in messages
    const char* help;  // the text --help writes, LF at its end
    bool takesRecords;
};

// A run that goes on after the options.
inline constexpr int keepRunning = -1;

// Reads the options in front of the operands: the first argument that does
// not start with "-", a lone "-" or "--" ends them. Returns keepRunning, or
// the exit status of a run that ends here: 0 after --help or --version
// (written to `out`), 2 after an unknown option or a bad value (one line on
// standard error).
int parseOptions(const toolCommand& command, int argc, char** argv, outWriter& out, toolOptions& options);

// The threads a run may use in all, the calling one included: --threads
// when given, otherwise the processors the process may run on.
unsigned threadBudget(const toolOptions& options);
