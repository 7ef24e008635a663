#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_SEND_CACHE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_SEND_CACHE_H_

// The frames a stream's writer holds until they are acknowledged or too old,
// indexed by their 16-bit sequence, with the order in which they go out.
//
//   StreamSendCache cache(kStreamSequenceMask, &listener, kSendOrderFifo);
//   cache.Add(now, std::move(frame));
//   while (PendingFrame* next = cache.NextToSend()) { send; cache.PopSent(); }
//
// Memory is bounded by a byte limit (4 MiB unless set), an ahead window of
// 8096 sequences and two lifetimes. A run of sequences outside the window
// (the sender restarted its numbering) resets the cache instead of refusing
// forever.
// Thread: the session's thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

// How far past the newest entry a sequence may lie, in the send cache, the
// receive sequence window and a reliable stream's reassembly.
constexpr uint32_t kStreamAheadLimit = 8096;
constexpr uint32_t kDefaultSendCacheMaxBytes = 4 * 1024 * 1024;
constexpr uint16_t kUnlimitedRetransmissions = 0xffff;

struct PendingFrame {
  uint32_t sequence = 0;
  uint32_t length = 0;
  uint16_t retransmissions = 0;
  uint16_t transmissions = 0;
  uint16_t losses = 0;
  TimeDelta time;
  uint8_t priority = 4;
  BufferSliceList data;
  bool batch_end = false;
  bool no_retransmit = false;
  bool present = false;
  bool sent = false;
  bool acked = false;
  bool queued = false;
  // Lost on every transmission and never to be resent: nothing can come of
  // it but a late ack, so it no longer holds the cache's base.
  bool abandoned = false;
};

enum SendOrderType : int32_t { kSendOrderFifo = 0, kSendOrderPriority = 1 };

class SendOrderQueue {
 public:
  virtual ~SendOrderQueue() = default;
  virtual void Push(uint32_t sequence, uint16_t length, bool retransmission, uint8_t priority) = 0;
  virtual bool Empty() const = 0;
  virtual uint32_t Front() const = 0;
  virtual void Pop() = 0;
  virtual uint32_t QueuedBytes() const = 0;
  virtual void Clear() = 0;
};

// Retransmissions first, each lane in arrival order.
class FifoSendOrder : public SendOrderQueue {
 public:
  void Push(uint32_t sequence, uint16_t length, bool retransmission, uint8_t priority) override;
  bool Empty() const override { return retransmissions_.empty() && fresh_.empty(); }
  uint32_t Front() const override;
  void Pop() override;
  uint32_t QueuedBytes() const override { return bytes_; }
  void Clear() override;

 private:
  struct Item {
    uint32_t sequence;
    uint16_t length;
  };
  std::deque<Item> retransmissions_;
  std::deque<Item> fresh_;
  uint32_t bytes_ = 0;
};

// Retransmissions first, then the smaller priority value, then arrival.
class PrioritySendOrder : public SendOrderQueue {
 public:
  void Push(uint32_t sequence, uint16_t length, bool retransmission, uint8_t priority) override;
  bool Empty() const override { return heap_.empty(); }
  uint32_t Front() const override { return heap_.top().sequence; }
  void Pop() override;
  uint32_t QueuedBytes() const override { return bytes_; }
  void Clear() override;

 private:
  struct Item {
    uint32_t sequence;
    uint16_t length;
    uint8_t priority;
    uint64_t arrival;
    bool retransmission;
  };
  struct Later {
    bool operator()(const Item& a, const Item& b) const;
  };
  std::priority_queue<Item, std::vector<Item>, Later> heap_;
  uint64_t arrivals_ = 0;
  uint32_t bytes_ = 0;
};

// The cache's entries, oldest first, in one ring of slots that only grows
// (doubling, to a power of two). A deque of these frames took an allocation
// every few entries and walked its blocks on every index. Growing moves the
// entries: a pointer to an entry holds only until the next push_back.
class PendingFrameRing {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  PendingFrame& operator[](size_t i) { return *slots_[(head_ + i) & mask_]; }
  const PendingFrame& operator[](size_t i) const { return *slots_[(head_ + i) & mask_]; }
  PendingFrame& front() { return *slots_[head_]; }
  const PendingFrame& front() const { return *slots_[head_]; }
  PendingFrame& back() { return (*this)[size_ - 1]; }
  void push_back(PendingFrame&& frame);
  // Drops the oldest entry (its slices released at once).
  void pop_front() {
    if (size_ == 0) return;
    slots_[head_].reset();
    head_ = (head_ + 1) & mask_;
    --size_;
  }
  void clear();

