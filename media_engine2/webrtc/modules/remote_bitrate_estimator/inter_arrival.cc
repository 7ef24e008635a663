#include "media_engine2/webrtc/modules/remote_bitrate_estimator/inter_arrival.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr int kBurstDeltaThresholdMs = 5;

// a is later than b in wrap-around order; at exactly half the range the
// numerically larger one is.
bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  if (a - b == 0x80000000u) return a > b;
  return a != b && static_cast<int32_t>(a - b) > 0;
}

}  // namespace

constexpr int InterArrival::kReorderedResetThreshold;
constexpr int64_t InterArrival::kArrivalTimeOffsetThresholdMs;

InterArrival::InterArrival(uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff,
                           bool enable_burst_grouping)
    : timestamp_group_length_ticks_(timestamp_group_length_ticks),
      timestamp_to_ms_coeff_(timestamp_to_ms_coeff),
      burst_grouping_(enable_burst_grouping) {}

bool InterArrival::ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms,
                                 int64_t system_time_ms, size_t packet_size,
                                 uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms,
                                 int* packet_size_delta) {
  bool calculated_deltas = false;
  if (current_timestamp_group_.IsFirstPacket()) {
    // The first packet of the first group: nothing to compare yet.
    current_timestamp_group_.timestamp = timestamp;
    current_timestamp_group_.first_timestamp = timestamp;
  } else if (!PacketInOrder(timestamp)) {
    return false;
  } else if (NewTimestampGroup(arrival_time_ms, timestamp)) {
    // The current group is complete: compare it with the one before.
    if (prev_timestamp_group_.complete_time_ms >= 0) {
      *timestamp_delta = current_timestamp_group_.timestamp - prev_timestamp_group_.timestamp;
      *arrival_time_delta_ms =
          current_timestamp_group_.complete_time_ms - prev_timestamp_group_.complete_time_ms;
      const int64_t system_time_delta_ms =
          current_timestamp_group_.last_system_time_ms - prev_timestamp_group_.last_system_time_ms;
      if (*arrival_time_delta_ms - system_time_delta_ms >= kArrivalTimeOffsetThresholdMs) {
        RTC_LOG(LS_WARNING) << "The arrival time clock offset has changed (diff = "
                            << *arrival_time_delta_ms - system_time_delta_ms << " ms), resetting.";
        Reset();
        return false;
      }
      if (*arrival_time_delta_ms < 0) {
        // Reordered between the socket and the estimator.
        ++num_consecutive_reordered_packets_;
        if (num_consecutive_reordered_packets_ >= kReorderedResetThreshold) {
          RTC_LOG(LS_WARNING) << "Packets are being reordered on the path from the socket to the "
                                 "bandwidth estimator. Ignoring this packet for bandwidth "
                                 "estimation, resetting.";
          Reset();
        }
        return false;
      }
      num_consecutive_reordered_packets_ = 0;
      *packet_size_delta = static_cast<int>(current_timestamp_group_.size) -
                           static_cast<int>(prev_timestamp_group_.size);
      calculated_deltas = true;
    }
    prev_timestamp_group_ = current_timestamp_group_;
    current_timestamp_group_.first_timestamp = timestamp;
    current_timestamp_group_.timestamp = timestamp;
    current_timestamp_group_.size = 0;
  } else if (IsNewerTimestamp(timestamp, current_timestamp_group_.timestamp)) {
    current_timestamp_group_.timestamp = timestamp;
  }
  current_timestamp_group_.size += packet_size;
  current_timestamp_group_.complete_time_ms = arrival_time_ms;
  current_timestamp_group_.last_system_time_ms = system_time_ms;
  return calculated_deltas;
}

bool InterArrival::PacketInOrder(uint32_t timestamp) const {
  // Negative as a signed 32-bit difference: older than the group's start.
  const uint32_t timestamp_diff = timestamp - current_timestamp_group_.first_timestamp;
  return timestamp_diff < 0x80000000u;
}

bool InterArrival::NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const {
  if (current_timestamp_group_.IsFirstPacket()) return false;
  if (BelongsToBurst(arrival_time_ms, timestamp)) return false;
  const uint32_t timestamp_diff = timestamp - current_timestamp_group_.first_timestamp;
  return timestamp_diff > timestamp_group_length_ticks_;
}

bool InterArrival::BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const {
  if (!burst_grouping_) return false;
  const int64_t arrival_time_delta_ms = arrival_time_ms - current_timestamp_group_.complete_time_ms;
  const uint32_t timestamp_diff = timestamp - current_timestamp_group_.timestamp;
  const int64_t ts_delta_ms = static_cast<int64_t>(timestamp_to_ms_coeff_ * timestamp_diff + 0.5);
  if (ts_delta_ms == 0) return true;
  const int64_t propagation_delta_ms = arrival_time_delta_ms - ts_delta_ms;
  return propagation_delta_ms < 0 && arrival_time_delta_ms <= kBurstDeltaThresholdMs;
}

void InterArrival::Reset() {
  num_consecutive_reordered_packets_ = 0;
  // The system times are kept.
  current_timestamp_group_.size = 0;
  current_timestamp_group_.first_timestamp = 0;
  current_timestamp_group_.timestamp = 0;
  current_timestamp_group_.complete_time_ms = -1;
  prev_timestamp_group_.size = 0;
  prev_timestamp_group_.first_timestamp = 0;
  prev_timestamp_group_.timestamp = 0;
  prev_timestamp_group_.complete_time_ms = -1;
}

}  // namespace webrtc
