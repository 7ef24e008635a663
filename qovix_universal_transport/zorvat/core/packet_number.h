#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_NUMBER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_NUMBER_H_

// The 24-bit packet numbers of the universal transport and sets of them.
//
// PacketNumber wraps modulo 2^24 and is ordered by serial-number arithmetic:
// a >= b when (a - b) mod 2^24 < 0x7FFFFF. Three distances (0x7FFFFF,
// 0x800000, 0x800001) leave two numbers unordered. 0xFFFFFFFF marks an
// uninitialized number; arithmetic and comparisons do not look at it.
//
// PacketNumberIntervalSet keeps numbers as ascending half-open intervals:
//
//   PacketNumberIntervalSet received;
//   received.Add(PacketNumber(5));        // in-order additions are O(1)
//   received.RemoveUpTo(PacketNumber(3));
//   for (const PacketNumberInterval& i : received) ...
//
// Thread: one thread; plain values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace zorvat {

class TransportLogStream;

class PacketNumber {
 public:
  static constexpr uint32_t kMask = 0xFFFFFF;
  static constexpr uint32_t kUninitialized = 0xFFFFFFFF;

  constexpr PacketNumber() = default;
  // Keeps the low 24 bits.
  constexpr PacketNumber(uint32_t value)
      : value_(value & kMask) {}  // NOLINT: a number reads as one

  void Clear() { value_ = kUninitialized; }
  constexpr bool IsInitialized() const { return value_ != kUninitialized; }
  constexpr uint32_t value() const { return value_; }

  PacketNumber& operator++() { return *this += 1; }
  PacketNumber& operator--() { return *this -= 1; }
  PacketNumber PostIncrement() {
    PacketNumber old = *this;
    ++*this;
    return old;
  }
  PacketNumber PostDecrement() {
    PacketNumber old = *this;
    --*this;
    return old;
  }
  PacketNumber operator++(int) { return PostIncrement(); }
  PacketNumber operator--(int) { return PostDecrement(); }
  PacketNumber& operator+=(int n) {
    value_ = (value_ + static_cast<uint32_t>(n)) & kMask;
    return *this;
  }
  PacketNumber& operator-=(int n) {
    value_ = (value_ - static_cast<uint32_t>(n)) & kMask;
    return *this;
  }
  PacketNumber operator+(int n) const {
    PacketNumber r = *this;
    return r += n;
  }
  PacketNumber operator-(int n) const {
    PacketNumber r = *this;
    return r -= n;
  }
  // Distance (a - b) mod 2^24.
  uint32_t operator-(PacketNumber other) const { return (value_ - other.value_) & kMask; }

  bool operator==(PacketNumber other) const { return value_ == other.value_; }
  bool operator!=(PacketNumber other) const { return value_ != other.value_; }
  bool operator>=(PacketNumber other) const { return ((value_ - other.value_) & kMask) < 0x7FFFFF; }
  bool operator>(PacketNumber other) const { return *this != other && *this >= other; }
  bool operator<=(PacketNumber other) const { return other >= *this; }
  bool operator<(PacketNumber other) const { return other > *this; }

  // "uninitialized" or the decimal value.
  void Print(TransportLogStream& stream) const;
  std::string ToString() const;

 private:
  uint32_t value_ = kUninitialized;
};

// The numbers min <= n < max; empty when min >= max.
class PacketNumberInterval {
 public:
  PacketNumberInterval() = default;
  PacketNumberInterval(PacketNumber min, PacketNumber max) : min_(min), max_(max) {}

  PacketNumber min() const { return min_; }
  PacketNumber max() const { return max_; }
  void SetMin(PacketNumber min) { min_ = min; }
  void SetMax(PacketNumber max) { max_ = max; }
  bool Empty() const { return min_ >= max_; }
  bool Contains(PacketNumber pn) const { return min_ <= pn && pn < max_; }
  uint32_t Length() const { return max_ - min_; }
  bool operator==(const PacketNumberInterval& other) const {
    return min_ == other.min_ && max_ == other.max_;
  }

 private:
  PacketNumber min_;
  PacketNumber max_;
};

namespace internal {

// The intervals of a set, ascending: a vector with spare room kept in front,
// so that the set grows and shrinks at either end in amortised constant time
// (numbers are acknowledged at the top and forgotten at the bottom) while
// walks and lookups run over one contiguous block. Clearing keeps the room,
// so a set that is rebuilt for each packet stops allocating.
class IntervalStore {
 public:
  using Storage = std::vector<PacketNumberInterval>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;
  using const_reverse_iterator = Storage::const_reverse_iterator;

  bool empty() const { return items_.size() == head_; }
  size_t size() const { return items_.size() - head_; }
  PacketNumberInterval& operator[](size_t i) { return items_[head_ + i]; }
  const PacketNumberInterval& operator[](size_t i) const { return items_[head_ + i]; }
  PacketNumberInterval& front() { return items_[head_]; }
  const PacketNumberInterval& front() const { return items_[head_]; }
  PacketNumberInterval& back() { return items_.back(); }
  const PacketNumberInterval& back() const { return items_.back(); }
  iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  const_iterator end() const { return items_.end(); }
  const_reverse_iterator rbegin() const { return items_.rbegin(); }
  const_reverse_iterator rend() const { return items_.rend() - static_cast<std::ptrdiff_t>(head_); }

