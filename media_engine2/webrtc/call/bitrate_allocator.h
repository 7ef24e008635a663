#ifndef MEDIA_ENGINE2_WEBRTC_CALL_BITRATE_ALLOCATOR_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_BITRATE_ALLOCATOR_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/bitrate_allocation.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;

// What a pluggable strategy sees of each registered stream.
struct BitrateTrackConfig {
  BitrateTrackConfig(uint32_t min_bps, uint32_t max_bps, bool enforce_min, std::string track)
      : min_bitrate_bps(min_bps),
        max_bitrate_bps(max_bps),
        enforce_min_bitrate(enforce_min),
        track_id(std::move(track)) {}
  virtual ~BitrateTrackConfig() = default;
  uint32_t min_bitrate_bps;
  uint32_t max_bitrate_bps;
  bool enforce_min_bitrate;
  std::string track_id;
};

// Replaces the built-in split when set.
class BitrateAllocationStrategy {
 public:
  virtual ~BitrateAllocationStrategy() = default;
  // One rate per track, in the order of `tracks`.
  virtual std::vector<uint32_t> AllocateBitrates(
      uint32_t available_bitrate, const std::vector<const BitrateTrackConfig*>& tracks) = 0;
};

// Splits the target send rate among the send streams: minimums first, then a
// priority-weighted share up to each maximum, then above the maximums up to a
// multiple; a paused stream resumes only when there is clearly room for it.
// Reports the sum of what the streams ask for to the limit observer.
//
// Thread: the transport controller's queue "rtp_send_controller" (network
// updates, audio streams), the video streams' worker queue and the
// configuration thread: one operation runs at a time under the allocator's
// (recursive) mutex, callbacks included; a caller on another thread waits for
// it. An observer or the limit observer calling back into the allocator from
// inside a callback does not run nested: the call is queued and runs right
// after the current operation, in order.
class BitrateAllocator : public BitrateAllocatorInterface {
 public:
  class LimitObserver {
   public:
    virtual void OnAllocationLimitsChanged(uint32_t min_send_bitrate_bps,
                                           uint32_t max_padding_bitrate_bps,
                                           uint32_t total_bitrate_bps,
                                           bool has_packet_feedback) = 0;

   protected:
    virtual ~LimitObserver() = default;
  };

  // `clock` null: the process real-time clock.
  explicit BitrateAllocator(LimitObserver* limit_observer, Clock* clock = nullptr);
  ~BitrateAllocator() override;
  BitrateAllocator(const BitrateAllocator&) = delete;
  BitrateAllocator& operator=(const BitrateAllocator&) = delete;

  void AddObserver(BitrateAllocatorObserver* observer,
                   const StreamAllocationConfig& config) override;
  void RemoveObserver(BitrateAllocatorObserver* observer) override;
  virtual void UpdateObserverConfig(BitrateAllocatorObserver* observer,
                                    const StreamAllocationConfig& config);
  virtual int GetStartBitrate(BitrateAllocatorObserver* observer) const;

  void OnNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms,
                        int64_t bwe_period_ms);
  void SetBitrateAllocationStrategy(std::unique_ptr<BitrateAllocationStrategy> strategy);

  int num_pause_events() const;
  uint8_t transmission_max_bitrate_multiplier() const { return multiplier_; }

 private:
  struct ObserverConfig : BitrateTrackConfig {
    ObserverConfig(BitrateAllocatorObserver* obs, const StreamAllocationConfig& config);
    uint32_t LastAllocatedBitrate() const;
    uint32_t MinBitrateWithHysteresis() const;

    BitrateAllocatorObserver* observer;
    uint32_t pad_up_bitrate_bps;
    int64_t allocated_bitrate_bps = -1;
    double media_ratio = 1.0;
    double bitrate_priority;
    bool has_packet_feedback;
  };
  using Allocation = std::vector<uint32_t>;  // one rate per config, same order

  // Runs `op` now, or after the running operation when called from inside
  // one of its callbacks.
  void RunOrQueue(std::function<void()> op);
  void DoAddObserver(BitrateAllocatorObserver* observer, const StreamAllocationConfig& config,
                     bool reallocate);
  void DoRemoveObserver(BitrateAllocatorObserver* observer);
  void DoNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms,
                        int64_t bwe_period_ms);
  void UpdateAllocationLimits();

  Allocation AllocateBitrates(uint32_t bitrate) const;
  Allocation LowRateAllocation(uint32_t bitrate) const;
  Allocation NormalRateAllocation(uint32_t bitrate, uint32_t sum_min) const;
  Allocation MaxRateAllocation(uint32_t bitrate, uint32_t sum_max) const;
  void DistributeBitrateEvenly(uint32_t bitrate, bool include_zero, uint32_t multiplier,
                               Allocation* allocation) const;
  bool EnoughBitrateForAllObservers(uint32_t bitrate, uint32_t sum_min) const;

  LimitObserver* const limit_observer_;
  Clock* const clock_;
  std::vector<ObserverConfig> configs_;
  uint32_t last_bitrate_bps_ = 0;
  uint32_t last_non_zero_bitrate_bps_ = 300000;
  uint8_t last_fraction_loss_ = 0;
  int64_t last_rtt_ = 0;
  // Observers registered before any network update see this period.
  int64_t last_bwe_period_ms_ = 1000;
  int num_pause_events_ = 0;
  int64_t last_bwe_log_time_ = 0;
  uint32_t total_requested_padding_bitrate_ = 0;
  uint32_t total_requested_min_bitrate_ = 0;
  uint32_t total_requested_max_bitrate_ = 0;
  bool has_packet_feedback_ = false;
  std::unique_ptr<BitrateAllocationStrategy> strategy_;
  const uint8_t multiplier_;
  // Guards every member above that changes, and the two below.
  mutable rtc::Mutex mutex_;
  bool in_operation_ = false;
  std::deque<std::function<void()>> pending_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_BITRATE_ALLOCATOR_H_
