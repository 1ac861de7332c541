#include "lib/support/heap.h"

#include <malloc.h>

namespace support {

void KeepFreedMemoryForReuse() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Small blocks freed go straight back to the heap, merged with their
  // neighbours while these are still in the cache; kept aside instead, they
  // would all be merged in one walk over a large reply's records later.
  mallopt(M_MXFAST, 0);
}

}  // namespace support
