#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACKET_RECORD_RING_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACKET_RECORD_RING_H_

// Per-packet records of a sender over a contiguous run of packet numbers,
// with holes, in one flat power-of-two array indexed by the number itself
// (its low bits). It answers like the packet-number map (same inserts,
// refusals, holes and front trims) for the operations the senders use, at
// a few instructions per send and per acknowledgement: no block table, no
// head offset, absent slots not rewritten.
//
//   PacketRecordRing<Record> records(32768);
//   if (Record* r = records.EmplaceBackForOverwrite(pn)) *r = Record{...};
//   if (Record* r = records.GetEntry(acked_pn)) ...
//   records.Remove(acked_pn);
//
// Invariants: the first entry of a non-empty ring is present; absent
// entries may stand at the back. The span from the first number to the
// last never exceeds the window given at construction (at most 2^16, so
// that the array's size divides 2^24 and the index of a number stays the
// same when the numbers wrap): an insert that would widen it is refused.
// The array doubles when the span outgrows it and is kept across trims.
//
// Thread: one thread; a value type.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

template <typename T>
class PacketRecordRing {
 public:
  static constexpr uint32_t kMaxWindow = 65536;

  struct Slot {
    T value;
    bool present;
  };

  explicit PacketRecordRing(uint32_t window = kMaxWindow)
      : window_(window < kMaxWindow ? window : kMaxWindow) {}

  // Stores `value` for `pn`: before the first number, in a hole, over a
  // present entry or after the last. False for an uninitialized number or
  // one that would stretch the span past the window.
  bool Emplace(PacketNumber pn, const T& value) {
    if (!pn.IsInitialized()) {
      ZORVAT_LOG(kTransportLogWarning) << "Try to insert an uninitialized packet number";
      return false;
    }
    if (present_count_ == 0) {
      Reserve(1);
      first_ = pn;
      span_ = 1;
      Set(pn, value);
      present_count_ = 1;
      return true;
    }
    if (pn < first_) {
      if (!Fits(last_packet() - pn)) return false;
      const uint32_t added = first_ - pn;
      Reserve(span_ + added);
      // The holes between the new first number and the old one.
      for (PacketNumber p = pn + 1; p != first_; ++p) At(p).present = false;
      first_ = pn;
      span_ += added;
      Set(pn, value);
      ++present_count_;
      return true;
    }
    if (pn >= first_ && pn - first_ < span_) {
      Slot& slot = At(pn);
      slot.value = value;
      if (!slot.present) {
        slot.present = true;
        ++present_count_;
      }
      return true;
    }
    Slot* slot = Append(pn);
    if (slot == nullptr) return false;
    slot->value = value;
    return true;
  }

  // An in-order insert (after the last number, or into an empty ring) for
  // a caller that sets every member of the value: the slot holds whatever
  // it last held. Null where Emplace would refuse, or where `pn` is not
  // after the last number.
  [[gnu::always_inline]] T* EmplaceBackForOverwrite(PacketNumber pn) {
    // The usual send: the number after the last, within the window and the
    // array (an uninitialized number never equals the next one).
    if (present_count_ > 0 && pn.value() == ((first_.value() + span_) & PacketNumber::kMask) &&
        span_ < window_ && span_ < capacity_) {
      ++span_;
      ++present_count_;
      Slot& slot = At(pn);
      slot.present = true;
      return &slot.value;
    }
    return EmplaceBackSlowly(pn);
  }

  // The value of a present entry, or null.
  T* GetEntry(PacketNumber pn) {
    Slot* slot = Find(pn);
    return slot != nullptr && slot->present ? &slot->value : nullptr;
  }
  const T* GetEntry(PacketNumber pn) const {
    return const_cast<PacketRecordRing*>(this)->GetEntry(pn);
  }
  // The slot of a number between the first and the last, present or not.
  const Slot* Lookup(PacketNumber pn) const {
    return const_cast<PacketRecordRing*>(this)->Find(pn);
  }
  // Fetches the slot `pn` would occupy into the cache (a hint, whatever the
  // number: it never reads outside the array).
  void Prefetch(PacketNumber pn) const {
    if (capacity_ > 0) __builtin_prefetch(&slots_[pn.value() & mask_]);
  }
  // The first entry's value (always present); null in an empty ring.
  const T* first_entry() const { return present_count_ > 0 ? &At(first_).value : nullptr; }