  void clear() {
    items_.clear();
    head_ = 0;
  }
  void reserve(size_t n) { items_.reserve(n); }
  // Empties the store and returns the end of room for `count` intervals
  // written downward from it; Adopt then takes those from `first` on. The
  // room is kept from one rebuild to the next, so a rebuild of the same size
  // touches nothing but the intervals.
  PacketNumberInterval* BackRoom(size_t count) {
    if (items_.size() < count) items_.resize(count);
    head_ = items_.size();
    return items_.data() + items_.size();
  }
  void Adopt(const PacketNumberInterval* first) {
    head_ = static_cast<size_t>(first - items_.data());
    if (empty()) clear();
  }
  void emplace_back(PacketNumber min, PacketNumber max) { items_.emplace_back(min, max); }
  void emplace_front(PacketNumber min, PacketNumber max);
  void emplace(const_iterator at, PacketNumber min, PacketNumber max) {
    items_.emplace(at, min, max);
  }
  void pop_back() {
    items_.pop_back();
    if (empty()) clear();
  }
  void pop_front();
  void erase(const_iterator at) { items_.erase(at); }
  void erase(const_iterator first, const_iterator last) { items_.erase(first, last); }
  bool operator==(const IntervalStore& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

 private:
  Storage items_;
  size_t head_ = 0;  // items_[0, head_) is spare room
};

}  // namespace internal

class PacketNumberIntervalSet {
 public:
  using const_iterator = internal::IntervalStore::const_iterator;
  using const_reverse_iterator = internal::IntervalStore::const_reverse_iterator;

  // Adds one number; constant time at either end, a walk from the newest
  // end otherwise. Uninitialized numbers are ignored.
  void Add(PacketNumber pn);
  // Adds [lower, higher) at either end of the set. A range that overlaps the
  // set or falls between its intervals is refused with a warning.
  void AddRange(PacketNumber lower, PacketNumber higher);
  // Replaces the set with intervals given highest first (an ACK's ranges as
  // they are read), written in place from the top down: no list in between.
  class DescendingWriter;
  // Removes [lower, higher).
  void Remove(PacketNumber lower, PacketNumber higher);
  // Removes every number below `higher`; true when the set is left empty or
  // its minimum changed.
  bool RemoveUpTo(PacketNumber higher);
  // Removes every number above `pn`; true when the set is left empty or its
  // maximum changed.
  bool RemoveAbove(PacketNumber pn);
  // Drops the first interval; warns when it is the last one (and drops it
  // all the same) or when there is none.
  void RemoveSmallestInterval();
  void Clear() { packet_number_deque_.clear(); }

  // The smallest and largest number held; an uninitialized number, after a
  // check line, on an empty set.
  // Inline for the common case; an empty set or interval takes the checked
  // path out of line.
  PacketNumber Min() const {
    if (!packet_number_deque_.empty() && !packet_number_deque_.front().Empty()) {
      return packet_number_deque_.front().min();
    }
    return CheckedMin();
  }
  PacketNumber Max() const {
    if (!packet_number_deque_.empty() && !packet_number_deque_.back().Empty()) {
      return packet_number_deque_.back().max() - 1;
    }
    return CheckedMax();
  }
  bool Contains(PacketNumber pn) const;
  bool Empty() const { return packet_number_deque_.empty(); }
  size_t NumIntervals() const { return packet_number_deque_.size(); }

  const_iterator begin() const { return packet_number_deque_.begin(); }
  const_iterator end() const { return packet_number_deque_.end(); }
  const_reverse_iterator rbegin() const { return packet_number_deque_.rbegin(); }
  const_reverse_iterator rend() const { return packet_number_deque_.rend(); }
  bool operator==(const PacketNumberIntervalSet& other) const {
    return packet_number_deque_ == other.packet_number_deque_;
  }

  // "[a,b) [c,d)", for tests and log lines.
  std::string ToString() const;

 private:
  PacketNumber CheckedMin() const;
  PacketNumber CheckedMax() const;
  internal::IntervalStore packet_number_deque_;
};

// Empties `set` and refills it: each Add gives a non-empty interval at or
// below the one before, one adjacent to it is joined to it, and Adds past
// `capacity` intervals are refused. The set holds what was added once the
// writer is gone; it is not read while the writer lives.
class PacketNumberIntervalSet::DescendingWriter {
 public:
  DescendingWriter(PacketNumberIntervalSet& set, size_t capacity)
      : store_(set.packet_number_deque_),
        end_(store_.BackRoom(capacity)),
        bottom_(end_),
        floor_(end_ - capacity) {}
  ~DescendingWriter() { store_.Adopt(bottom_); }
  DescendingWriter(const DescendingWriter&) = delete;
  DescendingWriter& operator=(const DescendingWriter&) = delete;

  bool Add(PacketNumber min, PacketNumber max) {
    if (bottom_ != end_ && bottom_->min() == max) {
      bottom_->SetMin(min);
      return true;
    }
    if (bottom_ == floor_) return false;
    *--bottom_ = PacketNumberInterval(min, max);
    return true;
  }

 private:
  internal::IntervalStore& store_;
  PacketNumberInterval* const end_;
  PacketNumberInterval* bottom_;  // the lowest interval written; end_ for none
  PacketNumberInterval* const floor_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_NUMBER_H_
