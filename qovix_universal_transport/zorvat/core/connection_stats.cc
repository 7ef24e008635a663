#include "qovix_universal_transport/zorvat/core/connection_stats.h"

#include "qovix_universal_transport/zorvat/core/frames.h"

namespace qovix {
namespace zorvat {
namespace {

int32_t PacketsPerSecond(uint32_t current, uint32_t previous, int64_t elapsed_ms) {
  // The product wraps in 32 bits like the counters it comes from.
  const uint32_t product = (current - previous) * 1000u;
  return static_cast<int32_t>(static_cast<int64_t>(product) / elapsed_ms);
}

void ComputeStreamRates(StreamByteMap& map, TimeDelta elapsed) {
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.bytes == 0) {
      // Idle since the last computation: the stream leaves the report.
      it = map.erase(it);
      continue;
    }
    it->second.rate =
        Bandwidth::FromBytesAndTimeDelta(static_cast<uint32_t>(it->second.bytes), elapsed);
    it->second.bytes = 0;
    ++it;
  }
}

}  // namespace

void ConnectionStats::AddStreamBytes(StreamByteMap& map, uint16_t stream_id, int32_t bytes) {
  StreamByteCount& entry = map[stream_id];
  entry.bytes =
      static_cast<int32_t>(static_cast<uint32_t>(entry.bytes) + static_cast<uint32_t>(bytes));
}

void ConnectionStats::AddControlBytes(std::array<uint32_t, kControlKinds>& counters, size_t kind,
                                      uint32_t bytes) {
  if (kind < kControlAll) counters[kind] += bytes;
  counters[kControlAll] += bytes;
}

std::array<uint32_t, ConnectionStats::kRateCount> ConnectionStats::Counters() const {
  return {received_bytes,    received_other_bytes, received_ack_bytes, received_padding_bytes,
          sent_bytes,        sent_algorithm_bytes, sent_ack_bytes,     sent_padding_bytes,
          total_input_bytes, accepted_input_bytes};
}

void ConnectionStats::ComputeRates(const ConnectionStats& previous, TimeDelta elapsed) {
  if (elapsed.ToMilliseconds() <= 0) return;
  const std::array<uint32_t, kRateCount> now = Counters();
  const std::array<uint32_t, kRateCount> before = previous.Counters();
  for (size_t i = 0; i < kRateCount; ++i) {
    rates[i] = Bandwidth::FromBytesAndTimeDelta(now[i] - before[i], elapsed);
  }
  for (size_t i = 0; i < kControlKinds; ++i) {
    sent_control_rates[i] = Bandwidth::FromBytesAndTimeDelta(
        sent_control_bytes[i] - previous.sent_control_bytes[i], elapsed);
    received_control_rates[i] = Bandwidth::FromBytesAndTimeDelta(
        received_control_bytes[i] - previous.received_control_bytes[i], elapsed);
  }
  received_packets_per_second =
      PacketsPerSecond(received_packets, previous.received_packets, elapsed.ToMilliseconds());
  sent_packets_per_second =
      PacketsPerSecond(sent_packets, previous.sent_packets, elapsed.ToMilliseconds());
  ComputeStreamRates(sent_stream_bytes, elapsed);
  ComputeStreamRates(received_stream_bytes, elapsed);
}

void ConnectionStats::ClearPeerValues() {
  peer_bandwidth_estimate.reset();
  peer_sending_rate.reset();
  peer_loss_rate.reset();
  peer_jitter95.reset();
  peer_padding_rate.reset();
  peer_stream_rates.reset();
}

CcFrameStats ConnectionStats::CcValues() const {
  CcFrameStats out;
  if (loss_rate.has_value()) out.loss_rate = static_cast<double>(*loss_rate);
  out.bandwidth_estimate = bandwidth_estimate;
  out.sent_total = rates[kSentTotal];
  if (uplink_jitter.p95.has_value()) out.jitter95_ms = *uplink_jitter.p95;
  out.pacing_value = pacing_value;
  out.pacing_rate = pacing_rate;
  out.stream_rates.reserve(sent_stream_bytes.size());
  for (const auto& [id, count] : sent_stream_bytes) out.stream_rates.emplace_back(id, count.rate);
  return out;
}

void CcFrame::ApplyTo(ConnectionStats& stats) const {
  if (lost_percent != kLostNone) {
    stats.peer_loss_rate = static_cast<float>(lost_percent) / 100.0f;
  } else {
    stats.peer_loss_rate.reset();
  }
  stats.peer_bandwidth_estimate = Bandwidth::FromKBitsPerSecond(bwe_kbps);
  stats.peer_sending_rate = Bandwidth::FromKBitsPerSecond(sent_kbps);
  Bandwidth padding;
  for (const auto& [id, rate] : stream_rates_) {
    if (id == StreamFrame::kPaddingStreamId) padding = rate;
  }
  stats.peer_padding_rate = padding;
  stats.peer_stream_rates = stream_rates_;
  if (jitter95 != kJitterNone) {
    stats.peer_jitter95 = jitter95;
  } else {
    stats.peer_jitter95.reset();
  }
  stats.peer_pacing_value = pacing_time;
}

}  // namespace zorvat
}  // namespace qovix
