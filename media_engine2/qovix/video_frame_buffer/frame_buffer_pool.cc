#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"

#include <algorithm>

#include "media_engine2/qovix/video_frame_buffer/picture_block_reserve.h"
#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

namespace {

constexpr int64_t kReservedBytes = 50 * 1024 * 1024;
constexpr int64_t kLimitCacheMs = 2000;

int64_t AccountedSize(int width, int height) { return 2 * static_cast<int64_t>(width) * height; }

// Raw kinds account by pixel size, whatever their block size.
int64_t RawAccountedSize(int kind, int width, int height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  return kind == kRawPixelRGBA || kind == kRawPixelBGRA ? 4 * pixels : 2 * pixels;
}

}  // namespace

FrameBufferPool* FrameBufferPool::Instance() {
  static SystemMemoryProbe probe;
  static rtc::NoDestructor<FrameBufferPool> pool(&probe);
  return pool.get();
}

FrameBufferPool::FrameBufferPool(MemoryProbe* probe) : probe_(probe) {
  limit_bytes_ = ComputeLimit();
  free_bytes_ = limit_bytes_;
}

FrameBufferPool::~FrameBufferPool() = default;

rtc::scoped_refptr<I420Buffer> FrameBufferPool::createI420(int width, int height, int stride_y,
                                                           int stride_u, int stride_v) {
  return Acquire(ListKind::kI420, width, height, stride_y, stride_u, stride_v);
}

rtc::scoped_refptr<I422Buffer> FrameBufferPool::createI422(int width, int height) {
  rtc::scoped_refptr<I420Buffer> buffer =
      Acquire(ListKind::kI422, width, height, width, (width + 1) / 2, (width + 1) / 2);
  return static_cast<I422Buffer*>(buffer.get());
}

rtc::scoped_refptr<I420Buffer> FrameBufferPool::Acquire(ListKind kind, int width, int height,
                                                        int stride_y, int stride_u, int stride_v) {
  rtc::ScopedMutexLock lock(&lock_);
  Entry& entry = entries_[{width, height}];
  BufferList& list = kind == ListKind::kI420 ? entry.i420_list : entry.i422_list;
  const int64_t now_ms = rtc::ClockNowMillis();
  TrackUse(&list, kind == ListKind::kI420 ? &entry.i420_window : &entry.i422_window,
           AccountedSize(width, height), now_ms);
  SweepUnaskedLists(now_ms);
  // Only a buffer with the asked strides may be reused: a caller that asked
  // for wider rows writes them in full.
  // A buffer reshaped in place by a plug-in keeps its smaller shape: it is
  // not handed out for its first size again.
  for (const rtc::scoped_refptr<I420Buffer>& buffer : list) {
    if (buffer->HasOneRef() && buffer->width() == width && buffer->height() == height &&
        buffer->StrideY() == stride_y && buffer->StrideU() == stride_u &&
        buffer->StrideV() == stride_v) {
      return buffer;
    }
  }

  const int64_t need = AccountedSize(width, height);
  if (!Reserve(&entry, need)) return nullptr;
  rtc::scoped_refptr<I420Buffer> buffer =
      kind == ListKind::kI420
          ? I420Buffer::TryCreateUnpooled(width, height, stride_y, stride_u, stride_v)
          : rtc::scoped_refptr<I420Buffer>(I422Buffer::TryCreateUnpooled(width, height));
  // The system had no memory for the block: refused like a budget that has
  // no room, and the budget stays the size's.
  if (!buffer) return nullptr;
  list.push_back(buffer);
  entry.budget_bytes -= need;
  allocated_bytes_ += need;
  return buffer;
}

void FrameBufferPool::TrackUse(BufferList* list, UseWindow* window, int64_t size, int64_t now_ms) {
  size_t in_use = 1;
  for (const rtc::scoped_refptr<I420Buffer>& buffer : *list) in_use += buffer->HasOneRef() ? 0 : 1;
  if (window->start_ms < 0) window->start_ms = now_ms;
  window->last_request_ms = now_ms;
  window->peak = std::max(window->peak, in_use);
  if (now_ms - window->start_ms < kIdleWindowMs) return;
  // Idle buffers beyond the window's peak and one spare go, oldest first.
  ReleaseIdle(list, size, window->peak + 1);
  window->start_ms = now_ms;
  window->peak = in_use;
}

