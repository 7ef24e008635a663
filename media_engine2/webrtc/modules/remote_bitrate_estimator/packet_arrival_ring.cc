#include "media_engine2/webrtc/modules/remote_bitrate_estimator/packet_arrival_ring.h"

#include <utility>

namespace webrtc {

bool PacketArrivalRing::InsertSlow(int64_t sequence, int64_t arrival_ms) {
  if (empty()) {
    GrowIfFull();
    head_ = 0;
    at(0) = Entry{sequence, arrival_ms};
    size_ = 1;
    end_ = sequence + 1;
    return true;
  }
  if (sequence >= end_) {
    GrowIfFull();
    at(size_) = Entry{sequence, arrival_ms};
    ++size_;
    end_ = sequence + 1;
    return true;
  }
  if (sequence < at(0).sequence) {
    GrowIfFull();
    head_ = (head_ + entries_.size() - 1) & (entries_.size() - 1);
    at(0) = Entry{sequence, arrival_ms};
    ++size_;
    return true;
  }
  const size_t position = LowerBound(sequence);
  if (at(position).sequence == sequence) return false;
  GrowIfFull();
  for (size_t i = size_; i > position; --i) at(i) = at(i - 1);
  at(position) = Entry{sequence, arrival_ms};
  ++size_;
  return true;
}

void PacketArrivalRing::PopFirst() {
  if (empty()) return;
  head_ = (head_ + 1) & (entries_.size() - 1);
  --size_;
}

int64_t PacketArrivalRing::NextStored(int64_t sequence) const {
  const size_t position = LowerBound(sequence);
  return position < size_ ? at(position).sequence : end_;
}

size_t PacketArrivalRing::LowerBound(int64_t sequence) const {
  if (hint_ < size_) {
    const int64_t hinted = at(hint_).sequence;
    if (hinted == sequence) return hint_;
    if (hinted < sequence && (hint_ + 1 == size_ || at(hint_ + 1).sequence >= sequence)) {
      return ++hint_;
    }
  }
  size_t low = 0;
  size_t high = size_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (at(middle).sequence < sequence) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  hint_ = low;
  return low;
}

void PacketArrivalRing::GrowIfFull() {
  if (size_ < entries_.size()) return;
  const size_t capacity = entries_.empty() ? kMinCapacity : 2 * entries_.size();
  std::vector<Entry> grown(capacity);
  for (size_t i = 0; i < size_; ++i) grown[i] = at(i);
  entries_ = std::move(grown);
  head_ = 0;
}

}  // namespace webrtc
