// Random valid deflate streams of every block kind (fixed, dynamic, stored;
// long runs, the farthest copies, tiny blocks, stored blocks of deflate
// data), drawn from the fuzzed bytes: a seed and a size. Each must read back
// exactly in chunks of 4 KiB as on one thread, with the chunk workers' work
// within its bound (about 40 times each chunk's bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "fuzz/fuzz_io.h"
#include "seqio/gzip/chunked.h"
#include "seqio/reader.h"
#include "testkit/deflate_writer.h"

using namespace protseq;
using namespace protseq::testing_deflate;

namespace {

constexpr std::size_t chunk = 4096;

struct readWithWork {
    std::string content;
    readErr status = readErr::more;
    std::uint64_t work = 0;
};

readWithWork readCounted(const memFile& file, const decoderThreads& threads) {
    seqFileReader reader;
    if (!openSeqFile(file.path.c_str(), reader)) std::abort();
    startReader(reader, threads);
    readWithWork got;
    while (got.status == readErr::more) {
        std::string_view block;
        got.status = reader.readBlock(block, 1 << 16);
        got.content += block;
    }
    got.work = sourceChunkedCounts(reader.source).searchWork;
    closeSeqFile(reader);
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PROTSEQ_GZIP_CHUNK", std::to_string(chunk).c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::mt19937_64 next(std::hash<std::string_view>{}(bytes));
    std::string deflate;
    const std::string content = randomDeflate(next, 1000 + (std::size_t{data[0]} << 8 | data[1]) * 4, deflate);
    const std::string member = gzipMember(deflate, content);
    static const memFile in = makeMemFile("fuzz_deflate_streams_in");
    fillMemFile(in, reinterpret_cast<const std::uint8_t*>(member.data()), member.size());
    const readWithWork one = readCounted(in, decoderThreads{}),
                       chunked = readCounted(in, decoderThreads{.chunkDecoders = 6});
    if (one.status != readErr::end || one.content != content) std::abort();
    if (chunked.status != readErr::end || chunked.content != content) std::abort();
    if (chunked.work > (member.size() / chunk + 2) * (40 * std::uint64_t{chunk} + 300'000)) std::abort();
    return 0;
}
