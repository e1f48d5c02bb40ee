/*
 * Tells how an input is compressed from its first bytes and gives the name and decoder that go
 * with it. One constant table drives everything: formatOf runs each row's signature test, while
 * formatEntry indexes the rows by enum value, so their order matters. No state changes at run
 * time, so the calls may come in any order.
 */
#include "seqio/formats.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "seqio/decoders.h"

namespace protseq {

namespace {

// The size is compared first, so a head shorter than the signature is no match and is never read
// past its end.
bool startsWith(const unsigned char* head, std::size_t size, std::initializer_list<unsigned char> signature) {
    return size >= signature.size() && std::equal(signature.begin(), signature.end(), head);
}

bool isGzip(const unsigned char* head, std::size_t size) { return startsWith(head, size, {0x1f, 0x8b, 0x08}); }

bool isZstd(const unsigned char* head, std::size_t size) {
    if (startsWith(head, size, {0x28, 0xb5, 0x2f, 0xfd})) return true;
    // A skippable frame (pzstd starts every file with one): any of sixteen
    // magic numbers, 0x184D2A50 to 0x184D2A5F little-endian.
    return size >= 4 && (head[0] & 0xf0) == 0x50 && head[1] == 0x2a && head[2] == 0x4d && head[3] == 0x18;
}

bool isXz(const unsigned char* head, std::size_t size) {
    return startsWith(head, size, {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00});
}

bool isBzip2(const unsigned char* head, std::size_t size) {
    // Text may well begin with "BZh": the block or end-of-stream magic must follow.
    if (size < signatureBytes || !startsWith(head, size, {'B', 'Z', 'h'}) || head[3] < '1' || head[3] > '9')
        return false;
    const unsigned char block[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    // A stream of empty content has no block: this magic then follows the digit directly.
    const unsigned char end[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    return std::memcmp(head + 4, block, 6) == 0 || std::memcmp(head + 4, end, 6) == 0;
}

constexpr inputFormat formats[] = {
    {sourceFormat::plain, nullptr, nullptr, nullptr, false},
    {sourceFormat::gzip, "gzip", isGzip, &gzipDecoder, true},
    {sourceFormat::zstd, "zstd", isZstd, &zstdDecoder, false},
    {sourceFormat::xz, "xz", isXz, &xzDecoder, false},
    {sourceFormat::bzip2, "bzip2", isBzip2, &bzip2Decoder, false},
};

constexpr bool inEnumOrder() {
    for (std::size_t i = 0; i < std::size(formats); ++i)
        if (static_cast<std::size_t>(formats[i].format) != i) return false;
    return true;
}
static_assert(inEnumOrder(), "formatEntry looks a format up by its value");

}  // namespace

const inputFormat* inputFormats(std::size_t& count) {
    count = std::size(formats);
    return formats;
}

// Unchecked index: `format` must have a row in the table.
const inputFormat& formatEntry(sourceFormat format) { return formats[static_cast<std::size_t>(format)]; }

sourceFormat formatOf(const unsigned char* head, std::size_t size) {
    // The plain row's null test is skipped. The signatures differ in their first byte (1f, 28 or
    // 50 to 5f, fd, 42), so at most one row matches.
    for (const inputFormat& entry : formats)
        if (entry.startsWith && entry.startsWith(head, size)) return entry.format;
    // An empty or too short head ends here too.
    return sourceFormat::plain;
}

}  // namespace protseq
