#pragma once

namespace qv {

// Serves large blocks from the heap and keeps freed ones there, instead of mapping fresh
// memory for each and unmapping it when freed. A library of 100,000 tracks is a 60 MB list, and
// every filtered copy, snapshot or new library state is one such block: mapped afresh, each of
// its pages costs a fault when first written, which made these steps several times slower on
// the main thread. The number of heaps stays the allocator's own: threads that allocate at the
// same time get heaps of their own, and memory one of them freed is reused only by the threads
// of that heap (see the definition). Call once at the start of main, before any thread is
// started.
void keepLargeBlocksInHeap();

// Gives the free memory of every heap arena back to the system (what a large step such as a
// restore freed stays mapped otherwise, under the limits above). Takes a while for a large
// heap, and holds each heap's lock meanwhile: a thread that allocates from that heap, or frees
// a block of it, waits. Call it off the main thread, at a moment when the main thread is not
// handling memory of the heaps just used (e.g. before handing it a result).
void returnFreeMemory();

} // namespace qv
