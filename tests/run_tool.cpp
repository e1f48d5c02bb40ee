#include "tests/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

toolResult runTool(const std::string& exe, const std::vector<std::string>& args, outTarget target,
                   const std::string& workDir) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
        if (target == outTarget::pipe) {
            dup2(outPipe[1], 1);
        } else if (target == outTarget::devFull) {
            int fd = open("/dev/full", O_WRONLY);
            dup2(fd, 1);
            close(fd);
        } else {
            close(1);
        }
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    toolResult result{{}, {}, -1};
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char chunk[1 << 16];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

scratchDir::scratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "protseq-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

scratchDir::~scratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string scratchDir::file(const std::string& name, std::string_view content) const {
    std::string full = path + "/" + name;
    std::ofstream(full, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return full;
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string visible(std::string_view bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            shown += "\\n\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\\') {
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
    std::size_t lineStart = expected.substr(0, at).rfind('\n');
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    auto lineFrom = [&](std::string_view s) {
        std::string_view rest = lineStart < s.size() ? s.substr(lineStart) : std::string_view();
        return visible(rest.substr(0, std::min(rest.find('\n') + 1, std::size_t{200})));
    };
    std::size_t lineNo = 1;
    for (std::size_t i = 0; i < lineStart; ++i) lineNo += expected[i] == '\n';
    return testing::AssertionFailure()
           << "outputs differ at byte " << at << " (line " << lineNo << "); sizes " << expected.size()
           << " expected, " << actual.size() << " actual\n"
           << "- expected: " << lineFrom(expected) << "\n+ actual:   " << lineFrom(actual)
           << "\n--- whole expected ---\n" << visible(expected.substr(0, 2000))
           << "\n--- whole actual ---\n" << visible(actual.substr(0, 2000));
}
