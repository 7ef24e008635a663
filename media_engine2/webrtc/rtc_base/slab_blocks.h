#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SLAB_BLOCKS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SLAB_BLOCKS_H_

// Blocks of one size cut from slabs mapped for them, for buffers made at
// packet rate whose number in flight swells for a while: in a slow moment
// packets wait longer in the pacer, the send history and busy threads'
// queues. From the heap, such a swell leaves the arena of each thread that
// made the packets grown, and once freed its blocks stay there as holes the
// system never gets back. Here a slab whose blocks are all free goes back to
// the system once kKeptSlabs empty ones wait already, and a block is cut
// from the fullest slab that has room, so that the slabs a swell added
// drain as it passes. Under AddressSanitizer blocks come from the heap, so
// that overruns and late uses are caught.
//
//   rtc::SlabBlocks blocks(1536);
//   void* block = blocks.Allocate();   // 1536 bytes, or null
//   blocks.Free(block);
//
// Thread: any; one lock.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace rtc {

class SlabBlocks {
 public:
  static constexpr size_t kSlabBytes = 64 * 1024;
  static constexpr size_t kKeptSlabs = 2;
  // How many partly used slabs an allocation compares.
  static constexpr size_t kSlabsLookedAt = 8;

  // Blocks of `block_bytes` (a multiple of 16, at most a quarter of a slab).
  explicit SlabBlocks(size_t block_bytes);
  // Slabs are never unmapped at exit: blocks may be freed by threads still
  // running then, so instances are meant to live for the process.
  ~SlabBlocks() = default;
  SlabBlocks(const SlabBlocks&) = delete;
  SlabBlocks& operator=(const SlabBlocks&) = delete;

  // A block aligned to 16 bytes; null when the system has no memory.
  void* Allocate();
  // `block` came from Allocate() of this instance (null is ignored).
  void Free(void* block);

  size_t blockBytes() const { return block_bytes_; }
  // Blocks in a slab.
  size_t blocksPerSlab() const { return per_slab_; }
  // Slabs mapped now (none under AddressSanitizer), and the blocks handed
  // out.
  size_t mappedSlabs();
  size_t blocksInUse();

 private:
  struct Slab;
  // Before a slab's first block: its Slab, rounded up.
  static constexpr size_t kHeaderBytes = 64;
  Slab* MapSlab();
  void Unlink(Slab** list, Slab* slab);
  void Push(Slab** list, Slab* slab);

  const size_t block_bytes_;
  const size_t per_slab_;
  rtc::Mutex lock_;
  // Slabs with free blocks and blocks in use, and slabs with all blocks
  // free (at most kKeptSlabs); full slabs are in no list. Unused where the
  // blocks come from the heap (under AddressSanitizer).
  [[maybe_unused]] Slab* partial_ = nullptr;  // GUARDED_BY(lock_)
  [[maybe_unused]] Slab* empty_ = nullptr;    // GUARDED_BY(lock_)
  [[maybe_unused]] size_t empty_count_ = 0;   // GUARDED_BY(lock_)
  size_t mapped_ = 0;                         // GUARDED_BY(lock_)
  size_t in_use_ = 0;                         // GUARDED_BY(lock_)
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SLAB_BLOCKS_H_
