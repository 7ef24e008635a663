#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_SEQUENCE_CACHE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_SEQUENCE_CACHE_H_

// A bounded, insertion-ordered map from a 16-bit sequence number to a
// record: the store behind every resend cache of the call engine (sent audio
// frames, sent audio and video packets per stream) and behind the sequence
// windows of the remote peers.
//
//   SequenceCache<FrameRef> frames(300);
//   frames.put(frame->seq, frame);        // the oldest goes when 300 are held
//   if (FrameRef* found = frames.find(seq)) ...
//   frames.eraseExpired([&](uint16_t, const FrameRef& f) { return old(f); },
//                       /*stop_at_kept=*/true);
//
// Lookups, insertions and erasures are O(1): nodes live in one array linked
// oldest to newest, found through an open-addressing index kept at most half
// full. Nothing is allocated once the cache has held `capacity` entries.
// Records must be default-constructible and movable; an erased record is
// replaced by a default one at once, so references it held are released.
// A copy put into a full cache is assigned over the record it evicts, so a
// record's own buffers (a payload string) keep their capacity from one
// packet to the next: a full cache of packets then allocates nothing either,
// where a new payload per packet and the oldest one freed would, packet
// after packet of varying sizes, spread the heap it lives on.
//
// Thread: the owner's (the major worker for the call engine's caches).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qovix {
namespace rtc {

template <typename Record>
class SequenceCache {
 public:
  // At most `capacity` entries (a capacity of 0 holds one).
  explicit SequenceCache(size_t capacity)
      : capacity_(capacity == 0 ? 1 : (capacity > kKeyCount ? kKeyCount : capacity)) {
    rehash(kInitialSlots);
  }

  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // A present key gets the new record in place and keeps its age; a new key,
  // when the cache is full, first evicts the oldest entry.
  void put(uint16_t key, const Record& record) {
    // A new node may move the nodes (and `record`, were it one of them).
    if (size_ < capacity_ && lookup(key) == kNone) {
      place(key) = Record(record);
      return;
    }
    place(key) = record;
  }
  void put(uint16_t key, Record&& record) { place(key) = std::move(record); }

  // The record of `key`, or null. Valid until the next change of the cache.
  Record* find(uint16_t key) {
    int32_t at = lookup(key);
    return at == kNone ? nullptr : &nodes_[at].record;
  }
  const Record* find(uint16_t key) const {
    int32_t at = lookup(key);
    return at == kNone ? nullptr : &nodes_[at].record;
  }
  bool contains(uint16_t key) const { return lookup(key) != kNone; }

  // Whether `key` was present.
  bool erase(uint16_t key) {
    int32_t at = lookup(key);
    if (at == kNone) return false;
    eraseNode(at);
    return true;
  }

  void clear() {
    nodes_.clear();
    head_ = tail_ = free_list_ = kNone;
    size_ = 0;
    rehash(kInitialSlots);
  }

  // The oldest entry; only on a non-empty cache.
  uint16_t oldestKey() const { return nodes_[head_].key; }
  const Record& oldest() const { return nodes_[head_].record; }
  void eraseOldest() {
    if (head_ != kNone) eraseNode(head_);
  }

  // Walks the entries oldest first and erases those for which
  // `expired(key, record)` holds; with `stop_at_kept` the walk ends at the
  // first entry kept. Returns how many were erased.
  template <typename Predicate>
  size_t eraseExpired(Predicate expired, bool stop_at_kept) {
    size_t erased = 0;
    for (int32_t at = head_; at != kNone;) {
      int32_t next = nodes_[at].next;
      if (expired(nodes_[at].key, static_cast<const Record&>(nodes_[at].record))) {
        eraseNode(at);
        ++erased;
      } else if (stop_at_kept) {
        break;
      }
      at = next;
    }
    return erased;
  }

  // Calls `visit(key, record)` for every entry, oldest first.
  template <typename Visitor>
  void forEach(Visitor visit) const {
    for (int32_t at = head_; at != kNone; at = nodes_[at].next)
      visit(nodes_[at].key, nodes_[at].record);
  }

