#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_ENCODED_IMAGE_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_ENCODED_IMAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/api/video/video_content_type.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_rotation.h"

namespace webrtc {

enum FrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

// An encoded video frame. It points at bytes it does not own: they belong to
// whoever allocated them (an encoder, a frame object, the FEC decoder), and
// copies point at the same bytes.
class EncodedImage {
 public:
  // Spare bytes a codec's decoder may read past `_length`.
  static size_t GetBufferPaddingBytes(VideoCodecType codec_type);

  EncodedImage();
  EncodedImage(uint8_t* buffer, size_t length, size_t size);
  EncodedImage(const EncodedImage&);
  EncodedImage& operator=(const EncodedImage&);
  ~EncodedImage();

  void SetEncodeTime(int64_t encode_start_ms, int64_t encode_finish_ms);

  uint32_t encoded_width = 0;
  uint32_t encoded_height = 0;
  uint32_t rtp_timestamp = 0;  // 90 kHz
  int64_t ntp_time_ms = 0;
  int64_t capture_time_ms = 0;
  FrameType frame_type = kVideoFrameDelta;
  uint8_t* buffer = nullptr;
  uint32_t _length = 0;
  uint32_t _size = 0;
  VideoRotation rotation = kVideoRotation_0;
  VideoContentType content_type_ = VideoContentType::UNSPECIFIED;
  bool complete_frame = false;
  int32_t qp_ = -1;  // -1: unknown
  // End-to-end times: on the send side the delivery and capture instants, on
  // the receive side the values of the frame's end-to-end header extension.
  int64_t e2e_first_time_ms = 0;
  int64_t e2e_second_time_ms = 0;
  int64_t e2e_mean_delta_ms = 0;
  int32_t min_playout_delay_ms = -1;  // -1: none
  int32_t max_playout_delay_ms = -1;
  uint8_t timing_flags = 0xFF;  // 0xFF: the timing values below are not valid
  int64_t encode_start_ms = 0;
  int64_t encode_finish_ms = 0;
  int64_t packetization_finish_ms = 0;
  int64_t pacer_exit_ms = 0;
  int64_t network_timestamp_ms = 0;
  int64_t network2_timestamp_ms = 0;
  int64_t receive_start_ms = 0;
  int64_t receive_finish_ms = 0;
  // Latency side data copied from the source frame (see VideoFrame).
  std::array<int64_t, 2> frame_path_times{};
  std::vector<FrameInterval> processing_intervals;
  std::array<FrameInterval, kFrameStageCount> stage_intervals{};
  int32_t tail_value = -1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_ENCODED_IMAGE_H_
