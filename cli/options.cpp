// The command line both programs share: options before the operands, read
// the way POSIX tools read them, so that scripts written for the plain
// "PROGRAM FILE ..." form keep working.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "protseq.h"

#ifndef PROTSEQ_VERSION
#error "PROTSEQ_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace {

constexpr int exitBadOption = 2;
// Options with no short form.
constexpr int versionOption = 256;
constexpr int progressOption = 257;

const option tailCutOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {"threads", required_argument, nullptr, 't'},
    {"progress", no_argument, nullptr, progressOption},
    {nullptr, 0, nullptr, 0},
};
const option motifBitsOptions[] = {
    {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, versionOption},
    {"threads", required_argument, nullptr, 't'}, {"progress", no_argument, nullptr, progressOption},
    {"records", no_argument, nullptr, 'r'},       {nullptr, 0, nullptr, 0},
};

// One line on standard error, then a pointer to --help.
int badOption(const toolCommand& command, const std::string& what) {
    std::string line = command.name;
    line += ": ";
    line += what;
    line += " (see '";
    line += command.name;
    line += " --help')\n";
    [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
    return exitBadOption;
}

// A whole number from 1 up, decimal digits only.
bool parseThreads(std::string_view text, unsigned& value) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > UINT_MAX) return false;
    value = static_cast<unsigned>(n);
    return true;
}

// The option as the user wrote it, without a value given with "=".
std::string writtenOption(const char* arg) {
    std::string_view text(arg);
    return std::string(text.substr(0, text.find('=')));
}

}  // namespace

int parseOptions(const toolCommand& command, int argc, char** argv, outWriter& out, toolOptions& options) {
    // "+": the first operand ends the options; ":": a missing value is told
    // apart from an unknown option.
    const char* shortOptions = command.takesRecords ? "+:ht:r" : "+:ht:";
    const option* longs = command.takesRecords ? motifBitsOptions : tailCutOptions;
    opterr = 0;
    optind = 0;  // glibc starts afresh: tests parse more than one command line in a process
    for (;;) {
        const int previous = optind == 0 ? 1 : optind;
        const int got = getopt_long(argc, argv, shortOptions, longs, nullptr);
        if (got == -1) break;
        // The argument being read: a short option may share it with others.
        const char* arg = argv[std::min(previous, argc - 1)];
        switch (got) {
        case 'h':
            put(out, command.help);
            flushOut(out);
            return 0;
        case versionOption:
            put(out, command.name);
            put(out, " " PROTSEQ_VERSION "\n");
            flushOut(out);
            return 0;
        case 't':
            if (!parseThreads(optarg, options.threads))
                return badOption(
                    command, "bad value '" + std::string(optarg) + "' for --threads: give a whole number from 1 up");
            break;
        case progressOption:
            options.progress = true;
            break;
        case 'r':
            options.records = true;
            break;
        case ':':
            return badOption(command, "option '" + writtenOption(arg) + "' needs a value");
        default:  // '?'
            if (std::strncmp(arg, "--", 2) == 0) {
                // A known long option given a value it does not take.
                if (optopt != 0 && std::strchr(arg, '=') != nullptr)
                    return badOption(command, "option '" + writtenOption(arg) + "' takes no value");
                return badOption(command, "unknown option '" + writtenOption(arg) + "'");
            }
            return badOption(command, std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        }
    }
    options.operandsAt = optind;
    return keepRunning;
}
