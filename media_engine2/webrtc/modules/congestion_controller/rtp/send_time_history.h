#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_SEND_TIME_HISTORY_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_SEND_TIME_HISTORY_H_

// Every packet with a transport-wide sequence number from the moment it is
// handed to the network until its feedback arrives or it is a minute old,
// keyed by the unwrapped sequence number, with the bytes in flight per
// network route. No lock: the feedback adapter guards it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"

namespace webrtc {

class Clock;

class SendTimeHistory {
 public:
  SendTimeHistory(const Clock* clock, int64_t packet_age_limit_ms);
  ~SendTimeHistory();
  SendTimeHistory(const SendTimeHistory&) = delete;
  SendTimeHistory& operator=(const SendTimeHistory&) = delete;

  // Drops packets past the age limit, then adds `packet` (an entry with the
  // same number stays as it is).
  void AddAndRemoveOld(const PacketFeedback& packet);
  // False when the packet is unknown. A packet sent again counts as a
  // retransmission and adds no bytes in flight.
  bool OnSentPacket(uint16_t sequence_number, int64_t send_time_ms);
  // Looks up without moving the unwrapper.
  absl::optional<PacketFeedback> GetPacket(uint16_t sequence_number) const;
  // Fills `packet_feedback` (keeping its arrival time) from the history and
  // acknowledges every packet up to it; false when the packet is unknown.
  bool GetFeedback(PacketFeedback* packet_feedback, bool remove);
  size_t GetOutstandingBytes(uint16_t local_net_id, uint16_t remote_net_id) const;

 private:
  int64_t Unwrap(uint16_t sequence_number);
  int64_t UnwrapWithoutUpdate(uint16_t sequence_number) const;
  bool CountsInFlight(const PacketFeedback& packet) const;
  void AddPacketBytes(const PacketFeedback& packet);
  void RemovePacketBytes(const PacketFeedback& packet);

  const Clock* const clock_;
  const int64_t packet_age_limit_ms_;
  absl::optional<int64_t> last_unwrapped_;
  std::map<int64_t, PacketFeedback> history_;
  absl::optional<int64_t> last_ack_seq_num_;
  std::map<std::pair<uint16_t, uint16_t>, int64_t> in_flight_bytes_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_SEND_TIME_HISTORY_H_
