#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_ALIGNED_MALLOC_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_ALIGNED_MALLOC_H_

#include <cstddef>

namespace webrtc {

// Aligned memory for the whole media engine (pixel planes, audio arrays).
// Null when `size` is 0 or `alignment` is 0 or not a power of two. Free with
// AlignedFree only.
void* AlignedMalloc(size_t size, size_t alignment);
// Does nothing for null.
void AlignedFree(void* mem_block);

struct AlignedFreeDeleter {
  void operator()(void* ptr) const { AlignedFree(ptr); }
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_ALIGNED_MALLOC_H_
