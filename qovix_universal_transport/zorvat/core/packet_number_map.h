#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_NUMBER_MAP_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_NUMBER_MAP_H_

// One value per 24-bit packet number over a contiguous run of numbers, with
// holes (absent entries) for numbers that hold none. Packets arrive mostly in
// order, so the map grows at the back and is trimmed at the front; lookup is
// by offset from the first number.
//
//   PacketNumberMap<int64_t> receive_times(-1);
//   receive_times.Emplace(pn, now_ms);          // in order or late
//   if (const int64_t* t = receive_times.GetEntry(pn)) ...
//   receive_times.RemoveRange(PacketNumber(0), least_unacked);
//
// The same template serves as the connection's per-packet queue; there its
// in-order insert is called Emplace and the insert that also fills holes and
// earlier numbers EmplaceOrReplace. Here the latter is Emplace and the former
// EmplaceBack. A map of receive times also expires them (ExpireOlderThan).
//
// Invariants: the first entry of a non-empty map is present (so a map with
// no present entry is empty); absent entries may stand at the back. The span
// from the first to the last number never exceeds the window given at
// construction (65,536 numbers by default, far inside the 2^23 of serial
// order): an insert that would widen it further is refused, so a single
// hostile number cannot make the map allocate millions of entries.
//
// The entries sit in one ring of blocks that doubles when full and is kept
// across trims and clears: a map that slides along a steady flow allocates
// nothing once it has reached its working size.
//
// Thread: one thread; a value type (a copy is independent).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace internal {

