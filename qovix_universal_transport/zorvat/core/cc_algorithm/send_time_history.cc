#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_time_history.h"

#include <algorithm>

namespace qovix {
namespace zorvat {

int64_t SequenceNumberUnwrapper::UnwrapWithoutUpdate(uint16_t value) const {
  if (!last_.has_value()) return value;
  const int64_t last = *last_;
  int64_t step = static_cast<int64_t>(value) - static_cast<int64_t>(last & 0xFFFF);
  const bool forward = step == 32768 || static_cast<int16_t>(step & 0xFFFF) >= 0;
  if (forward) {
    if (step < 0) step += 65536;
  } else if (step > 0) {
    // A backward move below zero is impossible; take the step forward.
    if (last + step - 65536 >= 0) step -= 65536;
  }
  return last + step;
}

int64_t SequenceNumberUnwrapper::Unwrap(uint16_t value) {
  const int64_t unwrapped = UnwrapWithoutUpdate(value);
  last_ = unwrapped;
  return unwrapped;
}

SendTimeHistory::SendTimeHistory(int64_t packet_age_limit_ms)
    : packet_age_limit_ms_(packet_age_limit_ms) {}

void SendTimeHistory::AddAndRemoveOld(int64_t now_ms, const PacketFeedback& packet) {
  while (!history_.empty() &&
         SaturatedSub(now_ms, history_.begin()->second.creation_time) > packet_age_limit_ms_) {
    RemovePacketBytes(history_.begin()->second);
    history_.erase(history_.begin());
  }
  PacketFeedback stored = packet;
  stored.unwrapped_sequence_number = unwrapper_.Unwrap(packet.sequence_number);
  // Numbers mostly grow, so the end is the usual place.
  const size_t before = history_.size();
  history_.emplace_hint(history_.end(), stored.unwrapped_sequence_number, stored);
  if (history_.size() > before && stored.send_time >= 0) AddPacketBytes(stored);
  while (history_.size() > kMaxEntries) {
    RemovePacketBytes(history_.begin()->second);
    history_.erase(history_.begin());
    ++dropped_by_cap_;
  }
}

bool SendTimeHistory::OnSentPacket(uint16_t sequence_number, int64_t send_time_ms) {
  const int64_t unwrapped = unwrapper_.Unwrap(sequence_number);
  auto it = history_.find(unwrapped);
  if (it == history_.end()) return false;
  const bool was_unsent = it->second.send_time < 0;
  it->second.send_time = send_time_ms;
  if (was_unsent) AddPacketBytes(it->second);
  return true;
}

std::optional<PacketFeedback> SendTimeHistory::GetPacket(uint16_t sequence_number) const {
  const PacketFeedback* packet = FindPacket(sequence_number);
  if (packet == nullptr) return std::nullopt;
  return *packet;
}

const PacketFeedback* SendTimeHistory::FindPacket(uint16_t sequence_number) const {
  auto it = history_.find(unwrapper_.UnwrapWithoutUpdate(sequence_number));
  return it == history_.end() ? nullptr : &it->second;
}

bool SendTimeHistory::GetFeedback(PacketFeedback* packet, bool remove) {
  const int64_t unwrapped = unwrapper_.Unwrap(packet->sequence_number);
  UpdateAckedSeqNum(unwrapped);
  auto it = history_.find(unwrapped);
  if (it == history_.end()) return false;
  const int64_t arrival_time = packet->arrival_time;
  *packet = it->second;
  packet->arrival_time = arrival_time;
  if (remove) history_.erase(it);
  return true;
}

uint32_t SendTimeHistory::GetOutstandingData(uint16_t local_net_id, uint16_t remote_net_id) const {
  auto it = in_flight_bytes_.find({local_net_id, remote_net_id});
  if (it == in_flight_bytes_.end()) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(it->second, 0xFFFFFFFF));
}

bool SendTimeHistory::Counted(const PacketFeedback& packet) const {
  if (packet.send_time < 0 || packet.payload_size == 0) return false;
  return !(last_ack_seq_num_.has_value() && *last_ack_seq_num_ >= packet.unwrapped_sequence_number);
}

void SendTimeHistory::AddPacketBytes(const PacketFeedback& packet) {
  if (!Counted(packet)) return;
  in_flight_bytes_[{packet.local_net_id, packet.remote_net_id}] += packet.payload_size;
}

void SendTimeHistory::RemovePacketBytes(const PacketFeedback& packet) {
  if (!Counted(packet)) return;
  auto it = in_flight_bytes_.find({packet.local_net_id, packet.remote_net_id});
  if (it == in_flight_bytes_.end()) return;
  it->second -= packet.payload_size;
  if (it->second <= 0) in_flight_bytes_.erase(it);
}

void SendTimeHistory::UpdateAckedSeqNum(int64_t acked_seq_num) {
  if (last_ack_seq_num_.has_value() && *last_ack_seq_num_ >= acked_seq_num) return;
  auto it =
      last_ack_seq_num_.has_value() ? history_.lower_bound(*last_ack_seq_num_) : history_.begin();
  for (; it != history_.end() && it->first <= acked_seq_num; ++it) RemovePacketBytes(it->second);
  last_ack_seq_num_ = acked_seq_num;
}

}  // namespace zorvat
}  // namespace qovix
