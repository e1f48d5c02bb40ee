// Micro-benchmarks: the evaluator's paths on protein-like lines, and the line
// reader over a file of such lines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "features/features.h"
#include "seqio/lines.h"
#include "seqio/reader.h"

using namespace protseq;

namespace {

// The bounds 0 and 19 are both inclusive and match the 20 letters, so the string's closing NUL is
// never picked. A given seed gives the same line on every run with the same standard library,
// which keeps timings comparable.
std::string proteinLike(std::size_t length, unsigned seed) {
    static const char residues[] = "ACDEFGHIKLMNPQRSTVWY";
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 19);
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += residues[pick(random)];
    return line;
}

// The set and the line are built before the timed loop, so only the calls through `run` are
// measured.
void evaluateLine(benchmark::State& state, featureBits (*run)(const FeatureSet&, std::string_view)) {
    const FeatureSet set = buildFeatureSet();
    std::string room = proteinLike(static_cast<std::size_t>(state.range(0)), 7);
    // Taken before the padding goes on, so the view and the byte rate cover residues only: with
    // Arg(24) the view stays 24 bytes long.
    const std::size_t length = room.size();
    room.append(evalPadding, '\0');  // as the tables' buffers have it
    // Must follow the append, which may move the string's bytes and would leave an earlier view
    // dangling.
    const std::string_view line(room.data(), length);
    for (auto _ : state) benchmark::DoNotOptimize(run(set, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Binds the path argument, so that evaluateWith fits the two-argument pointer evaluateLine takes.
featureBits scalarPath(const FeatureSet& set, std::string_view line) {
    return evaluateWith(set, line, evalPath::scalar);
}

void BM_EvaluatePlain(benchmark::State& state) { evaluateLine(state, evaluatePlain); }
void BM_EvaluateScalar(benchmark::State& state) { evaluateLine(state, scalarPath); }
void BM_Evaluate(benchmark::State& state) { evaluateLine(state, evaluate); }

BENCHMARK(BM_EvaluatePlain)->Arg(24)->Arg(330);
BENCHMARK(BM_EvaluateScalar)->Arg(24)->Arg(330)->Arg(5000);
BENCHMARK(BM_Evaluate)->Arg(24)->Arg(330)->Arg(5000);

// Each CPU family's vector path, where it can run.
#if defined(__x86_64__)
featureBits avx2Path(const FeatureSet& set, std::string_view line) { return evaluateWith(set, line, evalPath::avx2); }
void BM_EvaluateAvx2(benchmark::State& state) {
    // SkipWithError does not leave the function, so the return is what keeps AVX2 instructions
    // from running on a processor without them.
    if (!evalPathUsable(buildFeatureSet(), evalPath::avx2)) {
        state.SkipWithError("AVX2 is not available here");
        return;
    }
    evaluateLine(state, avx2Path);
}
BENCHMARK(BM_EvaluateAvx2)->Arg(24)->Arg(330)->Arg(5000);
#elif defined(__aarch64__)
featureBits neonPath(const FeatureSet& set, std::string_view line) { return evaluateWith(set, line, evalPath::neon); }
void BM_EvaluateNeon(benchmark::State& state) { evaluateLine(state, neonPath); }
BENCHMARK(BM_EvaluateNeon)->Arg(24)->Arg(330)->Arg(5000);
#endif

// A file of 60-column lines (about 16 MB), read from the page cache.
struct lineFile {
    std::string path;
    std::size_t size = 0;
};

// The static local is built on the first call and shared by both reader benchmarks, so the file is
// written once a process.
const lineFile& sixtyColumnFile() {
    static const lineFile file = [] {
        lineFile made{"/tmp/micro_bench_lines.fasta", 0};
        std::string block;
        // Each line has its own seed. A block is 4096 * 61 = 249856 bytes, and 64 of them make
        // 15990784.
        for (int i = 0; i < 4096; ++i) block += proteinLike(60, static_cast<unsigned>(i)) + '\n';
        int fd = open(made.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int i = 0; i < 64 && fd >= 0; ++i)
            made.size += static_cast<std::size_t>(write(fd, block.data(), block.size()));
        if (fd >= 0) close(fd);
        // atexit takes a plain function pointer, so the lambda cannot capture `made` and spells
        // the path again; the two must stay equal.
        std::atexit([] { unlink("/tmp/micro_bench_lines.fasta"); });
        return made;
    }();
    return file;
}

// Reads the file once per iteration with `countLines(reader)`.
template <class lineCounter>
void readWholeFile(benchmark::State& state, lineCounter countLines) {
    const lineFile& file = sixtyColumnFile();
    for (auto _ : state) {
        // A fresh reader starts each pass at the beginning of the file; opening and closing it
        // count towards the time.
        seqFileReader reader;
        if (!openSeqFile(file.path.c_str(), reader)) state.SkipWithError("cannot open the file");
        benchmark::DoNotOptimize(countLines(reader));
        closeSeqFile(reader);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

void BM_ReadLines(benchmark::State& state) {
    readWholeFile(state, [](seqFileReader& reader) {
        std::string_view line;
        std::size_t lines = 0;
        while (reader.readLine(line) == readErr::more) ++lines;
        return lines;
    });
}
BENCHMARK(BM_ReadLines);

// Blocks of whole lines, split with memchr, as both programs read.
void BM_ReadBlocks(benchmark::State& state) {
    readWholeFile(state, [](seqFileReader& reader) {
        std::string_view block;
        std::size_t lines = 0;
        readErr status;
        // The status is tested after the split, so lines in a block that comes with the final
        // status still count.
        do {
            status = reader.readBlock(block, std::size_t{128} << 10);
            // For "AC\nDE\n" the LFs are found at 2 and 5; then `at` is 6, no bytes remain and
            // memchr returns null, leaving 2 lines.
            for (const char* at = block.data();
                 const void* lf = std::memchr(at, '\n', block.data() + block.size() - at);
                 at = static_cast<const char*>(lf) + 1)
                ++lines;
        } while (status == readErr::more);
        return lines;
    });
}
BENCHMARK(BM_ReadBlocks);

}  // namespace

BENCHMARK_MAIN();
