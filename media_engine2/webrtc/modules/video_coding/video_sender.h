#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_SENDER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_SENDER_H_

// The video stream encoder's encoding facade: registers the send codec and
// encoder, turns bitrate updates into encoder parameters, drops frames by
// media optimisation, converts buffers the encoder cannot take, and encodes
// with key-frame requests per stream.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video_codecs/video_bitrate_allocator.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/modules/video_coding/encoder_database.h"
#include "media_engine2/webrtc/modules/video_coding/generic_encoder.h"
#include "media_engine2/webrtc/modules/video_coding/media_optimization.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;

// Thread: the encoder queue; rate updates and key-frame requests may come from
// other threads. `encoder_mutex_` guards the encoder side, `params_mutex_` the
// members marked below.
class VideoSender {
 public:
  // Frames dropped before the encoder, as reported to the sending side.
  static constexpr uint8_t kDroppedByMediaOptimizations = 0;

  VideoSender(Clock* clock, VideoEncoder::Callback* post_encode_callback);
  ~VideoSender();
  VideoSender(const VideoSender&) = delete;
  VideoSender& operator=(const VideoSender&) = delete;

  // 0, -4 (no codec) or -6 (the encoder did not set up).
  int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                            uint32_t max_payload_size);
  // Null deregisters. 0, or -1 when an encoder is already registered.
  int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, bool internal_source);
  // `bitrate_allocator` null: a default allocator over the current codec.
  // `allocation_observer` (may be null) hears a non-empty allocation made by
  // a given allocator.
  int32_t SetChannelParameters(uint32_t target_bitrate_bps, uint8_t loss_rate, int64_t rtt,
                               VideoBitrateAllocator* bitrate_allocator,
                               VideoBitrateAllocationObserver* allocation_observer = nullptr);
  // Allocates the current target again, for a changed allocator or codec.
  void UpdateChannelParameters(VideoBitrateAllocator* bitrate_allocator,
                               VideoBitrateAllocationObserver* allocation_observer);
  // Which frames the receivers hold, for the current encoder.
  void SetReferenceFeedback(const ReferenceHints& feedback);
  // 0, -7 (no encoder), -4 (wrong resolution or failed conversion), or the
  // encoder's error.
  int32_t AddVideoFrame(const VideoFrame& video_frame,
                        const CodecSpecificInfo* codec_specific_info);
  int32_t IntraFrameRequest(size_t stream_index);
  int32_t EnableFrameDropper(bool enable);

 private:
  EncoderParameters UpdateEncoderParameters(const EncoderParameters& params,
                                            VideoBitrateAllocator* bitrate_allocator,
                                            uint32_t target_bitrate_bps);
  void SetEncoderParameters(EncoderParameters params, bool has_internal_source);

  rtc::Mutex encoder_mutex_;
  mutable rtc::Mutex params_mutex_;
  MediaOptimization media_opt_;
  VCMEncodedFrameCallback encoded_frame_callback_;
  VideoEncoder::Callback* const post_encode_callback_;
  VCMEncoderDataBase codec_data_base_;        // GUARDED_BY(encoder_mutex_)
  VCMGenericEncoder* encoder_ = nullptr;      // GUARDED_BY(encoder_mutex_)
  VideoEncoder* external_encoder_ = nullptr;  // GUARDED_BY(encoder_mutex_)
  bool frame_dropper_enabled_ = true;         // GUARDED_BY(encoder_mutex_)
  VideoCodec current_codec_;                  // GUARDED_BY(encoder_mutex_)
  // GUARDED_BY(params_mutex_) for the three below.
  EncoderParameters encoder_params_;
  bool encoder_has_internal_source_ = false;
  std::vector<FrameType> next_frame_types_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_SENDER_H_
