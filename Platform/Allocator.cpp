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
}

void returnFreeMemory()
{
    malloc_trim(0);
}

} // namespace qv
