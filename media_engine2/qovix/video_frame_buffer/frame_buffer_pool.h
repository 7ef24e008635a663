#ifndef MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_FRAME_BUFFER_POOL_H_
#define MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_FRAME_BUFFER_POOL_H_

// Pooled video frame buffers: the pool (this header), I420 and I422 buffers
// (i420_buffer.h, i422_buffer.h), raw pixel buffers (raw_pixel_buffer.h),
// plug-in frames (plugin_video_frame.h) and the device's available memory
// (memory_probe.h).

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/memory_probe.h"
#include "media_engine2/qovix/video_frame_buffer/raw_pixel_buffer.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

// Hands out the pixel buffers of frames in flight, per picture size, and
// reuses a buffer as soon as nobody but the pool holds it. The bytes the pool
// may create are bounded by the device's memory (total and available, less
// 50 MiB each), refreshed at most every 2000 ms. Each size draws on a budget
// of its own, handed out in halves of what is free. An I420 or I422 list
// keeps one idle buffer beyond the most of it in use at once during the last
// kIdleWindowMs: a moment when more frames were in flight (a stalled
// encoder, a slow renderer) does not leave its extra buffers held for the
// rest of a call. A list that nobody asked of for a whole window frees all
// its idle buffers (looked at once a window, on any request): a size no
// longer asked for, or one whose user keeps its own buffers, holds none
// idle. The same look lets the picture-block reserve give back the blocks
// that waited there too long.
//
// Thread: any; every operation holds the pool's one lock; buffer reference
// counts are atomic, so a buffer may turn idle while another thread holds the
// lock (the next request finds it).
class FrameBufferPool {
 public:
  static constexpr int64_t kIdleWindowMs = 10000;

  // The process-wide pool over the device's memory, created on first use and
  // never destroyed.
  static FrameBufferPool* Instance();

  // A pool over `probe` (which must outlive it), for tests.
  explicit FrameBufferPool(MemoryProbe* probe);
  ~FrameBufferPool();
  FrameBufferPool(const FrameBufferPool&) = delete;
  FrameBufferPool& operator=(const FrameBufferPool&) = delete;

  // An idle buffer of this size and these strides, or a new one within the
  // budget; empty when the memory limit leaves no room or the system has no
  // memory for it.
  rtc::scoped_refptr<I420Buffer> createI420(int width, int height, int stride_y, int stride_u,
                                            int stride_v);
  // The same from the I422 list, with default strides.
  rtc::scoped_refptr<I422Buffer> createI422(int width, int height);

  // An idle raw buffer of this kind (2-6) and size, or a new one within the
  // budget; empty when the memory limit leaves no room, the system has no
  // memory for it or the kind is unknown.
  rtc::scoped_refptr<RawPixelBuffer> createRaw(int kind, int width, int height);
  // Frees every idle buffer of the I420 list, of the I422 list, or of the
  // raw lists.
  void releaseIdleI420();
  void releaseIdleSecond();
  void releaseIdleRaw();
  // Accounted bytes (2 x w x h per buffer) of every buffer the pool holds.
  int64_t pooledBytes();
  // What of those buffers' blocks is in memory now: a block's pages come in
  // as they are first written, so this is less than the accounted bytes for
  // a buffer never filled whole, and is what a process's resident memory
  // holds of the pool.
  int64_t pooledResidentBytes();
  // The buffers of every list that someone besides the pool holds.
  size_t buffersInUse();

  // One list's buffers: what a reading shows of where the pool's bytes are.
  struct ListCount {
    int width = 0;
    int height = 0;
    // 0: I420, 1: I422, 2-6: the raw kind.
    int kind = 0;
    size_t buffers = 0;
    size_t inUse = 0;
  };
  // Fills up to `capacity` lists into `out` (no allocation, so a reader's
  // own heap stays still) and answers how many lists there are.
  size_t listCounts(ListCount* out, size_t capacity);

  // Bookkeeping, for tests and statistics.
  int64_t freeBytes();
  int64_t limitBytes();
  int64_t budgetBytes(int width, int height);

 private:
  using BufferList = std::list<rtc::scoped_refptr<I420Buffer>>;
  // The most buffers of a list in use at once since `start_ms` (-1: no
  // window yet).
  struct UseWindow {
    size_t peak = 0;
    int64_t start_ms = -1;
    // The last request of the list (-1: none yet).
    int64_t last_request_ms = -1;
  };
  struct Entry {
    int64_t budget_bytes = 0;
    BufferList i420_list;
    BufferList i422_list;                                                    // the "second" list
    std::map<int, std::list<rtc::scoped_refptr<RawPixelBuffer>>> raw_lists;  // by pixel kind
    UseWindow i420_window;
    UseWindow i422_window;
  };
  enum class ListKind { kI420, kI422 };

  rtc::scoped_refptr<I420Buffer> Acquire(ListKind kind, int width, int height, int stride_y,
                                         int stride_u, int stride_v);
  // Counts the buffers of `list` in use (with the one about to be handed
  // out) into `window`; once the window has run kIdleWindowMs, frees the
  // idle buffers beyond its peak and one spare and starts the next.
  void TrackUse(BufferList* list, UseWindow* window, int64_t size, int64_t now_ms);
  // Once a window: frees every idle buffer of the lists not asked of since
  // a window ago.
  void SweepUnaskedLists(int64_t now_ms);
  int64_t ComputeLimit();
  void RefreshLimit();
  void MoveHalfOfFreeTo(Entry* entry);
  // Makes `need` bytes of budget available to `entry`; false when the memory
  // limit leaves no room.
  bool Reserve(Entry* entry, int64_t need);
  // Frees the idle buffers of a list whose buffers each account `size`
  // bytes, oldest first, until it holds `keep`.
  template <typename List>
  void ReleaseIdle(List* list, int64_t size, size_t keep = 0);
  void ReleaseIdleRawLocked();
  void PurgeIdle();

  MemoryProbe* const probe_;
  rtc::Mutex lock_;
  std::map<std::pair<int, int>, Entry> entries_;
  int64_t free_bytes_ = 0;
  int64_t allocated_bytes_ = 0;
  int64_t limit_bytes_ = 0;
  int64_t last_sweep_ms_ = -1;
  // The limit and when it was computed (monotonic ms).
  std::atomic<int64_t> limit_cache_value_{0};
  std::atomic<int64_t> limit_cache_time_ms_{0};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_FRAME_BUFFER_POOL_H_