 private:
  // Entries are made and ended in place, as in a deque: a free slot holds
  // nothing.
  std::vector<std::optional<PendingFrame>> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
  size_t mask_ = 0;
};

class SendCacheListener {
 public:
  virtual ~SendCacheListener() = default;
  // The bytes waiting in the order queue changed by `delta`.
  virtual void OnQueuedBytesChanged(int32_t delta) = 0;
};

class StreamSendCache {
 public:
  StreamSendCache(uint32_t mask, SendCacheListener* listener, int32_t order_type);

  // Stores a new frame (moved from); false when refused (no room, a
  // duplicate, or out of window while the refusal run lasts), `frame` then
  // left as it was.
  bool Add(TimeDelta now, PendingFrame&& frame);
  void Expire(TimeDelta now);
  // Drops the acknowledged (or abandoned) frames at the front: the ones any
  // Expire would drop whatever the time, so that their bytes make room at
  // the acknowledgement instead of at the next tick.
  void ReleaseAckedFront();
  void Reset();
  PendingFrame* NextToSend();
  void PopSent();
  // PopSent when `sequence` is still the next to send: a write or a loss
  // made from inside its send may have put another one in front.
  void PopSent(uint32_t sequence);
  // True for the first transmission.
  bool MarkSent(uint32_t sequence);
  bool MarkAcked(uint32_t sequence);
  // True when every transmission of the frame was reported lost.
  bool CountLoss(uint32_t sequence);
  bool CanRetransmit(uint32_t sequence) const;
  // Marks a frame that was lost on every transmission and may not be resent
  // (no-retransmit, or its limit reached) so that Expire releases it; false
  // when the frame may still be resent or acked in the normal course.
  bool Abandon(uint32_t sequence);
  bool Retransmit(uint32_t sequence);

  uint32_t RoomBytes() const {
    return buffered_bytes_ < max_bytes_ ? max_bytes_ - buffered_bytes_ : 0;
  }
  bool Empty() const { return entries_.empty(); }
  uint32_t QueuedBytes() const { return order_ != nullptr ? order_->QueuedBytes() : 0; }
  // Whether any frame was ever added (a reset does not clear it).
  bool ever_added() const { return ever_added_; }
  uint32_t buffered_bytes() const { return buffered_bytes_; }
  size_t entry_count() const { return entries_.size(); }
  uint32_t base() const { return base_; }
  // The entry of `sequence`, or null.
  PendingFrame* Find(uint32_t sequence);
  const PendingFrame* Find(uint32_t sequence) const;

  void SetMaxRetransmissions(uint16_t n) { max_retransmissions_ = n; }
  void SetFrameLifetime(TimeDelta t) { frame_lifetime_ = t; }
  void SetGapLifetime(TimeDelta t) { gap_lifetime_ = t; }
  // 0 means the default cap.
  void SetMaxBytes(uint32_t n) { max_bytes_ = n == 0 ? kDefaultSendCacheMaxBytes : n; }
  uint16_t max_retransmissions() const { return max_retransmissions_; }

 private:
  enum InsertResult { kStored = 0, kDuplicate = 1, kOutOfWindow = 2 };
  InsertResult Insert(TimeDelta now, PendingFrame& frame);
  void Queue(PendingFrame& entry, bool retransmission);
  void Report();

  const uint32_t mask_;
  const uint32_t ahead_limit_ = kStreamAheadLimit;
  SendCacheListener* const listener_;
  TimeDelta last_add_time_;
  TimeDelta last_success_time_;
  uint32_t dropped_streak_ = 0;
  uint32_t base_ = 0;
  bool started_ = false;
  bool ever_added_ = false;
  uint16_t max_retransmissions_ = kUnlimitedRetransmissions;
  TimeDelta frame_lifetime_ = TimeDelta::FromMilliseconds(6000);
  TimeDelta gap_lifetime_ = TimeDelta::FromMilliseconds(6000);
  uint32_t max_bytes_ = kDefaultSendCacheMaxBytes;
  uint32_t buffered_bytes_ = 0;
  PendingFrameRing entries_;
  std::unique_ptr<SendOrderQueue> order_;
  uint32_t reported_bytes_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_SEND_CACHE_H_
