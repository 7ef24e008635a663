#include "qovix_universal_transport/zorvat/core/stream/stream_send_cache.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kOutOfWindowGraceMs = 2000;
constexpr uint32_t kOutOfWindowRunLimit = 128;

std::string AddressText(const void* address) {
  char text[32];
  snprintf(text, sizeof(text), "%p", address);
  return text;
}

uint16_t ClampLength(uint32_t n) { return static_cast<uint16_t>(std::min<uint32_t>(n, 0xffff)); }

bool Expired(TimeDelta lifetime, TimeDelta time, TimeDelta now) {
  return !lifetime.IsInfinite() && time + lifetime < now;
}

}  // namespace

void FifoSendOrder::Push(uint32_t sequence, uint16_t length, bool retransmission, uint8_t) {
  (retransmission ? retransmissions_ : fresh_).push_back(Item{sequence, length});
  bytes_ += length;
}

uint32_t FifoSendOrder::Front() const {
  return !retransmissions_.empty() ? retransmissions_.front().sequence : fresh_.front().sequence;
}

void FifoSendOrder::Pop() {
  std::deque<Item>& lane = !retransmissions_.empty() ? retransmissions_ : fresh_;
  if (lane.empty()) return;
  bytes_ -= lane.front().length;
  lane.pop_front();
}

void FifoSendOrder::Clear() {
  retransmissions_.clear();
  fresh_.clear();
  bytes_ = 0;
}

bool PrioritySendOrder::Later::operator()(const Item& a, const Item& b) const {
  if (a.retransmission != b.retransmission) return b.retransmission;
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.arrival > b.arrival;
}

void PrioritySendOrder::Push(uint32_t sequence, uint16_t length, bool retransmission,
                             uint8_t priority) {
  heap_.push(Item{sequence, length, priority, arrivals_++, retransmission});
  bytes_ += length;
}

void PrioritySendOrder::Pop() {
  if (heap_.empty()) return;
  bytes_ -= heap_.top().length;
  heap_.pop();
}

void PrioritySendOrder::Clear() {
  heap_ = decltype(heap_)();
  bytes_ = 0;
}

void PendingFrameRing::push_back(PendingFrame&& frame) {
  if (size_ == slots_.size()) {
    std::vector<std::optional<PendingFrame>> grown(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t i = 0; i < size_; ++i) {
      std::optional<PendingFrame>& slot = slots_[(head_ + i) & mask_];
      grown[i].emplace(std::move(*slot));
      slot.reset();
    }
    slots_.swap(grown);
    head_ = 0;
    mask_ = slots_.size() - 1;
  }
  slots_[(head_ + size_) & mask_].emplace(std::move(frame));
  ++size_;
}

void PendingFrameRing::clear() {
  while (size_ > 0) pop_front();
  head_ = 0;
}

StreamSendCache::StreamSendCache(uint32_t mask, SendCacheListener* listener, int32_t order_type)
    : mask_(mask), listener_(listener) {
  if (order_type == kSendOrderFifo) order_ = std::make_unique<FifoSendOrder>();
  if (order_type == kSendOrderPriority) order_ = std::make_unique<PrioritySendOrder>();
}

PendingFrame* StreamSendCache::Find(uint32_t sequence) {
  const uint32_t index = (sequence - base_) & mask_;
  return index < entries_.size() ? &entries_[index] : nullptr;
}

const PendingFrame* StreamSendCache::Find(uint32_t sequence) const {
  const uint32_t index = (sequence - base_) & mask_;
  return index < entries_.size() ? &entries_[index] : nullptr;
}

void StreamSendCache::Queue(PendingFrame& entry, bool retransmission) {
  if (order_ != nullptr) {
    order_->Push(entry.sequence, ClampLength(entry.data.total_length()), retransmission,
                 entry.priority);
  }
  entry.queued = true;
  Report();
}

void StreamSendCache::Report() {
  const uint32_t queued = QueuedBytes();
  if (listener_ == nullptr || queued == reported_bytes_) return;
  const auto delta = static_cast<int32_t>(static_cast<int64_t>(queued) - reported_bytes_);
  reported_bytes_ = queued;
  listener_->OnQueuedBytesChanged(delta);
}

StreamSendCache::InsertResult StreamSendCache::Insert(TimeDelta now, PendingFrame& frame) {
  last_add_time_ = now;
  const uint32_t s = frame.sequence & mask_;
  frame.sequence = s;
  frame.present = true;
  if (!started_) {
    started_ = true;
    base_ = s;
    frame.time = now;
    entries_.push_back(std::move(frame));
    Queue(entries_.back(), entries_.back().retransmissions != 0);
    return kStored;
  }
  const uint32_t half = mask_ / 2;
  const uint32_t behind = (s - base_) & mask_;
  if (s != base_ && (behind >= half || behind == 0)) return kOutOfWindow;
  const auto count = static_cast<uint32_t>(entries_.size());
  const uint32_t inside = (base_ + count - s) & mask_;
  if (inside > 0 && inside < half) {
    PendingFrame& slot = entries_[(s - base_) & mask_];
    if (slot.present) return kDuplicate;
    const TimeDelta gap_time = slot.time;
    slot = std::move(frame);
    slot.time = gap_time;
    Queue(slot, slot.retransmissions != 0);
    return kStored;
  }
  const uint32_t ahead = (base_ + count - s + ahead_limit_) & mask_;
  if (ahead > 0 && ahead < half) {
    const uint32_t index = (s - base_) & mask_;
    while (entries_.size() < index) {
      PendingFrame gap;
      gap.sequence = (base_ + static_cast<uint32_t>(entries_.size())) & mask_;
      gap.time = now;
      entries_.push_back(std::move(gap));
    }
    frame.time = now;
    entries_.push_back(std::move(frame));
    Queue(entries_.back(), entries_.back().retransmissions != 0);
    return kStored;
  }
  return kOutOfWindow;
}

