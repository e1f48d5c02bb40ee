// The confirming stage of the chunked decoder (see chunked.h): the next
// piece of content in order, and the resolving of its markers.
#pragma once

#include "seqio/gzip/chunked_state.h"

namespace protseq {

// Fills `piece` with the next content in order: false when it is the last
// (its `failure` says why, if the content broke).
bool confirmFeed(chunkedGzip& gz, gzipPiece& piece);

// Resolves a piece's markers into its bytes, and takes the CRC-32 of each
// member's part of them: the resolving workers' job (or the confirming
// thread's, when there are none). Its symbols then go back to the spare ones.
void resolvePiece(chunkedGzip& gz, gzipPiece& piece);

}  // namespace protseq
