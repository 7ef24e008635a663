#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_

// Feeds raw frames to an encoder and records per stream when each encode
// started; the encoded-frame callback matches the encoder's output with those
// records (restoring capture times, marking timing frames, stamping encode
// times, writing the content-type byte) before the sending side sees it.

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class MediaOptimization;

struct EncoderParameters {
  VideoBitrateAllocation target_bitrate;
  uint8_t loss_rate = 0;
  int64_t rtt = 0;
  uint32_t input_frame_rate = 0;
};

// Registered with the encoder.
// Thread: the encoder's output thread runs OnEncodedFrame, the encoding
// thread OnEncodeStarted.
class VCMEncodedFrameCallback : public VideoEncoder::Callback {
 public:
  static constexpr size_t kMaxEncodeStartTimeListSize = 50;

  struct TimingFramesThresholds {
    int64_t delay_ms = -1;
    uint16_t outlier_ratio_percent = 0;
  };

  // `post_encode_callback` is the sending side; `media_opt` may be null.
  VCMEncodedFrameCallback(VideoEncoder::Callback* post_encode_callback,
                          MediaOptimization* media_opt);
  ~VCMEncodedFrameCallback() override;

  Result OnEncodedFrame(const EncodedImage& encoded_image,
                        const CodecSpecificInfo* codec_specific_info,
                        const RtpFragmentationHeader* fragmentation) override;

  void OnEncodeStarted(uint32_t rtp_timestamp, int64_t capture_time_ms, size_t stream_index);
  void OnFrameRateChanged(size_t framerate);
  void OnTargetBitrateChanged(size_t bitrate_bytes_per_sec, size_t stream_index);
  void SetTimingFramesThresholds(const TimingFramesThresholds& thresholds);
  void SetInternalSource(bool internal_source);
  void Reset();

 private:
  struct EncodeStartRecord {
    uint32_t rtp_timestamp;
    int64_t capture_time_ms;
    int64_t encode_start_ms;
  };
  struct TimingFramesLayerInfo {
    size_t target_bitrate_bytes_per_sec = 0;
    std::list<EncodeStartRecord> encode_start_list;
  };

  absl::optional<int64_t> ExtractEncodeStartTime(size_t stream_index, EncodedImage* image);
  void FillTimingInfo(size_t stream_index, EncodedImage* image);

  rtc::Mutex timing_params_lock_;
  // GUARDED_BY(timing_params_lock_) for the members up to the counters.
  bool internal_source_ = false;
  VideoEncoder::Callback* const post_encode_callback_;
  MediaOptimization* const media_opt_;
  std::vector<TimingFramesLayerInfo> timing_frames_info_;
  size_t framerate_ = 1;
  int64_t last_timing_frame_time_ms_ = -1;
  TimingFramesThresholds timing_frames_thresholds_;
  size_t incorrect_capture_time_logged_messages_ = 0;
  size_t reordered_frames_logged_messages_ = 0;
  size_t stalled_encoder_logged_messages_ = 0;
  // Set once at construction: [0] real-time video, [1] screenshare.
  uint8_t experiment_groups_[2] = {0, 0};
};

// Owned by the encoder database.
// Thread: the encoder queue runs Encode; SetEncoderParameters may come from
// another thread (`params_lock_`).
class VCMGenericEncoder {
 public:
  VCMGenericEncoder(VideoEncoder* encoder, VCMEncodedFrameCallback* encoded_frame_callback,
                    bool internal_source);
  ~VCMGenericEncoder();
  VCMGenericEncoder(const VCMGenericEncoder&) = delete;
  VCMGenericEncoder& operator=(const VCMGenericEncoder&) = delete;

  int32_t Release();
  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, size_t max_payload_size);
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific,
                 const std::vector<FrameType>& frame_types);
  void SetEncoderParameters(const EncoderParameters& params);
  EncoderParameters GetEncoderParameters() const;
  // Asks the encoder for a frame of the given types from a 1x1 picture.
  int32_t RequestFrame(const std::vector<FrameType>& frame_types);
  bool InternalSource() const { return internal_source_; }
  VideoEncoder* encoder() const { return encoder_; }

 private:
  VideoEncoder* const encoder_;
  VCMEncodedFrameCallback* const vcm_encoded_frame_callback_;
  const bool internal_source_;
  mutable rtc::Mutex params_lock_;
  EncoderParameters encoder_params_;  // GUARDED_BY(params_lock_)
  size_t streams_or_svc_num_ = 0;
  VideoCodecType codec_type_ = kVideoCodecGeneric;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_