// A double-ended queue over a power-of-two ring of fixed blocks; indexes
// count from the front. Slots keep their last value until they are reused.
// Growing doubles the blocks and moves at most one block's entries, and
// blocks are small enough for the allocator to recycle them between rings:
// a ring that slides along a steady flow allocates nothing, and a new
// connection's ring reuses the memory of an old one. A ring that holds
// tens of thousands of entries for seconds may choose larger blocks.
template <typename E, size_t kBlockBytes = 1024>
class EntryRing {
 public:
  EntryRing() = default;
  EntryRing(EntryRing&&) noexcept = default;
  EntryRing& operator=(EntryRing&&) noexcept = default;
  EntryRing(const EntryRing& other) : head_(other.head_), size_(other.size_), mask_(other.mask_) {
    blocks_.reserve(other.blocks_.size());
    for (const auto& block : other.blocks_) {
      blocks_.push_back(std::make_unique<E[]>(kBlock));
      std::copy(block.get(), block.get() + kBlock, blocks_.back().get());
    }
  }
  EntryRing& operator=(const EntryRing& other) {
    if (this != &other) *this = EntryRing(other);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  E& operator[](size_t i) { return At((head_ + i) & mask_); }
  const E& operator[](size_t i) const { return At((head_ + i) & mask_); }
  E& front() { return At(head_); }
  const E& front() const { return At(head_); }

  void clear() {
    head_ = 0;
    size_ = 0;
  }
  void push_back(E entry) { push_back_slot() = std::move(entry); }
  // Adds a slot at the back and returns it as it was left.
  E& push_back_slot() {
    Reserve(size_ + 1);
    E& slot = At((head_ + size_) & mask_);
    ++size_;
    return slot;
  }
  void push_front(E entry) {
    Reserve(size_ + 1);
    head_ = (head_ - 1) & mask_;
    At(head_) = std::move(entry);
    ++size_;
  }
  void append(size_t count, const E& entry) {
    Reserve(size_ + count);
    for (size_t i = 0; i < count; ++i) At((head_ + size_ + i) & mask_) = entry;
    size_ += count;
  }
  void prepend(size_t count, const E& entry) {
    Reserve(size_ + count);
    for (size_t i = 0; i < count; ++i) {
      head_ = (head_ - 1) & mask_;
      At(head_) = entry;
    }
    size_ += count;
  }
  void pop_front() {
    head_ = (head_ + 1) & mask_;
    --size_;
    if (head_ % kBlock == 0) RecycleLeftBlock();
  }

 private:
  // Entries per block: a power of two within kBlockBytes, at least 8.
  // Blocks within 1 KB come from the allocator's per-thread cache: a map
  // made per ACK frame then costs no trip to the heap's top.
  static constexpr size_t BlockEntries() {
    size_t n = 8;
    while (n * 2 * sizeof(E) <= kBlockBytes) n *= 2;
    return n;
  }
  static constexpr size_t kBlock = BlockEntries();

  E& At(size_t slot) { return blocks_[slot / kBlock][slot % kBlock]; }
  const E& At(size_t slot) const { return blocks_[slot / kBlock][slot % kBlock]; }

  // The front has just left a block. If the back would next grow into a
  // free block other than that one, the two swap places: the back then
  // writes into lines the front read a block ago, still in cache, instead
  // of lines untouched for a whole turn of the ring. Both blocks hold only
  // free slots, so no live entry moves.
  void RecycleLeftBlock() {
    const size_t blocks = blocks_.size();
    if (blocks < 3) return;
    const size_t head_block = head_ / kBlock;
    const size_t left = (head_block + blocks - 1) & (blocks - 1);
    const size_t back = (head_ + size_) & mask_;
    const size_t next = ((back + kBlock - 1) / kBlock) & (blocks - 1);
    if (next != left && next != head_block) std::swap(blocks_[next], blocks_[left]);
  }

  // The check stays inline on every push; only growing is a call.
  void Reserve(size_t needed) {
    if (needed > blocks_.size() * kBlock) Grow(needed);
  }

  [[gnu::noinline]] void Grow(size_t needed) {
    const size_t capacity = blocks_.size() * kBlock;
    size_t count = blocks_.empty() ? 1 : blocks_.size();
    while (count * kBlock < needed) count *= 2;
    // The head's block first: the entries then run from the head up to the
    // old end and, if they wrapped, on from the start of that block.
    if (!blocks_.empty()) {
      std::rotate(blocks_.begin(), blocks_.begin() + static_cast<ptrdiff_t>(head_ / kBlock),
                  blocks_.end());
      head_ %= kBlock;
    }
    blocks_.reserve(count);
    while (blocks_.size() < count) blocks_.push_back(std::make_unique<E[]>(kBlock));
    mask_ = count * kBlock - 1;
    // The wrapped part (fewer than one block's entries) moves past the old end.
    if (head_ + size_ > capacity) {
      const size_t wrapped = head_ + size_ - capacity;
      for (size_t j = 0; j < wrapped; ++j) At(capacity + j) = std::move(At(j));
    }
  }

  std::vector<std::unique_ptr<E[]>> blocks_;
  size_t head_ = 0;
  size_t size_ = 0;
  size_t mask_ = 0;
};

}  // namespace internal

template <typename T>
class PacketNumberMap {
 public:
  static constexpr uint32_t kDefaultWindow = 65536;

  struct Entry {
    T value;
    bool present;
  };

  explicit PacketNumberMap(T default_value, uint32_t window = kDefaultWindow)
      : default_value_(std::move(default_value)), window_(window) {}

  // Stores `value` for `pn` and marks it present, before the first number,
  // in a hole or after the last. False for an uninitialized number or one
  // that would stretch the map past its window.
  bool Emplace(PacketNumber pn, T value) {
    if (!pn.IsInitialized()) {
      ZORVAT_LOG(kTransportLogWarning) << "Try to insert an uninitialized packet number";
      return false;
    }
    if (present_count_ == 0) {
      ZORVAT_CHECK(entries_.empty());
      ZORVAT_CHECK(!first_packet_.IsInitialized());
      entries_.clear();
      entries_.push_back(Entry{std::move(value), true});
      present_count_ = 1;
      first_packet_ = pn;
      return true;
    }
    if (pn < first_packet_) {
      if (!Fits(last_packet() - pn)) return false;
      const uint32_t holes = first_packet_ - pn - 1;
      if (holes > 0) entries_.prepend(holes, Entry{default_value_, false});
      entries_.push_front(Entry{std::move(value), true});
      first_packet_ = pn;
      ++present_count_;
      return true;
    }
    if (pn >= first_packet_ && pn - first_packet_ < entries_.size()) {
      Entry& entry = entries_[pn - first_packet_];
      entry.value = std::move(value);
      if (!entry.present) {
        entry.present = true;
        ++present_count_;
      }
      return true;
    }
    return Append(pn, std::move(value));
  }

