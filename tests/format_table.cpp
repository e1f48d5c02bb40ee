// Prints the input formats' table, one line each: its name and whether it
// decodes on several threads ("several" or "one"). The workflow's own view
// of the formats is tested against it.
#include <cstdio>

#include "seqio/formats.h"

int main() {
    std::size_t count = 0;
    const protseq::inputFormat* formats = protseq::inputFormats(count);
    for (std::size_t i = 0; i < count; ++i)
        if (formats[i].name) std::printf("%s %s\n", formats[i].name, formats[i].severalThreads ? "several" : "one");
    return 0;
}
