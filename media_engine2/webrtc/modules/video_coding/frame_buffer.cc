#include "media_engine2/webrtc/modules/video_coding/frame_buffer.h"

#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {

void VCMFramePacketList::Reset() {
  complete = false;
  decodable = false;
  frame_type = kVideoFrameDelta;
  packets.clear();
  empty_seq_num_low = -1;
  empty_seq_num_high = -1;
  first_packet_seq_num = -1;
  last_packet_seq_num = -1;
}

VCMFrameBuffer::VCMFrameBuffer() = default;

VCMFrameBuffer::~VCMFrameBuffer() = default;

void VCMFrameBuffer::Reset() {
  rtc::ScopedTraceEvent trace("webrtc", "VCMFrameBuffer::Reset");
  _length = 0;
  packet_list_.Reset();
  payload_type = 0;
  nack_count_ = 0;
  latest_packet_time_ms_ = -1;
  state_ = kStateEmpty;
  VCMEncodedFrame::Reset();
}

int32_t VCMFrameBuffer::LowSequenceNumber() const {
  if (packet_list_.packets.empty()) return packet_list_.empty_seq_num_low;
  return packet_list_.packets.front()->seqNum;
}

bool VCMFrameBuffer::HaveFirstPacket() const {
  rtc::ScopedTraceEvent trace("webrtc", "VCMFrameBuffer::HaveFirstPacket");
  return !packet_list_.packets.empty() && packet_list_.first_packet_seq_num != -1;
}

}  // namespace webrtc