  // In-order insert: only after the last number (or into an empty map).
  bool EmplaceBack(PacketNumber pn, T value) {
    if (!pn.IsInitialized()) {
      ZORVAT_LOG(kTransportLogWarning) << "Try to insert an uninitialized packet number";
      return false;
    }
    if (present_count_ == 0) return Emplace(pn, std::move(value));
    return Append(pn, std::move(value));
  }

  // EmplaceBack for a value the caller fills in place: returns the new
  // entry's value (the default value until filled), null where EmplaceBack
  // would refuse. Spares a large value its copies on the way in.
  T* EmplaceBackInPlace(PacketNumber pn) {
    if (present_count_ == 0 || !pn.IsInitialized()) {
      if (!EmplaceBack(pn, default_value_)) return nullptr;
      return &entries_.front().value;
    }
    Entry* entry = AppendEntry(pn);
    return entry != nullptr ? &entry->value : nullptr;
  }
  // EmplaceBackInPlace for a caller that sets every member of the value:
  // the new entry's slot holds whatever it last held (the default value
  // only in an empty map), sparing a large value's copy of the default.
  T* EmplaceBackForOverwrite(PacketNumber pn) {
    if (present_count_ == 0 || !pn.IsInitialized()) return EmplaceBackInPlace(pn);
    Entry* entry = AppendEntry(pn, false);
    return entry != nullptr ? &entry->value : nullptr;
  }

  void Clear() {
    entries_.clear();
    present_count_ = 0;
    first_packet_.Clear();
  }

  // Marks [lower, upper) absent. Absent entries are dropped from the front
  // only when the range starts at or below the first number.
  void RemoveRange(PacketNumber lower, PacketNumber upper) {
    if (!lower.IsInitialized() || !upper.IsInitialized() || present_count_ == 0) return;
    const PacketNumber end = last_packet() + 1;
    if (lower <= first_packet_ && upper > last_packet()) {
      Clear();
      return;
    }
    const PacketNumber from = lower > first_packet_ ? lower : first_packet_;
    const PacketNumber to = upper < end ? upper : end;
    if (from < to) {
      const size_t stop = to - first_packet_;
      for (size_t i = from - first_packet_; i < stop && i < entries_.size(); ++i) {
        if (entries_[i].present) {
          entries_[i].present = false;
          entries_[i].value = default_value_;
          --present_count_;
        }
      }
    }
    if (from == first_packet_ && to != first_packet_) TrimFront();
  }

  // The first entry's value (the first entry is always present); null in
  // an empty map.
  const T* first_entry() const { return present_count_ > 0 ? &entries_.front().value : nullptr; }
  // Remove(first_packet()) without the lookup.
  void RemoveFirst() {
    if (present_count_ == 0) return;
    entries_.front().present = false;
    --present_count_;
    TrimFront();
  }

  // Marks one entry absent; false when it is not held or already absent.
  bool Remove(PacketNumber pn) {
    Entry* entry = Find(pn);
    if (entry == nullptr || !entry->present) return false;
    entry->present = false;
    --present_count_;
    // The first entry leaves the ring at once; its value is never read
    // again, so it is not reset (the slot is refilled when reused).
    if (pn == first_packet_) {
      TrimFront();
      return true;
    }
    entry->value = default_value_;
    return true;
  }

