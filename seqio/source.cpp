// The byte source under the block reader: the first bytes of the content
// name its format; a compressed content is decoded, on threads of its own
// when the thread budget allows, so that decompression overlaps the
// programs' work on what came before.
#include "seqio/source.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/jobs.h"
#include "seqio/decoders.h"
#include "seqio/formats.h"
#include "seqio/gzip/chunked.h"

namespace protseq {

namespace {

// Decoded content is handed over in chunks this large: the size of the
// reader's first buffer, so that a chunk fills a block in one copy.
constexpr std::size_t contentChunk = std::size_t{1} << 18;
// Chunks decoded ahead of the reader when the stream is decoded in turn:
// one being decoded, a few ready, so that a slow block of the table does
// not stall the decoder; more would only hold memory.
constexpr std::size_t streamSlots = 6;
// BGZF members per job: 256 KiB of content at most, which stays in the
// cache of the core that inflates it.
constexpr std::size_t membersPerJob = 4;

}  // namespace

bool failedReadingFile(const byteSource& source) { return isReadFailure(source.failure); }

struct sourceState {
    const decoderOps* ops = nullptr;
    void* decoder = nullptr;
    // Decoding ahead: content jobs in file order.
    bool ahead = false;
    bool bgzf = false;  // whole BGZF members are still taken
    unsigned inflaters = 0;
    orderedJobs<contentJob> jobs;
    contentJob* current = nullptr;
    // BGZF decoded on the reading thread: members taken and inflated in
    // `local`, so that each is checked before any of its bytes is handed out.
    contentJob local;
    std::size_t used = 0;  // bytes of `current` or `local` handed out
    bool over = false;     // the end or a failure was handed out: sticky
    ssize_t overWith = 0;
    failNote overNote;
    // Ordinary gzip in chunks: its threads stop before the rest goes.
    std::unique_ptr<chunkedGzip, chunkedGzipFree> chunked;

