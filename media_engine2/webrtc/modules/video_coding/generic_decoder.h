#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_GENERIC_DECODER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_GENERIC_DECODER_H_

// Feeds encoded frames to a decoder and keeps, per RTP timestamp, what the
// decoder does not carry through (render time, decode start, rotation,
// content type, timing block), so that the decoded picture can be rendered
// and timed.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_rotation.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class VCMTiming;

// The receiving stream's render side, called on the decoder's output thread.
class VCMReceiveCallback {
 public:
  virtual ~VCMReceiveCallback() = default;
  virtual int32_t FrameToRender(VideoFrame& frame, absl::optional<uint8_t> qp,
                                VideoContentType content_type) = 0;
  virtual void OnDecoderImplementationName(const char* /*implementation_name*/) {}
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*picture_id*/) { return -1; }
  virtual void OnIncomingPayloadType(int /*payload_type*/) {}
};

struct VCMFrameInformation {
  int64_t render_time_ms = 0;
  int64_t decode_start_ms = 0;
  VideoRotation rotation = kVideoRotation_0;
  VideoContentType content_type = VideoContentType::UNSPECIFIED;
  uint8_t timing_flags = 0xFF;  // 0xFF: not a timing frame
  int64_t encode_start_ms = 0;
  int64_t encode_finish_ms = 0;
  int64_t packetization_finish_ms = 0;
  int64_t pacer_exit_ms = 0;
  int64_t network_timestamp_ms = 0;
  int64_t network2_timestamp_ms = 0;
  int64_t receive_start_ms = 0;
  int64_t receive_finish_ms = 0;
};

// A fixed ring of RTP timestamp -> bookkeeping; the oldest entry is dropped
// when it is full. Not synchronised (its owner locks).
class VCMTimestampMap {
 public:
  explicit VCMTimestampMap(size_t capacity);
  ~VCMTimestampMap();
  VCMTimestampMap(const VCMTimestampMap&) = delete;
  VCMTimestampMap& operator=(const VCMTimestampMap&) = delete;

  void Add(uint32_t timestamp, VCMFrameInformation* data);
  // The entry of `timestamp`; older entries on the way are dropped. None when
  // the oldest entry is newer than `timestamp` (nothing is dropped then).
  VCMFrameInformation* Pop(uint32_t timestamp);
  bool IsEmpty() const { return next_add_idx_ == next_pop_idx_; }

 private:
  struct Slot {
    uint32_t timestamp = 0;
    VCMFrameInformation* data = nullptr;
  };
  std::unique_ptr<Slot[]> ring_buffer_;
  const size_t capacity_;
  size_t next_add_idx_ = 0;
  size_t next_pop_idx_ = 0;
};

// Registered with the decoder; Map/Pop run on the decoding thread, the
// decoded-frame calls on the decoder's output thread. `mutex_` guards the map.
class VCMDecodedFrameCallback : public VideoDecoder::Callback {
 public:
  static constexpr size_t kDecoderFrameMemoryLength = 10;

  VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock);
  ~VCMDecodedFrameCallback() override;

  void SetUserReceiveCallback(VCMReceiveCallback* receive_callback);
  VCMReceiveCallback* UserReceiveCallback() { return receive_callback_; }

  void OnDecodedFrame(VideoFrame& decoded_image, absl::optional<int32_t> decode_time_ms,
                      absl::optional<uint8_t> qp) override;
  void Decoded(VideoFrame& decoded_image) { Decoded(decoded_image, -1); }
  void Decoded(VideoFrame& decoded_image, int64_t decode_time_ms);
  int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id);
  int32_t ReceivedDecodedFrame(uint64_t picture_id);
  uint64_t LastReceivedPictureId() const { return last_received_picture_id_; }

  void Map(uint32_t timestamp, VCMFrameInformation* frame_info);
  VCMFrameInformation* Pop(uint32_t timestamp);

 private:
  Clock* const clock_;
  VCMReceiveCallback* receive_callback_ = nullptr;  // set before decoding starts
  VCMTiming* const timing_;
  rtc::Mutex mutex_;
  VCMTimestampMap timestamp_map_;  // GUARDED_BY(mutex_)
  uint64_t last_received_picture_id_ = 0;
  const int64_t ntp_offset_ms_;
};

// Thread: the decoding thread; owned by the decoder database.
class VCMGenericDecoder {
 public:
  // `decoder` is destroyed here unless `is_external`.
  VCMGenericDecoder(VideoDecoder* decoder, bool is_external);
  ~VCMGenericDecoder();
  VCMGenericDecoder(const VCMGenericDecoder&) = delete;
  VCMGenericDecoder& operator=(const VCMGenericDecoder&) = delete;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores);
  int32_t Decode(const VCMEncodedFrame& frame, int64_t now_ms);
  int32_t RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback);
  bool External() const { return is_external_; }
  VideoDecoder* decoder() const { return decoder_; }
  VideoCodecType codec_type() const { return codec_type_; }

 private:
  VCMDecodedFrameCallback* callback_ = nullptr;
  VCMFrameInformation frame_infos_[VCMDecodedFrameCallback::kDecoderFrameMemoryLength];
  size_t next_frame_info_index_ = 0;
  VideoDecoder* const decoder_;
  VideoCodecType codec_type_ = kVideoCodecGeneric;
  const bool is_external_;
  VideoContentType last_keyframe_content_type_ = VideoContentType::UNSPECIFIED;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_GENERIC_DECODER_H_
