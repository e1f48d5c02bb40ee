#include "tables/identifiers.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "seqio/reader.h"
#include "tables/record_table.h"

namespace protseq {

struct idPattern {
    re2::RE2 re;
    explicit idPattern(const std::string& text, const re2::RE2::Options& options) : re(text, options) {}
};

std::shared_ptr<const idPattern> compileIdPattern(const std::string& re, std::string& error) {
    re2::RE2::Options options;
    // Input is bytes: no character set is decoded.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    auto pattern = std::make_shared<const idPattern>(re, options);
    if (!pattern->re.ok()) {
        error = pattern->re.error();
        return nullptr;
    }
    if (pattern->re.NumberOfCapturingGroups() < 1) {
        error = "it has no capture group to take the identifier from";
        return nullptr;
    }
    return pattern;
}

namespace {

// RE2 keeps the automaton it builds as it matches in one cache per object,
// shared between threads behind a lock: each thread that matches header
// lines gets a copy of its own, made once per pattern.
const re2::RE2& patternOfThisThread(const idPattern& pattern) {
    thread_local std::unique_ptr<re2::RE2> own;
    if (!own || own->pattern() != pattern.re.pattern())
        own = std::make_unique<re2::RE2>(pattern.re.pattern(), pattern.re.options());
    return *own;
}

// The accession in a UniProt or NCBI identifier, or the identifier itself.
std::string_view accessionOf(std::string_view id) {
    const auto fieldAfter = [](std::string_view rest) { return rest.substr(0, rest.find('|')); };
    if (id.starts_with("sp|") || id.starts_with("tr|")) {
        const std::string_view accession = fieldAfter(id.substr(3));
        return accession.empty() ? id : accession;
    }
    std::string_view rest = id;
    // The older NCBI form puts the GenInfo number first.
    if (rest.starts_with("gi|")) {
        const std::size_t bar = rest.find('|', 3);
        if (bar == std::string_view::npos) return id;
        rest.remove_prefix(bar + 1);
    }
    if (rest.starts_with("ref|")) {
        const std::string_view accession = fieldAfter(rest.substr(4));
        return accession.empty() ? id : accession;
    }
    return id;
}

}  // namespace

void appendRuleIdentifier(std::string& to, std::string_view headerLine, const identifierRule& rule) {
    // The rule sees the line's head; the usual identifier it falls back on
    // is taken from the whole line.
    if (rule.pattern) {
        std::string_view text = headerLine.substr(0, idRuleBound);
        std::string joined;
        if (const std::size_t gt = text.find('>'); gt == 0) {
            text.remove_prefix(1);
        } else if (gt != std::string_view::npos) {
            joined.assign(text.substr(0, gt)).append(text.substr(gt + 1));
            text = joined;
        }
        // The whole match and the first group, without PartialMatch's
        // parsing of its arguments.
        re2::StringPiece groups[2];
        if (patternOfThisThread(*rule.pattern)
                .Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, groups, 2)) {
            to.append(groups[1].data(), groups[1].size());
            return;
        }
        appendIdentifier(to, headerLine);
        return;
    }
    const std::size_t at = to.size();
    appendIdentifier(to, headerLine.substr(0, idRuleBound));
    const std::string_view id = std::string_view(to).substr(at);
    const std::string_view accession = accessionOf(id);
    if (accession.size() == id.size()) {
        if (headerLine.size() > idRuleBound) {
            to.resize(at);
            appendIdentifier(to, headerLine);
        }
        return;
    }
    const std::size_t from = at + static_cast<std::size_t>(accession.data() - id.data());
    to.erase(at, from - at);
    to.resize(at + accession.size());
}

bool appendLongRuleIdentifier(std::string& to, const longRange& line, std::vector<char>& room,
                              const identifierRule& rule) {
    // The range holds the line's head and its whole identifier.
    std::string bytes;
    if (!forEachRangePiece(line, room, [&bytes](std::string_view piece) { bytes.append(piece); })) return false;
    appendRuleIdentifier(to, seqTrim(bytes), rule);
    return true;
}

}  // namespace protseq
