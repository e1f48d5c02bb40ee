// A progress line on standard error: bytes read (of the file's size when it
// is known), rate and time left, redrawn in place a few times a second.
// It is drawn from the reading loop between blocks, so it costs no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/reader.h"

struct progressLine {
    bool wanted = false;
    const char* progName = "";
    seqFileReader* reader = nullptr;
    int fd = 2;
    std::chrono::steady_clock::time_point started{}, drawnAt{};
    std::size_t width = 0;  // characters of the line now on screen
};

// Redrawn at most this often.
inline constexpr std::chrono::milliseconds progressEvery{250};

progressLine startProgress(bool wanted, const char* progName, seqFileReader& reader, int fd = 2);

void drawProgress(progressLine& line, std::chrono::steady_clock::time_point now);

// Cheap between blocks: draws only when the last drawing is old enough.
inline void tickProgress(progressLine& line) {
    if (!line.wanted) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - line.drawnAt >= progressEvery) drawProgress(line, now);
}

// Clears the line, leaving the cursor where it was before the first drawing.
void endProgress(progressLine& line);

// The text of the line: "52.3 MB of 75.3 MB (69%), 1.21 GB/s, 0:02 left",
// or "52.3 MB, 1.21 GB/s" when the size is not known.
std::string progressText(std::uint64_t done, std::uint64_t total, double seconds);
