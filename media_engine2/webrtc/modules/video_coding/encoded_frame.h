#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_ENCODED_FRAME_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_ENCODED_FRAME_H_

// The receive side's encoded video frame, in two layers over EncodedImage:
// VCMEncodedFrame adds what decoding needs beyond the bitstream (render time,
// payload type, codec-specific information of the RTP video header);
// EncodedFrame adds the frame key and the references that the reference
// finder sets and the frame buffer orders by.
//
// Unlike a plain EncodedImage, a VCMEncodedFrame owns its bitstream buffer
// (allocated with new[]) and frees it on destruction, so it is not copyable.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

// Key of a frame in the frame buffer and of a reference: picture id, then
// spatial layer.
struct FrameKey {
  int64_t picture_id = -1;
  uint8_t spatial_layer = 0;

  bool operator==(const FrameKey& other) const {
    return picture_id == other.picture_id && spatial_layer == other.spatial_layer;
  }
  bool operator<(const FrameKey& other) const {
    if (picture_id != other.picture_id) return picture_id < other.picture_id;
    return spatial_layer < other.spatial_layer;
  }
};

class VCMEncodedFrame : public EncodedImage {
 public:
  VCMEncodedFrame();
  virtual ~VCMEncodedFrame();
  VCMEncodedFrame(const VCMEncodedFrame&) = delete;
  VCMEncodedFrame& operator=(const VCMEncodedFrame&) = delete;

  // Back to an empty delta frame (the buffer is kept).
  void Reset();
  // Copies the header's tag byte and per-codec part into `codec_specific`.
  // A header whose codec variant does not match its codec reads as an empty
  // one of that codec.
  void CopyCodecSpecific(const VideoPacketHeader* header);
  // Frees the current buffer and takes `buffer` (new[], may be null).
  void AdoptBuffer(uint8_t* buffer, size_t length, size_t size);

  int64_t render_time_ms = -1;
  uint8_t payload_type = 0;
  bool missing_frame = false;
  CodecSpecificInfo codec_specific;
  uint8_t header_tag = 0;
  int64_t second_time_ms = -1;
  bool rotation_set = false;
};

class EncodedFrame : public VCMEncodedFrame {
 public:
  static constexpr size_t kMaxFrameReferences = 5;

  EncodedFrame() = default;
  ~EncodedFrame() override = default;

  virtual int64_t ReceivedTime() const = 0;
  virtual int64_t RenderTime() const = 0;
  // What the frame buffer asks of every frame; frame objects answer from
  // their packets.
  virtual bool IsRsfecFrame() const { return false; }
  virtual bool delayed_by_retransmission() const { return false; }
  // The sender's frame number, -1 when none.
  virtual int32_t FrameNumber() const { return -1; }

  FrameKey id;
  size_t num_references = 0;  // 0: key frame
  int64_t references[kMaxFrameReferences] = {};
  bool inter_layer_predicted = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_ENCODED_FRAME_H_
