// Markers: a chunk decoded before the 32 KiB of content before it are known
// holds, for each byte copied from that window, a marker of its position
// (256 + the position). Once the window is known each marker is replaced by
// its byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "seqio/gzip/mapped.h"

namespace protseq {

// The first marker, of the window's oldest byte; the last is 256 + 32767.
constexpr std::uint16_t firstMarker = 256;

// Symbols: the window's markers, then what a chunk decodes. Mapped without
// being written, so that only what a chunk fills is resident. The markers
// are written once, when the buffer is mapped: nothing writes before
// symbols[windowSize], so a buffer reused for chunk after chunk keeps
// them (32 KiB of markers for each chunk would cost small chunks more than
// their decode).
struct symbolBuffer {
    mappedArray<std::uint16_t> data;
    std::size_t capacity = 0;
};

// Room for `capacity` symbols (at least the window's) with the window's
// markers in front (the buffer kept when it has as many); empty when there
// is no memory.
void ensureSymbols(symbolBuffer& buffer, std::size_t capacity);

// `count` symbols as bytes at `into`, each marker replaced by its byte of
// `window` (32 KiB, of which the last `windowValid` are known). False at a
// marker of a byte not known (a distance past the member's start), with
// `done` the bytes made before it.
bool resolveSymbols(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* window,
                    std::size_t windowValid, char* into, std::size_t& done);

}  // namespace protseq
