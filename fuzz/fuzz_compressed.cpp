// The compressed path of the reader over fuzzed bytes. The first byte picks
// a format (bits 0-2: gzip, BGZF, zstd, xz, bzip2, zstd behind a skippable
// frame as pzstd writes it) and a mode (bit 3), the rest is the data:
// - mode 0: the data go behind the format's signature, as they are. Any
//   outcome but a crash or a hang is allowed, as long as one thread and
//   several read it alike: the same status and, at a clean end, the same
//   content.
// - mode 1: the data are the content of a valid stream made here by the
//   same libraries (split into several members or frames at a point the
//   high bits pick). It must read back exactly, on one thread and on
//   several; cut short it must fail, after a prefix of the content.
#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_io.h"
#include "seqio/lines.h"
#include "seqio/reader.h"

using namespace protseq;

namespace {

// Several threads of the decoder's own: one decodes ahead, for BGZF two
// inflate beside it, ordinary gzip goes in chunks on one decoder.
constexpr decoderThreads severalThreads{.readAhead = 1, .bgzfInflaters = 2, .chunkDecoders = 1};

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Deflate data (raw) or a whole gzip member of `data`, by ISA-L.
std::string deflated(std::string_view data, bool gzipWrapper) {
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    std::string out(data.size() * 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<std::uint32_t>(data.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = static_cast<std::uint32_t>(out.size());
    stream.end_of_stream = 1;
    stream.gzip_flag = gzipWrapper ? IGZIP_GZIP : IGZIP_DEFLATE;
    if (isal_deflate_stateless(&stream) != COMP_OK) std::abort();
    out.resize(stream.total_out);
    return out;
}

// BGZF: blocks of at most `blockSize` content bytes, then the end block.
std::string bgzf(std::string_view data, std::size_t blockSize) {
    std::string out;
    for (std::size_t at = 0;; at += blockSize) {
        std::string_view piece = data.substr(std::min(at, data.size()), blockSize);
        std::string body = deflated(piece, false);
        std::string member = std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
        put16(member, static_cast<unsigned>(18 + body.size() + 8 - 1));
        member += body;
        put32(member, crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
        put32(member, static_cast<std::uint32_t>(piece.size()));
        out += member;
        if (piece.empty()) return out;  // the empty block ends the file
    }
}

std::string zstdFrame(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1);
    if (ZSTD_isError(size)) std::abort();
    out.resize(size);
    return out;
}

std::string xzStream(std::string_view data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
        std::abort();
    out.resize(size);
    return out;
}

std::string bzip2Stream(std::string_view data) {
    unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    std::string out(size, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                                 1, 0, 0) != BZ_OK)
        std::abort();
    out.resize(size);
    return out;
}

// A skippable frame holding the size of the frame after it, as pzstd puts
// one before each frame.
std::string pzstdFrame(std::string_view data) {
    const std::string frame = zstdFrame(data);
    std::string out("\x50\x2a\x4d\x18\x04\0\0\0", 8);
    put32(out, static_cast<std::uint32_t>(frame.size()));
    return out + frame;
}

// A valid stream of `data` in two members (or frames, or streams) split at
// `split`; BGZF in blocks of `split % 4096 + 1` bytes.
std::string compressed(unsigned format, std::string_view data, std::size_t split) {
    std::string_view head = data.substr(0, split), rest = data.substr(split);
    switch (format) {
    case 1:
        return bgzf(data, split % 4096 + 1);
    case 2:
        return zstdFrame(head) + std::string("\x50\x2a\x4d\x18\x01\0\0\0s", 9) + zstdFrame(rest);
    case 3:
        return xzStream(head) + xzStream(rest);
    case 4:
        return bzip2Stream(head) + bzip2Stream(rest);
    case 5:
        return pzstdFrame(head) + pzstdFrame(rest);
    default:
        return deflated(head, true) + deflated(rest, true);
    }
}

const std::string signatures[] = {
    "\x1f\x8b\x08",
    std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16),
    "\x28\xb5\x2f\xfd",
    std::string("\xfd"
                "7zXZ\0",
                6),
    "BZh91AY&SY",
    "\x50\x2a\x4d\x18",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const memFile in = makeMemFile("fuzz_compressed_in");
    const unsigned format = data[0] & 7u;
    const bool validStream = (data[0] & 8u) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (format > 5) return 0;

    if (!validStream) {
        const std::string bytes = signatures[format] + std::string(rest);
        fillMemFile(in, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        readBack one = readAll(in, {}), several = readAll(in, severalThreads);
        // Several threads read the same stream the same way, BGZF's own
        // checks included.
        if (one.status != several.status) std::abort();
        if (one.status == readErr::end && several.status == readErr::end && one.content != several.content)
            std::abort();
        // Before a failure, decoders may hand out more or less of what they
        // made depending on the size of the reads (a late checksum), but
        // always from the same bytes.
        const std::string& shorter = one.content.size() < several.content.size() ? one.content : several.content;
        const std::string& longer = one.content.size() < several.content.size() ? several.content : one.content;
        if (longer.compare(0, shorter.size(), shorter) != 0) std::abort();
        return 0;
    }

    const std::size_t split = rest.empty() ? 0 : (static_cast<std::size_t>(data[0] >> 4) * rest.size()) / 15;
    const std::string stream = compressed(format, rest, split);
    fillMemFile(in, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    for (const decoderThreads& threads : {decoderThreads{}, severalThreads}) {
        readBack got = readAll(in, threads);
        if (got.status != readErr::end || got.content != rest) std::abort();
    }
    // Cut short anywhere: a failure after a prefix of the content, or a
    // clean end where the cut falls between two members (BGZF: two blocks;
    // after a whole skippable frame: none of the content), or plain bytes
    // when too little is left for a signature.
    const std::size_t cut = (split * 7919 + rest.size()) % stream.size();
    const std::size_t blockSize = split % 4096 + 1;
    fillMemFile(in, reinterpret_cast<const std::uint8_t*>(stream.data()), cut);
    for (const decoderThreads& threads : {decoderThreads{}, severalThreads}) {
        readBack got = readAll(in, threads);
        if (got.status == readErr::more) std::abort();
        const bool prefix = rest.substr(0, got.content.size()) == got.content;
        if (got.status == readErr::failed && !prefix) std::abort();
        if (got.status == readErr::end) {
            if (cut < 10 && got.content == stream.substr(0, cut)) continue;
            const std::size_t size = got.content.size();
            const bool boundary = format == 1   ? size % blockSize == 0 || size == rest.size()
                                  : format == 5 ? size == split || size == 0
                                                : size == split;
            if (!prefix || !boundary) std::abort();
        }
    }
    return 0;
}
