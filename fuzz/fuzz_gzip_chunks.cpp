// Ordinary gzip inflated in chunks over fuzzed bytes, in chunks of 64 bytes
// so that every input spans several. The first byte picks a mode (bit 0)
// and, for mode 1, a level and a split (the high bits):
// - mode 0: the rest goes behind a gzip header as the deflate data. The
//   chunked read either gives what the one-thread read gives (the same
//   status and content) or fails; both agree on the bytes they both gave.
// - mode 1: the rest is the content of valid gzip made here by ISA-L, in
//   two members split where the high bits say. It must read back exactly,
//   in chunks as on one thread.
#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_io.h"
#include "seqio/reader.h"

using namespace protseq;

namespace {

// In chunks on six decoders beside the chunk path's own threads, one of
// them counted for resolving: the decoders and the confirming thread
// resolve the markers, as from 6 threads on.
constexpr decoderThreads inChunks{.chunkDecoders = 5, .chunkResolvers = 1};

// A gzip member of `data` by ISA-L at `level` (0 or 1).
std::string gzipMember(std::string_view data, unsigned level) {
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    if (level == 1) {
        stream.level = 1;
        stream.level_buf = levelBuffer.data();
        stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    }
    std::string out(data.size() * 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<std::uint32_t>(data.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = static_cast<std::uint32_t>(out.size());
    stream.end_of_stream = 1;
    stream.gzip_flag = IGZIP_GZIP;
    if (isal_deflate_stateless(&stream) != COMP_OK) std::abort();
    out.resize(stream.total_out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PROTSEQ_GZIP_CHUNK", "64", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const memFile in = makeMemFile("fuzz_gzip_chunks_in");
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        const std::string bytes = std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10) + std::string(rest);
        fillMemFile(in, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const readBack one = readAll(in, {}), chunked = readAll(in, inChunks);
        if (chunked.status == readErr::end && (one.status != readErr::end || one.content != chunked.content))
            std::abort();
        const std::string& shorter = one.content.size() < chunked.content.size() ? one.content : chunked.content;
        const std::string& longer = one.content.size() < chunked.content.size() ? chunked.content : one.content;
        if (longer.compare(0, shorter.size(), shorter) != 0) std::abort();
        return 0;
    }
    const unsigned level = data[0] >> 1 & 1;
    const std::size_t split = (static_cast<std::size_t>(data[0] >> 2) * rest.size()) / 63;
    const std::string stream = gzipMember(rest.substr(0, split), level) + gzipMember(rest.substr(split), level);
    fillMemFile(in, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    for (const decoderThreads& threads : {decoderThreads{}, inChunks}) {
        const readBack got = readAll(in, threads);
        if (got.status != readErr::end || got.content != rest) std::abort();
    }
    return 0;
}
