#include "qovix_universal_transport/zorvat/core/cc_algorithm/bandwidth_sampler.h"

#include <algorithm>
#include <limits>
#include <string>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

std::string numberText(PacketNumber pn) {
  return pn.IsInitialized() ? std::to_string(pn.value()) : "uninitialized";
}

}  // namespace

BandwidthSampler::BandwidthSampler(const SentPacketMap* unacked_packet_map,
                                   int64_t max_ack_height_window_length)
    : connection_state_map_(kTrackingWindow),
      unacked_packet_map_(unacked_packet_map),
      max_ack_height_filter_(max_ack_height_window_length, 0) {}

void BandwidthSampler::LogTrackingGap(PacketNumber packet_number) const {
  if (unacked_packet_map_ != nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "BandwidthSampler in-flight packet map has exceeded maximum number of tracked packets("
        << kMaxTrackedPackets
        << ").  First tracked: " << numberText(connection_state_map_.first_packet())
        << "; last tracked: " << numberText(connection_state_map_.last_packet())
        << "; least unacked: " << numberText(unacked_packet_map_->least_unacked())
        << "; packet number: " << numberText(packet_number)
        << "; largest observed: " << numberText(unacked_packet_map_->largest_observed());
  } else {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "BandwidthSampler in-flight packet map has exceeded maximum number of tracked "
           "packets.";
  }
}

SendTimeState BandwidthSampler::OnPacketLost(PacketNumber packet_number) {
  const SentPacketState* found = Find(packet_number);
  if (found == nullptr) return SendTimeState();
  SendTimeState state = found->send_time_state;
  total_bytes_lost_ += found->size;
  connection_state_map_.Remove(packet_number);
  state.is_valid = true;
  return state;
}

void BandwidthSampler::OnAppLimited() {
  is_app_limited_ = true;
  end_of_app_limited_phase_ = last_sent_packet_;
}

void BandwidthSampler::RemoveObsoletePackets(PacketNumber least_unacked) {
  if (!least_unacked.IsInitialized()) return;
  while (connection_state_map_.present_count() > 0 &&
         connection_state_map_.first_packet() < least_unacked) {
    const PacketNumber first = connection_state_map_.first_packet();
    const SentPacketState* entry = connection_state_map_.GetEntry(first);
    if (entry != nullptr) total_bytes_acked_ += entry->size;
    connection_state_map_.Remove(first);
  }
}

uint32_t BandwidthSampler::UpdateAckHeight(Bandwidth bandwidth_estimate, int64_t round_trip_count) {
  const uint64_t delta64 = total_bytes_acked_ - total_bytes_acked_at_last_update_;
  if (delta64 == 0) return 0;
  const uint32_t delta =
      static_cast<uint32_t>(std::min<uint64_t>(delta64, std::numeric_limits<uint32_t>::max()));
  total_bytes_acked_at_last_update_ = total_bytes_acked_;
  const int64_t ack_time = last_acked_packet_ack_time_;
  if (aggregation_epoch_start_time_ == 0) {
    aggregation_epoch_bytes_ = delta;
    aggregation_epoch_start_time_ = ack_time;
    return 0;
  }
  const int64_t expected64 = bandwidth_estimate.ToBytesPerPeriod(
      TimeDelta::FromMilliseconds(ack_time - aggregation_epoch_start_time_));
  const uint32_t expected = static_cast<uint32_t>(
      std::clamp<int64_t>(expected64, 0, std::numeric_limits<uint32_t>::max()));
  // The acknowledgements are no faster than the estimate: a new epoch.
  if (aggregation_epoch_bytes_ <= expected) {
    aggregation_epoch_bytes_ = delta;
    aggregation_epoch_start_time_ = ack_time;
    return 0;
  }
  aggregation_epoch_bytes_ = static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t{aggregation_epoch_bytes_} + delta, std::numeric_limits<uint32_t>::max()));
  const uint32_t extra = aggregation_epoch_bytes_ - expected;
  max_ack_height_filter_.Update(extra, round_trip_count);
  return extra;
}

}  // namespace zorvat
}  // namespace qovix
