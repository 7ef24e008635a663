#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_OBJECT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_OBJECT_H_

// A received frame that the packet buffer assembled from a range of RTP
// sequence numbers. The packet-range constructor copies the range's payloads
// back to back into the frame's buffer; the Reed-Solomon constructor keeps the
// payloads of the first k packets present of a protected block (data or
// parity), which RsfecFrameDecoder later turns into the bitstream. Both copy
// everything they need: the packet buffer frees the packets right after.
//
// Built on the packet buffer's thread (under its lock), then owned by
// whoever holds it: reference finder, frame buffer, decoding thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"
#include "media_engine2/webrtc/modules/video_coding/packet.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

class PacketBuffer;

class RtpFrameObject : public EncodedFrame {
 public:
  // Tag of the Reed-Solomon constructor.
  struct RsfecBlock {};

  // Payload types treated as H.264 here get 8 spare bytes behind the
  // bitstream for the decoder.
  static size_t TailRoom(uint8_t payload_type);

  // Every packet of [first_seq_num, last_seq_num] must be in the buffer and
  // the last one must carry the marker bit (fatal checks otherwise).
  RtpFrameObject(PacketBuffer* packet_buffer, uint16_t first_seq_num, uint16_t last_seq_num,
                 size_t frame_size, int times_nacked, int64_t received_time_ms);
  // Keeps the first n - m present packets of the block that share the
  // reference packet's n, m and RTP timestamp; `frame_size` bounds the bytes
  // stored. At least one packet with payload must be present.
  RtpFrameObject(RsfecBlock, PacketBuffer* packet_buffer, uint16_t first_seq_num,
                 uint16_t last_seq_num, size_t frame_size, int64_t received_time_ms);
  ~RtpFrameObject() override;

  // Copies the range's payloads from the packet buffer.
  virtual bool GetBitstream(uint8_t* destination) const;
  int64_t ReceivedTime() const override { return received_time_ms_; }
  int64_t RenderTime() const override { return render_time_ms; }
  bool IsRsfecFrame() const override { return is_rsfec_; }
  virtual void SetRsfecFrame(bool rsfec) { is_rsfec_ = rsfec; }
  virtual int RsfecDataPacketCount() const { return rsfec_data_packet_count_; }
  virtual int RsfecParityPacketCount() const { return rsfec_parity_packet_count_; }
  virtual std::vector<uint16_t>& RsfecPacketIndices() { return rsfec_packet_indices_; }
  virtual std::vector<uint16_t>& RsfecPacketLengths() { return rsfec_packet_lengths_; }
  bool delayed_by_retransmission() const override { return times_nacked_ > 0; }
  // The sender's frame number, -1 when below -1.
  int32_t FrameNumber() const override { return frame_number_ > -2 ? frame_number_ : -1; }

  uint16_t first_seq_num() const { return first_seq_num_; }
  uint16_t last_seq_num() const { return last_seq_num_; }
  FrameType frame_type() const { return frame_type_; }
  VideoCodecType codec_type() const { return codec_type_; }
  const VideoPacketHeader& GetVideoHeader() const { return video_header_; }
  const absl::optional<int32_t>& ref_frame_number() const { return ref_frame_number_; }
  int times_nacked() const { return times_nacked_; }
  void SetRenderTime(int64_t render_time) { render_time_ms = render_time; }

 private:
  // Folds one packet's receive time and end-to-end values into the frame.
  void AccountPacket(const VCMPacket& packet);
  // Fields of the reference packet shared by both constructors.
  void CopyTimingFrom(const VCMPacket& packet);

  rtc::scoped_refptr<PacketBuffer> packet_buffer_;
  FrameType frame_type_ = kEmptyFrame;
  VideoCodecType codec_type_ = kVideoCodecGeneric;
  uint16_t first_seq_num_;
  uint16_t last_seq_num_;
  int64_t received_time_ms_;
  int times_nacked_ = 0;
  int32_t frame_number_ = -1;
  absl::optional<int32_t> ref_frame_number_;
  bool is_rsfec_ = false;
  std::vector<uint16_t> rsfec_packet_indices_;
  std::vector<uint16_t> rsfec_packet_lengths_;
  int rsfec_data_packet_count_ = 0;
  int rsfec_parity_packet_count_ = 0;
  VideoPacketHeader video_header_;
  // Receive-time bounds and the count behind the end-to-end mean.
  int64_t min_receive_ms_;
  int64_t max_receive_ms_ = 0;
  uint16_t e2e_samples_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_OBJECT_H_
