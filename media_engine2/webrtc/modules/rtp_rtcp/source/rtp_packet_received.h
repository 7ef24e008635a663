#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"

namespace webrtc {

// The legacy header record of the receivers and the jitter buffer.
using RTPHeader = ReceivedPacketHeader;

// Video receive metadata the call layer copies in beside a received packet,
// from the per-packet record its transport hands along. Its values belong to
// the call layer and the video receive path; this record only carries them
// (copied as a whole).
struct RtpReceiveMetadata {
  int32_t reserved = -1;  // not filled by the call layer
  int32_t frame_field = -1;
  int32_t kind = 4;
  uint8_t frame_fec_mode = 0;  // 2: frame FEC in use
  // [1] > 0 with frame FEC mode 2: the payload is an already assembled frame.
  int32_t fec_values[6] = {};
  int32_t time_values[2] = {};
  int32_t playout_min_override_ms = -1;  // -1: none
  int32_t playout_max_override_ms = -1;  // -1: none
  uint8_t feedback_capable = 0;
  uint8_t extra_byte = 0;
  uint16_t sequence_number = 0;
  // The sender's 16-bit clock (ms) when it sent the packet, when known.
  bool has_send_clock = false;
  uint16_t send_clock_ms = 0;
};

// An RTP packet as the call layer parses it, with what the receive side adds.
// Owned by one thread at a time (the network receive path hands it on).
class RtpPacketReceived : public RtpPacket {
 public:
  // Capacity 1500, a default map: the receiver attaches its stream's map
  // after parsing.
  RtpPacketReceived();
  explicit RtpPacketReceived(const RtpHeaderExtensionMap& extensions);
  RtpPacketReceived(const RtpPacketReceived&);
  RtpPacketReceived(RtpPacketReceived&&) noexcept;
  RtpPacketReceived& operator=(const RtpPacketReceived&);
  RtpPacketReceived& operator=(RtpPacketReceived&&) noexcept;
  ~RtpPacketReceived();

  // Fills the legacy record field by field. The caller initialises it
  // (playout delay -1/-1, empty texts); absent extensions leave their
  // fields as they are, with the presence flags false.
  void GetHeader(RTPHeader* header) const;

  // Makes the packet what a newly made one is before Parse (no extension
  // map, receive fields at their defaults) but keeps its storage, unless a
  // copy shares it, and its element list's room: a receive path parsing
  // one packet after another in one object allocates nothing per packet.
  // Inline: such a path runs it for every packet.
  void ResetForParse() {
    // From a constant: a temporary would be built on the stack and copied
    // for every packet.
    static constexpr RtpHeaderExtensionMap kNoExtensions;
    SetExtensionMap(kNoExtensions);
    arrival_time_ms_ = 0;
    capture_ntp_time_ms_ = 0;
    payload_type_frequency_ = 0;
    recovered_ = false;
    application_data_.clear();
    receive_metadata_ = RtpReceiveMetadata();
  }

  int64_t arrival_time_ms() const { return arrival_time_ms_; }
  void set_arrival_time_ms(int64_t time_ms) { arrival_time_ms_ = time_ms; }
  int64_t capture_ntp_time_ms() const { return capture_ntp_time_ms_; }
  void set_capture_ntp_time_ms(int64_t time_ms) { capture_ntp_time_ms_ = time_ms; }
  int32_t payload_type_frequency() const { return payload_type_frequency_; }
  void set_payload_type_frequency(int32_t hz) { payload_type_frequency_ = hz; }
  bool recovered() const { return recovered_; }
  void set_recovered(bool recovered) { recovered_ = recovered; }
  const std::vector<uint8_t>& application_data() const { return application_data_; }
  void set_application_data(std::vector<uint8_t> data) { application_data_ = std::move(data); }
  const RtpReceiveMetadata& receive_metadata() const { return receive_metadata_; }
  void set_receive_metadata(const RtpReceiveMetadata& metadata) { receive_metadata_ = metadata; }
  // For a receive path filling the record in place after ResetForParse.
  RtpReceiveMetadata* mutable_receive_metadata() { return &receive_metadata_; }

 private:
  int64_t arrival_time_ms_ = 0;
  int64_t capture_ntp_time_ms_ = 0;
  int32_t payload_type_frequency_ = 0;
  bool recovered_ = false;
  std::vector<uint8_t> application_data_;
  RtpReceiveMetadata receive_metadata_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_
