#include "media_engine2/webrtc/modules/video_coding/generic_encoder.h"

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/video_content_type.h"
#include "media_engine2/webrtc/modules/video_coding/media_optimization.h"
#include "media_engine2/webrtc/rtc_base/experiments/alr_experiment.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

constexpr size_t kMessagesThrottlingThreshold = 2;
constexpr size_t kThrottleRatio = 100000;

bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  const uint32_t diff = a - b;
  if (diff == 0x80000000u) return a > b;
  return diff != 0 && diff < 0x80000000u;
}

// The first two messages of a kind, then every 100000th.
bool ShouldLog(size_t count) {
  return count <= kMessagesThrottlingThreshold || count % kThrottleRatio == 0;
}

uint8_t ExperimentGroup(const char* trial) {
  const absl::optional<AlrExperimentSettings> settings =
      AlrExperimentSettings::CreateFromFieldTrial(trial);
  if (!settings || settings->group_id < 0 || settings->group_id > 254) return 0;
  return static_cast<uint8_t>(settings->group_id + 1);
}

}  // namespace

VCMEncodedFrameCallback::VCMEncodedFrameCallback(VideoEncoder::Callback* post_encode_callback,
                                                 MediaOptimization* media_opt)
    : post_encode_callback_(post_encode_callback), media_opt_(media_opt) {
  experiment_groups_[0] =
      ExperimentGroup(AlrExperimentSettings::kStrictPacingAndProbingExperimentName);
  experiment_groups_[1] =
      ExperimentGroup(AlrExperimentSettings::kScreenshareProbingBweExperimentName);
}

VCMEncodedFrameCallback::~VCMEncodedFrameCallback() = default;

void VCMEncodedFrameCallback::OnFrameRateChanged(size_t framerate) {
  rtc::ScopedMutexLock lock(&timing_params_lock_);
  framerate_ = framerate;
}

void VCMEncodedFrameCallback::OnTargetBitrateChanged(size_t bitrate_bytes_per_sec,
                                                     size_t stream_index) {
  rtc::ScopedMutexLock lock(&timing_params_lock_);
  if (timing_frames_info_.size() < stream_index + 1) timing_frames_info_.resize(stream_index + 1);
  timing_frames_info_[stream_index].target_bitrate_bytes_per_sec = bitrate_bytes_per_sec;
}

void VCMEncodedFrameCallback::SetTimingFramesThresholds(const TimingFramesThresholds& thresholds) {
  rtc::ScopedMutexLock lock(&timing_params_lock_);
  timing_frames_thresholds_ = thresholds;
}

void VCMEncodedFrameCallback::SetInternalSource(bool internal_source) {
  rtc::ScopedMutexLock lock(&timing_params_lock_);
  internal_source_ = internal_source;
}

void VCMEncodedFrameCallback::Reset() {
  rtc::ScopedMutexLock lock(&timing_params_lock_);
  timing_frames_info_.clear();
  last_timing_frame_time_ms_ = -1;
  reordered_frames_logged_messages_ = 0;
  stalled_encoder_logged_messages_ = 0;
}

void VCMEncodedFrameCallback::OnEncodeStarted(uint32_t rtp_timestamp, int64_t capture_time_ms,
                                              size_t stream_index) {
  rtc::ScopedMutexLock lock(&timing_params_lock_);
  if (internal_source_) return;
  if (timing_frames_info_.size() < stream_index + 1) timing_frames_info_.resize(stream_index + 1);
  TimingFramesLayerInfo& layer = timing_frames_info_[stream_index];
  if (layer.target_bitrate_bytes_per_sec == 0) return;
  if (layer.encode_start_list.size() == kMaxEncodeStartTimeListSize) {
    ++stalled_encoder_logged_messages_;
    if (ShouldLog(stalled_encoder_logged_messages_)) {
      RTC_LOG(LS_WARNING) << "Too many frames in the encode_start_list. Did encoder stall?";
      if (stalled_encoder_logged_messages_ == kMessagesThrottlingThreshold) {
        RTC_LOG(LS_WARNING) << "Too many log messages. Further stalled encoder"
                               "warnings will be throttled.";
      }
    }
    if (post_encode_callback_ != nullptr) post_encode_callback_->ReportDroppedFrame(1);
    layer.encode_start_list.pop_front();
  }
  layer.encode_start_list.push_back({rtp_timestamp, capture_time_ms, rtc::ClockNowMillis()});
}

