#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_NETWORK_CONTROL_RECORDS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_NETWORK_CONTROL_RECORDS_H_

// Records exchanged with the send-side congestion controller. Points in time
// and spans are microseconds, rates bits per second and sizes bytes, all
// int64; kNotSet (the largest int64) stands for a time not yet known (and for
// an infinite span, rate or size). Every record's leading time starts as
// kNotSet and its other values as 0 or absent.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "absl/types/optional.h"

namespace webrtc {

constexpr int64_t kNotSet = std::numeric_limits<int64_t>::max();

struct TargetRateConstraints {
  int64_t at_time = kNotSet;
  absl::optional<int64_t> min_data_rate;
  absl::optional<int64_t> max_data_rate;
  absl::optional<int64_t> starting_rate;
};

struct StreamsConfig {
  int64_t at_time = kNotSet;
  bool requests_alr_probing = false;
  absl::optional<double> pacing_factor;
  absl::optional<int64_t> min_pacing_rate;
  absl::optional<int64_t> max_padding_rate;
  absl::optional<int64_t> max_total_allocated_bitrate;
};

struct NetworkAvailability {
  int64_t at_time = kNotSet;
  bool network_available = false;
};

struct NetworkRouteChange {
  int64_t at_time = kNotSet;
  TargetRateConstraints constraints;
};

struct ProcessInterval {
  int64_t at_time = kNotSet;
};

struct RemoteBitrateReport {
  int64_t receive_time = kNotSet;
  int64_t bandwidth = 0;
};

struct RoundTripTimeUpdate {
  int64_t receive_time = kNotSet;
  int64_t round_trip_time = kNotSet;
  bool smoothed = false;
};

// Pacing of one sent packet; every identifier -1 unless it was a probe.
struct PacedPacketInfo {
  static constexpr int kNotAProbe = -1;
  int32_t send_bitrate_bps = -1;
  int32_t probe_cluster_id = kNotAProbe;
  int32_t probe_cluster_min_probes = -1;
  int32_t probe_cluster_min_bytes = -1;
};

struct SentPacket {
  int64_t send_time = kNotSet;
  int64_t size = 0;
  PacedPacketInfo pacing_info;
  int64_t sequence_number = 0;
  int64_t data_in_flight = 0;
};

struct PacketResult {
  absl::optional<SentPacket> sent_packet;
  int64_t receive_time = kNotSet;  // kNotSet: reported lost
};

// One transport feedback with the results of its packets.
struct TransportPacketsFeedback {
  TransportPacketsFeedback();
  TransportPacketsFeedback(const TransportPacketsFeedback&);
  TransportPacketsFeedback& operator=(const TransportPacketsFeedback&);
  ~TransportPacketsFeedback();

  // In order, the results of packets that arrived and whose sending is known.
  std::vector<PacketResult> ReceivedResults() const;
  std::vector<PacketResult> AllResults() const { return packet_feedbacks; }

  int64_t feedback_time = kNotSet;
  int64_t data_in_flight = 0;
  int64_t prior_in_flight = 0;
  std::vector<PacketResult> packet_feedbacks;
  std::string back_channel_message;
};
using PacketFeedbackRecord = TransportPacketsFeedback;

struct TransportLossReport {
  int64_t receive_time = kNotSet;
  int64_t start_time = kNotSet;
  int64_t end_time = kNotSet;
  uint64_t packets_lost_delta = 0;
  uint64_t packets_received_delta = 0;
};

struct PacerConfig {
  int64_t at_time = kNotSet;
  int64_t data_window = 0;
  int64_t time_window = 0;
  int64_t pad_window = 0;
};

struct ProbeClusterConfig {
  int64_t at_time = kNotSet;
  int64_t target_data_rate = 0;
  int64_t target_duration = 0;
  int32_t target_probe_count = 0;
};

struct NetworkEstimate {
  int64_t at_time = kNotSet;
  int64_t bandwidth = 0;
  int64_t round_trip_time = 0;
  int64_t bwe_period = 0;
  float loss_rate_ratio = 0;
};

struct TargetTransferRate {
  int64_t at_time = kNotSet;
  NetworkEstimate network_estimate;
  int64_t target_rate = 0;
};

// What a network controller answers; a new update changes nothing.
struct NetworkControlUpdate {
  NetworkControlUpdate();
  NetworkControlUpdate(const NetworkControlUpdate&);
  NetworkControlUpdate& operator=(const NetworkControlUpdate&);
  ~NetworkControlUpdate();

  absl::optional<int64_t> congestion_window;
  absl::optional<PacerConfig> pacer_config;
  std::vector<ProbeClusterConfig> probe_cluster_configs;
  absl::optional<TargetTransferRate> target_rate;
};
using ControllerUpdateRecord = NetworkControlUpdate;

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_NETWORK_CONTROL_RECORDS_H_
