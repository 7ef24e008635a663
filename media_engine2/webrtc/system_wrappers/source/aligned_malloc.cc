#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

#include <stdlib.h>

namespace webrtc {

// posix_memalign keeps the allocator's own bookkeeping, so no address has to
// be stored beside the block (a 4-byte copy would cut 64-bit pointers).
void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // posix_memalign needs a multiple of sizeof(void*).
  const size_t effective = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  void* block = nullptr;
  if (posix_memalign(&block, effective, size) != 0) return nullptr;
  return block;
}

void AlignedFree(void* mem_block) { free(mem_block); }

}  // namespace webrtc