absl::optional<int64_t> VCMEncodedFrameCallback::ExtractEncodeStartTime(size_t stream_index,
                                                                        EncodedImage* image) {
  if (stream_index >= timing_frames_info_.size()) return absl::nullopt;
  std::list<EncodeStartRecord>& list = timing_frames_info_[stream_index].encode_start_list;
  // Records older than this image belong to frames the encoder dropped.
  while (!list.empty() && IsNewerTimestamp(image->rtp_timestamp, list.front().rtp_timestamp)) {
    if (post_encode_callback_ != nullptr) post_encode_callback_->ReportDroppedFrame(1);
    list.pop_front();
  }
  if (!list.empty() && list.front().rtp_timestamp == image->rtp_timestamp) {
    const int64_t encode_start_ms = list.front().encode_start_ms;
    if (image->capture_time_ms != list.front().capture_time_ms) {
      image->capture_time_ms = list.front().capture_time_ms;
      ++incorrect_capture_time_logged_messages_;
      if (ShouldLog(incorrect_capture_time_logged_messages_)) {
        RTC_LOG(LS_WARNING) << "Encoder is not preserving capture timestamps.";
        if (incorrect_capture_time_logged_messages_ == kMessagesThrottlingThreshold) {
          RTC_LOG(LS_WARNING) << "Too many log messages. Further incorrect timestamps warnings "
                                 "will be throttled.";
        }
      }
    }
    list.pop_front();
    return encode_start_ms;
  }
  ++reordered_frames_logged_messages_;
  if (ShouldLog(reordered_frames_logged_messages_)) {
    RTC_LOG(LS_WARNING) << "Frame with no encode started time recordings. Encoder may be "
                           "reordering frames or not preserving RTP timestamps.";
    if (reordered_frames_logged_messages_ == kMessagesThrottlingThreshold) {
      RTC_LOG(LS_WARNING) << "Too many log messages. Further frames reordering warnings will be "
                             "throttled.";
    }
  }
  return absl::nullopt;
}

void VCMEncodedFrameCallback::FillTimingInfo(size_t stream_index, EncodedImage* image) {
  absl::optional<int64_t> encode_start_ms;
  uint8_t timing_flags = 0;
  bool internal_source;
  {
    rtc::ScopedMutexLock lock(&timing_params_lock_);
    internal_source = internal_source_;
    if (!internal_source_) encode_start_ms = ExtractEncodeStartTime(stream_index, image);
    if (stream_index < timing_frames_info_.size() &&
        timing_frames_info_[stream_index].target_bitrate_bytes_per_sec > 0 && framerate_ > 0) {
      const size_t average_frame_size =
          timing_frames_info_[stream_index].target_bitrate_bytes_per_sec / framerate_;
      const size_t outlier_size =
          average_frame_size * timing_frames_thresholds_.outlier_ratio_percent / 100;
      if (image->_length >= outlier_size) timing_flags |= 2;
    }
    if (last_timing_frame_time_ms_ == -1 ||
        image->capture_time_ms - last_timing_frame_time_ms_ >= timing_frames_thresholds_.delay_ms ||
        image->capture_time_ms == last_timing_frame_time_ms_) {
      timing_flags |= 1;
      last_timing_frame_time_ms_ = image->capture_time_ms;
    }
  }
  const int64_t now_ms = rtc::ClockNowMillis();
  if (internal_source && image->encode_finish_ms > 0 && image->encode_start_ms > 0) {
    // The encoder made the frame itself: move its times to our clock.
    const int64_t offset_ms = now_ms - image->encode_finish_ms;
    image->capture_time_ms += offset_ms;
    image->rtp_timestamp = static_cast<uint32_t>(image->capture_time_ms * 90);
    encode_start_ms = image->encode_start_ms + offset_ms;
  }
  if (encode_start_ms) {
    image->SetEncodeTime(*encode_start_ms, now_ms);
    image->timing_flags = timing_flags;
  } else {
    image->timing_flags = 0xFF;
  }
}

VideoEncoder::Callback::Result VCMEncodedFrameCallback::OnEncodedFrame(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific,
    const RtpFragmentationHeader* fragmentation) {
  size_t stream_index = 0;
  if (codec_specific != nullptr) {
    if (codec_specific->codecType == kVideoCodecGeneric) {
      stream_index = codec_specific->codecSpecific.generic.simulcast_idx;
    } else if (codec_specific->codecType == kVideoCodecVP8) {
      stream_index = codec_specific->codecSpecific.VP8.simulcastIdx;
    } else if (codec_specific->codecType == kVideoCodecVP9 &&
               codec_specific->codecSpecific.VP9.num_spatial_layers > 1) {
      stream_index = codec_specific->codecSpecific.VP9.spatial_idx;
    }
  }
  EncodedImage image_copy(encoded_image);
  FillTimingInfo(stream_index, &image_copy);

  // The content-type byte has 3 bits for the experiment and 2 for the
  // stream: values that do not fit leave those bits unset.
  const bool screenshare = (static_cast<uint8_t>(image_copy.content_type_) & 1) != 0;
  const uint8_t experiment_id = experiment_groups_[screenshare ? 1 : 0];
  if (!videocontenttypehelpers::SetExperimentId(&image_copy.content_type_, experiment_id)) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Experiment id " << static_cast<int>(experiment_id) << " does not fit the content type.";
  }
  if (stream_index + 1 > 3 ||
      !videocontenttypehelpers::SetSimulcastId(&image_copy.content_type_,
                                               static_cast<uint8_t>(stream_index + 1))) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Stream index " << stream_index << " does not fit the content type.";
  }

  Result result = post_encode_callback_->OnEncodedFrame(image_copy, codec_specific, fragmentation);
  if (result.error == Result::OK && media_opt_ != nullptr) {
    media_opt_->UpdateWithEncodedData(image_copy._length, image_copy.frame_type);
    bool internal_source;
    {
      rtc::ScopedMutexLock lock(&timing_params_lock_);
      internal_source = internal_source_;
    }
    if (internal_source) result.drop_next_frame = media_opt_->DropFrame();
  }
  return result;
}

