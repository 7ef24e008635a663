#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"

#include <utility>

namespace qovix {
namespace zorvat {

bool SentPacketMap::IsRetransmittable(TransportPacket& packet) {
  // ACK frames and PING alone are never retransmitted.
  return !packet.stream_frames().empty() || !packet.close_frames().empty() ||
         !packet.cc_frames().empty() || !packet.control_frames().empty();
}

void SentPacketMap::AddSentPacket(std::unique_ptr<TransportPacket> packet, int64_t sent_time) {
  if (packet == nullptr) return;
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
  SentPacketEntry entry;
  entry.state = retransmittable ? kSentOutstanding : kSentNotInFlight;
  entry.sent_time = sent_time;
  entry.packet = std::move(packet);
  entries_.push_back(std::move(entry));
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

void SentPacketMap::LeaveFlight(SentPacketEntry& entry, int32_t state,
                                std::vector<SentPacketRecord>* records) {
  entry.state = state;
  const uint32_t size = entry.packet != nullptr ? entry.packet->packet_size() : 0;
  bytes_in_flight_ -= size <= bytes_in_flight_ ? size : bytes_in_flight_;
  if (packets_in_flight_ > 0) --packets_in_flight_;
  SentPacketRecord record;
  record.state = state;
  record.sent_time = entry.sent_time;
  record.rtt_sample = entry.rtt_sample;
  record.peer_time = entry.peer_time;
  record.packet = std::move(entry.packet);
  records->push_back(std::move(record));
  UpdateFirstInFlight();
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
  LeaveFlight(*entry, kSentAcked, &acked_packets_);
  return true;
}

bool SentPacketMap::MarkLost(PacketNumber pn) {
  if (!largest_sent_.IsInitialized()) return false;
  SentPacketEntry* entry = Find(pn);
  if (entry == nullptr) return false;
  ObserveLargest(pn);
  if (entry->state != kSentOutstanding) return false;
  LeaveFlight(*entry, kSentLost, &lost_packets_);
  return true;
}

bool SentPacketMap::TakeAckedPackets(std::vector<SentPacketRecord>* out) {
  if (acked_packets_.empty()) return false;
  *out = std::move(acked_packets_);
  acked_packets_.clear();
  return true;
}

bool SentPacketMap::TakeLostPackets(std::vector<SentPacketRecord>* out) {
  if (lost_packets_.empty()) return false;
  *out = std::move(lost_packets_);
  lost_packets_.clear();
  return true;
}

void SentPacketMap::UpdateFirstInFlight() {
  if (!least_unacked_.IsInitialized() || !first_in_flight_.IsInitialized()) {
    first_in_flight_.Clear();
    return;
  }
  if (first_in_flight_ < least_unacked_) first_in_flight_ = least_unacked_;
  for (;;) {
    const uint32_t offset = first_in_flight_ - least_unacked_;
    if (offset >= entries_.size()) {
      first_in_flight_.Clear();
      return;
    }
    if (entries_[offset].state == kSentOutstanding) return;
    ++first_in_flight_;
  }
}

void SentPacketMap::RemoveObsolete(int64_t now) {
  while (!entries_.empty() && now - entries_.front().sent_time > kObsoleteAfterMs) {
    SentPacketEntry& front = entries_.front();
    if (front.state == kSentOutstanding) {
      ObserveLargest(least_unacked_);
      LeaveFlight(front, kSentLost, &lost_packets_);
    }
    entries_.pop_front();
    ++least_unacked_;
  }
  if (entries_.empty()) least_unacked_.Clear();
  UpdateFirstInFlight();
}

}  // namespace zorvat
}  // namespace qovix
