// The tables by the plain rules: the input split at every LF, each line
// trimmed of CR and LF at its ends, the direct search of every item over a
// whole line or a whole record, each record's whole sequence held and cut.
// The programs' output is compared with these, in the unit tests and in the
// fuzzers alike.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "features/features.h"
#include "protseq.h"

namespace protseq {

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

// Appends ",0" or ",1" for each of the 43 columns, in column order.
inline void appendValues(std::string& out, featureBits bits) {
    char text[valuesSize];
    writeValues(text, bits);
    out.append(text, valuesSize);
}

// The values text of `residues`; a repeated input repeats its lines, so
// each distinct text is searched once.
inline std::string valuesOf(const FeatureSet& set, std::string_view residues) {
    static std::map<std::string, std::string, std::less<>> seen;
    if (seen.size() > 100000) seen.clear();
    auto known = seen.find(residues);
    if (known != seen.end()) return known->second;
    std::string values;
    plain::appendValues(values, residues.empty() ? 0 : evaluatePlain(set, residues));
    seen.emplace(std::string(residues), values);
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

// TailCut's output: every record with residues as its header line as read
// (LF included), then the last fragLen residues, filled on the left with "A"
// (or as `fragments` asks: another fill, none, "*" ends removed first).
inline std::string tailCut(std::string_view text, std::uint64_t fragLen, const fragmentRule& fragments = {}) {
    std::string out, seq;
    std::string_view ann;
    auto finish = [&] {
        if (seq.empty()) return;
        out += ann;
        if (fragments.trimStop)
            while (!seq.empty() && seq.back() == '*') seq.pop_back();
        if (seq.size() >= fragLen) {
            out += seq.substr(seq.size() - fragLen);
        } else {
            if (!fragments.noFill) out.append(fragLen - seq.size(), fragments.fill);
            out += seq;
        }
        out += '\n';
    };
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::string_view raw = lf == std::string_view::npos ? text : text.substr(0, lf + 1);
        text.remove_prefix(raw.size());
        if (raw.find('>') != std::string_view::npos) {
            finish();
            ann = raw;
            seq.clear();
        } else {
            seq += trimmed(raw);
        }
    }
    finish();
    return out;
}

}  // namespace plain

}  // namespace protseq
