#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_RECEIVED_PACKET_HEADER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_RECEIVED_PACKET_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

// A string header-extension value of at most 16 bytes.
struct StringExtensionValue {
  static constexpr size_t kMaxSize = 16;
  char data[kMaxSize] = {};
  uint8_t size = 0;
};

// Header-extension values of one received RTP packet, each with its presence
// flag.
struct ReceivedExtensionValues {
  bool has_transmission_time_offset = false;
  int32_t transmission_time_offset = 0;
  bool has_absolute_send_time = false;
  uint32_t absolute_send_time = 0;
  bool has_transport_sequence_number = false;
  uint16_t transport_sequence_number = 0;
  bool has_audio_level = false;
  bool voice_activity = false;
  uint8_t audio_level = 0;
  bool has_video_rotation = false;
  int32_t video_rotation = 0;  // 0, 90, 180 or 270
  bool has_video_content_type = false;
  uint8_t video_content_type = 0;
  bool has_video_timing = false;
  VideoPacketTiming video_timing;
  VideoPlayoutDelay playout_delay = {-1, -1};
  StringExtensionValue stream_id;
  StringExtensionValue repaired_stream_id;
  StringExtensionValue mid;
};

// The RTP header fields of one received packet: plain values, copied as a
// whole. A new header has every counter 0 and every identifier -1 (a rebuilt
// packet uses it as it comes).
struct ReceivedPacketHeader {
  static constexpr size_t kMaxCsrcs = 15;

  ReceivedPacketHeader() = default;

  bool marker_bit = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t num_csrcs = 0;
  uint32_t csrcs[kMaxCsrcs] = {};
  size_t padding_length = 0;
  size_t header_length = 0;
  int32_t payload_type_frequency = -1;
  ReceivedExtensionValues extension;
  uint8_t extra_byte = 0;
  uint16_t extra_word = 0;
};

// A view of encoded bytes the caller keeps.
struct EncodedFrameImage {
  EncodedFrameImage(uint8_t* data, size_t length, size_t capacity, uint32_t frame_info)
      : data(data), length(length), capacity(capacity), frame_info(frame_info) {}

  uint8_t* data;
  size_t length;
  size_t capacity;
  uint32_t frame_info;
  uint16_t flags = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_RECEIVED_PACKET_HEADER_H_
