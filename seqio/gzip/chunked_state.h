// The state the chunked decoder's stages share: a chunk and its worker's
// result, a piece of content for the reader, and the whole, whose fields
// each belong to one thread (the reading, the confirming, the reader's).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/jobs.h"
#include "seqio/gzip/block_finder.h"
#include "seqio/gzip/chunked.h"
#include "seqio/gzip/inflate.h"
#include "seqio/gzip/mapped.h"
#include "seqio/gzip/markers.h"
#include "seqio/raw.h"

namespace protseq {

// Content handed to the reader per in-order piece.
constexpr std::size_t pieceBytes = std::size_t{1} << 20;

// Members that end in one piece at most: short members decoded in order
// share a piece, so that a member is not a hand-off between threads.
constexpr std::size_t mostMembersPerPiece = 4096;

// The in-order decoding's output: the window, then up to a piece.
constexpr std::size_t outCapacity = windowSize + pieceBytes + outputSlack;

// A chunk of compressed bytes and what its worker made of it.
struct chunkJob {
    std::vector<std::uint8_t> bytes;    // the chunk, the next one's bytes, then padding
    std::size_t heldBytes = 0;          // bytes of input in `bytes`
    std::uint64_t beginByte = 0;        // file offset of bytes[0]
    std::size_t rangeBytes = 0;         // the chunk's own bytes: a start is looked for in them
    std::uint64_t hintBit = noHintBit;  // a bit to try first (a member's first block)
    bool endsFile = false;              // `heldBytes` reaches the end of the file
    failNote readFailure;               // the file could not be read after `heldBytes`
    bool last = false;
    // A file read by offset: the worker reads `wantBytes` at `fileOffset`
    // itself (the first chunk: and finds its first block after the header),
    // and up to `mostBytes` when its decode needs more of the next chunk.
    bool byOffset = false, first = false;
    std::uint64_t fileOffset = 0;
    std::size_t wantBytes = 0, mostBytes = 0;
    // The worker's result, in bits of `bytes`.
    chunkDecode decode;
    symbolBuffer symbols;
    inflateCursor cursor;
};

// A member that ends in a piece: its content ends `end` bytes into the
// piece, and its trailer says `wantCrc` and `wantSize`.
struct memberCheck {
    std::size_t end = 0;
    std::uint32_t wantCrc = 0, wantSize = 0;
    std::uint32_t crc = 0;  // of the piece's bytes from the member end before (or 0) to `end`
};

// A piece of content for the reader, in order.
struct gzipPiece {
    // Allocated once at the most a piece can hold, without being written:
    // a buffer grown piece by piece would leave its old sizes to the heap.
    mappedArray<char> bytes;
    std::size_t bytesCapacity = 0;
    std::size_t size = 0;
    std::uint32_t crc = 0;  // of the bytes after the last member end
    // Markers to resolve into `bytes` first: symbols[windowSize, produced)
    // with the window before them (its last `windowValid` bytes known).
    bool resolve = false;
    symbolBuffer symbols;
    std::size_t produced = 0;
    std::array<std::uint8_t, windowSize> window;
    std::size_t windowValid = 0;
    std::vector<memberCheck> ends;  // members that end in the piece, in order
    bool last = false;
    failNote failure;  // set: the content breaks after `size` bytes
};

enum class gzipPhase { member, deflate, trailer, over };

constexpr std::uint64_t noChunk = ~std::uint64_t{0};

struct chunkedGzip {
    rawInput* raw = nullptr;
    // A regular file is read by offset by the chunk workers: bytes from
    // fileBase on, the first of them (`sniffed`) read to find the format.
    bool byOffset = false;
    std::uint64_t fileBase = 0;
    std::vector<char> sniffed;
    std::size_t chunk = 0;
    std::size_t capacity = 0;
    // Symbol buffers that no chunk or piece holds: a piece's once its
    // markers are resolved, taken by the next chunk to decode, the one given
    // back last first. Without them each slot of chunks and of pieces
    // would keep a buffer of its own, and a page written for the first time
    // can cost as much as decoding the symbols that fill it (on a virtual
    // machine the first chunks took twice as long as the later ones).
    std::mutex spareLock;
    std::vector<symbolBuffer> spareSymbols;
    orderedJobs<chunkJob> chunks;
    orderedJobs<gzipPiece> pieces;
    // No resolvers planned: the confirming thread resolves each piece itself;
    // else the decoders resolve them first, and it too while it waits.
    bool confirmInline = false;

    // Reading: the chunk filled last, and the file offset of the next.
    const chunkJob* previous = nullptr;
    std::uint64_t aheadByte = 0;
    bool aheadEnds = false;
    failNote aheadFailure;

    // Confirming, on its thread.
    gzipPhase phase = gzipPhase::member;
    chunkJob* heldJob = nullptr;      // the chunk taken and not yet released
    bool heldChecked = false;         // its result was looked at
    bool heldInCarry = false;         // its bytes were added to the carry
    std::uint64_t nextCheckByte = 0;  // file offset of the next chunk not looked at
    // The chunk held, whose worker started past where the content decoded
    // so far met it, is looked at again at this file bit (0: none).
    std::uint64_t checkAgainBit = 0;
    std::vector<std::uint8_t> carry;  // compressed bytes from file offset carryByte
    std::uint64_t carryByte = 0;
    bool carryEnds = false;
    failNote carryFailure;
    std::uint64_t decodeBit = 0;  // file bit where decoding goes on
    inflateCursor cursor;         // in-order decoding, relative to carryByte
    // The window, then what the in-order decoding made: outSize bytes, the
    // first outWindow of them the window.
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t outSize = 0, outWindow = 0;
    std::atomic<std::size_t> confirmed{0}, redone{0}, handedOut{0};
    std::atomic<std::uint64_t> searchWork{0};  // the workers' (see chunkDecode)
    // The file offset of the chunk the confirming thread waits for (its
    // worker stops searching), or none.
    std::atomic<std::uint64_t> wantedNow{noChunk};
    std::uint64_t nextTakeByte = 0;  // file offset of the chunk taken next
    // Set when the reading is stopped: a chunk's decode gives up. On a
    // cache line of its own: the workers look at it often, and the
    // confirming thread writes the fields around it.
    alignas(64) std::atomic<bool> stopping{false};

    // Reading the content, on the reader's thread.
    gzipPiece* current = nullptr;
    std::size_t used = 0;
    std::uint32_t crc = 0;
    std::uint64_t memberSize = 0;
    bool over = false;
    failNote overNote;
};

// Puts `buffer` (if it holds one) with the spare ones; it is left empty.
inline void giveBackSymbols(chunkedGzip& gz, symbolBuffer& buffer) {
    if (!buffer.data) return;
    const std::lock_guard<std::mutex> held(gz.spareLock);
    gz.spareSymbols.push_back(std::exchange(buffer, {}));
}

// A spare buffer into `buffer`, which holds none: it stays empty when no
// spare one is left.
inline void takeSpareSymbols(chunkedGzip& gz, symbolBuffer& buffer) {
    const std::lock_guard<std::mutex> held(gz.spareLock);
    if (gz.spareSymbols.empty()) return;
    buffer = std::move(gz.spareSymbols.back());
    gz.spareSymbols.pop_back();
}

}  // namespace protseq
