#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_GOOG_CC_RECORDS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_GOOG_CC_RECORDS_H_

// The value records that pass between the delay-based sender (WebRTCSender)
// and its goog_cc network controller, the unit helpers they share and the
// byte budget of the sender's pacer.
//
// Inside these records times are signed 64-bit microseconds with
// kPlusInfinity / kMinusInfinity, rates signed 64-bit bits per second and
// sizes signed 64-bit bytes; the sender converts at the edges.
//
//   PacketsFeedbackRecord report;
//   report.feedback_time = now_ms * 1000;
//   for (const PacketResultRecord& r : report.ReceivedWithSendInfo()) ...
//
// Thread: the owning connection's thread; plain values.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "absl/numeric/int128.h"

namespace qovix {
namespace zorvat {

constexpr int64_t kPlusInfinity = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinusInfinity = std::numeric_limits<int64_t>::min();

constexpr bool IsFiniteValue(int64_t v) { return v != kPlusInfinity && v != kMinusInfinity; }

// The int64 range's value nearest to `v`.
inline int64_t SaturateToInt64(absl::int128 v) {
  if (v >= static_cast<absl::int128>(kPlusInfinity)) return kPlusInfinity;
  if (v <= static_cast<absl::int128>(kMinusInfinity)) return kMinusInfinity;
  return static_cast<int64_t>(v);
}

// Infinite operands stay infinite; finite overflow saturates instead of
// wrapping, so a hostile time or rate cannot flip a sign. Inline: they run
// for every packet of every feedback.
inline int64_t SaturatedAdd(int64_t a, int64_t b) {
  if (!IsFiniteValue(a)) return a;
  if (!IsFiniteValue(b)) return b;
  return SaturateToInt64(static_cast<absl::int128>(a) + b);
}
inline int64_t SaturatedSub(int64_t a, int64_t b) {
  if (!IsFiniteValue(a)) return a;
  if (b == kPlusInfinity) return kMinusInfinity;
  if (b == kMinusInfinity) return kPlusInfinity;
  return SaturateToInt64(static_cast<absl::int128>(a) - b);
}
// a * b saturated to the int64 range.
inline int64_t SaturatedMul(int64_t a, int64_t b) {
  return SaturateToInt64(static_cast<absl::int128>(a) * b);
}
// Microseconds to milliseconds, halves away from zero; infinities kept.
inline int64_t UsToMs(int64_t us) {
  if (!IsFiniteValue(us)) return us;
  return us >= 0 ? (us + 500) / 1000 : (us - 500) / 1000;
}
// Bytes carried by `bps` over `us`: (rate x us + 4,000,000) / 8,000,000.
int64_t BytesOver(int64_t bps, int64_t us);
// Rate of `bytes` over `us` (bytes x 8,000,000 / us); 0 for a non-positive
// duration.
int64_t RateOf(int64_t bytes, int64_t us);

struct PacingInfo {
  int32_t send_bitrate_bps = -1;
  int32_t probe_cluster_id = -1;
  int32_t probe_cluster_min_probes = -1;
  int32_t probe_cluster_min_bytes = -1;
};
using PacedPacketInfo = PacingInfo;

// One packet's record; times in milliseconds.
struct PacketFeedbackRecord {
  // Feedback form.
  PacketFeedbackRecord(int64_t arrival_time_ms, uint16_t sequence);
  // Send form.
  PacketFeedbackRecord(int64_t creation_time_ms, uint16_t sequence, uint32_t payload,
                       uint16_t local_id, uint16_t remote_id, const PacingInfo& pacing);

  int64_t creation_time = -1;
  int64_t arrival_time = -1;  // -1: unknown or lost
  int64_t send_time = -1;     // -1: unknown
  uint16_t sequence_number = 0;
  int64_t unwrapped_sequence_number = 0;
  uint32_t payload_size = 0;
  uint32_t aux_bytes = 0;  // unacknowledged data; 0 in every record made here
  uint16_t local_net_id = 0;
  uint16_t remote_net_id = 0;
  PacingInfo pacing_info;
};
using PacketFeedback = PacketFeedbackRecord;

struct SentPacketInfo {
  int64_t send_time = 0;  // us
  int64_t size = 0;
  int64_t unacked_bytes = 0;
  PacingInfo pacing_info;
  int64_t sequence_number = 0;
  int64_t extra_value = 0;  // data in flight when sent
};
using SentPacket = SentPacketInfo;

struct PacketResultRecord {
  std::optional<SentPacketInfo> sent_info;
  int64_t receive_time = kPlusInfinity;
};
using PacketResult = PacketResultRecord;

struct PacketsFeedbackRecord {
  int64_t feedback_time = kPlusInfinity;
  int64_t data_in_flight = 0;
  int64_t prior_in_flight = 0;
  std::vector<PacketResultRecord> results;
  // Acknowledged packets of the event whose receive time was unknown.
  int32_t unknown_receive_count = 0;

