// gzip through ISA-L, zstd through libzstd, xz through liblzma and bzip2
// through libbz2, each fed from the raw input, each checking its format's
// own checksums. Every stream may hold several members, frames or streams
// one after another; bytes after the last one that start no new one break
// the stream.
#include "seqio/decoders.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace protseq {

namespace {

constexpr failNote corrupt{EBADMSG, "the compressed data are corrupt"};
// BGZF blocks hold at most 64 KiB of content.
constexpr std::uint32_t maxBgzfContent = 1 << 16;

const unsigned char* rawBytes(const rawInput& raw) {
    return reinterpret_cast<const unsigned char*>(raw.buf.data()) + raw.start;
}
std::size_t rawHeld(const rawInput& raw) { return raw.stop - raw.start; }

// The more bytes a read failed for: the raw read's own failure, or the end.
bool needMore(rawInput& raw, failNote& note, const failNote& atEnd) {
    ssize_t n = rawMore(raw, note);
    if (n == 0) note = atEnd;
    return n > 0;
}

// ---- gzip ----------------------------------------------------------------

enum class memberAt { member, end, broken };

// At a member boundary: the clean end (the file ends, or only zero bytes
// follow, which gzip ignores too), bytes that are no member, or the next
// member read up to `until` (memberPart::done: its whole header is read
// and its deflate data start at raw's start; memberPart::head: its head is
// held at raw's start, with `start.bgzfSize`).
memberAt holdNextMember(rawInput& raw, memberStart& start, failNote& note, memberPart until = memberPart::done) {
    start = {};
    for (;;) {
        std::size_t used = 0;
        const memberScan scan = scanMemberStart(rawBytes(raw), rawHeld(raw), start, used, note, until);
        raw.start += used;
        if (scan == memberScan::broken) return memberAt::broken;
        if (scan == memberScan::reached) return memberAt::member;
        const ssize_t n = rawMore(raw, note);
        if (n < 0) return memberAt::broken;
        if (n == 0) {
            if (endsCleanly(start, rawHeld(raw))) return memberAt::end;
            note = streamEndsEarly;
            return memberAt::broken;
        }
    }
}

struct gzipState {
    // Zeroed once: a broken stream can make ISA-L copy from the part of its
    // window that no member has written yet, and those bytes must be the
    // same on every run (zeros, as gzip gives), never left over from the heap.
    inflate_state inflate{};
    enum { between, body } phase = between;
};

void* makeGzip() { return new (std::nothrow) gzipState{}; }
void dropGzip(void* state) { delete static_cast<gzipState*>(state); }

ssize_t decodeGzip(void* state, rawInput& raw, char* to, std::size_t size, failNote& note) {
    gzipState& gz = *static_cast<gzipState*>(state);
    inflate_state& inflate = gz.inflate;
    for (;;) {
        switch (gz.phase) {
        case gzipState::between: {
            memberStart start;
            if (holdNextMember(raw, start, note) != memberAt::member) return 0;  // the end, or `note` says why
            isal_inflate_init(&inflate);
            // ISA-L reads and checks the trailer: the content's CRC-32 and length.
            inflate.crc_flag = ISAL_GZIP_NO_HDR_VER;
            gz.phase = gzipState::body;
            break;
        }
        case gzipState::body: {
            const std::size_t held = std::min<std::size_t>(rawHeld(raw), UINT32_MAX);
            inflate.next_in = const_cast<unsigned char*>(rawBytes(raw));
            inflate.avail_in = static_cast<std::uint32_t>(held);
            inflate.next_out = reinterpret_cast<unsigned char*>(to);
            inflate.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
            const std::uint32_t room = inflate.avail_out;
            const int ret = isal_inflate(&inflate);
            raw.start += held - inflate.avail_in;
            const std::size_t made = room - inflate.avail_out;
            if (ret < 0) {
                note = ret == ISAL_INCORRECT_CHECKSUM ? gzipBadCheck : gzipCorrupt;
                return static_cast<ssize_t>(made);
            }
            if (inflate.block_state == ISAL_BLOCK_FINISH) gz.phase = gzipState::between;
            if (made > 0) return static_cast<ssize_t>(made);
            const bool stalled = held - inflate.avail_in == 0 || rawHeld(raw) == 0;
            if (gz.phase == gzipState::body && stalled && !needMore(raw, note, streamEndsEarly)) return 0;
            break;
        }
        }
    }
}

// ---- zstd ----------------------------------------------------------------

struct zstdState {
    ZSTD_DCtx* context;
    std::size_t lastHint = 1;  // 0 once a frame is whole and flushed
    bool held = false;         // the context may hold content not yet handed out
};

void* makeZstd() {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (!context) return nullptr;
    // The context keeps zstd's default window limit (128 MiB, what zstd
    // itself accepts without --memory): a frame that needs a larger window
    // is refused instead of allocated.
    return new (std::nothrow) zstdState{context};
}

void dropZstd(void* state) {
    zstdState* zs = static_cast<zstdState*>(state);
    ZSTD_freeDCtx(zs->context);
    delete zs;
}

// A call of ZSTD_decompressStream that fails does not count the content it
// wrote in that call, so the content before a break would depend on the
// sizes of the calls. Input is therefore decoded with no room for content:
// the context stops after the first block that gives some, keeping it, and
// a failure comes only in a call that wrote nothing. The kept content is
// then handed out by calls without input, which cannot fail. What comes
// before a break is every block decoded before it, whatever the sizes.
ssize_t decodeZstd(void* state, rawInput& raw, char* to, std::size_t size, failNote& note) {
    zstdState& zs = *static_cast<zstdState*>(state);
    for (;;) {
        if (zs.held) {
            ZSTD_inBuffer none{rawBytes(raw), 0, 0};
            ZSTD_outBuffer out{to, size, 0};
            const std::size_t hint = ZSTD_decompressStream(zs.context, &out, &none);
            if (ZSTD_isError(hint)) {
                note = {EBADMSG, ZSTD_getErrorName(hint)};
                return 0;
            }
            // A full buffer may leave more behind.
            zs.held = out.pos == size;
            if (out.pos > 0) {
                zs.lastHint = hint;
                return static_cast<ssize_t>(out.pos);
            }
            // Nothing was held: the hint (a new frame's header) tells nothing.
        }
        if (rawHeld(raw) == 0) {
            const ssize_t n = rawMore(raw, note);
            if (n < 0) return 0;
            if (n == 0) {
                // The end of the file: clean only between frames.
                if (zs.lastHint != 0) note = streamEndsEarly;
                return 0;
            }
        }
        ZSTD_inBuffer in{rawBytes(raw), rawHeld(raw), 0};
        ZSTD_outBuffer out{to, 0, 0};
        // Frames follow one another; skippable frames give nothing.
        const std::size_t hint = ZSTD_decompressStream(zs.context, &out, &in);
        raw.start += in.pos;
        if (ZSTD_isError(hint)) {
            note = {EBADMSG, ZSTD_getErrorName(hint)};
            return 0;
        }
        zs.lastHint = hint;
        zs.held = true;
    }
}

// ---- xz ------------------------------------------------------------------

void* makeXz() {
    lzma_stream* stream = new (std::nothrow) lzma_stream;
    if (!stream) return nullptr;
    *stream = LZMA_STREAM_INIT;
    // Enough for the largest preset (xz -9e); a header asking for more is
    // refused, so no stream can make the decoder grow past that.
    const std::uint64_t limit = lzma_easy_decoder_memusage(9 | LZMA_PRESET_EXTREME);
    if (lzma_stream_decoder(stream, limit, LZMA_CONCATENATED) != LZMA_OK) {
        delete stream;
        return nullptr;
    }
    return stream;
}

void dropXz(void* state) {
    lzma_stream* stream = static_cast<lzma_stream*>(state);
    lzma_end(stream);
    delete stream;
}

ssize_t decodeXz(void* state, rawInput& raw, char* to, std::size_t size, failNote& note) {
    lzma_stream& stream = *static_cast<lzma_stream*>(state);
    for (;;) {
        stream.next_in = rawBytes(raw);
        stream.avail_in = rawHeld(raw);
        stream.next_out = reinterpret_cast<std::uint8_t*>(to);
        stream.avail_out = size;
        // Only with the whole file given may the decoder tell the end.
        const lzma_ret ret = lzma_code(&stream, raw.atEnd ? LZMA_FINISH : LZMA_RUN);
        raw.start += rawHeld(raw) - stream.avail_in;
        const std::size_t made = size - stream.avail_out;
        if (ret == LZMA_STREAM_END) return static_cast<ssize_t>(made);
        if (ret == LZMA_BUF_ERROR && raw.atEnd) {
            note = streamEndsEarly;
            return static_cast<ssize_t>(made);
        }
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) {
            note =
                ret == LZMA_MEMLIMIT_ERROR ? failNote{EFBIG, "the xz stream needs more memory than allowed"} : corrupt;
            return static_cast<ssize_t>(made);
        }
        if (made > 0) return static_cast<ssize_t>(made);
        if (stream.avail_in == 0 && !raw.atEnd && rawMore(raw, note) < 0) return 0;
    }
}

