// gzip's CRC-32 (ISA-L's), and the CRC of two pieces joined, so that chunks
// checked on several threads make their member's CRC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace protseq {

// The CRC-32 of `size` bytes.
std::uint32_t crc32Of(const void* bytes, std::size_t size);

// The CRC-32 of A followed by B, from their CRCs and B's length.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t sizeB);

}  // namespace protseq