  // Calls `visit(const T&)` for every present entry from `from` up to `to`
  // (excluded), in order: the entries GetEntry finds on that walk, without
  // a lookup each.
  template <typename Visit>
  void ForEachPresent(PacketNumber from, PacketNumber to, Visit visit) const {
    if (present_count_ == 0 || !from.IsInitialized() || !to.IsInitialized() || !(from < to)) {
      return;
    }
    uint32_t count = to - from;
    PacketNumber start = from;
    if (from < first_) {
      // The numbers before the first hold nothing.
      const uint32_t skipped = first_ - from;
      if (skipped >= count) return;
      count -= skipped;
      start = first_;
    }
    const uint32_t offset = start - first_;
    if (offset >= span_) return;
    if (count > span_ - offset) count = span_ - offset;
    uint32_t index = start.value() & mask_;
    for (uint32_t i = 0; i < count; ++i, index = (index + 1) & mask_) {
      const Slot& slot = slots_[index];
      if (slot.present) visit(slot.value);
    }
  }

  // Marks one entry absent; false when it is not held or already absent.
  // The first entry leaves at once, with any absent ones behind it.
  bool Remove(PacketNumber pn) {
    Slot* slot = Find(pn);
    if (slot == nullptr || !slot->present) return false;
    slot->present = false;
    --present_count_;
    if (pn == first_) TrimFront();
    return true;
  }
  // Remove(first_packet()) without the lookup.
  void RemoveFirst() {
    if (present_count_ == 0) return;
    At(first_).present = false;
    --present_count_;
    TrimFront();
  }

  PacketNumber first_packet() const { return first_; }
  // Uninitialized when the ring is empty.
  PacketNumber last_packet() const {
    if (span_ == 0) return PacketNumber();
    return first_ + static_cast<int>(span_ - 1);
  }
  uint32_t present_count() const { return present_count_; }
  // Numbers from the first to the last, holes included.
  size_t size() const { return span_; }
  bool empty() const { return span_ == 0; }
  uint32_t window() const { return window_; }

 private:
  Slot& At(PacketNumber pn) { return slots_[pn.value() & mask_]; }

  // EmplaceBackForOverwrite past its usual case: the first entry, a gap,
  // a refusal.
  [[gnu::noinline]] T* EmplaceBackSlowly(PacketNumber pn) {
    if (present_count_ == 0 || !pn.IsInitialized()) {
      if (!Emplace(pn, T())) return nullptr;
      return &At(first_).value;
    }
    Slot* slot = Append(pn);
    return slot != nullptr ? &slot->value : nullptr;
  }
  const Slot& At(PacketNumber pn) const { return slots_[pn.value() & mask_]; }

  void Set(PacketNumber pn, const T& value) {
    Slot& slot = At(pn);
    slot.value = value;
    slot.present = true;
  }

  // A number before the first is at least half the number space past it
  // (span_ never comes near that), so the one distance test covers both
  // sides.
  Slot* Find(PacketNumber pn) {
    if (!pn.IsInitialized() || present_count_ == 0) return nullptr;
    return pn - first_ < span_ ? &At(pn) : nullptr;
  }

  // Whether a span of `distance` + 1 numbers fits the window.
  bool Fits(uint32_t distance) {
    if (distance < window_) return true;
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << "packet number map refuses a span of " << distance + 1 << " numbers, window " << window_;
    return false;
  }

  // A present slot after the last number, holes before it; null when `pn`
  // is not after the last or stretches the span past the window.
  Slot* Append(PacketNumber pn) {
    if (!(pn > last_packet()) || !Fits(pn - first_)) return nullptr;
    const uint32_t added = pn - last_packet();
    Reserve(span_ + added);
    if (added > 1) {
      for (PacketNumber p = last_packet() + 1; p != pn; ++p) At(p).present = false;
    }
    span_ += added;
    Slot& slot = At(pn);
    slot.present = true;
    ++present_count_;
    return &slot;
  }

  void TrimFront() {
    while (span_ > 0 && !At(first_).present) {
      ++first_;
      --span_;
    }
    if (span_ == 0) first_.Clear();
  }

  // The check stays inline; only growing is a call.
  void Reserve(uint32_t span) {
    if (span > capacity_) Grow(span);
  }

  // Doubles the array until `span` numbers fit, each held entry moving to
  // its number's slot in the new one.
  [[gnu::noinline]] void Grow(uint32_t span) {
    size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (capacity < span) capacity *= 2;
    std::vector<Slot> grown(capacity, Slot{T(), false});
    const uint32_t mask = static_cast<uint32_t>(capacity - 1);
    PacketNumber p = first_;
    for (uint32_t i = 0; i < span_; ++i, ++p) grown[p.value() & mask] = At(p);
    slots_ = std::move(grown);
    mask_ = mask;
    capacity_ = static_cast<uint32_t>(capacity);
  }

  uint32_t window_;
  std::vector<Slot> slots_;
  uint32_t mask_ = 0;
  uint32_t capacity_ = 0;
  uint32_t span_ = 0;
  uint32_t present_count_ = 0;
  PacketNumber first_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACKET_RECORD_RING_H_
