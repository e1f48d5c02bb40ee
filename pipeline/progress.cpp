/*
 * Turns byte counts and elapsed time into a line of text and writes it to a descriptor. Starting
 * records the clock and whether the descriptor is a terminal; each drawing then takes the counts
 * afresh from the reader. On a terminal the recorded width ties one drawing to the next and to the
 * final clearing; elsewhere whole lines are appended and the width goes unused.
 */
#include "pipeline/progress.h"

#include <unistd.h>

#include <cstdio>

#include "protseq/writer.h"

namespace protseq {

namespace {

// Decimal units, as file sizes and disk rates are told.
std::string amount(double bytes, const char* suffix) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    // 999.95 and not 1000, since one decimal would round up to "1000.0": 999,960 bytes are 999.96
    // kB at this test and come out as "1.0 MB".
    while (bytes >= 999.95 && unit < 5) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s%s" : "%.1f %s%s", bytes, units[unit], suffix);
    return text;
}

std::string duration(double seconds) {
    // Rounded before it is split, so the carry reaches the minutes: 59.6 becomes 60 and prints
    // "1:00".
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string progressText(std::uint64_t done, std::uint64_t total, double seconds, std::uint64_t decoded) {
    std::string text = amount(static_cast<double>(done), "");
    if (total > 0) {
        // Held to the total, so a count that runs past it still shows 100%.
        const std::uint64_t shown = done < total ? done : total;
        text += " of " + amount(static_cast<double>(total), "");
        text += " (";
        text += std::to_string(shown * 100 / total);
        text += "%)";
    }
    if (seconds > 0 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        text += ", " + amount(rate, "/s");
        // The rate is the mean since the start. Without the test the unsigned subtraction could
        // wrap; an unknown total of 0 fails it too.
        if (total > done) text += ", " + duration(static_cast<double>(total - done) / rate) + " left";
    }
    if (decoded == 0) return text;
    // Appended piece by piece: g++ 12 warns wrongly on "literal" + string here.
    text += "; ";
    text += amount(static_cast<double>(decoded), "");
    text += " decoded";
    if (seconds > 0) {
        text += ", ";
        text += amount(static_cast<double>(decoded) / seconds, "/s");
    }
    return text;
}

progressLine startProgress(bool wanted, const char* progName, seqFileReader& reader, int fd) {
    progressLine line;
    line.wanted = wanted;
    line.progName = progName;
    line.reader = &reader;
    line.fd = fd;
    line.inPlace = ::isatty(fd) == 1;
    // Counts as a drawing, so the first tick draws only after a full interval.
    line.started = line.drawnAt = std::chrono::steady_clock::now();
    return line;
}

namespace {

std::string lineText(const progressLine& line, std::chrono::steady_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - line.started).count();
    const seqFileReader& reader = *line.reader;
    // The reader's own count: the progress line is drawn on its thread.
    const std::uint64_t decoded = reader.source.format == sourceFormat::plain ? 0 : reader.readTotal;
    return std::string(line.progName) + ": " +
           progressText(bytesReadSoFar(reader), reader.bytesTotal, seconds, decoded);
}

}  // namespace

// A progress line that cannot be written is no reason to stop the run: what
// writeAll returns is not looked at.
void drawProgress(progressLine& line, std::chrono::steady_clock::time_point now) {
    if (!line.inPlace) {
        std::string text = lineText(line, now);
        text += '\n';
        writeAll(line.fd, text);
        line.drawnAt = now;
        return;
    }
    std::string text = "\r";
    text += lineText(line, now);
    const std::size_t width = text.size() - 1;
    // A shorter line must cover the one before it.
    if (width < line.width) text.append(line.width - width, ' ');
    writeAll(line.fd, text);
    // The widest line so far, since padding reaches that far: after 50 characters, a line of 40 is
    // padded to 50 and the width stays 50.
    line.width = width > line.width ? width : line.width;
    line.drawnAt = now;
}

void endProgress(progressLine& line) {
    if (!line.wanted) return;
    if (!line.inPlace) {
        drawProgress(line, std::chrono::steady_clock::now());
        line.wanted = false;
        return;
    }
    if (line.width == 0) return;
    // CR, blanks over the whole width, CR again: the two extra characters are the ends replaced
    // below.
    std::string clear(line.width + 2, ' ');
    clear.front() = clear.back() = '\r';
    writeAll(line.fd, clear);
    line.width = 0;
}

}  // namespace protseq
