#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_PACKET_ARRIVAL_RING_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_PACKET_ARRIVAL_RING_H_

// Arrival times by unwrapped sequence number, for the transport feedback
// generator: a ring of (sequence, arrival) entries kept in sequence order,
// holding only the packets that arrived. Every stream of a connection shares
// one transport-wide numbering, so with many interleaved streams each one
// sees a sparse subset of the numbers; storing only the arrivals keeps the
// memory and the work per packet independent of how many streams there are.
// Packets mostly arrive in order, so a new arrival is usually one entry
// written at the end: no search and, once the ring has grown to the stream's
// window, no allocation. A late packet is placed by binary search. Not
// thread-safe; its owner locks.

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
  int64_t span() const { return empty() ? 0 : end_ - at(0).sequence; }
  // Only while not empty.
  int64_t first_sequence() const { return at(0).sequence; }
  int64_t first_arrival_ms() const { return at(0).arrival_ms; }
  int64_t last_sequence() const { return end_ - 1; }
  int64_t end_sequence() const { return end_; }

  // Stores the arrival; false (nothing changed) when `sequence` is stored
  // already. The ring grows to hold every arrival: callers bound span()
  // themselves. The common cases are inline: the next arrival in order with
  // room for it, and a repeat of the arrival last found or of the one after
  // it (repeats walking in order, as LowerBound's hint expects).
  bool Insert(int64_t sequence, int64_t arrival_ms) {
    if (size_ != 0 && sequence >= end_ && size_ < entries_.size()) {
      at(size_) = Entry{sequence, arrival_ms};
      ++size_;
      end_ = sequence + 1;
      return true;
    }
    if (hint_ < size_ && at(hint_).sequence == sequence) return false;
    if (hint_ + 1 < size_ && at(hint_ + 1).sequence == sequence) {
      ++hint_;
      return false;
    }
    return InsertSlow(sequence, arrival_ms);
  }
  // Drops the first arrival.
  void PopFirst();
  // The first stored sequence number at or after `sequence`, or
  // end_sequence() when there is none.
  int64_t NextStored(int64_t sequence) const;
  // Only for a stored sequence number.
  int64_t ArrivalMs(int64_t sequence) const { return at(LowerBound(sequence)).arrival_ms; }
  // The stored arrivals by position, 0 the first, in sequence order: a walk
  // over them needs no search per arrival. PositionOf is that of the first
  // arrival at or after `sequence` (size() when there is none); the others
  // only for a position below size().
  size_t PositionOf(int64_t sequence) const { return LowerBound(sequence); }
  int64_t SequenceAt(size_t position) const { return at(position).sequence; }
  int64_t ArrivalMsAt(size_t position) const { return at(position).arrival_ms; }

 private:
  struct Entry {
    int64_t sequence;
    int64_t arrival_ms;
  };
  static constexpr size_t kMinCapacity = 16;

  bool InsertSlow(int64_t sequence, int64_t arrival_ms);
  const Entry& at(size_t i) const { return entries_[(head_ + i) & (entries_.size() - 1)]; }
  Entry& at(size_t i) { return entries_[(head_ + i) & (entries_.size() - 1)]; }
  // Position of the first entry at or after `sequence` (size() when none).
  // Walks in order are the common case, so the last position found is tried
  // first.
  size_t LowerBound(int64_t sequence) const;
  // Room for one more entry, keeping the stored ones in order.
  void GrowIfFull();

  std::vector<Entry> entries_;  // a power of two in size, indexed modulo it
  size_t head_ = 0;
  size_t size_ = 0;
  int64_t end_ = 0;  // one past the last arrival; kept when emptied
  mutable size_t hint_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_PACKET_ARRIVAL_RING_H_