 private:
  static constexpr int32_t kNone = -1;
  static constexpr size_t kKeyCount = 65536;
  static constexpr size_t kInitialSlots = 8;

  struct Node {
    uint16_t key = 0;
    int32_t prev = kNone;
    int32_t next = kNone;
    Record record{};
  };

  // Fibonacci hashing spreads runs of consecutive and of strided numbers.
  size_t slotOf(uint16_t key) const {
    return static_cast<size_t>((static_cast<uint32_t>(key) * 2654435769u) >> shift_);
  }
  size_t mask() const { return slots_.size() - 1; }

  int32_t lookup(uint16_t key) const {
    for (size_t i = slotOf(key);; i = (i + 1) & mask()) {
      int32_t at = slots_[i];
      if (at == kNone || nodes_[at].key == key) return at;
    }
  }

  void insertIndex(int32_t at) {
    size_t i = slotOf(nodes_[at].key);
    while (slots_[i] != kNone) i = (i + 1) & mask();
    slots_[i] = at;
  }

  // Removes the index entry of node `at`, shifting later members of its
  // probe run back so that no lookup stops early.
  void removeIndex(int32_t at) {
    size_t hole = slotOf(nodes_[at].key);
    while (slots_[hole] != at) hole = (hole + 1) & mask();
    for (size_t i = (hole + 1) & mask(); slots_[i] != kNone; i = (i + 1) & mask()) {
      size_t home = slotOf(nodes_[slots_[i]].key);
      // Move the entry into the hole unless its home lies cyclically in
      // (hole, i], where it is still reachable.
      bool reachable = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (!reachable) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole] = kNone;
  }

  void rehash(size_t slot_count) {
    slots_.assign(slot_count, kNone);
    shift_ = 32;
    for (size_t n = slot_count; n > 1; n >>= 1) --shift_;
    for (int32_t at = head_; at != kNone; at = nodes_[at].next) insertIndex(at);
  }

  // The record to assign for `key`: its own when present, else a new
  // entry's, which in a full cache is the evicted oldest one's record,
  // unlinked but not cleared.
  Record& place(uint16_t key) {
    int32_t at = lookup(key);
    if (at != kNone) return nodes_[at].record;
    if (size_ >= capacity_) {
      at = head_;
      unlink(at);
      removeIndex(at);
    } else {
      if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
      at = allocateNode();
      ++size_;
    }
    nodes_[at].key = key;
    linkBack(at);
    insertIndex(at);
    return nodes_[at].record;
  }

  int32_t allocateNode() {
    if (free_list_ != kNone) {
      int32_t at = free_list_;
      free_list_ = nodes_[at].next;
      return at;
    }
    nodes_.emplace_back();
    return static_cast<int32_t>(nodes_.size() - 1);
  }

  void linkBack(int32_t at) {
    nodes_[at].prev = tail_;
    nodes_[at].next = kNone;
    if (tail_ != kNone) {
      nodes_[tail_].next = at;
    } else {
      head_ = at;
    }
    tail_ = at;
  }

  // Takes node `at` out of the age order.
  void unlink(int32_t at) {
    Node& node = nodes_[at];
    if (node.prev != kNone) {
      nodes_[node.prev].next = node.next;
    } else {
      head_ = node.next;
    }
    if (node.next != kNone) {
      nodes_[node.next].prev = node.prev;
    } else {
      tail_ = node.prev;
    }
  }

  void eraseNode(int32_t at) {
    removeIndex(at);
    unlink(at);
    Node& node = nodes_[at];
    node.record = Record();
    node.prev = kNone;
    node.next = free_list_;
    free_list_ = at;
    --size_;
  }

  size_t capacity_;
  size_t size_ = 0;
  std::vector<Node> nodes_;
  // Node index per slot, kNone when empty; a power of two in size.
  std::vector<int32_t> slots_;
  // 32 - log2(slot count); set by rehash.
  uint32_t shift_ = 29;
  int32_t head_ = kNone;  // oldest
  int32_t tail_ = kNone;  // newest
  int32_t free_list_ = kNone;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RESEND_CACHE_SEQUENCE_CACHE_H_
