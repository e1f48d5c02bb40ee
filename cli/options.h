// The command line both programs share: what the options asked for, how a
// program tells about itself, and TailCut's length operand. The programs
// include it beside protseq.h; the library knows nothing of it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "protseq.h"

namespace protseq {

// What the options asked for.
struct toolOptions {
    bool records = false;   // MotifBits: one row per record
    bool progress = false;  // a progress line on standard error
    bool quiet = false;     // -q, --quiet: no warnings
    unsigned threads = 0;   // --threads N; 0 when not given
    identifierRule ids;     // MotifBits: --id-regexp RE, --accession
    // TailCut: -n N, --length N (then every operand is a file), as written;
    // null when not given.
    const char* length = nullptr;
    fragmentRule fragments;             // TailCut: --fill C, --no-fill, --trim-stop
    std::vector<const char*> operands;  // in the order given
};

// What a program takes and tells about itself.
struct toolCommand {
    const char* name;   // "MotifBits", as written in messages
    const char* help;   // the text --help writes, LF at its end
    bool takesRecords;  // MotifBits' options; otherwise TailCut's
};

// A run that goes on after the options.
inline constexpr int keepRunning = -1;

// Reads the options, before and after the operands as GNU tools do: "--"
// ends them, and a lone "-" or "-" followed by a digit ("-5") is an operand.
// With POSIXLY_CORRECT in the environment the first operand ends them, as
// POSIX tools do. Returns keepRunning, or the exit status of a run that ends
// here: 0 after --help or --version (written to `out`: the caller sees
// whether that write failed), 2 after an unknown option or a bad value (see
// usageError).
int parseOptions(const toolCommand& command, int argc, char** argv, outWriter& out, toolOptions& options);

// A usage error on standard error, as GNU tools tell it: "PROGRAM: what",
// then "Try 'PROGRAM --help' for more information.". Returns 2, the status
// of a usage error.
int usageError(const toolCommand& command, std::string_view what);

// An optional sign and decimal digits: a length that is read as written.
// Any other text is a bad value for -n; as the operand N it counts as 0.
bool isDecimalInteger(std::string_view text);

// TailCut's length operand: an optional sign and decimal digits, any other
// text 0. inRange is false for a negative length, a value past the signed
// 64-bit range, or leading digits past the unsigned 64-bit range.
struct lengthArg {
    bool inRange;
    std::uint64_t value;
};
lengthArg parseFragLen(std::string_view text);

}  // namespace protseq
