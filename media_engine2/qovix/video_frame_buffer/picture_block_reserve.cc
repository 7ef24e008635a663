#include "media_engine2/qovix/video_frame_buffer/picture_block_reserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "common/sanitizers/sanitizers.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

namespace webrtc {

namespace {

constexpr size_t kBlockAlignment = 64;

#if defined(QOVIX_ADDRESS_SANITIZER)
constexpr bool kOwnMappings = false;
#else
constexpr bool kOwnMappings = true;
#endif

bool Mapped(size_t bytes) { return kOwnMappings && bytes >= PictureBlockReserve::kMinBytes; }

}  // namespace

size_t PictureBlockReserve::TakeExpiredLocked(int64_t now_ms, Waiting* expired) {
  size_t n = 0;
  size_t kept = 0;
  for (const Waiting& w : waiting_) {
    if (now_ms - w.since_ms >= kWaitMs) {
      expired[n++] = w;
    } else {
      waiting_[kept++] = w;
    }
  }
  waiting_.resize(kept);
  return n;
}

PictureBlockReserve* PictureBlockReserve::Instance() {
  // Never destroyed: pictures may be freed by threads still running at exit.
  static PictureBlockReserve* const kReserve = new PictureBlockReserve();
  return kReserve;
}

bool PictureBlockReserve::keepsBlocks() { return kOwnMappings; }

uint8_t* PictureBlockReserve::Allocate(size_t bytes) {
  if (!Mapped(bytes)) return static_cast<uint8_t*>(AlignedMalloc(bytes, kBlockAlignment));
  Waiting expired[kKeptInAll];
  size_t n_expired = 0;
  uint8_t* reused = nullptr;
  {
    rtc::ScopedMutexLock lock(&lock_);
    n_expired = TakeExpiredLocked(rtc::ClockNowMillis(), expired);
    // The newest of the size: its pages are the likeliest still in cache.
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
      if (it->bytes != bytes) continue;
      reused = it->block;
      waiting_.erase(std::next(it).base());
      break;
    }
  }
  for (size_t i = 0; i < n_expired; ++i) munmap(expired[i].block, expired[i].bytes);
  if (reused != nullptr) return reused;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  rtc::ScopedMutexLock lock(&lock_);
  ++mapped_;
  return static_cast<uint8_t*>(block);
}

void PictureBlockReserve::Free(uint8_t* block, size_t bytes) {
  if (block == nullptr) return;
  if (!Mapped(bytes)) {
    AlignedFree(block);
    return;
  }
  const int64_t now_ms = rtc::ClockNowMillis();
  Waiting expired[kKeptInAll];
  size_t n_expired = 0;
  Waiting unmapped{nullptr, 0, 0};
  {
    rtc::ScopedMutexLock lock(&lock_);
    n_expired = TakeExpiredLocked(now_ms, expired);
    size_t of_size = 0;
    for (const Waiting& w : waiting_) of_size += w.bytes == bytes ? 1 : 0;
    if (of_size >= kKeptPerSize) {
      unmapped = {block, bytes, now_ms};
    } else {
      if (waiting_.size() >= kKeptInAll) {
        unmapped = waiting_.front();
        waiting_.erase(waiting_.begin());
      }
      waiting_.push_back({block, bytes, now_ms});
    }
  }
  for (size_t i = 0; i < n_expired; ++i) munmap(expired[i].block, expired[i].bytes);
  if (unmapped.block != nullptr) munmap(unmapped.block, unmapped.bytes);
}

size_t PictureBlockReserve::releaseExpired() {
  Waiting expired[kKeptInAll];
  size_t n_expired = 0;
  {
    rtc::ScopedMutexLock lock(&lock_);
    n_expired = TakeExpiredLocked(rtc::ClockNowMillis(), expired);
  }
  for (size_t i = 0; i < n_expired; ++i) munmap(expired[i].block, expired[i].bytes);
  return n_expired;
}

size_t PictureBlockReserve::waitingBlocks() {
  rtc::ScopedMutexLock lock(&lock_);
  return waiting_.size();
}

size_t PictureBlockReserve::waitingBytes() {
  rtc::ScopedMutexLock lock(&lock_);
  size_t bytes = 0;
  for (const Waiting& w : waiting_) bytes += w.bytes;
  return bytes;
}

int64_t PictureBlockReserve::mappedBlocks() {
  rtc::ScopedMutexLock lock(&lock_);
  return mapped_;
}

size_t PictureBlockReserve::ResidentBytes(const uint8_t* block, size_t bytes) {
  if (block == nullptr || bytes == 0) return 0;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = start + bytes;
  uintptr_t first = (start + page - 1) & ~(page - 1);
  uintptr_t last = end & ~(page - 1);
  if (Mapped(bytes)) {
    first = start;
    last = (end + page - 1) & ~(page - 1);
  }
  size_t resident = 0;
  // A byte a page, read in slices into the stack: the reading takes no heap.
  unsigned char states[256];
  for (uintptr_t at = first; at < last;) {
    const size_t pages = std::min<size_t>(sizeof(states), (last - at) / page);
    if (mincore(reinterpret_cast<void*>(at), pages * page, states) != 0) return resident;
    for (size_t i = 0; i < pages; ++i) resident += (states[i] & 1) != 0 ? page : 0;
    at += pages * page;
  }
  return resident;
}

size_t PictureBlockReserve::waitingResidentBytes() {
  rtc::ScopedMutexLock lock(&lock_);
  size_t resident = 0;
  for (const Waiting& w : waiting_) resident += ResidentBytes(w.block, w.bytes);
  return resident;
}

}  // namespace webrtc
