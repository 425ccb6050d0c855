#include "Platform/Allocator.h"

#include <malloc.h>

namespace qv {

namespace {
constexpr int kHeapArenas = 1;
} // namespace

void keepLargeBlocksInHeap()
{
    // Blocks up to 256 MB (a list of 400,000 tracks) come from the heap, and up to 256 MB of
    // free memory at its top stays mapped for the next large block.
    constexpr int limit = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, limit);
    mallopt(M_TRIM_THRESHOLD, limit);
    // One heap for every thread. By default each thread that allocates at the same time as
    // another gets a heap of its own (up to eight per processor), and what one step frees in
    // its threads' heaps is taken again only by those threads: a restore of 100,000 tracks
    // decodes its records on the pool threads, between the rows and texts it frees there, and
    // the steps after it (index, folder tree, locations) allocate on other threads. The freed
    // memory then lay in pages that also hold records, which no trim can give back: the
    // library held 100 MB more than it uses, and half as much again at its peak. In one heap
    // the next step reuses it. The threads' own caches of small blocks still serve most
    // allocations without the heap's lock.
    mallopt(M_ARENA_MAX, kHeapArenas);
}

void returnFreeMemory()
{
    malloc_trim(0);
}

} // namespace qv
