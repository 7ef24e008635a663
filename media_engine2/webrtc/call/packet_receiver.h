#ifndef MEDIA_ENGINE2_WEBRTC_CALL_PACKET_RECEIVER_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_PACKET_RECEIVER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace webrtc {

// Media kind of a packet or of an operation of the call.
enum class MediaKind : int { kAny = 0, kAudio = 1, kVideo = 2 };

// Outcome of handing one packet to the call.
enum class DeliveryResult : int { kDelivered = 0, kUnknownSsrc = 1, kPacketError = 2 };

// Whether the network may carry a media kind.
enum class NetworkState : int { kUp = 0, kDown = 1 };

// What the engine adapter hands along with every received packet. The frame
// and FEC values, the arrival time and the playout bounds belong to the video
// receive path; the call only copies them into video packets. The sync fields
// feed the sync-group report synthesizer.
struct PacketSideInfo {
  // The relay record's frame descriptor. A packet delivered without a record
  // has no frame number (-1): its frame is found by sequence numbers.
  int32_t frame_number = -1;
  // The packet's index in its frame, 16 bits as the record carries it: a
  // frame may have more than 256 packets.
  uint16_t fec_index = 0;
  int32_t fec_group_size = 0;
  int32_t fec_count = 0;
  uint8_t fec_mode = 0;  // 2: frame FEC
  uint8_t frame_kind = 0;
  // The 64-bit arrival time in ms, split bit for bit.
  int32_t arrival_ms_low = 0;
  int32_t arrival_ms_high = 0;
  // -1: none (always on audio packets).
  int32_t playout_min_override_ms = -1;
  int32_t playout_max_override_ms = -1;
  bool feed_sync_synthesizer = false;
  uint8_t extra_byte = 0;
  uint8_t feedback_capable = 0;
  // The sender's 16-bit clock (ms) when it sent the packet; the SDK always
  // has it.
  uint16_t sync_clock_ms = 0;
  bool has_sync_clock = false;
  std::string sync_group;
};

// The call's packet entry: every RTP and RTCP packet received from the
// network goes through it.
class PacketReceiver {
 public:
  // `packet_time_us` is -1 when the socket gave no receive time.
  virtual DeliveryResult DeliverIncomingPacket(MediaKind media, const uint8_t* packet,
                                               size_t length, int64_t packet_time_us,
                                               const PacketSideInfo& side_info) = 0;

 protected:
  virtual ~PacketReceiver() = default;
};

// True when the bytes look like RTCP: at least 4 bytes, version 2 and a
// packet type of 192, 195 or 200..207. Inline: every received packet asks.
inline bool IsRtcpPacket(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length < 4) return false;
  if ((packet[0] >> 6) != 2) return false;
  const uint8_t type = packet[1];
  return type == 192 || type == 195 || (type >= 200 && type <= 207);
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_PACKET_RECEIVER_H_
