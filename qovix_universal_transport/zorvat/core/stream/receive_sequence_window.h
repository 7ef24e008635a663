#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_RECEIVE_SEQUENCE_WINDOW_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_RECEIVE_SEQUENCE_WINDOW_H_

// The duplicate and staleness filter of a message stream's receive side: one
// entry per sequence from the oldest one kept, at most 8096 ahead of the
// newest. A persistent run of stale sequences (a restarted sender) resets
// the window rather than dropping forever.
// Thread: the session's thread.
//
//   ReceiveSequenceWindow window(kStreamSequenceMask);
//   if (window.Accept(now, sequence)) Deliver(message);
//   window.Expire(now);    // on the stream's tick

#include <cstddef>
#include <cstdint>
#include <deque>

#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

class ReceiveSequenceWindow {
 public:
  enum CheckResult { kNew, kDuplicate, kStale };

  explicit ReceiveSequenceWindow(uint32_t mask) : mask_(mask) {}

  // The filter with its reset rule: true for a sequence not seen before.
  bool Accept(TimeDelta now, uint32_t sequence);
  // One check, without the reset rule.
  CheckResult Check(TimeDelta now, uint32_t sequence);
  void Expire(TimeDelta now);
  void SetLifetime(TimeDelta lifetime) { lifetime_ = lifetime; }

  size_t entry_count() const { return entries_.size(); }
  uint32_t base() const { return base_; }

 private:
  struct Entry {
    bool received = false;
    TimeDelta time;
  };
  void Reset();

  const uint32_t mask_;
  TimeDelta lifetime_ = TimeDelta::FromMilliseconds(10000);
  uint32_t base_ = 0;
  bool started_ = false;
  TimeDelta last_check_time_;
  TimeDelta last_success_time_;
  uint32_t reject_streak_ = 0;
  std::deque<Entry> entries_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_RECEIVE_SEQUENCE_WINDOW_H_
