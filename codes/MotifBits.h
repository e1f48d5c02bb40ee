// The MotifBits program as a function, for tests and fuzzers.
#pragma once

// The whole program; writes to outFd. Returns the exit status.
int motifBits(int argc, char** argv, int outFd);
