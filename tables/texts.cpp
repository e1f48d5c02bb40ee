// The tables of sequences held in memory rather than read from a file: each
// text is one record's residues on one line.

#include "core/jobs.h"
#include "features/features.h"
#include "pipeline/threads.h"
#include "protseq.h"
#include "seqio/reader.h"
#include "tables/tail_cut.h"

namespace protseq {

namespace {

// What a job holds: about as much work as one of the record table's blocks,
// a text costing its bytes and, for the many tiny ones, a little more.
constexpr std::size_t jobWeight = std::size_t{64} << 10;
constexpr std::size_t weightPerText = 32;

struct textsJob {
    std::size_t from = 0, to = 0;  // the texts of the job
    bool lowerCase = false;
};

const FeatureSet& featureSet() {
    static const FeatureSet set = buildFeatureSet();
    return set;
}

// Returns whether a text holds a lower-case residue, when `checkCase`.
bool evaluateTexts(const std::vector<std::string_view>& seqs, featureBits* bits, std::size_t from, std::size_t to,
                   bool checkCase) {
    const FeatureSet& set = featureSet();
    bool lowerCase = false;
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view residues = seqTrim(seqs[i]);
        bits[i] = residues.empty() ? 0 : evaluate(set, residues);
        // As the tables: a row of 43 zeros only (see tableNotes).
        if (checkCase && !lowerCase && bits[i] == 0) lowerCase = hasLowerCase(residues);
    }
    return lowerCase;
}

// Where each job ends: texts taken in order until a job's weight is reached.
std::vector<std::size_t> jobEnds(const std::vector<std::string_view>& seqs) {
    std::vector<std::size_t> ends;
    std::size_t weight = 0;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        weight += seqs[i].size() + weightPerText;
        if (weight >= jobWeight) {
            ends.push_back(i + 1);
            weight = 0;
        }
    }
    if (weight > 0) ends.push_back(seqs.size());
    return ends;
}

}  // namespace

void motifBitsOfTexts(const std::vector<std::string_view>& seqs, featureBits* bits, unsigned threads, bool* lowerCase) {
    const bool checkCase = lowerCase != nullptr;
    const std::vector<std::size_t> ends = jobEnds(seqs);
    const unsigned workers = planTextThreads(threads, ends.size()).workers;
    if (workers == 0) {
        const bool found = evaluateTexts(seqs, bits, 0, seqs.size(), checkCase);
        if (lowerCase) *lowerCase = found;
        return;
    }
    orderedJobs<textsJob> jobs;
    startOrdered<textsJob>(jobs, 2 * std::size_t{workers} + 1, workers, [&](textsJob& job) {
        job.lowerCase = evaluateTexts(seqs, bits, job.from, job.to, checkCase);
    });
    bool found = false;
    std::size_t from = 0;
    for (std::size_t end : ends) {
        if (inFlight(jobs) == jobs.slots.size()) {
            found = takeNext(jobs)->lowerCase || found;
            release(jobs);
        }
        textsJob& job = nextFree(jobs);
        job.from = from;
        job.to = end;
        submit(jobs);
        from = end;
    }
    while (textsJob* done = takeNext(jobs)) {
        found = found || done->lowerCase;
        release(jobs);
    }
    stopOrdered(jobs);
    if (lowerCase) *lowerCase = found;
}

void appendTailOf(std::string& to, std::string_view seq, std::uint64_t fragLen, char fill) {
    appendTailOf(to, seq, fragLen, fragmentRule{.fill = fill});
}

void appendTailOf(std::string& to, std::string_view seq, std::uint64_t fragLen, const fragmentRule& rule) {
    std::string_view residues = seqTrim(seq);
    if (rule.trimStop) residues = residues.substr(0, residues.find_last_not_of('*') + 1);
    const fragment frag = cTerminalFragment(residues, fragLen);
    if (!rule.noFill) to.append(frag.fill, rule.fill);
    to.append(frag.tail);
}

}  // namespace protseq
