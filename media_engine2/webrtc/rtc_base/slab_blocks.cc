#include "media_engine2/webrtc/rtc_base/slab_blocks.h"

#include <sys/mman.h>

#include <new>

#include "common/sanitizers/sanitizers.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace rtc {

namespace {

constexpr size_t kBlockAlignment = 16;

struct FreeBlock {
  FreeBlock* next;
};

}  // namespace

// At the start of its slab, which is aligned to its size: a block's slab is
// its address rounded down.
struct SlabBlocks::Slab {
  Slab* prev = nullptr;
  Slab* next = nullptr;
  FreeBlock* free = nullptr;
  // Blocks never handed out yet start here; cut in order, so that a new
  // slab's pages come in only as its blocks are used.
  uint8_t* uncut = nullptr;
  size_t used = 0;
};

SlabBlocks::SlabBlocks(size_t block_bytes)
    : block_bytes_(block_bytes), per_slab_((kSlabBytes - kHeaderBytes) / block_bytes) {
  RTC_CHECK(block_bytes % kBlockAlignment == 0 && block_bytes >= sizeof(FreeBlock));
  RTC_CHECK(block_bytes <= kSlabBytes / 4);
  static_assert(sizeof(Slab) <= kHeaderBytes, "the header fits before the first block");
}

SlabBlocks::Slab* SlabBlocks::MapSlab() {
  // Twice the size, then the unaligned ends given back: mmap aligns only to
  // pages.
  void* mapped =
      mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t tail = aligned + kSlabBytes;
  if (start + 2 * kSlabBytes > tail)
    munmap(reinterpret_cast<void*>(tail), start + 2 * kSlabBytes - tail);
  Slab* slab = new (reinterpret_cast<void*>(aligned)) Slab();
  slab->uncut = reinterpret_cast<uint8_t*>(aligned) + kHeaderBytes;
  ++mapped_;
  return slab;
}

void SlabBlocks::Unlink(Slab** list, Slab* slab) {
  if (slab->prev != nullptr) slab->prev->next = slab->next;
  if (slab->next != nullptr) slab->next->prev = slab->prev;
  if (*list == slab) *list = slab->next;
  slab->prev = nullptr;
  slab->next = nullptr;
}

void SlabBlocks::Push(Slab** list, Slab* slab) {
  slab->prev = nullptr;
  slab->next = *list;
  if (*list != nullptr) (*list)->prev = slab;
  *list = slab;
}

void* SlabBlocks::Allocate() {
#if defined(QOVIX_ADDRESS_SANITIZER)
  void* block = ::operator new(block_bytes_, std::nothrow);
  if (block == nullptr) return nullptr;
  ScopedMutexLock lock(&lock_);
  ++in_use_;
  return block;
#else
  ScopedMutexLock lock(&lock_);
  // The fullest slab with room, so that the emptier ones drain; of the
  // first few only, since each header is a page of its own and a long list
  // would cost a cache miss a slab on every allocation.
  Slab* slab = nullptr;
  size_t looked = 0;
  for (Slab* s = partial_; s != nullptr && looked < kSlabsLookedAt; s = s->next, ++looked) {
    if (slab == nullptr || s->used > slab->used) slab = s;
  }
  if (slab == nullptr && empty_ != nullptr) {
    slab = empty_;
    Unlink(&empty_, slab);
    --empty_count_;
    Push(&partial_, slab);
  }
  if (slab == nullptr) {
    slab = MapSlab();
    if (slab == nullptr) return nullptr;
    Push(&partial_, slab);
  }
  void* block;
  if (slab->free != nullptr) {
    block = slab->free;
    slab->free = slab->free->next;
  } else {
    block = slab->uncut;
    slab->uncut += block_bytes_;
  }
  ++slab->used;
  ++in_use_;
  if (slab->used == per_slab_) Unlink(&partial_, slab);
  return block;
#endif
}

void SlabBlocks::Free(void* block) {
  if (block == nullptr) return;
#if defined(QOVIX_ADDRESS_SANITIZER)
  ::operator delete(block);
  ScopedMutexLock lock(&lock_);
  --in_use_;
#else
  Slab* unmapped = nullptr;
  {
    ScopedMutexLock lock(&lock_);
    Slab* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(kSlabBytes - 1));
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    freed->next = slab->free;
    slab->free = freed;
    --in_use_;
    if (slab->used-- == per_slab_) Push(&partial_, slab);
    if (slab->used == 0) {
      Unlink(&partial_, slab);
      if (empty_count_ < kKeptSlabs) {
        Push(&empty_, slab);
        ++empty_count_;
      } else {
        unmapped = slab;
        --mapped_;
      }
    }
  }
  if (unmapped != nullptr) munmap(unmapped, kSlabBytes);
#endif
}

size_t SlabBlocks::mappedSlabs() {
  ScopedMutexLock lock(&lock_);
  return mapped_;
}

size_t SlabBlocks::blocksInUse() {
  ScopedMutexLock lock(&lock_);
  return in_use_;
}

}  // namespace rtc