void FrameBufferPool::SweepUnaskedLists(int64_t now_ms) {
  if (last_sweep_ms_ < 0) last_sweep_ms_ = now_ms;
  if (now_ms - last_sweep_ms_ < kIdleWindowMs) return;
  last_sweep_ms_ = now_ms;
  // Blocks this pool let go wait in the reserve for a picture of their size,
  // which a call served by the pool's own buffers never asks for again.
  PictureBlockReserve::Instance()->releaseExpired();
  auto unasked = [now_ms](const UseWindow& window) {
    return window.last_request_ms >= 0 && now_ms - window.last_request_ms >= kIdleWindowMs;
  };
  for (auto& [size, entry] : entries_) {
    const int64_t bytes = AccountedSize(size.first, size.second);
    if (unasked(entry.i420_window)) ReleaseIdle(&entry.i420_list, bytes);
    if (unasked(entry.i422_window)) ReleaseIdle(&entry.i422_list, bytes);
  }
}

bool FrameBufferPool::Reserve(Entry* entry, int64_t need) {
  if (entry->budget_bytes >= need) return true;
  RefreshLimit();
  if (free_bytes_ < 2 * need) {
    // Take half of every other budget back, then all of it, then the idle
    // buffers' bytes.
    for (auto& [size, other] : entries_) {
      if (other.budget_bytes > 0) {
        const int64_t half = other.budget_bytes / 2;
        other.budget_bytes -= half;
        free_bytes_ += half;
      }
    }
    if (free_bytes_ < 2 * need) {
      for (auto& [size, other] : entries_) {
        if (other.budget_bytes > 0) {
          free_bytes_ += other.budget_bytes;
          other.budget_bytes = 0;
        }
      }
    }
    if (free_bytes_ < 2 * need) PurgeIdle();
  }
  if (free_bytes_ >= 2 * need) {
    MoveHalfOfFreeTo(entry);
  } else if (free_bytes_ >= need) {
    entry->budget_bytes += need;
    free_bytes_ -= need;
  }
  return entry->budget_bytes >= need;
}

rtc::scoped_refptr<RawPixelBuffer> FrameBufferPool::createRaw(int kind, int width, int height) {
  if (kind < kRawPixelI422 || kind > kRawPixelBGRA) return nullptr;
  rtc::ScopedMutexLock lock(&lock_);
  Entry& entry = entries_[{width, height}];
  auto& list = entry.raw_lists[kind];
  for (const rtc::scoped_refptr<RawPixelBuffer>& buffer : list) {
    if (buffer->HasOneRef()) {
      // A plug-in may have reshaped it in place: back to what is asked.
      buffer->ResetShape(kind, width, height);
      return buffer;
    }
  }
  const int64_t need = RawAccountedSize(kind, width, height);
  if (!Reserve(&entry, need)) return nullptr;
  rtc::scoped_refptr<RawPixelBuffer> buffer(new RawPixelBuffer(kind, width, height));
  if (buffer->data() == nullptr) return nullptr;
  list.push_back(buffer);
  entry.budget_bytes -= need;
  allocated_bytes_ += need;
  return buffer;
}

void FrameBufferPool::MoveHalfOfFreeTo(Entry* entry) {
  const int64_t half = free_bytes_ / 2;
  entry->budget_bytes += half;
  free_bytes_ -= half;
}

int64_t FrameBufferPool::ComputeLimit() {
  const int64_t now = rtc::ClockNowMillis();
  const int64_t cached = limit_cache_value_.load();
  const int64_t cached_time = limit_cache_time_ms_.load();
  if (cached != 0 && cached_time != 0 && now - cached_time < kLimitCacheMs) return cached;
  const int64_t limit = std::min(probe_->TotalPhysicalMemory() - kReservedBytes,
                                 probe_->AvailableMemory() - kReservedBytes);
  limit_cache_value_.store(limit);
  limit_cache_time_ms_.store(now);
  return limit;
}

void FrameBufferPool::RefreshLimit() {
  const int64_t limit = ComputeLimit();
  free_bytes_ += limit - limit_bytes_;
  limit_bytes_ = limit;
  if (limit < kReservedBytes) {
    // The device is short of memory: no size keeps a budget.
    for (auto& [size, entry] : entries_) {
      if (entry.budget_bytes > 0) {
        free_bytes_ += entry.budget_bytes;
        entry.budget_bytes = 0;
      }
    }
  }
}

