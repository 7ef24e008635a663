#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

VideoPacketHeader::VideoPacketHeader() { Reset(); }

VideoPacketHeader::VideoPacketHeader(const VideoPacketHeader& other) { *this = other; }

VideoPacketHeader& VideoPacketHeader::operator=(const VideoPacketHeader& other) {
  if (this == &other) return *this;
  CopyGeneric(other);
  width = other.width;
  height = other.height;
  rotation = other.rotation;
  is_first_packet_in_frame = other.is_first_packet_in_frame;
  simulcast_idx = other.simulcast_idx;
  content_type = other.content_type;
  video_timing = other.video_timing;
  codec = other.codec;
  codec_header = other.codec_header;
  playout_delay = other.playout_delay;
  packet_index = other.packet_index;
  fec_type = other.fec_type;
  fec_packet_count = other.fec_packet_count;
  fec_parity_count = other.fec_parity_count;
  for (int i = 0; i < 3; ++i) end_to_end_times[i] = other.end_to_end_times[i];
  receive_time_ms = other.receive_time_ms;
  video_flag = other.video_flag;
  info_byte = other.info_byte;
  stream_byte = other.stream_byte;
  frame_id = other.frame_id;
  frame_number = other.frame_number;
  ref_frame_number = other.ref_frame_number;
  tag_byte = other.tag_byte;
  return *this;
}

VideoPacketHeader::~VideoPacketHeader() = default;

void VideoPacketHeader::Reset() {
  ResetGeneric();
  ResetFixed();
}

void VideoPacketHeader::ResetFixed() {
  width = 0;
  height = 0;
  rotation = 0;
  is_first_packet_in_frame = false;
  simulcast_idx = 0;
  content_type = 0;
  video_timing = VideoPacketTiming();
  codec = kNoCodec;
  codec_header = VideoHeaderVp8{};
  playout_delay = VideoPlayoutDelay();
  packet_index = -1;
  fec_type = 0;
  fec_packet_count = 0;
  fec_parity_count = 0;
  for (int64_t& t : end_to_end_times) t = 0;
  receive_time_ms = -1;
  video_flag = 0;
  info_byte = 0;
  stream_byte = 0;
  frame_id = -1;
  frame_number = -1;
  ref_frame_number = -1;
  tag_byte = 0;
}

void VideoPacketHeader::InitGeneric() { generic.emplace(); }

void VideoPacketHeader::CopyGeneric(const VideoPacketHeader& other) {
  if (other.generic) {
    generic = *other.generic;
  } else {
    generic.reset();
  }
}

void VideoPacketHeader::ResetGeneric() { generic.reset(); }

void VideoPacketHeader::DestroyGeneric() { generic.reset(); }

}  // namespace webrtc