VCMGenericEncoder::VCMGenericEncoder(VideoEncoder* encoder,
                                     VCMEncodedFrameCallback* encoded_frame_callback,
                                     bool internal_source)
    : encoder_(encoder),
      vcm_encoded_frame_callback_(encoded_frame_callback),
      internal_source_(internal_source) {}

VCMGenericEncoder::~VCMGenericEncoder() = default;

int32_t VCMGenericEncoder::Release() { return encoder_->Release(); }

int32_t VCMGenericEncoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                      size_t max_payload_size) {
  streams_or_svc_num_ = settings->numberOfSimulcastStreams;
  codec_type_ = settings->codecType;
  if (codec_type_ == kVideoCodecVP9) streams_or_svc_num_ = settings->VP9().numberOfSpatialLayers;
  if (streams_or_svc_num_ == 0) streams_or_svc_num_ = 1;
  VCMEncodedFrameCallback::TimingFramesThresholds thresholds;
  thresholds.delay_ms = settings->timing_frame_delay_ms;
  thresholds.outlier_ratio_percent = settings->timing_frame_outlier_ratio_percent;
  vcm_encoded_frame_callback_->SetTimingFramesThresholds(thresholds);
  vcm_encoded_frame_callback_->OnFrameRateChanged(settings->maxFramerate);
  if (encoder_->InitEncode(settings, number_of_cores, static_cast<uint32_t>(max_payload_size)) !=
      0) {
    RTC_LOG(LS_ERROR) << "Failed to initialize the encoder associated with codec type: "
                      << CodecTypeToName(settings->codecType) << " ("
                      << static_cast<int>(settings->codecType) << ")";
    return -1;
  }
  vcm_encoded_frame_callback_->Reset();
  encoder_->RegisterEncodeCompleteCallback(vcm_encoded_frame_callback_);
  return 0;
}

int32_t VCMGenericEncoder::Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific,
                                  const std::vector<FrameType>& frame_types) {
  for (size_t i = 0; i < streams_or_svc_num_; ++i) {
    vcm_encoded_frame_callback_->OnEncodeStarted(frame.timestamp(), frame.render_time_ms(), i);
  }
  return encoder_->Encode(frame, codec_specific, &frame_types);
}

void VCMGenericEncoder::SetEncoderParameters(const EncoderParameters& params) {
  bool channel_changed;
  bool rates_changed;
  {
    rtc::ScopedMutexLock lock(&params_lock_);
    channel_changed =
        params.loss_rate != encoder_params_.loss_rate || params.rtt != encoder_params_.rtt;
    rates_changed = params.target_bitrate != encoder_params_.target_bitrate ||
                    params.input_frame_rate != encoder_params_.input_frame_rate;
    encoder_params_ = params;
  }
  if (channel_changed) {
    const int res = encoder_->SetChannelParameters(params.loss_rate, params.rtt);
    if (res != 0) {
      RTC_LOG(LS_WARNING) << "Error set encoder parameters (loss = "
                          << static_cast<int>(params.loss_rate) << ", rtt = " << params.rtt
                          << "): " << res;
    }
  }
  if (rates_changed) {
    const int res = encoder_->SetRateAllocation(params.target_bitrate, params.input_frame_rate);
    if (res != 0) {
      RTC_LOG(LS_WARNING) << "Error set encoder rate (total bitrate bps = "
                          << params.target_bitrate.Sum()
                          << ", framerate = " << params.input_frame_rate << "): " << res;
    }
    vcm_encoded_frame_callback_->OnFrameRateChanged(params.input_frame_rate);
    for (size_t i = 0; i < streams_or_svc_num_; ++i) {
      vcm_encoded_frame_callback_->OnTargetBitrateChanged(
          params.target_bitrate.SpatialLayerSum(i) / 8, i);
    }
  }
}

EncoderParameters VCMGenericEncoder::GetEncoderParameters() const {
  rtc::ScopedMutexLock lock(&params_lock_);
  return encoder_params_;
}

int32_t VCMGenericEncoder::RequestFrame(const std::vector<FrameType>& frame_types) {
  const VideoFrame image(I420Buffer::Create(1, 1), kVideoRotation_0, 0);
  return encoder_->Encode(image, nullptr, &frame_types);
}

}  // namespace webrtc
