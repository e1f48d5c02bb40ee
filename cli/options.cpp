// The command line both programs share: options before and after the
// operands, as GNU tools read them, and a length such as "-5" an operand, so
// that scripts written for the plain "PROGRAM FILE ..." form keep working.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace protseq {

namespace {

constexpr int exitBadOption = 2;
// Options with no short form.
constexpr int versionOption = 256;
constexpr int progressOption = 257;
constexpr int idRegexpOption = 258;
constexpr int accessionOption = 259;
constexpr int fillOption = 260;
constexpr int noFillOption = 261;
constexpr int trimStopOption = 262;

const option tailCutOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {"threads", required_argument, nullptr, 't'},
    {"progress", no_argument, nullptr, progressOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"length", required_argument, nullptr, 'n'},
    {"fill", required_argument, nullptr, fillOption},
    {"no-fill", no_argument, nullptr, noFillOption},
    {"trim-stop", no_argument, nullptr, trimStopOption},
    {nullptr, 0, nullptr, 0},
};
const option motifBitsOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {"threads", required_argument, nullptr, 't'},
    {"progress", no_argument, nullptr, progressOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"records", no_argument, nullptr, 'r'},
    {"id-regexp", required_argument, nullptr, idRegexpOption},
    {"accession", no_argument, nullptr, accessionOption},
    {nullptr, 0, nullptr, 0},
};

int badOption(const toolCommand& command, const std::string& what) { return usageError(command, what); }

// A whole number from 1 to UINT_MAX, decimal digits only.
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

// A "-" and a digit: a length or a file name, never an option (no option
// is a digit).
bool looksNumeric(const char* arg) { return arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9'; }

// One byte that can stand in a sequence line.
bool fillByteOk(const char* text) { return text[0] != '\0' && text[1] == '\0' && fillByteAllowed(text[0]); }

// The option as the user wrote it, without a value given with "=".
std::string writtenOption(const char* arg) {
    std::string_view text(arg);
    return std::string(text.substr(0, text.find('=')));
}

}  // namespace

int usageError(const toolCommand& command, std::string_view what) {
    std::string lines = command.name;
    lines += ": ";
    lines += what;
    lines += "\nTry '";
    lines += command.name;
    lines += " --help' for more information.\n";
    writeAll(2, lines);  // a failure: nothing else can report it
    return exitBadOption;
}

bool isDecimalInteger(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

lengthArg parseFragLen(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    const std::size_t firstDigit = at;
    std::uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10) return {false, 0};
        value = value * 10 + digit;
    }
    if (at == firstDigit || at != text.size()) return {true, 0};  // not a number: 0
    if (value > INT64_MAX || (negative && value != 0)) return {false, 0};
    return {true, value};
}

int parseOptions(const toolCommand& command, int argc, char** argv, outWriter& out, toolOptions& options) {
    // "+": getopt stops at an operand, which is taken here, so that options
    // may follow it; ":": a missing value is told apart from an unknown
    // option.
    const char* shortOptions = command.takesRecords ? "+:hqt:r" : "+:hqt:n:";
    const option* longs = command.takesRecords ? motifBitsOptions : tailCutOptions;
    const bool posixOrder = std::getenv("POSIXLY_CORRECT") != nullptr;
    bool fillGiven = false;
    opterr = 0;
    // glibc starts afresh at optind 0 (tests parse more than one command
    // line in a process); a call over no arguments does only that, so that
    // operands can be stepped over before getopt reads anything.
    optind = 0;
    getopt_long(1, argv, shortOptions, longs, nullptr);
    bool atArgStart = true;  // not within a group of short options
    while (optind < argc) {
        const int previous = optind;
        if (atArgStart && !posixOrder && looksNumeric(argv[previous])) {
            options.operands.push_back(argv[optind++]);
            continue;
        }
        const int got = getopt_long(argc, argv, shortOptions, longs, nullptr);
        if (got == -1) {
            if (posixOrder || optind != previous) break;  // "--", or the first operand in POSIX order
            options.operands.push_back(argv[optind++]);
            continue;
        }
        atArgStart = optind != previous;
        // The argument being read: a short option may share it with others.
        const char* arg = argv[previous];
        switch (got) {
        case 'h':
            put(out, command.help);
            flushOut(out);
            return 0;
        case versionOption:
            put(out, command.name);
            put(out, " " PROTSEQ_VERSION_STRING "\n");
            flushOut(out);
            return 0;
        case 't':
            if (!parseThreads(optarg, options.threads))
                return badOption(command, "bad value '" + std::string(optarg) +
                                              "' for --threads: give a whole number from 1 to " +
                                              std::to_string(UINT_MAX));
            break;
        case progressOption:
            options.progress = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'r':
            options.records = true;
            break;
        case idRegexpOption: {
            std::string error;
            options.ids.pattern = compileIdPattern(optarg, error);
            if (!options.ids.pattern)
                return badOption(command, "bad value '" + std::string(optarg) + "' for --id-regexp: " + error);
            break;
        }
        case accessionOption:
            options.ids.accession = true;
            break;
        case 'n':
            // The operand N keeps the plain form's rule (other text is 0);
            // the option takes a number, as every other option's value.
            if (!isDecimalInteger(optarg))
                return badOption(command, "bad value '" + std::string(optarg) +
                                              "' for --length: give a decimal integer (digits, a + or - before them)");
            options.length = optarg;
            break;
        case fillOption:
            if (!fillByteOk(optarg))
                return badOption(command, "bad value '" + std::string(optarg) + "' for --fill: " + fillByteRule);
            options.fragments.fill = optarg[0];
            fillGiven = true;
            break;
        case noFillOption:
            options.fragments.noFill = true;
            break;
        case trimStopOption:
            options.fragments.trimStop = true;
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
    for (; optind < argc; ++optind) options.operands.push_back(argv[optind]);
    if (options.ids.accession && options.ids.pattern)
        return badOption(command, "options '--id-regexp' and '--accession' cannot be used together");
    if (fillGiven && options.fragments.noFill)
        return badOption(command, "options '--fill' and '--no-fill' cannot be used together");
    return keepRunning;
}

}  // namespace protseq
