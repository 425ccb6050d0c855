#pragma once

namespace qv {

// Serves large blocks from the heap and keeps freed ones there, instead of mapping fresh
// memory for each and unmapping it when freed. A library of 100,000 tracks is a 60 MB list, and
// every filtered copy, snapshot or new library state is one such block: mapped afresh, each of
// its pages costs a fault when first written, which made these steps several times slower on
// the main thread. Also keeps every thread's blocks in one heap, so memory that one thread
// freed is reused by the next step on any thread (see the definition). Call once at the start
// of main, before any thread is started.
void keepLargeBlocksInHeap();

// Gives the free memory of every heap arena back to the system (what a large step such as a
// restore freed stays mapped otherwise, under the limits above). Takes a while for a large
// heap: call it off the main thread.
void returnFreeMemory();

} // namespace qv
