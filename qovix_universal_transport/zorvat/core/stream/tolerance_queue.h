#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_TOLERANCE_QUEUE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_TOLERANCE_QUEUE_H_

// The bitrate the media encoders should aim at, from the transport's view
// of the path: the bytes waiting to be sent become a queueing delay at the
// drain rate; once the smoothed delay passes a tolerance, the available
// bandwidth is cut in proportion to it. Gives a start bitrate while nothing
// is known and can subtract the smoothed rate of another byte counter.
//
//   ToleranceQueue queue;
//   queue.SetRates(Bandwidth::Zero(), min, max);
//   Bandwidth target = queue.TargetBitrate(now, estimate, pacing_rate, queued_bytes);
//
// Arithmetic is 64-bit; the delay is capped at an hour so that no queue
// size can overflow the smoothing.
// Thread: the session's thread.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

class ToleranceQueue {
 public:
  ToleranceQueue() = default;
  virtual ~ToleranceQueue() = default;

  virtual Bandwidth TargetBitrate(TimeDelta now, Bandwidth available, Bandwidth drain_rate,
                                  uint32_t queued_bytes);
  virtual void Reset();
  virtual void ResetStartTime() { first_time_ = TimeDelta::Zero(); }
  virtual void SetRates(Bandwidth start, Bandwidth min, Bandwidth max);
  virtual void UpdateSubtractedRate(TimeDelta now, uint32_t total_bytes);
  virtual void SetToleranceTime(int64_t ms);

  TimeDelta queue_delay() const { return queue_delay_; }
  Bandwidth subtracted_rate() const { return subtracted_rate_; }

 private:
  Bandwidth StartRate() const;

  Bandwidth last_available_;
  Bandwidth target_;
  TimeDelta last_queue_delay_;
  TimeDelta queue_delay_;
  TimeDelta last_call_time_ = TimeDelta::FromMilliseconds(-1);
  TimeDelta idle_since_ = TimeDelta::FromMilliseconds(-1);
  Bandwidth start_rate_ = Bandwidth::FromKBitsPerSecond(300);
  Bandwidth min_rate_;
  Bandwidth max_rate_ = Bandwidth::Infinite();
  TimeDelta first_time_;
  TimeDelta rate_sample_time_ = TimeDelta::FromMilliseconds(-1);
  uint32_t rate_sample_bytes_ = 0;
  Bandwidth subtracted_rate_;
  TimeDelta tolerance_ = TimeDelta::FromMilliseconds(-1);
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_TOLERANCE_QUEUE_H_