bool StreamSendCache::Add(TimeDelta now, PendingFrame&& frame) {
  const uint32_t bytes = frame.data.total_length();
  if (uint64_t{buffered_bytes_} + bytes > max_bytes_) {
    ZORVAT_LOG(kTransportLogWarning) << "Cache failed: add new frame will exceed max buffer size";
    return false;
  }
  ever_added_ = true;
  InsertResult result = Insert(now, frame);
  if (result == kOutOfWindow) {
    if (now <= last_success_time_ + TimeDelta::FromMilliseconds(kOutOfWindowGraceMs)) {
      const uint32_t streak = dropped_streak_++;
      if (streak < kOutOfWindowRunLimit) return false;
    }
    ZORVAT_LOG(kTransportLogWarning)
        << AddressText(this)
        << "Lost too much, reset cache, last_success_time_: " << last_success_time_.ToMilliseconds()
        << ", now: " << now.ToMilliseconds() << ", dropped_streak_count_: " << dropped_streak_;
    Reset();
    result = Insert(now, frame);
  }
  if (result == kDuplicate) {
    last_success_time_ = now;
    dropped_streak_ = 0;
    return false;
  }
  last_success_time_ = now;
  dropped_streak_ = 0;
  buffered_bytes_ += bytes;
  return true;
}

void StreamSendCache::Expire(TimeDelta now) {
  while (!entries_.empty()) {
    const PendingFrame& front = entries_.front();
    const bool keep = !Expired(frame_lifetime_, front.time, now) && !front.acked &&
                      !front.abandoned &&
                      (front.present || !Expired(gap_lifetime_, front.time, now));
    if (keep) return;
    buffered_bytes_ -= std::min(buffered_bytes_, front.data.total_length());
    entries_.pop_front();
    base_ = (base_ + 1) & mask_;
  }
}

void StreamSendCache::ReleaseAckedFront() {
  while (!entries_.empty() && (entries_.front().acked || entries_.front().abandoned)) {
    buffered_bytes_ -= std::min(buffered_bytes_, entries_.front().data.total_length());
    entries_.pop_front();
    base_ = (base_ + 1) & mask_;
  }
}

void StreamSendCache::Reset() {
  last_success_time_ = last_add_time_;
  base_ = 0;
  started_ = false;
  dropped_streak_ = 0;
  buffered_bytes_ = 0;
  entries_.clear();
  if (order_ != nullptr) order_->Clear();
  Report();
}

PendingFrame* StreamSendCache::NextToSend() {
  while (order_ != nullptr && !order_->Empty() && !entries_.empty()) {
    PendingFrame* entry = Find(order_->Front());
    if (entry != nullptr && entry->present && !entry->acked) return entry;
    if (entry != nullptr) entry->queued = false;
    order_->Pop();
    Report();
  }
  return nullptr;
}

void StreamSendCache::PopSent() {
  if (order_ == nullptr || order_->Empty()) return;
  PendingFrame* entry = Find(order_->Front());
  if (entry != nullptr) entry->queued = false;
  order_->Pop();
  Report();
}

void StreamSendCache::PopSent(uint32_t sequence) {
  if (order_ == nullptr || order_->Empty() || order_->Front() != (sequence & mask_)) return;
  PopSent();
}

bool StreamSendCache::MarkSent(uint32_t sequence) {
  PendingFrame* entry = Find(sequence);
  if (entry == nullptr) return false;
  ++entry->transmissions;
  if (entry->sent) return false;
  entry->sent = true;
  return true;
}

bool StreamSendCache::MarkAcked(uint32_t sequence) {
  PendingFrame* entry = Find(sequence);
  if (entry == nullptr || !entry->present || !entry->sent || entry->acked) return false;
  entry->acked = true;
  return true;
}

bool StreamSendCache::CountLoss(uint32_t sequence) {
  PendingFrame* entry = Find(sequence);
  if (entry == nullptr) return false;
  ++entry->losses;
  return entry->losses >= entry->transmissions;
}

bool StreamSendCache::CanRetransmit(uint32_t sequence) const {
  const PendingFrame* entry = Find(sequence);
  if (entry == nullptr || !entry->present || entry->acked || entry->no_retransmit ||
      entry->queued) {
    return false;
  }
  return max_retransmissions_ == kUnlimitedRetransmissions ||
         entry->retransmissions < max_retransmissions_;
}

bool StreamSendCache::Abandon(uint32_t sequence) {
  PendingFrame* entry = Find(sequence);
  if (entry == nullptr || !entry->present || !entry->sent || entry->acked || entry->queued ||
      entry->losses < entry->transmissions) {
    return false;
  }
  const bool limit_reached = max_retransmissions_ != kUnlimitedRetransmissions &&
                             entry->retransmissions >= max_retransmissions_;
  if (!entry->no_retransmit && !limit_reached) return false;
  entry->abandoned = true;
  return true;
}

bool StreamSendCache::Retransmit(uint32_t sequence) {
  if (!CanRetransmit(sequence)) return false;
  PendingFrame* entry = Find(sequence);
  ++entry->retransmissions;
  Queue(*entry, true);
  return true;
}

}  // namespace zorvat
}  // namespace qovix
