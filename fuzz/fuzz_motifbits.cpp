// MotifBits over arbitrary bytes as its input file. The output must have the
// table's shape (the header row first, then identifiers and rows of 43
// ",0"/",1" values ended by LF), and must equal what a slow, direct reading
// of the rules gives for the same bytes; with --records too, a row per
// record. An input that starts with 0xFF is repeated past the first block
// MotifBits reads, so that lines and records span blocks; every input is
// read again in tiny blocks on three threads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codes/MotifBits.h"
#include "fuzz/fuzz_io.h"

namespace {

constexpr std::string_view headerRow =
    "prot,C,D,E,F,G,K,M,N,P,R,S,T,W,DG,GD,DF,GS,SD,RR,KK,RE,EK,RA,GxD,AxR,RxL,KxK,DxS,NxD,TxT,"
    "LxK,DxT,RxK,DxxG,RxxR,DxxI,LxxR,GxxD,TxxD,GxxT,KxxK,ExxK,TxxG\n";
constexpr std::size_t valuesSize = 86;

bool isStandard(char c) { return c != 0 && std::string_view("ACDEFGHIKLMNPQRSTVWY").find(c) != std::string_view::npos; }

// The column names after "prot"; in a name, "x" is one standard residue.
std::vector<std::string> columnNames() {
    std::vector<std::string> names;
    std::string_view rest = headerRow.substr(5, headerRow.size() - 6);
    for (;;) {
        std::size_t comma = rest.find(',');
        names.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) return names;
        rest.remove_prefix(comma + 1);
    }
}

bool occurs(std::string_view name, std::string_view line) {
    for (std::size_t at = 0; at + name.size() <= line.size(); ++at) {
        bool all = true;
        for (std::size_t k = 0; k < name.size() && all; ++k)
            all = name[k] == 'x' ? isStandard(line[at + k]) : line[at + k] == name[k];
        if (all) return true;
    }
    return false;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::string slowValues(std::string_view line) {
    static const std::vector<std::string> names = columnNames();
    std::string values;
    for (const std::string& name : names) values += occurs(name, line) ? ",1" : ",0";
    return values;
}

std::string slowTable(std::string_view input) {
    // A repeated input repeats its lines: each distinct line is worked out once.
    std::map<std::string, std::string, std::less<>> seen;
    std::string out(headerRow);
    for (;;) {
        std::size_t lf = input.find('\n');
        std::string_view line = trimmed(input.substr(0, lf));
        if (line.find('>') != std::string_view::npos) {
            std::string ann;
            for (char c : line)
                if (c != '>') ann += c;
            out += ann.substr(0, ann.find(' '));
        } else if (!line.empty()) {
            auto known = seen.find(line);
            if (known == seen.end()) known = seen.emplace(std::string(line), slowValues(line)).first;
            out += known->second;
            out += '\n';
        }
        if (lf == std::string_view::npos) return out;
        input.remove_prefix(lf + 1);
    }
}

std::string csvField(const std::string& id) {
    if (id.find_first_of(",\"\r") == std::string::npos) return id;
    std::string quoted = "\"";
    for (char c : id) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// --records: every header line gives a row, residues before the first one
// give one when there are any; a record's trimmed lines are joined.
std::string slowRecords(std::string_view input) {
    std::map<std::string, std::string, std::less<>> seen;
    std::string out(headerRow), id, seq;
    bool fromHeader = false;
    auto finish = [&] {
        if (!fromHeader && seq.empty()) return;
        auto known = seen.find(seq);
        if (known == seen.end()) known = seen.emplace(seq, slowValues(seq)).first;
        out += csvField(id) + known->second + "\n";
    };
    for (;;) {
        std::size_t lf = input.find('\n');
        std::string_view line = trimmed(input.substr(0, lf));
        if (line.find('>') != std::string_view::npos) {
            finish();
            id.clear();
            for (char c : line.substr(0, line.find(' ')))
                if (c != '>') id += c;
            seq.clear();
            fromHeader = true;
        } else {
            seq += line;
        }
        if (lf == std::string_view::npos) break;
        input.remove_prefix(lf + 1);
    }
    finish();
    return out;
}

bool isValues(std::string_view s) {
    if (s.size() != valuesSize) return false;
    for (std::size_t i = 0; i < s.size(); i += 2)
        if (s[i] != ',' || (s[i + 1] != '0' && s[i + 1] != '1')) return false;
    return true;
}

// Identifiers hold neither ">" nor a space nor an LF; each row ends in its values.
void checkShape(std::string_view out) {
    if (out.substr(0, headerRow.size()) != headerRow) std::abort();
    out.remove_prefix(headerRow.size());
    for (;;) {
        std::size_t lf = out.find('\n');
        std::string_view row = out.substr(0, lf);
        std::string_view ids = row;
        if (lf != std::string_view::npos) {
            if (row.size() < valuesSize || !isValues(row.substr(row.size() - valuesSize))) std::abort();
            ids.remove_suffix(valuesSize);
        }
        if (ids.find_first_of("> ") != std::string_view::npos) std::abort();
        if (lf == std::string_view::npos) return;
        out.remove_prefix(lf + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const memFile in = makeMemFile("fuzz_motifbits_in");
    static const memFile out = makeMemFile("fuzz_motifbits_out");
    std::string input = fuzzInput(data, size);
    if (readAsCompressed(input)) return 0;
    fillMemFile(in, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    resetMemFile(out);

    std::string prog = "MotifBits", path = in.path;
    char* argv[] = {prog.data(), path.data(), nullptr};
    if (motifBits(2, argv, out.fd) != 0) std::abort();

    std::string got = memFileBytes(out);
    checkShape(got);
    if (got != slowTable(input)) std::abort();

    resetMemFile(out);
    std::string records = "--records";
    char* recordArgv[] = {prog.data(), records.data(), path.data(), nullptr};
    if (motifBits(3, recordArgv, out.fd) != 0) std::abort();
    const std::string expectedRecords = slowRecords(input);
    if (memFileBytes(out) != expectedRecords) std::abort();

    // Again in tiny blocks on three threads: nearly every line comes in
    // pieces, and pieces are worked on out of order.
    const motifSettings tiny{3, 1 + static_cast<std::size_t>(size > 0 ? data[size - 1] % 13 : 0)};
    resetMemFile(out);
    if (motifBits(2, argv, out.fd, tiny) != 0 || memFileBytes(out) != got) std::abort();
    resetMemFile(out);
    if (motifBits(3, recordArgv, out.fd, tiny) != 0 || memFileBytes(out) != expectedRecords) std::abort();
    return 0;
}
