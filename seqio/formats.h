// The input formats, one entry each: what the content's first bytes must be,
// the decoder, the name messages give it, and whether it decodes on several
// threads. Adding a format is adding its entry (and its decoder).
#pragma once

#include <cstddef>

#include "seqio/source.h"

namespace protseq {

struct decoderOps;

struct inputFormat {
    sourceFormat format;
    const char* name;  // as messages and the workflow name it; null for plain text
    // Whether `head` (`size` bytes, maybe fewer than a signature) starts a
    // content of this format; null for plain text, which is what no
    // signature names.
    bool (*startsWith)(const unsigned char* head, std::size_t size);
    const decoderOps* decoder;  // null for plain text
    bool severalThreads;        // decodes on several threads (BGZF blocks, chunks), not only in turn
};

// Every format, plain text first, in the order of sourceFormat.
const inputFormat* inputFormats(std::size_t& count);

// The entry of `format`.
const inputFormat& formatEntry(sourceFormat format);

// The format whose signature `head` starts with, or plain text.
sourceFormat formatOf(const unsigned char* head, std::size_t size);

// The name of BGZF, gzip whose members carry their size: it is told by a
// member's header, after the signature.
inline constexpr const char* bgzfName = "BGZF";

// Enough of the content's head to tell any format: bzip2's "BZh", a digit
// and a block magic.
inline constexpr std::size_t signatureBytes = 10;

}  // namespace protseq
