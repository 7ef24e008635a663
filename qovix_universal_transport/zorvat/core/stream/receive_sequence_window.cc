#include "qovix_universal_transport/zorvat/core/stream/receive_sequence_window.h"

#include "qovix_universal_transport/zorvat/core/stream/stream_send_cache.h"

namespace qovix {
namespace zorvat {
namespace {
constexpr int64_t kStaleGraceMs = 250;
constexpr uint32_t kStaleRunLimit = 128;
}  // namespace

ReceiveSequenceWindow::CheckResult ReceiveSequenceWindow::Check(TimeDelta now, uint32_t sequence) {
  last_check_time_ = now;
  const uint32_t s = sequence & mask_;
  if (!started_) {
    started_ = true;
    base_ = s;
    entries_.push_back(Entry{true, now});
    return kNew;
  }
  const uint32_t half = mask_ / 2;
  const uint32_t distance = (s - base_) & mask_;
  if (s != base_ && (distance >= half || distance == 0)) return kStale;
  const auto count = static_cast<uint32_t>(entries_.size());
  if (distance < count) {
    Entry& entry = entries_[distance];
    if (entry.received) return kDuplicate;
    entry.received = true;
    return kNew;
  }
  if (distance - count < kStreamAheadLimit) {
    while (entries_.size() < distance) entries_.push_back(Entry{false, now});
    entries_.push_back(Entry{true, now});
    return kNew;
  }
  return kStale;
}

void ReceiveSequenceWindow::Reset() {
  entries_.clear();
  started_ = false;
  last_success_time_ = last_check_time_;
  reject_streak_ = 0;
}

bool ReceiveSequenceWindow::Accept(TimeDelta now, uint32_t sequence) {
  CheckResult result = Check(now, sequence);
  while (result == kStale) {
    if (now <= last_success_time_ + TimeDelta::FromMilliseconds(kStaleGraceMs)) {
      const uint32_t streak = reject_streak_++;
      if (streak < kStaleRunLimit) return false;
    }
    Reset();
    result = Check(now, sequence);
  }
  last_success_time_ = now;
  reject_streak_ = 0;
  return result == kNew;
}

void ReceiveSequenceWindow::Expire(TimeDelta now) {
  if (lifetime_.IsInfinite()) return;
  while (entries_.size() > 1 && entries_.front().time + lifetime_ < now) {
    entries_.pop_front();
    base_ = (base_ + 1) & mask_;
  }
}

}  // namespace zorvat
}  // namespace qovix
