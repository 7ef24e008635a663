#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"

namespace qovix {
namespace zorvat {

bool SentPacketMap::IsRetransmittable(TransportPacket& packet) {
  // ACK frames and PING alone are never retransmitted.
  return !packet.stream_frames().empty() || !packet.close_frames().empty() ||
         !packet.cc_frames().empty() || !packet.control_frames().empty();
}

std::unique_ptr<TransportPacket> SentPacketMap::AddSentPacket(
    std::unique_ptr<TransportPacket> packet, int64_t sent_time) {
  if (packet == nullptr) return nullptr;
  const PacketNumber pn = packet->packet_number();
  if (!least_unacked_.IsInitialized()) least_unacked_ = pn;
  last_sent_time_ = sent_time;
  largest_sent_ = pn;
  const bool retransmittable = IsRetransmittable(*packet);
  if (retransmittable) {
    if (!first_in_flight_.IsInitialized()) first_in_flight_ = pn;
    bytes_in_flight_ += packet->packet_size();
    ++packets_in_flight_;
    last_retransmittable_sent_time_ = sent_time;
  }
  // Set member by member: a slot comes back from the front without its
  // packet, so there is nothing to release, and no temporary is built.
  SentPacketEntry& entry = entries_.push_back_slot();
  entry.sent_time = sent_time;
  entry.rtt_sample = -1;
  entry.peer_time = -1;
  entry.state = retransmittable ? kSentOutstanding : kSentNotInFlight;
  entry.spurious = false;
  if (!retransmittable) return packet;
  entry.packet = std::move(packet);
  return nullptr;
}

SentPacketEntry* SentPacketMap::Find(PacketNumber pn) {
  return const_cast<SentPacketEntry*>(static_cast<const SentPacketMap*>(this)->Find(pn));
}

const SentPacketEntry* SentPacketMap::Find(PacketNumber pn) const {
  if (!pn.IsInitialized() || !least_unacked_.IsInitialized() || pn < least_unacked_) {
    return nullptr;
  }
  const uint32_t offset = pn - least_unacked_;
  return offset < entries_.size() ? &entries_[offset] : nullptr;
}

SentPacketEntry* SentPacketMap::GetEntry(PacketNumber pn) { return Find(pn); }

const SentPacketEntry* SentPacketMap::GetEntry(PacketNumber pn) const { return Find(pn); }

void SentPacketMap::ObserveLargest(PacketNumber pn) {
  if (!largest_observed_.IsInitialized() || pn > largest_observed_) largest_observed_ = pn;
}

void SentPacketMap::LeaveFlight(PacketNumber pn, SentPacketEntry& entry, int32_t state,
                                std::vector<SentPacketRecord>* records) {
  entry.state = state;
  const uint32_t size = entry.packet != nullptr ? entry.packet->packet_size() : 0;
  bytes_in_flight_ -= size <= bytes_in_flight_ ? size : bytes_in_flight_;
  if (packets_in_flight_ > 0) --packets_in_flight_;
  SentPacketRecord& record = records->emplace_back();
  record.state = state;
  record.sent_time = entry.sent_time;
  record.rtt_sample = entry.rtt_sample;
  record.peer_time = entry.peer_time;
  record.packet = std::move(entry.packet);
  // Only outstanding entries leave, and none comes before the first in
  // flight: when another one leaves, the first in flight stays where it is.
  // When the first leaves, the next one is looked for after it.
  if (pn != first_in_flight_) return;
  const size_t count = entries_.size();
  uint32_t offset = (pn - least_unacked_) + 1;
  while (offset < count && entries_[offset].state != kSentOutstanding) ++offset;
  if (offset >= count) {
    first_in_flight_.Clear();
  } else {
    first_in_flight_ = least_unacked_ + static_cast<int>(offset);
  }
}

bool SentPacketMap::OnPacketAcked(PacketNumber pn, int64_t ack_time, int64_t ack_delay,
                                  int64_t peer_time) {
  if (!largest_sent_.IsInitialized() || !pn.IsInitialized() || pn > largest_sent_) return false;
  SentPacketEntry* entry = Find(pn);
  if (entry == nullptr) return false;
  ObserveLargest(pn);
  if (entry->state == kSentAcked) return false;
  if (ack_delay >= 0 && entry->rtt_sample < 0) {
    entry->rtt_sample = ack_time - ack_delay - entry->sent_time;
  }
  if (entry->peer_time < 0) entry->peer_time = peer_time;
  if (entry->state == kSentLost) {
    if (!entry->spurious) {
      entry->spurious = true;
      if (delegate_ != nullptr) delegate_->OnSpuriousLoss(ack_time, entry->sent_time, pn);
    }
    return false;
  }
  if (entry->state == kSentNotInFlight) return false;
  LeaveFlight(pn, *entry, kSentAcked, &acked_packets_);
  return true;
}

bool SentPacketMap::MarkLost(PacketNumber pn) {
  if (!largest_sent_.IsInitialized()) return false;
  SentPacketEntry* entry = Find(pn);
  if (entry == nullptr) return false;
  ObserveLargest(pn);
  if (entry->state != kSentOutstanding) return false;
  LeaveFlight(pn, *entry, kSentLost, &lost_packets_);
  return true;
}

bool SentPacketMap::TakeAckedPackets(std::vector<SentPacketRecord>* out) {
  if (acked_packets_.empty()) return false;
  // Swapped rather than moved: the caller's vector comes back as ours, so
  // that neither side allocates again once both have grown.
  out->clear();
  out->swap(acked_packets_);
  return true;
}

bool SentPacketMap::TakeLostPackets(std::vector<SentPacketRecord>* out) {
  if (lost_packets_.empty()) return false;
  // Swapped rather than moved: the caller's vector comes back as ours, so
  // that neither side allocates again once both have grown.
  out->clear();
  out->swap(lost_packets_);
  return true;
}

void SentPacketMap::UpdateFirstInFlight() {
  if (!least_unacked_.IsInitialized() || !first_in_flight_.IsInitialized()) {
    first_in_flight_.Clear();
    return;
  }
  if (first_in_flight_ < least_unacked_) first_in_flight_ = least_unacked_;
  const uint32_t start = first_in_flight_ - least_unacked_;
  const size_t size = entries_.size();
  uint32_t offset = start;
  while (offset < size && entries_[offset].state != kSentOutstanding) ++offset;
  if (offset >= size) {
    first_in_flight_.Clear();
  } else if (offset != start) {
    first_in_flight_ = least_unacked_ + static_cast<int>(offset);
  }
}

void SentPacketMap::RemoveObsolete(int64_t now) {
  while (!entries_.empty() && now - entries_.front().sent_time > kObsoleteAfterMs) {
    SentPacketEntry& front = entries_.front();
    if (front.state == kSentOutstanding) {
      ObserveLargest(least_unacked_);
      LeaveFlight(least_unacked_, front, kSentLost, &lost_packets_);
    }
    front.packet.reset();  // the ring keeps the slot: its packet goes now
    entries_.pop_front();
    ++least_unacked_;
  }
  if (entries_.empty()) least_unacked_.Clear();
  UpdateFirstInFlight();
}

namespace {

constexpr int32_t kMaxSpreadMs = 65535;

// Spread of the 80th, 90th, 95th percentile and the maximum above the
// smallest value; nothing with fewer than two values.
void FillSpread(std::vector<int32_t>& series, JitterPercentiles* out) {
  *out = JitterPercentiles();
  if (series.size() < 2) return;
  std::sort(series.begin(), series.end());
  const float n = static_cast<float>(series.size());
  const int64_t low = series.front();
  auto at = [&](float share) {
    const auto index = static_cast<int64_t>(share * n) - 1;
    const int64_t v = series[static_cast<size_t>(std::max<int64_t>(index, 0))] - low;
    return static_cast<int32_t>(std::min<int64_t>(v, kMaxSpreadMs));
  };
  out->p80 = at(0.8f);
  out->p90 = at(0.9f);
  out->p95 = at(0.95f);
  out->p100 = static_cast<int32_t>(std::min<int64_t>(series.back() - low, kMaxSpreadMs));
}

}  // namespace

void SentPacketMap::ComputeWindowStats(int64_t now, int64_t window, ConnectionStats* stats) const {
  if (stats == nullptr) return;
  uint32_t counted = 0;
  uint32_t lost = 0;
  uint32_t spurious = 0;
  bool have_reference = false;
  int64_t reference = 0;
  std::optional<int64_t> min_rtt;
  std::vector<int32_t> rtt_series, up_series, down_series;
  for (size_t i = entries_.size(); i-- > 0;) {
    const SentPacketEntry& e = entries_[i];
    if (now - e.sent_time > window) break;
    if (e.state == kSentOutstanding || e.state == kSentNotInFlight) continue;
    ++counted;
    if (e.state == kSentLost) {
      ++lost;
      if (e.spurious) ++spurious;
    }
    if (e.rtt_sample < 0) continue;
    if (!have_reference) {
      have_reference = true;
      reference = e.rtt_sample;
    }
    rtt_series.push_back(static_cast<int32_t>(e.rtt_sample - reference));
    if (!min_rtt || e.rtt_sample < *min_rtt) min_rtt = e.rtt_sample;
    if (e.peer_time >= 0) {
      up_series.push_back(static_cast<int32_t>(e.peer_time + creation_time_ - e.sent_time));
      down_series.push_back(
          static_cast<int32_t>(e.sent_time + e.rtt_sample - creation_time_ - e.peer_time));
    }
  }
  stats->loss_base_packets = counted;
  stats->lost_packets = lost;
  stats->spurious_losses = spurious;
  if (counted > 0) {
    stats->loss_rate = static_cast<float>(lost) / static_cast<float>(counted);
  } else {
    stats->loss_rate.reset();
  }
  if (min_rtt) {
    stats->delay_ms = static_cast<int32_t>(*min_rtt);
  }
  FillSpread(rtt_series, &stats->rtt_jitter);
  FillSpread(up_series, &stats->uplink_jitter);
  FillSpread(down_series, &stats->downlink_jitter);
}

}  // namespace zorvat
}  // namespace qovix