// ---- bzip2 ---------------------------------------------------------------

// libbz2 does not count the content it wrote in a call that finds a block
// corrupt while handing it out, so the content before such a break would
// depend on the sizes of the calls. The content is therefore decoded into
// windows of this size, each handed out once it is whole, and on corrupt
// data the window being filled is dropped: no call writes past the window
// it starts in, so what precedes a break is whole windows, the same
// whatever the sizes of the calls and of the reads.
constexpr std::size_t bzip2Window = std::size_t{1} << 16;

struct bzip2State {
    bz_stream stream{};
    bool open = false;                             // inside a stream
    char window[bzip2Window];                      // written before it is read
    std::size_t filled = 0, ready = 0, given = 0;  // in `window`
    bool over = false;                             // the end or a break: after `ready`
    failNote overNote;
};

void* makeBzip2() { return new (std::nothrow) bzip2State; }

void dropBzip2(void* state) {
    bzip2State* bz = static_cast<bzip2State*>(state);
    if (bz->open) BZ2_bzDecompressEnd(&bz->stream);
    delete bz;
}

// Decodes into the window until some of it is ready to hand out or the
// stream is over.
void fillBzip2Window(bzip2State& bz, rawInput& raw) {
    auto finish = [&bz](std::size_t ready, const failNote& note) {
        bz.ready = ready;
        bz.over = true;
        bz.overNote = note;
    };
    for (;;) {
        failNote note;
        if (!bz.open) {
            // Between streams: the end of the file, or a new stream.
            if (rawHeld(raw) == 0 && rawMore(raw, note) <= 0) return finish(bz.filled, note);
            bz.stream = bz_stream{};
            if (BZ2_bzDecompressInit(&bz.stream, 0, 0) != BZ_OK)
                return finish(bz.filled, {ENOMEM, "no memory for the bzip2 decoder"});
            bz.open = true;
        }
        const std::size_t held = std::min<std::size_t>(rawHeld(raw), UINT_MAX);
        bz.stream.next_in = const_cast<char*>(raw.buf.data() + raw.start);
        bz.stream.avail_in = static_cast<unsigned>(held);
        bz.stream.next_out = bz.window + bz.filled;
        bz.stream.avail_out = static_cast<unsigned>(bzip2Window - bz.filled);
        const unsigned room = bz.stream.avail_out;
        const int ret = BZ2_bzDecompress(&bz.stream);
        raw.start += held - bz.stream.avail_in;
        bz.filled += room - bz.stream.avail_out;
        if (ret == BZ_STREAM_END) {
            BZ2_bzDecompressEnd(&bz.stream);
            bz.open = false;
        } else if (ret == BZ_DATA_ERROR_MAGIC) {
            // Checked content, then bytes that start no stream.
            return finish(bz.filled, {EBADMSG, "bytes after the last bzip2 stream start no new one"});
        } else if (ret != BZ_OK) {
            return finish(0, corrupt);
        }
        if (bz.filled == bzip2Window) {
            bz.ready = bzip2Window;
            return;
        }
        if (bz.open && rawHeld(raw) == 0 && !needMore(raw, note, streamEndsEarly)) return finish(bz.filled, note);
    }
}