  // Results with send information and a finite receive time.
  std::vector<PacketResultRecord> ReceivedWithSendInfo() const;
  std::vector<PacketResultRecord> AllResults() const { return results; }
};
using TransportPacketsFeedback = PacketsFeedbackRecord;

struct RateConstraintsRecord {
  int64_t at_time = kPlusInfinity;
  std::optional<int64_t> min_rate;
  std::optional<int64_t> max_rate;
  std::optional<int64_t> starting_rate;
};
using TargetRateConstraints = RateConstraintsRecord;

struct StreamsConfigRecord {
  int64_t at_time = kPlusInfinity;
  bool option_flag = false;  // requests ALR probing; not read by the controller
  std::optional<double> pacing_factor;
  std::optional<int64_t> min_pacing_rate;  // minimum total allocated bitrate
  std::optional<int64_t> max_padding_rate;
  std::optional<int64_t> rate_limit;  // maximum total allocated bitrate; kept only
  int64_t extra_value = 0;            // acknowledged-rate offset, bit/s
};
using StreamsConfig = StreamsConfigRecord;

struct PacerConfig {
  int64_t at_time = 0;
  int64_t data_window = 0;
  int64_t time_window = 0;  // us
  int64_t pad_window = 0;

  int64_t data_rate() const { return RateOf(data_window, time_window); }
  int64_t pad_rate() const { return RateOf(pad_window, time_window); }
};

struct ProbeClusterConfig {
  int64_t at_time = 0;
  int64_t target_data_rate = 0;
  int64_t target_duration = 0;
  int32_t target_probe_count = 0;
};

struct NetworkEstimate {
  int64_t at_time = kPlusInfinity;
  int64_t bandwidth = 0;
  int64_t round_trip_time = 0;  // us
  int64_t bwe_period = 0;       // us
  float loss_rate_ratio = 0;
};

struct TargetTransferRate {
  int64_t at_time = kPlusInfinity;
  NetworkEstimate network_estimate;
  int64_t target_rate = 0;
};

struct ControlUpdateRecord {
  std::optional<int64_t> congestion_window;
  std::optional<PacerConfig> pacer_config;
  std::vector<ProbeClusterConfig> probe_configs;
  std::optional<TargetTransferRate> target_rate;
};
using NetworkControlUpdate = ControlUpdateRecord;

struct ProcessInterval {
  int64_t at_time = kPlusInfinity;
};

struct NetworkAvailability {
  int64_t at_time = kPlusInfinity;
  bool network_available = false;
};

struct RemoteBitrateReport {
  int64_t receive_time = kPlusInfinity;
  int64_t bandwidth = 0;
};

struct RoundTripTimeUpdate {
  int64_t receive_time = kPlusInfinity;
  int64_t round_trip_time = 0;  // us
  bool smoothed = false;
};

struct TransportLossReport {
  int64_t receive_time = kPlusInfinity;
  int64_t start_time = kPlusInfinity;
  int64_t end_time = kPlusInfinity;
  int64_t packets_lost_delta = 0;
  int64_t packets_received_delta = 0;
};

struct NetworkRouteChange {
  int64_t at_time = kPlusInfinity;
  TargetRateConstraints constraints;
};

// A pacing budget: refills with elapsed time at its rate, at most 500 ms
// worth; a debt (negative balance) is paid back, but budget left over from
// the previous interval is not carried.
class ByteBudget {
 public:
  explicit ByteBudget(int32_t kbps);

  void SetTargetRate(int32_t kbps);
  void IncreaseBudget(int64_t elapsed_ms);
  void UseBudget(int32_t bytes);
  int32_t bytes_remaining() const { return bytes_remaining_ > 0 ? bytes_remaining_ : 0; }
  // The balance, negative while in debt.
  int32_t balance() const { return bytes_remaining_; }
  int32_t target_rate_kbps() const { return target_rate_kbps_; }
  int32_t max_bytes_in_budget() const { return max_bytes_in_budget_; }

 private:
  int32_t target_rate_kbps_ = 0;
  int32_t max_bytes_in_budget_ = 0;
  int32_t bytes_remaining_ = 0;
};
using IntervalBudget = ByteBudget;

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_GOOG_CC_RECORDS_H_