template <typename List>
void FrameBufferPool::ReleaseIdle(List* list, int64_t size, size_t keep) {
  for (auto it = list->begin(); it != list->end() && list->size() > keep;) {
    if ((*it)->HasOneRef()) {
      allocated_bytes_ -= size;
      free_bytes_ += size;
      it = list->erase(it);
    } else {
      ++it;
    }
  }
}

void FrameBufferPool::ReleaseIdleRawLocked() {
  for (auto& [size, entry] : entries_) {
    for (auto& [kind, list] : entry.raw_lists) {
      ReleaseIdle(&list, RawAccountedSize(kind, size.first, size.second));
    }
  }
}

void FrameBufferPool::PurgeIdle() {
  for (auto& [size, entry] : entries_) {
    ReleaseIdle(&entry.i420_list, AccountedSize(size.first, size.second));
    ReleaseIdle(&entry.i422_list, AccountedSize(size.first, size.second));
  }
  ReleaseIdleRawLocked();
}

void FrameBufferPool::releaseIdleI420() {
  rtc::ScopedMutexLock lock(&lock_);
  for (auto& [size, entry] : entries_) {
    ReleaseIdle(&entry.i420_list, AccountedSize(size.first, size.second));
  }
}

void FrameBufferPool::releaseIdleSecond() {
  rtc::ScopedMutexLock lock(&lock_);
  for (auto& [size, entry] : entries_) {
    ReleaseIdle(&entry.i422_list, AccountedSize(size.first, size.second));
  }
}

void FrameBufferPool::releaseIdleRaw() {
  rtc::ScopedMutexLock lock(&lock_);
  ReleaseIdleRawLocked();
}

int64_t FrameBufferPool::pooledBytes() {
  rtc::ScopedMutexLock lock(&lock_);
  return allocated_bytes_;
}

int64_t FrameBufferPool::pooledResidentBytes() {
  rtc::ScopedMutexLock lock(&lock_);
  size_t resident = 0;
  auto add = [&resident](const auto& list) {
    for (const auto& buffer : list) resident += buffer->residentBytes();
  };
  for (const auto& [size, entry] : entries_) {
    add(entry.i420_list);
    add(entry.i422_list);
    for (const auto& [kind, list] : entry.raw_lists) add(list);
  }
  return static_cast<int64_t>(resident);
}

size_t FrameBufferPool::buffersInUse() {
  rtc::ScopedMutexLock lock(&lock_);
  size_t in_use = 0;
  auto count = [&in_use](const auto& list) {
    for (const auto& buffer : list) in_use += buffer->HasOneRef() ? 0 : 1;
  };
  for (const auto& [size, entry] : entries_) {
    count(entry.i420_list);
    count(entry.i422_list);
    for (const auto& [kind, list] : entry.raw_lists) count(list);
  }
  return in_use;
}

size_t FrameBufferPool::listCounts(ListCount* out, size_t capacity) {
  rtc::ScopedMutexLock lock(&lock_);
  size_t lists = 0;
  auto add = [&](int width, int height, int kind, const auto& list) {
    if (list.empty()) return;
    if (lists < capacity) {
      ListCount& count = out[lists];
      count.width = width;
      count.height = height;
      count.kind = kind;
      count.buffers = list.size();
      count.inUse = 0;
      for (const auto& buffer : list) count.inUse += buffer->HasOneRef() ? 0 : 1;
    }
    ++lists;
  };
  for (const auto& [size, entry] : entries_) {
    add(size.first, size.second, 0, entry.i420_list);
    add(size.first, size.second, 1, entry.i422_list);
    for (const auto& [kind, list] : entry.raw_lists) add(size.first, size.second, kind, list);
  }
  return lists;
}

int64_t FrameBufferPool::freeBytes() {
  rtc::ScopedMutexLock lock(&lock_);
  return free_bytes_;
}

int64_t FrameBufferPool::limitBytes() {
  rtc::ScopedMutexLock lock(&lock_);
  return limit_bytes_;
}

int64_t FrameBufferPool::budgetBytes(int width, int height) {
  rtc::ScopedMutexLock lock(&lock_);
  auto it = entries_.find({width, height});
  return it == entries_.end() ? 0 : it->second.budget_bytes;
}

}  // namespace webrtc
