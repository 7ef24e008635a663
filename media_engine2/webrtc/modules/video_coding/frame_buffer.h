#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_BUFFER_H_

// The legacy jitter buffer's frame: an encoded frame with the packets it is
// assembled from and the state the jitter buffer keeps for it. (The frame
// buffer of the main receive path is FrameBuffer, frame_buffer2.h.)
//
// Owned and used by the jitter buffer under its lock.

#include <cstdint>
#include <list>
#include <memory>

#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"
#include "media_engine2/webrtc/modules/video_coding/packet.h"

namespace webrtc {

enum VCMFrameBufferStateEnum {
  kStateEmpty = 0,
  kStateIncomplete = 1,
  kStateComplete = 2,
  kStateDecodable = 3,
};

// The packets of one frame, in sequence-number order, and what is known of
// the frame from them.
struct VCMFramePacketList {
  bool complete = false;
  bool decodable = false;
  FrameType frame_type = kVideoFrameDelta;
  std::list<std::unique_ptr<VCMPacket>> packets;
  int32_t empty_seq_num_low = -1;
  int32_t empty_seq_num_high = -1;
  int32_t first_packet_seq_num = -1;
  int32_t last_packet_seq_num = -1;

  void Reset();
};

class VCMFrameBuffer : public VCMEncodedFrame {
 public:
  VCMFrameBuffer();
  ~VCMFrameBuffer() override;

  virtual void Reset();

  VCMFrameBufferStateEnum GetState() const { return state_; }
  void SetState(VCMFrameBufferStateEnum state) { state_ = state; }
  // 3 key frame, 4 delta frame.
  webrtc::FrameType FrameType() const { return packet_list_.frame_type; }
  // The first packet's sequence number, else the low end of the empty range.
  int32_t LowSequenceNumber() const;
  bool HaveFirstPacket() const;

  VCMFramePacketList& packet_list() { return packet_list_; }
  int nack_count() const { return nack_count_; }
  void IncrementNackCount() { ++nack_count_; }
  int64_t latest_packet_time_ms() const { return latest_packet_time_ms_; }
  void set_latest_packet_time_ms(int64_t time_ms) { latest_packet_time_ms_ = time_ms; }

 private:
  VCMFrameBufferStateEnum state_ = kStateEmpty;
  VCMFramePacketList packet_list_;
  int nack_count_ = 0;
  int64_t latest_packet_time_ms_ = -1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_BUFFER_H_
