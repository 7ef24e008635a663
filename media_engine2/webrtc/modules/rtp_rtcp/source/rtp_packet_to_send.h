#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {

// What accompanies each packet handed to the send transport.
struct PacketOptions {
  int32_t packet_id = -1;  // the transport-wide sequence number, -1 without one
  std::vector<uint8_t> application_data;
  bool is_retransmit = false;
};

// An RTP packet as the senders build it, with the frame metadata that travels
// with it through the pacer, the packet history and the send transport.
// Copies keep every field and share the bytes until written. Owned by one
// thread at a time.
class RtpPacketToSend : public RtpPacket {
 public:
  explicit RtpPacketToSend(const RtpHeaderExtensionMap& extensions);
  RtpPacketToSend(const RtpHeaderExtensionMap& extensions, size_t capacity);
  RtpPacketToSend(const RtpPacketToSend&);
  RtpPacketToSend(RtpPacketToSend&&) noexcept;
  RtpPacketToSend& operator=(const RtpPacketToSend&);
  RtpPacketToSend& operator=(RtpPacketToSend&&) noexcept;
  ~RtpPacketToSend();

  // Back to what RtpPacketToSend(extensions, capacity()) makes, keeping the
  // buffer (unless another copy shares it), for a sender that reuses its
  // packets.
  void Reset(const RtpHeaderExtensionMap& extensions);

  // 0 or less: the packet history stamps the time it stores the packet.
  int64_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int64_t time_ms) { capture_time_ms_ = time_ms; }
  // Frame type of the frame the packet belongs to (3 key, 4 delta).
  int32_t frame_type() const { return frame_type_; }
  void set_frame_type(int32_t frame_type) { frame_type_ = frame_type; }
  // Position within the frame from 0; FEC packets follow the media packets.
  int32_t packet_index() const { return packet_index_; }
  void set_packet_index(int32_t index) { packet_index_ = index; }
  int32_t packets_in_frame() const { return packets_in_frame_; }
  void set_packets_in_frame(int32_t count) { packets_in_frame_ = count; }
  int32_t frame_id() const { return frame_id_; }
  void set_frame_id(int32_t frame_id) { frame_id_ = frame_id; }
  int32_t fec_packet_count() const { return fec_packet_count_; }
  void set_fec_packet_count(int32_t count) { fec_packet_count_ = count; }
  // 1: RED/ULPFEC path, 2: Reed-Solomon FEC path, 0: neither.
  int32_t protection_kind() const { return protection_kind_; }
  void set_protection_kind(int32_t kind) { protection_kind_ = kind; }
  const std::vector<uint8_t>& application_data() const { return application_data_; }
  void set_application_data(std::vector<uint8_t> data) { application_data_ = std::move(data); }
  // When the encoder finished the frame.
  int64_t capture_time_with_offset_ms() const { return capture_time_with_offset_ms_; }
  void set_capture_time_with_offset_ms(int64_t time_ms) { capture_time_with_offset_ms_ = time_ms; }
  int64_t header_time_1_ms() const { return header_time_1_ms_; }
  void set_header_time_1_ms(int64_t time_ms) { header_time_1_ms_ = time_ms; }
  int64_t header_time_2_ms() const { return header_time_2_ms_; }
  void set_header_time_2_ms(int64_t time_ms) { header_time_2_ms_ = time_ms; }
  // Corrected wall-clock times: when the packet was made and when it went to
  // the transport.
  int64_t packetized_wall_ms() const { return packetized_wall_ms_; }
  void set_packetized_wall_ms(int64_t time_ms) { packetized_wall_ms_ = time_ms; }
  int64_t sent_wall_ms() const { return sent_wall_ms_; }
  void set_sent_wall_ms(int64_t time_ms) { sent_wall_ms_ = time_ms; }
  uint8_t audio_mark() const { return audio_mark_; }
  void set_audio_mark(uint8_t mark) { audio_mark_ = mark; }
  // Two bytes copied from the video header.
  uint8_t video_header_byte_1() const { return video_header_byte_1_; }
  void set_video_header_byte_1(uint8_t value) { video_header_byte_1_ = value; }
  uint8_t video_header_byte_2() const { return video_header_byte_2_; }
  void set_video_header_byte_2(uint8_t value) { video_header_byte_2_ = value; }

 private:
  int64_t capture_time_ms_ = 0;
  int32_t frame_type_ = 0;
  int32_t packet_index_ = 0;
  int32_t packets_in_frame_ = 0;
  int32_t frame_id_ = 0;
  int32_t fec_packet_count_ = 0;
  int32_t protection_kind_ = 0;
  std::vector<uint8_t> application_data_;
  int64_t capture_time_with_offset_ms_ = 0;
  int64_t header_time_1_ms_ = 0;
  int64_t header_time_2_ms_ = 0;
  int64_t packetized_wall_ms_ = 0;
  int64_t sent_wall_ms_ = 0;
  uint8_t audio_mark_ = 0;
  uint8_t video_header_byte_1_ = 0;
  uint8_t video_header_byte_2_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_
