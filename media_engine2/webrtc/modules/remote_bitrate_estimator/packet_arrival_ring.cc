#include "media_engine2/webrtc/modules/remote_bitrate_estimator/packet_arrival_ring.h"

#include <utility>

namespace webrtc {

bool PacketArrivalRing::Insert(int64_t sequence, int64_t arrival_ms) {
  if (empty()) {
    Reserve(1);
    begin_ = sequence;
    end_ = sequence + 1;
  } else if (sequence >= end_) {
    Reserve(sequence + 1 - begin_);
    MarkMissing(end_, sequence);
    end_ = sequence + 1;
  } else if (sequence < begin_) {
    Reserve(end_ - sequence);
    MarkMissing(sequence + 1, begin_);
    begin_ = sequence;
  } else if (slot(sequence) != kMissing) {
    return false;
  }
  slot(sequence) = arrival_ms;
  ++size_;
  return true;
}

void PacketArrivalRing::PopFirst() {
  if (empty()) return;
  --size_;
  ++begin_;
  if (empty()) {
    begin_ = end_;
    return;
  }
  while (slot(begin_) == kMissing) ++begin_;
}

int64_t PacketArrivalRing::NextStored(int64_t sequence) const {
  if (sequence < begin_) sequence = begin_;
  while (sequence < end_ && slot(sequence) == kMissing) ++sequence;
  return sequence < end_ ? sequence : end_;
}

void PacketArrivalRing::Reserve(int64_t span) {
  const size_t needed = static_cast<size_t>(span);
  if (needed <= slots_.size()) return;
  size_t capacity = slots_.empty() ? kMinCapacity : slots_.size();
  while (capacity < needed) capacity *= 2;
  std::vector<int64_t> grown(capacity, kMissing);
  if (!empty()) {
    for (int64_t s = begin_; s < end_; ++s)
      grown[static_cast<size_t>(s) & (capacity - 1)] = slot(s);
  }
  slots_ = std::move(grown);
}

void PacketArrivalRing::MarkMissing(int64_t from, int64_t to) {
  for (int64_t s = from; s < to; ++s) slot(s) = kMissing;
}

}  // namespace webrtc
