#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_STATS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_STATS_H_

// A connection's traffic statistics: cumulative counters (32 bits, wrapping),
// per-stream and per-control-kind byte counts, the rates computed from two
// records, and values measured here or reported by the peer.
//
//   current.AddStreamBytes(current.sent_stream_bytes, stream_id, frame_size);
//   if (now - last_update > 500 ms) {
//     current.ComputeRates(previous, now - last_update);
//     previous = current;
//   }
//
// The connection holds two records (current and previous).
// Thread: the connection's thread; a record is a plain value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/cc_frame.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

// Bytes a stream carried since the last rate computation, and its rate then.
struct StreamByteCount {
  int32_t bytes = 0;
  Bandwidth rate;
};
// Ordered by stream id, so reports list streams in a stable order.
using StreamByteMap = std::map<uint16_t, StreamByteCount>;

// Jitter percentiles in ms; each empty while not measured.
struct JitterPercentiles {
  std::optional<int32_t> p100;
  std::optional<int32_t> p95;
  std::optional<int32_t> p90;
  std::optional<int32_t> p80;
};

struct ConnectionStats {
  // Control-frame kinds (window update, blocked, finish, option) and the
  // entry that counts every control frame.
  static constexpr size_t kControlKinds = 5;
  static constexpr size_t kControlAll = 4;

  // The counters behind rates_[i], in rate order.
  enum Rate : size_t {
    kReceivedTotal = 0,
    kReceivedOther = 1,
    kReceivedAck = 2,
    kReceivedPadding = 3,
    kSentTotal = 4,
    kSentForSendAlgorithm = 5,
    kSentAck = 6,
    kSentPadding = 7,
    kTotalInput = 8,
    kAcceptedInput = 9,
    kRateCount = 10,
  };

  ConnectionStats() = default;

  // Adds `bytes` to the stream's entry, creating it with zero counts.
  static void AddStreamBytes(StreamByteMap& map, uint16_t stream_id, int32_t bytes);
  // Adds a control frame's size to its kind (0-3) and to the all-kinds entry;
  // an unknown kind counts toward the all-kinds entry only.
  static void AddControlBytes(std::array<uint32_t, kControlKinds>& counters, size_t kind,
                              uint32_t bytes);

  // Fills the rates from the differences to `previous` over `elapsed`. Every
  // difference is taken modulo 2^32. A zero or negative elapsed time leaves
  // the rates and the per-stream maps unchanged.
  void ComputeRates(const ConnectionStats& previous, TimeDelta elapsed);

  // Forgets what the peer reported, except its pacing value.
  void ClearPeerValues();

  // The values a CC frame reports to the peer.
  CcFrameStats CcValues() const;

  // The counters, in the order of Rate.
  std::array<uint32_t, kRateCount> Counters() const;

  uint32_t total_input_bytes = 0;
  uint32_t accepted_input_bytes = 0;
  uint32_t sent_bytes = 0;
  uint32_t sent_padding_bytes = 0;
  uint32_t sent_packets = 0;
  // Packets the sender dropped because they could not be serialized.
  uint32_t failed_serialization_packets = 0;
  uint32_t sent_ack_bytes = 0;
  uint32_t sent_algorithm_bytes = 0;
  StreamByteMap sent_stream_bytes;
  uint32_t received_bytes = 0;
  uint32_t received_padding_bytes = 0;
  uint32_t received_packets = 0;
  uint32_t received_ack_bytes = 0;
  uint32_t received_other_bytes = 0;
  StreamByteMap received_stream_bytes;
  std::array<uint32_t, kControlKinds> sent_control_bytes{};
  std::array<uint32_t, kControlKinds> received_control_bytes{};
  // Two values the connection copies in on every statistics call.
  uint32_t connection_value_1 = 0;
  uint32_t connection_value_2 = 0;

  int32_t max_packet_size = 1000;
  // The packet size less the 26 bytes of data-packet overhead.
  int32_t max_payload_size = 974;
  // Copied from the send algorithm on every statistics call.
  Bandwidth bandwidth_estimate;
  Bandwidth pacing_rate;
  int32_t send_algorithm_value = 0;
  // Bytes the send algorithm holds for pacing; reported as the CC frame's
  // pacing time against pacing_rate.
  int32_t pacing_value = 0;

  std::array<Bandwidth, kRateCount> rates{};
  std::array<Bandwidth, kControlKinds> sent_control_rates{};
  std::array<Bandwidth, kControlKinds> received_control_rates{};
  int32_t received_packets_per_second = 0;
  int32_t sent_packets_per_second = 0;

  // Slow-start and loss tallies of the window-based send algorithms.
  uint32_t slowstart_packets_sent = 0;
  uint32_t slowstart_packets_lost = 0;
  uint64_t slowstart_bytes_lost = 0;
  uint32_t tcp_loss_events = 0;
  // Slow-start phases of the BBR sender: how many, the open one's start
  // (0: none open), their total time in ms, bytes sent and round trips.
  uint32_t slowstart_count = 0;
  int64_t slowstart_start_time = 0;
  int64_t slowstart_duration = 0;
  uint64_t slowstart_bytes_sent = 0;
  uint32_t slowstart_num_rtts = 0;

  // Measured by this side.
  std::optional<int32_t> delay_ms;
  JitterPercentiles rtt_jitter;
  // The loss line: packets sent (its base) and lost among them.
  std::optional<uint32_t> loss_base_packets;
  std::optional<uint32_t> lost_packets;
  std::optional<uint32_t> spurious_losses;
  // Fraction 0 to 1 of this side's sent packets that were lost.
  std::optional<float> loss_rate;
  JitterPercentiles uplink_jitter;
  JitterPercentiles downlink_jitter;

  // Reported by the peer in its CC frames.
  std::optional<Bandwidth> peer_bandwidth_estimate;
  std::optional<Bandwidth> peer_sending_rate;
  std::optional<float> peer_loss_rate;
  std::optional<int32_t> peer_jitter95;
  std::optional<Bandwidth> peer_padding_rate;
  std::optional<uint32_t> peer_pacing_value;
  std::optional<std::vector<std::pair<uint16_t, Bandwidth>>> peer_stream_rates;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_STATS_H_
