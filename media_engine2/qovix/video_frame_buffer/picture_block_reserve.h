#ifndef MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_PICTURE_BLOCK_RESERVE_H_
#define MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_PICTURE_BLOCK_RESERVE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

// The memory of large pictures (kMinBytes and more), kept away from the
// heap. glibc serves a block this large from a mapping of its own, but the
// first such mapping freed raises its mapping threshold past that size for
// the rest of the process: the next pictures then come from the heap, and
// the heap, with small blocks placed in the holes freed pictures leave,
// grows with every burst of pictures that comes and goes. Here each block
// is a mapping of its own; a freed one waits for reuse (a picture copied
// per frame takes the same block back each frame, with its pages already
// in) while fewer than kKeptPerSize of its size and kKeptInAll in all
// wait, and goes back to the system otherwise, or once it has waited
// kWaitMs untaken: the frames a slow moment had in flight then leave none
// of their pages resident for the rest of the call. The wait is looked at
// on every large block taken or given back and on releaseExpired(), which
// the frame-buffer pool calls once a window: a steady call whose pictures
// all come from the pool's own buffers touches the reserve no more, and
// would otherwise keep a slow moment's blocks to its end. Under
// AddressSanitizer blocks come from the heap, so that overruns and late uses
// are caught.
//
// Thread: any; one lock.
class PictureBlockReserve {
 public:
  static constexpr size_t kMinBytes = 128 * 1024;
  static constexpr size_t kKeptPerSize = 2;
  static constexpr size_t kKeptInAll = 4;
  static constexpr int64_t kWaitMs = 10'000;

  static PictureBlockReserve* Instance();
  // False under AddressSanitizer: blocks then come from the heap and none
  // wait.
  static bool keepsBlocks();

  // `bytes` (any size) aligned to at least 64 bytes; null when the system
  // has no memory.
  uint8_t* Allocate(size_t bytes);
  // `block` came from Allocate(`bytes`).
  void Free(uint8_t* block, size_t bytes);

  // Gives the blocks that have waited kWaitMs or more back to the system;
  // answers how many.
  size_t releaseExpired();

  // Blocks waiting for reuse, and their bytes.
  size_t waitingBlocks();
  size_t waitingBytes();
  // Blocks mapped since the process started (reuses not counted).
  int64_t mappedBlocks();

  // The bytes of `block` (from Allocate(`bytes`)) in memory now, which the
  // system gives a block only as it is written: all the pages of a block
  // mapped here, and of one from the heap the pages wholly inside it (the
  // others hold its neighbours too).
  static size_t ResidentBytes(const uint8_t* block, size_t bytes);
  // The same over the blocks waiting for reuse.
  size_t waitingResidentBytes();

 private:
  PictureBlockReserve() { waiting_.reserve(kKeptInAll); }

  struct Waiting {
    uint8_t* block;
    size_t bytes;
    // When it was given back (rtc::ClockNowMillis).
    int64_t since_ms;
  };
  // Under lock_: takes the blocks that have waited kWaitMs or more at
  // `now_ms` off the list into `expired` (room for kKeptInAll); answers how
  // many.
  size_t TakeExpiredLocked(int64_t now_ms, Waiting* expired);
  rtc::Mutex lock_;
  // Oldest first.
  std::vector<Waiting> waiting_;  // GUARDED_BY(lock_)
  int64_t mapped_ = 0;            // GUARDED_BY(lock_)
};

// `bytes`, figured in 64 bits, as a block size, or 0 (no block) where a
// size_t cannot hold it: on a 32-bit build a picture's rows times its
// strides may pass 4 GiB, and a size that wrapped would hand out a block
// too small for the picture.
constexpr size_t PictureBlockSize(uint64_t bytes) {
  return bytes <= std::numeric_limits<size_t>::max() ? static_cast<size_t>(bytes) : 0;
}

// Gives a block back to the reserve; `bytes` is the size it was asked with.
struct PictureBlockDeleter {
  size_t bytes = 0;
  void operator()(uint8_t* block) const { PictureBlockReserve::Instance()->Free(block, bytes); }
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_PICTURE_BLOCK_RESERVE_H_
