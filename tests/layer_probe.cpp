// Built only by the layer test, once for each header named by PROBE_HEADER,
// with what a program links: the public header must be found, and no header
// of a layer below it.
#include PROBE_HEADER

int main() { return 0; }
