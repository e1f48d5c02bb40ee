"""--progress in a real terminal (a tmux pane): one line on standard error,
redrawn in place while the input is read, gone when the run ends, and the
output the same as without it.

  - MotifBits --records on a FIFO fed slowly: the size is not known, so the
    line tells bytes and rate;
  - TailCut on a regular file read as from a slow disk (the run is stopped
    and continued in turn): bytes of the size, share, rate and time left.

usage: progress_test.py BINDIR EXAMPLE.fasta
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

from ecotest import check, checkSame, needTools, readBytes, scratch, wrap, writeBytes

WIDTH, HEIGHT = 150, 12


class Pane:
    """A tmux server of its own with one pane running bash."""

    def __init__(self, work):
        self.socket = "protseq-progress-%d" % os.getpid()
        self.tmux(["new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT), "-c", work,
                   "env -i PATH=/usr/bin:/bin TERM=xterm bash --norc --noprofile"])
        self.socketPath = self.tmux(["display-message", "-p", "#{socket_path}"]).strip()

    def tmux(self, args):
        return subprocess.run(["tmux", "-L", self.socket] + args, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()

    def run(self, command):
        self.tmux(["send-keys", "-t", "0", "clear; " + command, "Enter"])

    def screen(self):
        return self.tmux(["capture-pane", "-p", "-t", "0"])

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        if os.path.exists(self.socketPath):
            os.remove(self.socketPath)


def waitFor(pane, pattern, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        screen = pane.screen()
        m = re.search(pattern, screen, re.M)
        if m:
            return m, screen
        time.sleep(0.02)
    check(False, "%s: no %r on the screen within %d s; it shows:\n%s" % (what, pattern, seconds, pane.screen()))


def rowsOf(screen, text):
    return [line for line in screen.split("\n") if text in line]


def checkEnd(pane, prog, what):
    _, screen = waitFor(pane, r"^DONE (\d+)$", 60, what)
    check("DONE 0" in screen, "%s: ended badly:\n%s" % (what, screen))
    check(not rowsOf(screen, prog + ":"), "%s: the progress line was not cleared:\n%s" % (what, screen))
    # Cleared in place: the screen was cleared before the command, and the
    # next output starts on the first row, where the line was.
    check(screen.split("\n")[0] == "DONE 0", "%s: stray rows on the screen:\n%s" % (what, screen))


def fifoRun(pane, work, exe, data):
    fifo = os.path.join(work, "in.fifo")
    os.mkfifo(fifo)
    pane.run("%s --progress --records in.fifo > fifo.csv; echo DONE $?" % exe)
    seen = []

    def feed():
        with open(fifo, "wb") as f:
            piece = len(data) // 10 + 1
            for at in range(0, len(data), piece):
                f.write(data[at:at + piece])
                f.flush()
                time.sleep(0.3)

    feeder = threading.Thread(target=feed)
    feeder.start()
    pattern = r"^MotifBits: [0-9.]+ [kM]?B, [0-9.]+ [kM]?B/s *$"
    while feeder.is_alive():
        screen = pane.screen()
        seen.extend(rowsOf(screen, "MotifBits:"))
        check(len(rowsOf(screen, "MotifBits:")) <= 1, "FIFO: more than one progress line:\n" + screen)
        time.sleep(0.05)
    feeder.join()
    check(seen, "FIFO: no progress line while the input came in")
    for line in seen:
        check(re.match(pattern, line), "FIFO: progress line %r is not bytes and rate" % line)
    check(len(set(seen)) >= 3, "FIFO: the line was not redrawn: %r" % sorted(set(seen)))
    print("FIFO, last line seen: %r" % seen[-1].rstrip())
    checkEnd(pane, "MotifBits", "FIFO")
    plain = subprocess.run([exe, "--records", "/dev/stdin"], input=data, stdout=subprocess.PIPE).stdout
    checkSame(plain, readBytes(os.path.join(work, "fifo.csv")), "FIFO: the table differs from one without --progress")


def slowDiskRun(pane, work, exe, data):
    path = os.path.join(work, "big.fasta")
    writeBytes(path, data)
    pidFile = os.path.join(work, "pid")
    # Started by a shell without job control, which waits through the stops.
    # On one thread, so that a millisecond of running reads about a fiftieth
    # of the file however many processors the machine has: the line is
    # redrawn every 250 ms, and the share must be seen to grow.
    pane.run("bash -c '%s --threads 1 --progress big.fasta 50 > tails.fasta & echo $! > pid; wait $!'; echo DONE $?"
             % exe)
    end = time.time() + 10
    while not (os.path.exists(pidFile) and open(pidFile).read().strip()) and time.time() < end:
        time.sleep(0.01)
    pid = int(open(pidFile).read())
    total = "%.1f MB" % (len(data) / 1e6)
    # Once every byte is read there is no time left to tell.
    pattern = (r"^TailCut: [0-9.]+ [kM]?B of " + re.escape(total) +
               r" \((\d+%\), [0-9.]+ [kMG]?B/s, \d+:\d\d left|100%\), [0-9.]+ [kMG]?B/s) *$")
    seen = []
    try:
        while True:
            # A millisecond of reading, then a pause: a slow disk. Waited for
            # by the clock, not by sleep, which on a loaded machine can
            # oversleep many times over and let the run end between redraws.
            os.kill(pid, signal.SIGCONT)
            until = time.perf_counter() + 0.001
            while time.perf_counter() < until:
                pass
            os.kill(pid, signal.SIGSTOP)
            time.sleep(0.04)
            screen = pane.screen()
            rows = rowsOf(screen, "TailCut:")
            check(len(rows) <= 1, "slow disk: more than one progress line:\n" + screen)
            seen.extend(rows)
    except ProcessLookupError:
        pass  # the run ended
    finally:
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
    check(seen, "slow disk: no progress line")
    for line in seen:
        check(re.match(pattern, line), "slow disk: progress line %r is not bytes of %s, share, rate, time left"
              % (line, total))
    shares = [int(re.search(r"\((\d+)%\)", line).group(1)) for line in seen]
    check(shares == sorted(shares) and shares[-1] > shares[0], "slow disk: the share did not grow: %r" % shares)
    print("slow disk, first and last lines seen: %r, %r" % (seen[0].rstrip(), seen[-1].rstrip()))
    checkEnd(pane, "TailCut", "slow disk")
    plain = subprocess.run([exe, path, "50"], stdout=subprocess.PIPE).stdout
    checkSame(plain, readBytes(os.path.join(work, "tails.fasta")), "slow disk: the output differs without --progress")


def main():
    binDir, example = os.path.abspath(sys.argv[1]), sys.argv[2]
    needTools("tmux")
    work = scratch("progress")
    oneLine = readBytes(example)
    wrapped = wrap(oneLine)
    pane = Pane(work)
    try:
        fifoRun(pane, work, os.path.join(binDir, "MotifBits"), wrapped * 900)
        big = oneLine * (100_000_000 // len(oneLine) + 1)
        slowDiskRun(pane, work, os.path.join(binDir, "TailCut"), big)
    finally:
        pane.close()
    print("progress line drawn in place and cleared, output unchanged")


if __name__ == "__main__":
    main()
