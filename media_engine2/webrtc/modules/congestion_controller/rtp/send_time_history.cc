#include "media_engine2/webrtc/modules/congestion_controller/rtp/send_time_history.h"

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

// a is newer than b in 16-bit wrap-around order; at exactly half the range
// the numerically larger one is.
bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  const uint16_t diff = static_cast<uint16_t>(a - b);
  if (diff == 0x8000) return a > b;
  return diff != 0 && diff < 0x8000;
}

}  // namespace

SendTimeHistory::SendTimeHistory(const Clock* clock, int64_t packet_age_limit_ms)
    : clock_(clock), packet_age_limit_ms_(packet_age_limit_ms) {}

SendTimeHistory::~SendTimeHistory() = default;

int64_t SendTimeHistory::UnwrapWithoutUpdate(uint16_t sequence_number) const {
  if (!last_unwrapped_) return sequence_number;
  const int64_t last = *last_unwrapped_;
  const uint16_t last_low = static_cast<uint16_t>(last & 0xFFFF);
  int64_t delta = int64_t{sequence_number} - last_low;
  if (IsNewerSequenceNumber(sequence_number, last_low)) {
    if (delta < 0) delta += 0x10000;  // forward wrap
  } else if (delta > 0 && last + delta - 0x10000 >= 0) {
    delta -= 0x10000;  // backward wrap, never below 0
  }
  return last + delta;
}

int64_t SendTimeHistory::Unwrap(uint16_t sequence_number) {
  const int64_t unwrapped = UnwrapWithoutUpdate(sequence_number);
  last_unwrapped_ = unwrapped;
  return unwrapped;
}

void SendTimeHistory::AddAndRemoveOld(const PacketFeedback& packet) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  while (!history_.empty() &&
         now_ms - history_.begin()->second.creation_time_ms > packet_age_limit_ms_) {
    RemovePacketBytes(history_.begin()->second);
    history_.erase(history_.begin());
  }
  PacketFeedback packet_copy = packet;
  packet_copy.long_sequence_number = Unwrap(packet.sequence_number);
  // Bytes of a number already present are not counted twice.
  const bool inserted = history_.emplace(packet_copy.long_sequence_number, packet_copy).second;
  if (inserted && packet.send_time_ms >= 0) AddPacketBytes(packet_copy);
}

bool SendTimeHistory::OnSentPacket(uint16_t sequence_number, int64_t send_time_ms) {
  const int64_t unwrapped_seq_num = Unwrap(sequence_number);
  auto it = history_.find(unwrapped_seq_num);
  if (it == history_.end()) return false;
  const bool is_retransmission = it->second.send_time_ms >= 0;
  it->second.send_time_ms = send_time_ms;
  if (!is_retransmission) AddPacketBytes(it->second);
  return true;
}

absl::optional<PacketFeedback> SendTimeHistory::GetPacket(uint16_t sequence_number) const {
  auto it = history_.find(UnwrapWithoutUpdate(sequence_number));
  if (it == history_.end()) return absl::nullopt;
  return it->second;
}

bool SendTimeHistory::GetFeedback(PacketFeedback* packet_feedback, bool remove) {
  const int64_t acked_seq_num = Unwrap(packet_feedback->sequence_number);
  if (!last_ack_seq_num_ || acked_seq_num > *last_ack_seq_num_) {
    // Everything up to this packet has been reported on, lost ones too.
    auto first = last_ack_seq_num_ ? history_.lower_bound(*last_ack_seq_num_) : history_.begin();
    auto last = history_.upper_bound(acked_seq_num);
    for (auto it = first; it != last; ++it) RemovePacketBytes(it->second);
    last_ack_seq_num_ = acked_seq_num;
  }
  auto it = history_.find(acked_seq_num);
  if (it == history_.end()) return false;
  const int64_t arrival_time_ms = packet_feedback->arrival_time_ms;
  *packet_feedback = it->second;
  packet_feedback->arrival_time_ms = arrival_time_ms;
  if (remove) history_.erase(it);
  return true;
}

size_t SendTimeHistory::GetOutstandingBytes(uint16_t local_net_id, uint16_t remote_net_id) const {
  auto it = in_flight_bytes_.find({local_net_id, remote_net_id});
  return it != in_flight_bytes_.end() ? static_cast<size_t>(it->second) : 0;
}

bool SendTimeHistory::CountsInFlight(const PacketFeedback& packet) const {
  // Unsent, empty and already acknowledged packets are not in flight.
  return packet.send_time_ms >= 0 && packet.payload_size > 0 &&
         (!last_ack_seq_num_ || packet.long_sequence_number > *last_ack_seq_num_);
}

void SendTimeHistory::AddPacketBytes(const PacketFeedback& packet) {
  if (!CountsInFlight(packet)) return;
  in_flight_bytes_[{packet.local_net_id, packet.remote_net_id}] += packet.payload_size;
}

void SendTimeHistory::RemovePacketBytes(const PacketFeedback& packet) {
  if (!CountsInFlight(packet)) return;
  auto it = in_flight_bytes_.find({packet.local_net_id, packet.remote_net_id});
  if (it == in_flight_bytes_.end()) return;
  it->second -= packet.payload_size;
  if (it->second <= 0) in_flight_bytes_.erase(it);
}

}  // namespace webrtc
