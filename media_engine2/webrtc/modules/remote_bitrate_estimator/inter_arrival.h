#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_

// Groups packets sent within a short span (a video frame, a pacing burst)
// and, each time a group completes, yields the send-time, arrival-time and
// size differences between it and the group before, for the delay-change
// estimators. Packets reordered before the estimator and arrival clock jumps
// reset the grouping. No locks: the owner serialises calls.

#include <cstddef>
#include <cstdint>

namespace webrtc {

class InterArrival {
 public:
  // Over this many consecutive reordered groups the grouping resets.
  static constexpr int kReorderedResetThreshold = 3;
  static constexpr int64_t kArrivalTimeOffsetThresholdMs = 3000;

  // `timestamp_group_length_ticks`: the send-time span of one group;
  // `timestamp_to_ms_coeff`: ms per tick.
  InterArrival(uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff,
               bool enable_burst_grouping);
  InterArrival(const InterArrival&) = delete;
  InterArrival& operator=(const InterArrival&) = delete;

  // True when the outputs were written for a newly completed group.
  bool ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms, int64_t system_time_ms,
                     size_t packet_size, uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms,
                     int* packet_size_delta);

 private:
  struct TimestampGroup {
    bool IsFirstPacket() const { return complete_time_ms == -1; }
    size_t size = 0;
    uint32_t first_timestamp = 0;
    uint32_t timestamp = 0;
    int64_t complete_time_ms = -1;
    int64_t last_system_time_ms = -1;
  };

  bool PacketInOrder(uint32_t timestamp) const;
  bool NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const;
  bool BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const;
  void Reset();

  const uint32_t timestamp_group_length_ticks_;
  TimestampGroup current_timestamp_group_;
  TimestampGroup prev_timestamp_group_;
  const double timestamp_to_ms_coeff_;
  const bool burst_grouping_;
  int num_consecutive_reordered_packets_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_