ssize_t decodeBzip2(void* state, rawInput& raw, char* to, std::size_t size, failNote& note) {
    bzip2State& bz = *static_cast<bzip2State*>(state);
    for (;;) {
        if (bz.given < bz.ready) {
            const std::size_t n = std::min(size, bz.ready - bz.given);
            std::memcpy(to, bz.window + bz.given, n);
            bz.given += n;
            if (bz.given == bzip2Window) bz.filled = bz.ready = bz.given = 0;
            return static_cast<ssize_t>(n);
        }
        if (bz.over) {
            note = bz.overNote;
            return 0;
        }
        fillBzip2Window(bz, raw);
    }
}

}  // namespace

const decoderOps gzipDecoder{makeGzip, decodeGzip, dropGzip};
const decoderOps zstdDecoder{makeZstd, decodeZstd, dropZstd};
const decoderOps xzDecoder{makeXz, decodeXz, dropXz};
const decoderOps bzip2Decoder{makeBzip2, decodeBzip2, dropBzip2};

// ---- BGZF ----------------------------------------------------------------

struct inflateScratch {
    inflate_state inflate{};  // zeroed for the reason gzipState's is
};

void inflateScratchFree::operator()(inflateScratch* scratch) const { delete scratch; }

bool startsBgzfMember(rawInput& raw) {
    // The head is enough, and nothing is taken: the decoder reads it again.
    for (;;) {
        failNote ignored;
        memberStart start;
        std::size_t used = 0;
        const memberScan scan = scanMemberStart(rawBytes(raw), rawHeld(raw), start, used, ignored, memberPart::head);
        if (scan == memberScan::reached) return start.bgzfSize > 0;
        if (scan == memberScan::broken || rawMore(raw, ignored) <= 0) return false;
    }
}

