// MotifBits' two tables by the plain rules: the input split at every LF,
// each line trimmed of CR and LF at its ends, the direct search of every
// item over a whole line or a whole record. The programs' output is
// compared with these.
#pragma once

#include <string>
#include <string_view>

#include "features/features.h"

namespace plain {

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Calls onLine(trimmed line) for every line of `text`.
template <class OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
    for (;;) {
        const std::size_t lf = text.find('\n');
        onLine(trimmed(text.substr(0, lf)));
        if (lf == std::string_view::npos) return;
        text.remove_prefix(lf + 1);
    }
}

inline std::string identifier(std::string_view headerLine) {
    std::string id;
    for (char c : headerLine.substr(0, headerLine.find(' ')))
        if (c != '>') id += c;
    return id;
}

inline std::string valuesOf(const FeatureSet& set, std::string_view residues) {
    std::string values;
    appendValues(values, residues.empty() ? 0 : evaluatePlain(set, residues));
    return values;
}

// The default table after its header row: a header line's identifier, a
// sequence line's values and LF.
inline std::string lineTable(const FeatureSet& set, std::string_view text) {
    std::string out;
    forEachLine(text, [&](std::string_view line) {
        if (line.find('>') != std::string_view::npos)
            out += identifier(line);
        else if (!line.empty())
            out += valuesOf(set, line) + "\n";
    });
    return out;
}

inline std::string csvField(const std::string& id) {
    if (id.find_first_of(",\"\r") == std::string::npos) return id;
    std::string quoted = "\"";
    for (char c : id) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The --records table after its header row: a row per header line, and one
// for residues before the first header line when there are any.
inline std::string recordTable(const FeatureSet& set, std::string_view text) {
    std::string out, id, residues;
    bool fromHeader = false;
    auto finish = [&] {
        if (fromHeader || !residues.empty()) out += csvField(id) + valuesOf(set, residues) + "\n";
    };
    forEachLine(text, [&](std::string_view line) {
        if (line.find('>') == std::string_view::npos) {
            residues += line;
            return;
        }
        finish();
        id = identifier(line);
        residues.clear();
        fromHeader = true;
    });
    finish();
    return out;
}

}  // namespace plain
