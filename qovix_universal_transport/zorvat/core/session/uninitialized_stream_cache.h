#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_UNINITIALIZED_STREAM_CACHE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_UNINITIALIZED_STREAM_CACHE_H_

// Holds the STREAM frames of a session that arrive before the frame that
// creates their stream (packets are reordered and lost), gives up on ids
// that never become streams, and remembers recently closed incoming ids so
// that their late frames are not kept.
//
//   UninitializedStreamCache cache(session);
//   if (!cache.AddFrame(now, frame)) FailSession();   // a cap was reached
//   for (StreamFrame& f : cache.TakeFrames(id)) stream->OnStreamFrame(f);
//   cache.OnTimer(now);     // from the session's tick
//
// The peer decides what arrives, so the cache is bounded: frames and bytes
// held, and the closed ids remembered.
// Thread: the session's thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>
#include <vector>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

class UninitializedStreamCacheDelegate {
 public:
  virtual ~UninitializedStreamCacheDelegate() = default;
  // Ids whose frames waited too long; the session fails.
  virtual void OnStreamsUninitialized(const std::vector<uint16_t>& ids) = 0;
  virtual TimeDelta SmoothedRtt() const = 0;
};

// What one session's cache holds at most.
struct FrameCacheLimits {
  size_t max_frames = 256;
  size_t max_bytes = 1 << 20;
  size_t max_closed_ids = 4096;
};

class UninitializedStreamCache {
 public:
  static constexpr int64_t kCheckIntervalMs = 1000;
  static constexpr int64_t kPendingAllowanceMs = 5000;
  static constexpr int64_t kClosedAllowanceMs = 2000;
  static constexpr int64_t kMaxSmoothedRttMs = 60000;

  explicit UninitializedStreamCache(UninitializedStreamCacheDelegate* delegate,
                                    const FrameCacheLimits& limits = FrameCacheLimits());
  UninitializedStreamCache(const UninitializedStreamCache&) = delete;
  UninitializedStreamCache& operator=(const UninitializedStreamCache&) = delete;

  // False when the frame would pass a cap: it is not kept. A frame of a
  // recently closed id is dropped (true).
  bool AddFrame(int64_t now, const StreamFrame& frame);
  std::vector<StreamFrame> TakeFrames(uint16_t id);
  void EraseFrames(uint16_t id);
  void MarkClosed(int64_t now, uint16_t id);
  void OnTimer(int64_t now);
  // Forgets every waiting frame (the session failed).
  void Clear();

  bool IsClosed(uint16_t id) const { return closed_ids_.count(id) != 0; }
  size_t frame_count() const { return frame_count_; }
  size_t byte_count() const { return byte_count_; }
  size_t pending_ids() const { return pending_.size(); }
  size_t closed_ids() const { return closed_ids_.size(); }

 private:
  struct Pending {
    int64_t first_time = 0;
    size_t bytes = 0;
    std::vector<StreamFrame> frames;
  };

  void Forget(std::unordered_map<uint16_t, Pending>::iterator it);

  UninitializedStreamCacheDelegate* delegate_;
  FrameCacheLimits limits_;
  int64_t last_check_time_ = 0;
  std::unordered_map<uint16_t, Pending> pending_;
  std::unordered_map<uint16_t, int64_t> closed_ids_;
  // Closing order, oldest first, to evict at the cap; may hold stale
  // entries of ids closed again (skipped by time).
  std::deque<std::pair<uint16_t, int64_t>> closed_order_;
  size_t frame_count_ = 0;
  size_t byte_count_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_UNINITIALIZED_STREAM_CACHE_H_