void takeBgzfMembers(rawInput& raw, contentJob& job, std::size_t count, bool& nonBgzf) {
    job.packed.clear();
    job.members.clear();
    std::size_t content = 0;
    auto fail = [&job](const failNote& note) {
        job.failure = note;
        job.last = true;
    };
    while (job.members.size() < count) {
        failNote note;
        memberStart start;
        const memberAt next = holdNextMember(raw, start, note, memberPart::head);
        if (next == memberAt::end) {
            job.last = true;
            break;
        }
        if (next == memberAt::broken) {
            fail(note);
            break;
        }
        const std::size_t bgzfSize = start.bgzfSize;
        if (bgzfSize == 0) {
            nonBgzf = true;
            break;
        }
        bool whole = true;
        while (whole && rawHeld(raw) < bgzfSize) whole = needMore(raw, note, streamEndsEarly);
        if (!whole) {
            fail(note);
            break;
        }
        const unsigned char* p = rawBytes(raw);
        std::size_t ignored = 0;
        const long header = gzipHeaderSize(p, bgzfSize, ignored, note);
        if (header < 0) {
            fail(note);
            break;
        }
        const std::size_t headerSize = static_cast<std::size_t>(header);
        if (header == 0 || bgzfSize < headerSize + 8) {
            fail({EBADMSG, "a BGZF block is shorter than its header"});
            break;
        }
        const std::uint32_t isize = readLe32(p + bgzfSize - 4);
        if (isize > maxBgzfContent) {
            fail({EBADMSG, "a BGZF block holds more than 64 KiB"});
            break;
        }
        job.members.push_back({job.packed.size(), bgzfSize, headerSize, content, readLe32(p + bgzfSize - 8), isize});
        job.packed.insert(job.packed.end(), p, p + bgzfSize);
        raw.start += bgzfSize;
        content += isize;
    }
    if (job.bytes.size() < content) job.bytes.resize(content);
}

void inflateBgzfMembers(contentJob& job) {
    if (job.members.empty()) return;
    if (!job.scratch) job.scratch.reset(new inflateScratch{});
    inflate_state& inflate = job.scratch->inflate;
    std::size_t made = 0;
    for (const bgzfMember& member : job.members) {
        isal_inflate_init(&inflate);
        inflate.next_in = reinterpret_cast<unsigned char*>(job.packed.data() + member.at + member.headerSize);
        inflate.avail_in = static_cast<std::uint32_t>(member.size - member.headerSize - 8);
        inflate.next_out = reinterpret_cast<unsigned char*>(job.bytes.data() + member.outAt);
        inflate.avail_out = member.isize;
        inflate.crc_flag = ISAL_GZIP_NO_HDR;
        const int ret = isal_inflate_stateless(&inflate);
        // The deflate data must end where the block says its trailer starts.
        const bool whole = inflate.block_state == ISAL_BLOCK_FINISH && inflate.avail_in == 0;
        if (ret != ISAL_DECOMP_OK || !whole || inflate.avail_out != 0 || inflate.crc != member.crc) {
            job.size = made;
            job.failure = {EBADMSG, "a BGZF block is corrupt or fails its CRC-32 or length check"};
            job.last = true;
            return;
        }
        made += member.isize;
    }
    job.size = made;
}

}  // namespace protseq
