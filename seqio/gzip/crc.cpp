#include "seqio/gzip/crc.h"

#include <isa-l/crc.h>

#include <array>

namespace protseq {

namespace {

constexpr std::uint32_t crcPolynomial = 0xedb88320u;

// a(x) b(x) modulo the CRC polynomial, bit-reflected as the CRC is.
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = std::uint32_t{1} << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = b & 1 ? (b >> 1) ^ crcPolynomial : b >> 1;
    }
    return product;
}

}  // namespace

std::uint32_t crc32Of(const void* bytes, std::size_t size) {
    return crc32_gzip_refl(0, static_cast<const unsigned char*>(bytes), size);
}

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t sizeB) {
    // x^(8 sizeB) modulo P, by squaring: power[k] = x^(2^k).
    static const std::array<std::uint32_t, 64> power = [] {
        std::array<std::uint32_t, 64> p{};
        p[0] = std::uint32_t{1} << 30;  // x^1
        for (std::size_t k = 1; k < p.size(); ++k) p[k] = multiplyModP(p[k - 1], p[k - 1]);
        return p;
    }();
    std::uint32_t shift = std::uint32_t{1} << 31;  // x^0
    std::uint64_t bits = sizeB;
    for (unsigned k = 3; bits != 0; bits >>= 1, ++k)
        if (bits & 1) shift = multiplyModP(power[k], shift);
    return multiplyModP(shift, crcA) ^ crcB;
}

}  // namespace protseq
