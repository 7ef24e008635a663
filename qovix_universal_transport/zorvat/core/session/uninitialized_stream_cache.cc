#include "qovix_universal_transport/zorvat/core/session/uninitialized_stream_cache.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace qovix {
namespace zorvat {

UninitializedStreamCache::UninitializedStreamCache(UninitializedStreamCacheDelegate* delegate,
                                                   const FrameCacheLimits& limits)
    : delegate_(delegate), limits_(limits) {
  pending_.max_load_factor(1.0F);
  closed_ids_.max_load_factor(1.0F);
}

bool UninitializedStreamCache::AddFrame(int64_t now, const StreamFrame& frame) {
  if (IsClosed(frame.stream_id)) return true;
  const size_t bytes = frame.SerializedSize();
  if (frame_count_ + 1 > limits_.max_frames || byte_count_ + bytes > limits_.max_bytes) {
    return false;
  }
  auto it = pending_.find(frame.stream_id);
  if (it == pending_.end()) {
    it = pending_.emplace(frame.stream_id, Pending()).first;
    it->second.first_time = now;
  }
  it->second.frames.push_back(frame);
  it->second.bytes += bytes;
  ++frame_count_;
  byte_count_ += bytes;
  return true;
}

void UninitializedStreamCache::Forget(std::unordered_map<uint16_t, Pending>::iterator it) {
  frame_count_ -= it->second.frames.size();
  byte_count_ -= it->second.bytes;
  pending_.erase(it);
}

std::vector<StreamFrame> UninitializedStreamCache::TakeFrames(uint16_t id) {
  std::vector<StreamFrame> frames;
  auto it = pending_.find(id);
  if (it == pending_.end()) return frames;
  frame_count_ -= it->second.frames.size();
  byte_count_ -= it->second.bytes;
  frames = std::move(it->second.frames);
  pending_.erase(it);
  return frames;
}

void UninitializedStreamCache::EraseFrames(uint16_t id) {
  auto it = pending_.find(id);
  if (it != pending_.end()) Forget(it);
}

void UninitializedStreamCache::MarkClosed(int64_t now, uint16_t id) {
  EraseFrames(id);
  closed_ids_[id] = now;
  closed_order_.emplace_back(id, now);
  // At the cap the oldest closings are forgotten first: their late frames
  // would be cached again and, if they never create a stream, fail the
  // session at the clean-up, as for any id the peer never opens.
  while (closed_ids_.size() > limits_.max_closed_ids && !closed_order_.empty()) {
    const auto oldest = closed_order_.front();
    closed_order_.pop_front();
    auto it = closed_ids_.find(oldest.first);
    if (it != closed_ids_.end() && it->second == oldest.second) closed_ids_.erase(it);
  }
  // Stale entries are trimmed so the queue stays within a small multiple.
  if (closed_order_.size() > 2 * limits_.max_closed_ids + 16) {
    std::deque<std::pair<uint16_t, int64_t>> live;
    for (const auto& entry : closed_order_) {
      auto it = closed_ids_.find(entry.first);
      if (it != closed_ids_.end() && it->second == entry.second) live.push_back(entry);
    }
    closed_order_ = std::move(live);
  }
}

void UninitializedStreamCache::Clear() {
  pending_.clear();
  frame_count_ = 0;
  byte_count_ = 0;
}

void UninitializedStreamCache::OnTimer(int64_t now) {
  if (last_check_time_ != 0 && now < last_check_time_ + kCheckIntervalMs) return;
  last_check_time_ = now;
  int64_t srtt = delegate_ != nullptr ? delegate_->SmoothedRtt().ToMilliseconds() : 0;
  // An unset (infinite) or absurd RTT must not overflow the sums below.
  srtt = std::min<int64_t>(std::max<int64_t>(srtt, 0), kMaxSmoothedRttMs);
  for (auto it = closed_ids_.begin(); it != closed_ids_.end();) {
    if (it->second + 5 * srtt + kClosedAllowanceMs <= now) {
      it = closed_ids_.erase(it);
    } else {
      ++it;
    }
  }
  if (closed_ids_.empty()) closed_order_.clear();
  std::vector<uint16_t> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.first_time < now - srtt - kPendingAllowanceMs) {
      expired.push_back(it->first);
      auto next = std::next(it);
      Forget(it);
      it = next;
    } else {
      ++it;
    }
  }
  if (!expired.empty() && delegate_ != nullptr) delegate_->OnStreamsUninitialized(expired);
}

}  // namespace zorvat
}  // namespace qovix
