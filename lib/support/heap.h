// How the program's heap is kept: set once, at the start of main.
#pragma once

namespace support {

// A large reply frees tens of megabytes that the next one needs again: keep
// them (and large buffers in the heap, not in mappings of their own) instead
// of handing every page back and faulting it in anew, and share one heap
// among the threads so that each call finds the memory the last one left.
// The serving loop gives it back once calls pause (malloc_trim).
void KeepFreedMemoryForReuse();

}  // namespace support
