/*
 * Runs built programs as child processes for the end-to-end tests and provides the fixtures and
 * comparisons those tests use. The main runTool sets up pipes, forks the program and, when there
 * is input to feed, a feeder process, then drains output and errors together before it collects
 * the exit status and peak memory. runInProcess does the same job without a new process: it calls
 * a function with an input path, which may name a pipe filled by a thread, and reads back a file
 * in memory. The text helpers build inputs and expected rows, or turn byte strings into readable
 * failure messages.
 */
#include "tests/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace protseq {

toolResult runTool(const std::string& exe, const std::vector<std::string>& args, outTarget target,
                   const std::string& workDir) {
    runOptions options;
    options.target = target;
    options.workDir = workDir;
    return runTool(exe, args, options);
}

toolResult runTool(const std::string& exe, const std::vector<std::string>& args, const runOptions& options) {
    // The -1 entries mark a pipe that was not made; the closing loops below test for them.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
    if (options.feedInput && pipe(inPipe) != 0) std::abort();
    pid_t feeder = -1;
    if (options.feedInput) {
        feeder = fork();
        if (feeder == 0) {
            // The feeder's copy of inPipe[0] must go: while a reading end is open anywhere,
            // writing raises no SIGPIPE. Its copies of the output pipes' writing ends would hold
            // back the end of output in the parent.
            for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0]}) close(fd);
            signal(SIGPIPE, SIG_DFL);  // a program that stops reading ends the feeder
            options.feedInput(inPipe[1]);
            _exit(0);
        }
    }
    // fork, not vfork or posix_spawn: the child's peak resident size then
    // starts from this process's current size, not from its peak.
    pid_t pid = fork();
    if (pid == 0) {
        // The folder changes before the user does and before execv, so a relative `exe` or
        // `errFile` is looked up from workDir.
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(127);
        // Group first: once setuid has given up root, setgid would be refused.
        if (options.asNobodyWhenRoot && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
        if (options.target == outTarget::pipe) {
            dup2(outPipe[1], 1);
            // The flag belongs to the writing end's open file, so the parent's reads from the
            // other end still block.
            if (options.slowNonBlocking) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        } else if (options.target == outTarget::devFull || options.target == outTarget::devNull) {
            int fd = open(options.target == outTarget::devFull ? "/dev/full" : "/dev/null", O_WRONLY);
            dup2(fd, 1);
            close(fd);
        } else {
            close(1);
        }
        // Standard error comes after standard output is in place, since sameAsOut copies whatever
        // descriptor 1 is by now.
        if (options.err == errTarget::sameAsOut) {
            dup2(1, 2);
        } else if (options.err == errTarget::file) {
            int fd = open(options.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            close(fd);
        } else {
            dup2(errPipe[1], 2);
        }
        // putenv keeps the pointer, not a copy; the strings live in `options`, which stays alive
        // until execv.
        for (const std::string& setting : options.env) putenv(const_cast<char*>(setting.c_str()));
        if (options.feedInput) {
            dup2(inPipe[0], 0);
        } else {
            // Not the test's own standard input, whatever runs the tests: a
            // program given no FILE tells more when it is a pipe or a file.
            int fd = open("/dev/null", O_RDONLY);
            dup2(fd, 0);
            close(fd);
        }
        // The program must not inherit the pipe's reading end: holding it, the program would never
        // see a broken pipe when the parent stops reading.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
            if (fd >= 0) close(fd);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // With the parent's writing ends open, its reads would never meet the end of output, and the
    // program would never meet the end of its input.
    for (int fd : {outPipe[1], errPipe[1], inPipe[0], inPipe[1]})
        if (fd >= 0) close(fd);
    toolResult result{{}, {}, -1};
    // Both pipes are watched at once: draining one to its end first could leave the program
    // blocked on the other, full one.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char chunk[1 << 16];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips an entry whose fd is -1 and reports no events for it, so a closed stream
            // drops out here.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::size_t want = sizeof chunk;
            // Asks for no more than the limit leaves, so outBytes can hit closeOutAfter exactly
            // but not pass it. With a limit of 100000 and 65536 bytes read, the next read takes at
            // most 34464.
            if (i == 0) want = std::min(want, options.closeOutAfter - result.outBytes);
            if (i == 0 && options.slowNonBlocking) {
                want = std::min<std::size_t>(want, 4096);
                usleep(500);
            }
            ssize_t n = read(fds[i].fd, chunk, want);
            if (n > 0) {
                std::size_t got = static_cast<std::size_t>(n);
                if (i == 0) {
                    // The inner min keeps the unsigned subtraction from wrapping. With keepOut 10,
                    // 8 bytes kept and 5 read, 2 are appended and outBytes still grows by 5.
                    std::size_t room = options.keepOut - std::min(options.keepOut, result.out.size());
                    result.out.append(chunk, std::min(got, room));
                    result.outBytes += got;
                } else {
                    sinks[i]->append(chunk, got);
                }
            }
            if (n <= 0 || (i == 0 && result.outBytes == options.closeOutAfter)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so the feeder and earlier runs do not enter the
    // peak.
    wait4(pid, &wstatus, 0, &usage);
    // A program ended by signal 9 gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.peakRssKb = usage.ru_maxrss;
    if (feeder > 0) waitpid(feeder, nullptr, 0);
    return result;
}

scratchDir::scratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "protseq-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

scratchDir::~scratchDir() {
    std::error_code ignored;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path, ignored);
}

std::string scratchDir::file(const std::string& name, std::string_view content) const {
    std::string full = path + "/" + name;
    std::ofstream out(full, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so the check below also catches errors that show up only then.
    out.close();
    // A fixture cut short (a full disk) would make every test after it
    // fail in ways that do not name the cause.
    if (!out) {
        std::fprintf(stderr, "cannot write the test file %s\n", full.c_str());
        std::abort();
    }
    return full;
}

// Goes from the last match backwards and passes over those inside a line. In "Error: a Error: b"
// the match at 9 follows a space, so the one at 0 is taken and the whole text returned.
std::string messageOf(std::string_view out) {
    for (std::size_t at = out.rfind("Error: "); at != std::string_view::npos; at = out.rfind("Error: ", at - 1)) {
        if (at == 0 || out[at - 1] == '\n') return std::string(out.substr(at));
        if (at == 0) break;  // rfind from npos would search everything again
    }
    return "";
}

std::string generatedFasta(std::size_t size, std::uint64_t seed) {
    std::string fasta;
    // Own integer arithmetic instead of a library distribution, whose results may differ between
    // standard libraries.
    std::uint64_t state = 88172645463325252ull ^ (seed * 0x9e3779b97f4a7c15ull);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Letters listed twice are drawn twice as often, 2 in 30 against 1 in 30.
    const std::string_view residues = "ACDEFGHIKLMNPQRSTVWYACDEGKLRST";
    // Records are written whole, so the text may run past `size` by part of a record.
    for (int record = 0; fasta.size() < size; ++record) {
        fasta += ">sp|Q" + std::to_string(record) + "|GEN" + std::to_string(record) + " generated protein\n";
        const std::size_t length = 30 + next() % 900;
        for (std::size_t i = 0; i < length; ++i) {
            fasta += residues[next() % residues.size()];
            // One test for both cases: at length 120 the last residue is also the 60th of its
            // line, yet gets a single LF, so no empty line arises.
            if (i % 60 == 59 || i + 1 == length) fasta += '\n';
        }
    }
    return fasta;
}

// A file that cannot be opened gives "", just as an empty one does.
std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string visible(std::string_view bytes) {
    std::string shown;
    // Unsigned, so that byte 0xff prints as \xff and is not taken for a negative value below 0x20.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            // The escape is followed by a real line break, which keeps the layout of the text in
            // the message.
            shown += "\\n\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\\') {
            // Doubled, so that a backslash and an n in the data differ from a shown LF.
            shown += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

testing::AssertionResult sameBytes(std::string_view expected, std::string_view actual) {
    if (expected == actual) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Both sides are equal up to `at`, so a line start found in `expected` holds for `actual` too.
    // For "ab\ncd" against "ab\ncx", `at` is 4, the LF is at 2, lineStart is 3 and the line number
    // 2.
    std::size_t lineStart = expected.substr(0, at).rfind('\n');
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    auto lineFrom = [&](std::string_view s) {
        std::string_view rest = lineStart < s.size() ? s.substr(lineStart) : std::string_view();
        return visible(rest.substr(0, std::min(rest.find('\n') + 1, std::size_t{200})));
    };
    std::size_t lineNo = 1;
    for (std::size_t i = 0; i < lineStart; ++i) lineNo += expected[i] == '\n';
    return testing::AssertionFailure() << "outputs differ at byte " << at << " (line " << lineNo << "); sizes "
                                       << expected.size() << " expected, " << actual.size() << " actual\n"
                                       << "- expected: " << lineFrom(expected) << "\n+ actual:   " << lineFrom(actual)
                                       << "\n--- whole expected ---\n"
                                       << visible(expected.substr(0, 2000)) << "\n--- whole actual ---\n"
                                       << visible(actual.substr(0, 2000));
}

// Values follow the order of columnNames(), not of the set, each with its comma in front, so the
// text can directly follow an identifier.
std::string tableValues(const std::set<std::string>& present) {
    std::string text;
    std::size_t used = 0;
    for (std::string_view name : columnNames()) {
        const bool set = present.count(std::string(name)) > 0;
        text += set ? ",1" : ",0";
        used += set;
    }
    // A name that matches no column is never counted, which leaves `used` below the set's size.
    EXPECT_EQ(used, present.size()) << "a column name in the test is misspelt";
    return text;
}

void feedBytes(int fd, std::string_view bytes, std::size_t piece) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
        if (n <= 0) return;
        // write may take fewer bytes than asked, so progress goes by what it returned.
        done += static_cast<std::size_t>(n);
    }
}

// The thread holds a view, not a copy: the memory behind `bytes` must last until endPipeFeeder has
// joined it.
pipeFeeder startPipeFeeder(std::string_view bytes, std::size_t piece) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pipeFeeder feeder;
    feeder.path = "/proc/self/fd/" + std::to_string(fds[0]);
    // Kept open here so that the pipe has a reader before the path is opened, and the path stays
    // valid.
    feeder.readFd = fds[0];
    feeder.writer = std::thread([bytes, piece, fd = fds[1]] {
        feedBytes(fd, bytes, piece);
        // Closing the writing end is what lets the reader see the end of the input.
        close(fd);
    });
    return feeder;
}

// The join comes first, so the input must have been read far enough for the writer to finish. On a
// feeder that was never started, or already ended, this does nothing.
void endPipeFeeder(pipeFeeder& feeder) {
    if (feeder.writer.joinable()) feeder.writer.join();
    if (feeder.readFd >= 0) close(feeder.readFd);
    feeder.readFd = -1;
}

inProcessRun runInProcess(const std::string& input, const std::string& path, bool throughPipe,
                          const std::function<int(std::string& inPath, int outFd)>& program) {
    int outFd = memfd_create("in-process-out", MFD_CLOEXEC);
    EXPECT_GE(outFd, 0);
    std::string inPath = path;
    pipeFeeder feeder;
    if (throughPipe) {
        feeder = startPipeFeeder(input);
        inPath = feeder.path;
    }
    inProcessRun run{{}, program(inPath, outFd)};
    endPipeFeeder(feeder);
    char chunk[4096];
    for (off_t at = 0;;) {
        // pread takes its own offset, as the program's writes have moved the descriptor's position
        // to the end of its output.
        ssize_t n = pread(outFd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        run.out.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    close(outFd);
    return run;
}

long emulatorAllowanceKb(const std::string& exe) {
#if defined(PROTSEQ_TOOLS_EMULATED)
    scratchDir dir;
    const std::string path = dir.file("one.fa", ">P1\nKAK\n");
    const toolResult small =
        runTool(exe, exe == MOTIFBITS_EXE ? std::vector<std::string>{path} : std::vector<std::string>{path, "3"});
    EXPECT_EQ(small.status, 0);
    return small.peakRssKb;
#else
    (void)exe;
    return 0;
#endif
}

std::string withoutWarnings(std::string_view err) {
    std::string kept;
    while (!err.empty()) {
        // Without a final LF, find gives npos and the min picks the last byte, so `end` is the
        // whole rest. The loop condition keeps size() - 1 from wrapping.
        const std::size_t end = std::min(err.find('\n'), err.size() - 1) + 1;
        const std::string_view line = err.substr(0, end);
        // Both marks are needed to drop a line: a warning under another program's name is kept.
        if (line.find(": warning: ") == std::string_view::npos ||
            !(line.starts_with("MotifBits: ") || line.starts_with("TailCut: ")))
            kept.append(line);
        err.remove_prefix(end);
    }
    return kept;
}

}  // namespace protseq
