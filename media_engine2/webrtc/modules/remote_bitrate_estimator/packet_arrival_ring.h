#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_PACKET_ARRIVAL_RING_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_PACKET_ARRIVAL_RING_H_

// Arrival times by unwrapped sequence number, for the transport feedback
// generator: a ring of slots over [first_sequence, end_sequence), one per
// sequence number, with a mark for the ones that did not arrive. Packets
// mostly arrive in order, so a new arrival is usually one slot written at
// the end: no search and, once the ring has grown to the stream's window, no
// allocation. Ordered like a map: the first and the last slot always hold an
// arrival. Not thread-safe; its owner locks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

class PacketArrivalRing {
 public:
  PacketArrivalRing() = default;

  bool empty() const { return size_ == 0; }
  // Arrivals stored (slots of missing packets not counted).
  size_t size() const { return size_; }
  // Sequence numbers covered, from the first arrival to one past the last.
  int64_t span() const { return end_ - begin_; }
  // Only while not empty.
  int64_t first_sequence() const { return begin_; }
  int64_t first_arrival_ms() const { return slot(begin_); }
  int64_t last_sequence() const { return end_ - 1; }
  int64_t end_sequence() const { return end_; }

  // Stores the arrival; false (nothing changed) when `sequence` is stored
  // already. The ring grows to hold every slot from the first to the last
  // arrival: callers bound span() themselves.
  bool Insert(int64_t sequence, int64_t arrival_ms);
  // Drops the first arrival and the slots of missing packets after it.
  void PopFirst();
  // The first stored sequence number at or after `sequence`, or
  // end_sequence() when there is none.
  int64_t NextStored(int64_t sequence) const;
  // Only for a stored sequence number.
  int64_t ArrivalMs(int64_t sequence) const { return slot(sequence); }

 private:
  static constexpr int64_t kMissing = -1;
  static constexpr size_t kMinCapacity = 64;

  int64_t slot(int64_t sequence) const {
    return slots_[static_cast<size_t>(sequence) & (slots_.size() - 1)];
  }
  int64_t& slot(int64_t sequence) {
    return slots_[static_cast<size_t>(sequence) & (slots_.size() - 1)];
  }
  // Makes room for `span` slots, keeping the stored ones.
  void Reserve(int64_t span);
  void MarkMissing(int64_t from, int64_t to);

  std::vector<int64_t> slots_;  // a power of two in size, indexed modulo it
  int64_t begin_ = 0;
  int64_t end_ = 0;
  size_t size_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_PACKET_ARRIVAL_RING_H_
