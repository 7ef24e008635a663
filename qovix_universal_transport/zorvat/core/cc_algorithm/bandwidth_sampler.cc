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

// Bytes over a positive interval; callers only pass positive intervals, and
// anything else gives no rate rather than a division by zero.
Bandwidth rateOf(uint64_t bytes, int64_t interval_ms) {
  if (interval_ms <= 0) return Bandwidth::Zero();
  const uint32_t clamped =
      static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
  return Bandwidth::FromBytesAndTimeDelta(clamped, TimeDelta::FromMilliseconds(interval_ms));
}

bool usableReceiveTime(int64_t receive_time) {
  return receive_time > 0 && receive_time != kInfiniteReceiveTime;
}

std::string numberText(PacketNumber pn) {
  return pn.IsInitialized() ? std::to_string(pn.value()) : "uninitialized";
}

}  // namespace

BandwidthSampler::BandwidthSampler(const SentPacketMap* unacked_packet_map,
                                   int64_t max_ack_height_window_length)
    : connection_state_map_(kTrackingWindow),
      unacked_packet_map_(unacked_packet_map),
      max_ack_height_filter_(max_ack_height_window_length, 0) {}

void BandwidthSampler::OnPacketSent(int64_t sent_time, PacketNumber packet_number, uint32_t bytes,
                                    uint32_t bytes_in_flight, bool has_retransmittable_data) {
  last_sent_packet_ = packet_number;
  if (!has_retransmittable_data) return;
  total_bytes_sent_ += bytes;
  // With nothing in flight this send is the reference the next samples are
  // measured from.
  if (bytes_in_flight == 0) {
    last_acked_packet_ack_time_ = sent_time;
    total_bytes_sent_at_last_acked_packet_ = total_bytes_sent_;
    last_acked_packet_sent_time_ = sent_time;
    if (is_in_startup_) {
      last_receive_time_ = sent_time;
      total_bytes_sent_at_last_received_ = total_bytes_sent_;
      last_received_packet_sent_time_ = sent_time;
    }
  }
  if (!connection_state_map_.empty() &&
      packet_number > connection_state_map_.last_packet() + static_cast<int>(kMaxTrackedPackets)) {
    LogTrackingGap(packet_number);
  }
  // In order only; a number already tracked, behind the last one or past
  // the tracking window is refused. Filled in place, every member: the
  // entry is large.
  SentPacketState* state = connection_state_map_.EmplaceBackForOverwrite(packet_number);
  if (state == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "BandwidthSampler failed to insert the packet into the map, most likely because it's "
           "already in it.";
    return;
  }
  state->sent_time = sent_time;
  state->size = bytes;
  state->total_bytes_sent_at_last_acked_packet = total_bytes_sent_at_last_acked_packet_;
  state->last_acked_packet_sent_time = last_acked_packet_sent_time_;
  state->last_acked_packet_ack_time = last_acked_packet_ack_time_;
  state->last_receive_time = last_receive_time_;
  state->last_received_packet_sent_time = last_received_packet_sent_time_;
  state->total_bytes_acked_at_last_received = total_bytes_acked_at_last_received_;
  state->total_bytes_received = total_bytes_received_;
  state->total_bytes_sent_at_last_received = total_bytes_sent_at_last_received_;
  state->send_time_state.is_valid = true;
  state->send_time_state.is_app_limited = is_app_limited_;
  state->send_time_state.total_bytes_sent = total_bytes_sent_;
  state->send_time_state.total_bytes_acked = total_bytes_acked_;
  state->send_time_state.total_bytes_lost = total_bytes_lost_;
}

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

const BandwidthSampler::SentPacketState* BandwidthSampler::Find(PacketNumber packet_number) const {
  if (!packet_number.IsInitialized() || connection_state_map_.present_count() == 0) return nullptr;
  return connection_state_map_.GetEntry(packet_number);
}

