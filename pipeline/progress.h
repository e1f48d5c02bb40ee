// A progress line on standard error: bytes read (of the file's size when it
// is known), rate and time left, and for compressed input the bytes decoded
// and their rate. On a terminal it is redrawn in place a few times a second
// and cleared at the end; into a file or a pipe (a log) it is a whole line
// at most every ten seconds and one at the end, with no CR. It is drawn
// from the reading loop between blocks, so it costs no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "seqio/reader.h"

namespace protseq {

struct progressLine {
    bool wanted = false;
    const char* progName = "";
    seqFileReader* reader = nullptr;
    int fd = 2;
    bool inPlace = true;  // `fd` is a terminal
    std::chrono::steady_clock::time_point started{}, drawnAt{};
    std::size_t width = 0;  // characters of the line now on screen
};

// Redrawn in place at most this often; a log gets a line at most every
// ten seconds, which a long run keeps short and a tail -f still follows.
inline constexpr std::chrono::milliseconds progressEvery{250};
inline constexpr std::chrono::milliseconds progressLogEvery{10000};

progressLine startProgress(bool wanted, const char* progName, seqFileReader& reader, int fd = 2);

void drawProgress(progressLine& line, std::chrono::steady_clock::time_point now);

// Cheap between blocks: draws only when the last drawing is old enough.
inline void tickProgress(progressLine& line) {
    if (!line.wanted) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - line.drawnAt >= (line.inPlace ? progressEvery : progressLogEvery)) drawProgress(line, now);
}

// Clears the line on a terminal, leaving the cursor where it was before the
// first drawing; into a log, writes the last line.
void endProgress(progressLine& line);

// The text of the line: "52.3 MB of 75.3 MB (69%), 1.21 GB/s, 0:02 left",
// or "52.3 MB, 1.21 GB/s" when the size is not known; for compressed input
// `decoded` bytes follow: "..., 0:02 left; 130.4 MB decoded, 3.01 GB/s".
std::string progressText(std::uint64_t done, std::uint64_t total, double seconds, std::uint64_t decoded = 0);

}  // namespace protseq
