#include "Platform/Allocator.h"

#include <malloc.h>

namespace qv {

void keepLargeBlocksInHeap()
{
    // Blocks up to 256 MB (a list of 400,000 tracks) come from the heap, and up to 256 MB of
    // free memory at its top stays mapped for the next large block.
    constexpr int limit = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, limit);
    mallopt(M_TRIM_THRESHOLD, limit);
    // The number of heaps stays the allocator's own (one per thread that allocates at the same
    // time as another). One heap for every thread gave back about 100 MB after a large restore,
    // but the import's decoder and analysis threads then queued on its lock: an import of 48
    // files took three times the CPU time. Throughput wins; the restore trims instead.
}

void returnFreeMemory()
{
    malloc_trim(0);
}

} // namespace qv