BandwidthSample BandwidthSampler::OnPacketAcknowledged(int64_t ack_time, int64_t receive_time,
                                                       PacketNumber packet_number) {
  const SentPacketState* found = Find(packet_number);
  if (found == nullptr) return BandwidthSample();
  // Read in place; the entry goes once the sample has been built (no copy
  // of the large entry per acknowledgement).
  struct RemoveOnExit {
    ~RemoveOnExit() { map->Remove(pn); }
    PacketRecordRing<SentPacketState>* map;
    PacketNumber pn;
  } remove_on_exit{&connection_state_map_, packet_number};
  const SentPacketState& sent = *found;

  total_bytes_acked_ += sent.size;
  total_bytes_sent_at_last_acked_packet_ = sent.send_time_state.total_bytes_sent;
  last_acked_packet_sent_time_ = sent.sent_time;
  last_acked_packet_ack_time_ = ack_time;

  const bool usable_receive_time = usableReceiveTime(receive_time);
  if (receive_time != kInfiniteReceiveTime && !usable_receive_time) {
    total_bytes_received_ += sent.size;
  } else if (usable_receive_time) {
    last_received_packet_sent_time_ = sent.sent_time;
    total_bytes_acked_at_last_received_ = total_bytes_acked_;
    total_bytes_sent_at_last_received_ = sent.send_time_state.total_bytes_sent;
    total_bytes_received_ += sent.size;
    if (receive_time > last_receive_time_ + kReceiveGapMs) {
      receive_window_start_ = receive_time;
      bytes_received_at_window_start_ = total_bytes_received_;
    }
    last_receive_time_ = receive_time;
    if (receive_window_start_ <= 0) {
      receive_window_start_ = receive_time;
      bytes_received_at_window_start_ = total_bytes_received_;
    }
  }

  if (is_app_limited_ &&
      (!end_of_app_limited_phase_.IsInitialized() || packet_number > end_of_app_limited_phase_)) {
    is_app_limited_ = false;
  }

  // Nothing had been acknowledged when this packet was sent.
  if (sent.last_acked_packet_sent_time == 0) return BandwidthSample();

  if (sent.last_acked_packet_ack_time >= ack_time) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
        << "Time of the previously acked packet:" << sent.last_acked_packet_ack_time
        << " is larger than the ack time of the current packet:" << ack_time;
    return BandwidthSample();
  }

  Bandwidth receive_rate;
  Bandwidth all_received_rate;
  Bandwidth second_send_rate = Bandwidth::Infinite();
  if (usable_receive_time && sent.last_receive_time > 0 && sent.last_receive_time < receive_time) {
    if (sent.last_received_packet_sent_time < sent.sent_time) {
      second_send_rate =
          rateOf(sent.send_time_state.total_bytes_sent - sent.total_bytes_sent_at_last_received,
                 sent.sent_time - sent.last_received_packet_sent_time);
    }
    const int64_t receive_interval = receive_time - sent.last_receive_time;
    const uint64_t acked_bytes = total_bytes_acked_ - sent.total_bytes_acked_at_last_received;
    const uint64_t received_bytes = total_bytes_received_ - sent.total_bytes_received;
    receive_rate = rateOf(acked_bytes, receive_interval);
    // While every acknowledgement carries its receive time the two counts
    // agree: one division serves both.
    all_received_rate =
        received_bytes == acked_bytes ? receive_rate : rateOf(received_bytes, receive_interval);
  }

  Bandwidth window_rate;
  if (usable_receive_time && receive_time - receive_window_start_ > kReceiveWindowMs) {
    window_rate = rateOf(total_bytes_received_ - bytes_received_at_window_start_,
                         receive_time - receive_window_start_);
    receive_window_start_ = receive_time;
    bytes_received_at_window_start_ = total_bytes_received_;
  }

  BandwidthSample sample;
  const Bandwidth received = std::min(receive_rate, second_send_rate);
  if (!received.IsZero()) {
    sample.bandwidth = received;
  } else {
    // The send and acknowledgement rates only matter without a receive
    // rate: each costs a division, so they are not computed otherwise.
    Bandwidth send_rate = Bandwidth::Infinite();
    if (sent.sent_time > sent.last_acked_packet_sent_time) {
      send_rate =
          rateOf(sent.send_time_state.total_bytes_sent - sent.total_bytes_sent_at_last_acked_packet,
                 sent.sent_time - sent.last_acked_packet_sent_time);
    }
    const Bandwidth ack_rate = rateOf(total_bytes_acked_ - sent.send_time_state.total_bytes_acked,
                                      ack_time - sent.last_acked_packet_ack_time);
    sample.bandwidth = std::min(send_rate, ack_rate);
  }
  sample.received_bandwidth = std::min(all_received_rate, second_send_rate);
  sample.window_bandwidth = window_rate;
  sample.rtt = ack_time - sent.sent_time;
  sample.state_at_send = sent.send_time_state;
  sample.state_at_send.is_valid = true;
  return sample;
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
