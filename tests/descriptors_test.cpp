// A program started with standard input, output or error closed must not
// hand those numbers to the files it opens: its input or a spill file would
// take them, and its output or messages would be written into that file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace protseq {
namespace {

std::string linkOf(pid_t pid, int fd) {
    char target[4096];
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

// Whether one of the process's descriptors is the unlinked spill file.
bool holdsSpillFile(pid_t pid) {
    for (int fd = 0; fd < 64; ++fd)
        if (linkOf(pid, fd).find("(deleted)") != std::string::npos) return true;
    return false;
}

struct closedRun {
    std::string out;
    int status = -1;
    std::vector<std::string> heldBy;  // what 0, 1 and 2 are while the spill file is open
};

// TailCut on a FIFO whose header line is long enough to spill, with the
// descriptors in `closed` closed; stopped half way to look at its descriptors.
closedRun runWithClosed(const std::vector<int>& closed, const std::string& head, const std::string& rest,
                        const std::string& fifo) {
    int outPipe[2];
    EXPECT_EQ(::pipe(outPipe), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        for (int fd : closed) ::close(fd);
        ::setenv("PROTSEQ_SPILL_LIMIT", "4096", 1);
        ::execl(TAILCUT_EXE, TAILCUT_EXE, "--progress", fifo.c_str(), "20", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    closedRun run;
    const int feed = ::open(fifo.c_str(), O_WRONLY);
    EXPECT_GE(feed, 0);
    feedBytes(feed, head);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holdsSpillFile(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int fd = 0; fd <= 2; ++fd) run.heldBy.push_back(linkOf(pid, fd));
    feedBytes(feed, rest);
    ::close(feed);
    char buffer[65536];
    for (ssize_t n; (n = ::read(outPipe[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(n));
    ::close(outPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(ClosedDescriptors, AreHeldByDevNullSoThatNoFileTakesThem) {
    scratchDir dir;
    const std::string fifo = dir.path + "/input";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string head = ">" + std::string(std::size_t{3} << 20, 'h');
    const std::string rest = "\nMKVLAGHW\n>short\nMKV\n";
    const std::string plain = dir.file("plain.fasta", head + rest);
    const toolResult expected = runTool(TAILCUT_EXE, {plain, "20"});
    ASSERT_EQ(expected.status, 0);

    struct closedCase {
        std::vector<int> closed;
        bool outputKept;
    };
    for (const closedCase& c : std::vector<closedCase>{{{0}, true}, {{2}, true}, {{0, 2}, true}, {{0, 1, 2}, false}}) {
        std::string name;
        for (int fd : c.closed) name += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + name);
        const closedRun run = runWithClosed(c.closed, head, rest, fifo);
        for (int fd : c.closed) EXPECT_EQ(run.heldBy[static_cast<std::size_t>(fd)], "/dev/null") << "descriptor " << fd;
        if (c.outputKept) {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(sameBytes(expected.out, run.out));
        } else {
            // A closed standard output still fails the run, as it always did.
            EXPECT_EQ(run.status, 1);
        }
    }
}

}  // namespace
}  // namespace protseq