  // For a map of receive times (connection clock, ms): removes entries from
  // the front while the first one arrived kReceiveTimeExpiryMs or more
  // before `now_ms`, stopping at the first that is younger (later numbers
  // that arrived earlier wait behind it). Returns the number after the last
  // one removed, the owner's least acceptable number; uninitialized when
  // none expired.
  static constexpr int64_t kReceiveTimeExpiryMs = 5000;
  PacketNumber ExpireOlderThan(int64_t now_ms) {
    static_assert(std::is_same<T, int64_t>::value, "receive times only");
    PacketNumber least_acceptable;
    // now - 5000 without overflow; a clock that early expires nothing.
    if (now_ms < std::numeric_limits<int64_t>::min() + kReceiveTimeExpiryMs) {
      return least_acceptable;
    }
    const int64_t expired_before = now_ms - kReceiveTimeExpiryMs;
    while (present_count_ > 0 && entries_.front().value <= expired_before) {
      least_acceptable = first_packet_ + 1;
      Remove(first_packet_);
    }
    return least_acceptable;
  }

  // The value of a present entry, or null.
  const T* GetEntry(PacketNumber pn) const {
    const Entry* entry = Lookup(pn);
    return entry != nullptr && entry->present ? &entry->value : nullptr;
  }
  T* GetEntry(PacketNumber pn) {
    Entry* entry = Find(pn);
    return entry != nullptr && entry->present ? &entry->value : nullptr;
  }
  // The entry of a number between the first and the last, present or not.
  const Entry* Lookup(PacketNumber pn) const {
    return const_cast<PacketNumberMap*>(this)->Find(pn);
  }

  // Calls `visit(PacketNumber, const Entry&)` for every entry in ascending
  // order, absent ones included.
  template <typename Visit>
  void ForEach(Visit visit) const {
    PacketNumber pn = first_packet_;
    for (size_t i = 0; i < entries_.size(); ++i) visit(pn++, entries_[i]);
  }

  PacketNumber first_packet() const { return first_packet_; }
  // Uninitialized when the map is empty.
  PacketNumber last_packet() const {
    if (entries_.empty()) return PacketNumber();
    return first_packet_ + static_cast<int>(entries_.size() - 1);
  }
  uint32_t present_count() const { return present_count_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const T& default_value() const { return default_value_; }
  uint32_t window() const { return window_; }

 private:
  Entry* Find(PacketNumber pn) {
    if (!pn.IsInitialized() || present_count_ == 0 || pn < first_packet_) return nullptr;
    const uint32_t offset = pn - first_packet_;
    return offset < entries_.size() ? &entries_[offset] : nullptr;
  }

  // Whether a span of `distance` + 1 numbers fits the window.
  bool Fits(uint32_t distance) {
    if (distance < window_) return true;
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << "packet number map refuses a span of " << distance + 1 << " numbers, window " << window_;
    return false;
  }

  bool Append(PacketNumber packet_number, T value) {
    Entry* entry = AppendEntry(packet_number);
    if (entry == nullptr) return false;
    entry->value = std::move(value);
    return true;
  }

  // Adds a present entry (holding the default value) after the last number,
  // holes before it; null when it is not after the last or stretches the
  // map past its window.
  Entry* AppendEntry(PacketNumber packet_number, bool with_default = true) {
    if (!(packet_number > last_packet()) || !Fits(packet_number - first_packet_)) return nullptr;
    const uint32_t holes = packet_number - last_packet() - 1;
    if (holes > 0) entries_.append(holes, Entry{default_value_, false});
    Entry& entry = entries_.push_back_slot();
    if (with_default) entry.value = default_value_;
    entry.present = true;
    ++present_count_;
    ZORVAT_CHECK_EQ(packet_number, last_packet());
    return &entry;
  }

  void TrimFront() {
    while (!entries_.empty() && !entries_.front().present) {
      entries_.pop_front();
      ++first_packet_;
    }
    if (entries_.empty()) first_packet_.Clear();
  }

  T default_value_;
  uint32_t window_;
  internal::EntryRing<Entry> entries_;
  uint32_t present_count_ = 0;
  PacketNumber first_packet_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_NUMBER_MAP_H_