    ~sourceState() {
        chunked.reset();
        if (ahead) stopOrdered(jobs);
        if (decoder) ops->drop(decoder);
    }
};

void sourceStateFree::operator()(sourceState* state) const { delete state; }

namespace {

// One job of content, decoded on the feeding thread.
void decodeJob(sourceState& state, rawInput& raw, contentJob& job) {
    if (job.bytes.size() < contentChunk) job.bytes.resize(contentChunk);
    while (job.size < contentChunk) {
        failNote note;
        ssize_t n = state.ops->decode(state.decoder, raw, job.bytes.data() + job.size, contentChunk - job.size, note);
        job.size += static_cast<std::size_t>(n);
        if (n > 0 && !note.what) continue;
        job.failure = note;
        job.last = true;
        return;
    }
}

bool feedJob(sourceState& state, rawInput& raw, contentJob& job) {
    job.size = 0;
    job.last = false;
    job.failure = {};
    job.members.clear();
    if (state.bgzf) {
        bool nonBgzf = false;
        takeBgzfMembers(raw, job, membersPerJob, nonBgzf);
        // A member that is not BGZF: it and the rest are decoded in turn.
        if (nonBgzf) state.bgzf = false;
        if (!job.members.empty() || job.last) {
            if (state.inflaters == 0) inflateBgzfMembers(job);
            return !job.last;
        }
    }
    decodeJob(state, raw, job);
    return !job.last;
}

}  // namespace

inputKind sniffSource(byteSource& source) {
    if (!source.sniffed) {
        source.sniffed = true;
        rawInput& raw = source.raw;
        failNote note;
        while (raw.stop < signatureBytes && rawMore(raw, note) > 0) {}
        source.format = formatOf(reinterpret_cast<const unsigned char*>(raw.buf.data()), raw.stop);
        source.bgzf = source.format == sourceFormat::gzip && startsBgzfMember(raw);
        if (source.format == sourceFormat::gzip && !source.bgzf) {
            // A pipe may be long: it is read ahead in chunks too.
            struct stat info;
            source.chunks = fstat(raw.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                            static_cast<std::uint64_t>(info.st_size) >= gzipChunkedMinSize();
        }
    }
    if (source.format == sourceFormat::plain) return inputKind::plain;
    if (!formatEntry(source.format).severalThreads) return inputKind::stream;
    if (source.chunks) return inputKind::chunks;
    return source.bgzf ? inputKind::blocks : inputKind::stream;
}

void startSource(byteSource& source, const decoderThreads& threads) {
    if (source.started) return;
    sniffSource(source);
    source.started = true;
    if (source.format == sourceFormat::plain) return;
    rawInput& raw = source.raw;
    source.state.reset(new sourceState);
    sourceState& state = *source.state;
    state.ops = formatEntry(source.format).decoder;
    state.decoder = state.ops->make();
    if (!state.decoder) {
        state.over = true;
        state.overWith = -1;
        state.overNote = {ENOMEM, "no memory for the decoder"};
        return;
    }
    state.bgzf = source.bgzf;
    if (source.format == sourceFormat::gzip && !source.bgzf) {
        // A chunk size that does not work is refused, on one thread too.
        const failNote refused = gzipChunkRefused();
        if (refused.what) {
            state.over = true;
            state.overWith = -1;
            state.overNote = refused;
            return;
        }
    }
    if (source.chunks && threads.chunkDecoders > 0) {
        state.chunked =
            startChunkedGzip(raw, threads.chunkDecoders + threads.chunkDecodersForWaits, threads.chunkResolvers);
        if (!state.chunked) {
            state.over = true;
            state.overWith = -1;
            state.overNote = {ENOMEM, "no memory for the decoder"};
        }
        return;
    }
    if (threads.readAhead == 0) return;  // decoded on the thread that reads
    // One feeding thread; for BGZF the inflaters beside it. Two jobs per
    // inflater keep each busy while the oldest waits to be taken.
    std::size_t slots = streamSlots;
    if (source.bgzf) {
        state.inflaters = threads.bgzfInflaters;
        slots = 2 * state.inflaters + 2;
    }
    std::function<void(contentJob&)> work;
    if (state.inflaters > 0) work = inflateBgzfMembers;
    state.ahead = true;
    startOrdered<contentJob>(state.jobs, slots, state.inflaters, work,
                             [&state, &raw](contentJob& job) { return feedJob(state, raw, job); });
}

namespace {

ssize_t fail(byteSource& source, const failNote& note, int& err) {
    err = note.err;
    source.failure = note.what;
    return -1;
}

ssize_t plainRead(byteSource& source, char* to, std::size_t size, int& err) {
    failNote note;
    const ssize_t n = rawDirect(source.raw, to, size, note);
    return n < 0 ? fail(source, note, err) : n;
}

// Hands out the rest of `job`: the count, or 0 once it is used up.
ssize_t handOut(sourceState& state, const contentJob& job, char* to, std::size_t size) {
    const std::size_t n = std::min(size, job.size - state.used);
    std::memcpy(to, job.bytes.data() + state.used, n);
    state.used += n;
    return static_cast<ssize_t>(n);
}

// After the last job: the end, or its failure, from now on.
ssize_t endWith(byteSource& source, sourceState& state, const failNote& failure, int& err) {
    state.over = true;
    state.overWith = failure.what ? -1 : 0;
    state.overNote = failure;
    return state.overWith < 0 ? fail(source, failure, err) : 0;
}

ssize_t aheadRead(byteSource& source, sourceState& state, char* to, std::size_t size, int& err) {
    for (;;) {
        if (!state.current) state.current = takeNextAsking(state.jobs, source.raw.earlyStop);
        contentJob& job = *state.current;
        if (state.used < job.size) return handOut(state, job, to, size);
        const bool last = job.last;
        const failNote failure = job.failure;
        state.current = nullptr;
        state.used = 0;
        release(state.jobs);
        if (last) return endWith(source, state, failure, err);
    }
}

ssize_t localBlocksRead(byteSource& source, sourceState& state, char* to, std::size_t size, int& err) {
    contentJob& job = state.local;
    while (state.used == job.size) {
        if (job.last) return endWith(source, state, job.failure, err);
        state.used = 0;
        feedJob(state, source.raw, job);
    }
    return handOut(state, job, to, size);
}

}  // namespace

ssize_t sourceRead(byteSource& source, char* to, std::size_t size, int& err) {
    if (!source.started) startSource(source, {});
    if (source.format == sourceFormat::plain) return plainRead(source, to, size, err);
    sourceState& state = *source.state;
    if (state.over) return state.overWith < 0 ? fail(source, state.overNote, err) : 0;
    if (state.ahead) return aheadRead(source, state, to, size, err);
    if (source.bgzf) return localBlocksRead(source, state, to, size, err);
    failNote note;
    ssize_t n = state.chunked ? readChunkedGzip(*state.chunked, to, size, note)
                              : state.ops->decode(state.decoder, source.raw, to, size, note);
    if (n == 0 || note.what) {
        // The bytes before a break are handed out first.
        state.over = true;
        state.overWith = note.what ? -1 : 0;
        state.overNote = note;
    }
    if (n > 0) return n;
    return state.overWith < 0 ? fail(source, note, err) : 0;
}

void endSource(byteSource& source) { source.state.reset(); }

chunkedCounts sourceChunkedCounts(const byteSource& source) {
    if (!source.state || !source.state->chunked) return {};
    return chunkedGzipCounts(*source.state->chunked);
}

}  // namespace protseq
