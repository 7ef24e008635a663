#include "media_engine2/webrtc/video/video_stream_encoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/vp9/svc_rate_allocator.h"
#include "media_engine2/webrtc/modules/video_coding/video_codec_initializer.h"
#include "media_engine2/webrtc/rtc_base/experiments/quality_scaling_experiment.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr int64_t kFrameLogIntervalMs = 60000;
constexpr int64_t kParameterUpdateIntervalMs = 1000;
constexpr int64_t kPendingFrameTimeoutMs = 1000;
constexpr double kSignificantBweChange = 0.3;
constexpr int kMinFramerateFps = 2;

bool IsResolutionScalingEnabled(DegradationPreference preference) {
  return preference == DegradationPreference::kMaintainFramerate ||
         preference == DegradationPreference::kBalanced;
}

bool IsFramerateScalingEnabled(DegradationPreference preference) {
  return preference == DegradationPreference::kMaintainResolution ||
         preference == DegradationPreference::kBalanced;
}

// BALANCED: the lowest rate a frame-rate step goes down to, and the rate an
// up step restores, by picture size.
int MinFps(int pixels) {
  if (pixels <= 320 * 240) return 5;
  if (pixels <= 480 * 270) return 8;
  if (pixels <= 640 * 480) return 10;
  if (pixels <= 1920 * 1080) return 15;
  return INT_MAX;
}

int MaxFps(int pixels) {
  if (pixels <= 320 * 240) return 8;
  if (pixels <= 480 * 270) return 10;
  if (pixels <= 640 * 480) return 15;
  return INT_MAX;
}

}  // namespace

// What the encoder asks of its source. Taken on the send stream's thread
// (SetSource, SetSink) and on the encoder queue (adaptation); the source is
// called inside the lock except by SetSource.
class VideoStreamEncoder::VideoSourceProxy {
 public:
  explicit VideoSourceProxy(VideoStreamEncoder* encoder) : encoder_(encoder) {}

  void SetSource(VideoFrameSource* source, DegradationPreference preference) {
    VideoFrameSource* old_source = nullptr;
    rtc::VideoSinkWants wants;
    {
      rtc::ScopedMutexLock lock(&mutex_);
      preference_ = preference;
      old_source = source_;
      source_ = source;
      wants = ActiveWants();
    }
    if (old_source != nullptr && old_source != source) old_source->RemoveSink(encoder_);
    if (source != nullptr) source->AddOrUpdateSink(encoder_, wants);
  }

  void SetRotationApplied(bool rotation_applied) {
    rtc::ScopedMutexLock lock(&mutex_);
    sink_wants_.rotation_applied = rotation_applied;
    if (source_ != nullptr) source_->AddOrUpdateSink(encoder_, sink_wants_);
  }

  rtc::VideoSinkWants GetActiveSinkWants() {
    rtc::ScopedMutexLock lock(&mutex_);
    return ActiveWants();
  }

  void ClearScalingLimits() {
    rtc::ScopedMutexLock lock(&mutex_);
    sink_wants_.max_pixel_count = INT_MAX;
    sink_wants_.target_pixel_count.reset();
    sink_wants_.max_framerate_fps = INT_MAX;
    if (source_ != nullptr) source_->AddOrUpdateSink(encoder_, sink_wants_);
  }

  bool ScaleDownFramerate(int fps) {
    rtc::ScopedMutexLock lock(&mutex_);
    if (source_ == nullptr || !IsFramerateScalingEnabled(preference_)) return false;
    const int wanted = std::max(kMinFramerateFps, fps);
    if (wanted >= sink_wants_.max_framerate_fps) return false;
    RTC_LOG(LS_INFO) << "Scaling down framerate: " << wanted;
    sink_wants_.max_framerate_fps = wanted;
    source_->AddOrUpdateSink(encoder_, ActiveWants());
    return true;
  }

  bool ScaleUpFramerate(int fps) {
    rtc::ScopedMutexLock lock(&mutex_);
    if (source_ == nullptr || !IsFramerateScalingEnabled(preference_)) return false;
    const int wanted = std::max(kMinFramerateFps, fps);
    if (wanted <= sink_wants_.max_framerate_fps) return false;
    RTC_LOG(LS_INFO) << "Scaling up framerate: " << wanted;
    sink_wants_.max_framerate_fps = wanted;
    source_->AddOrUpdateSink(encoder_, ActiveWants());
    return true;
  }

  bool ScaleDownResolution(int pixel_count, int min_pixels_per_frame, bool* min_pixels_reached) {
    rtc::ScopedMutexLock lock(&mutex_);
    if (source_ == nullptr || !IsResolutionScalingEnabled(preference_)) return false;
    const int wanted = static_cast<int>(int64_t{pixel_count} * 3 / 5);
    if (wanted >= sink_wants_.max_pixel_count) return false;
    if (wanted < min_pixels_per_frame) {
      *min_pixels_reached = true;
      return false;
    }
    RTC_LOG(LS_INFO) << "Scaling down resolution, max pixels: " << wanted;
    sink_wants_.max_pixel_count = wanted;
    sink_wants_.target_pixel_count.reset();
    source_->AddOrUpdateSink(encoder_, ActiveWants());
    return true;
  }

  bool ScaleUpResolution(int pixel_count) {
    rtc::ScopedMutexLock lock(&mutex_);
    if (source_ == nullptr || !IsResolutionScalingEnabled(preference_)) return false;
    const int wanted = pixel_count == INT_MAX
                           ? INT_MAX
                           : static_cast<int>(std::min<int64_t>(int64_t{pixel_count} * 4, INT_MAX));
    if (wanted <= sink_wants_.max_pixel_count) return false;
    sink_wants_.max_pixel_count = wanted;
    if (pixel_count == INT_MAX) {
      sink_wants_.target_pixel_count.reset();
    } else {
      sink_wants_.target_pixel_count = static_cast<int>(int64_t{pixel_count} * 5 / 3);
    }
    RTC_LOG(LS_INFO) << "Scaling up resolution, max pixels: " << wanted;
    source_->AddOrUpdateSink(encoder_, ActiveWants());
    return true;
  }

 private:
  // The wants with the limits the preference does not use taken out.
  rtc::VideoSinkWants ActiveWants() const {
    rtc::VideoSinkWants wants = sink_wants_;
    switch (preference_) {
      case DegradationPreference::kBalanced:
        break;
      case DegradationPreference::kMaintainFramerate:
        wants.max_framerate_fps = INT_MAX;
        break;
      case DegradationPreference::kMaintainResolution:
        wants.max_pixel_count = INT_MAX;
        wants.target_pixel_count.reset();
        break;
      case DegradationPreference::kDisabled:
        wants.max_pixel_count = INT_MAX;
        wants.target_pixel_count.reset();
        wants.max_framerate_fps = INT_MAX;
        break;
    }
    return wants;
  }

  rtc::Mutex mutex_;
  VideoStreamEncoder* const encoder_;
  rtc::VideoSinkWants sink_wants_;                                       // guarded by mutex_
  DegradationPreference preference_ = DegradationPreference::kDisabled;  // guarded by mutex_
  VideoFrameSource* source_ = nullptr;                                   // guarded by mutex_
};

void VideoStreamEncoder::AdaptCounts::DecrementFramerate(int reason) {
  const int other = 1 - reason;
  if (fps[reason] == 0) {
    // The step down came from the other reason: swap one step of each kind
    // so that no count goes negative.
    ++resolution[other];
    --resolution[reason];
    ++fps[reason];
    --fps[other];
  }
  --fps[reason];
}

void VideoStreamEncoder::AdaptCounts::DecrementResolution(int reason) {
  const int other = 1 - reason;
  if (resolution[reason] == 0) {
    ++fps[other];
    --fps[reason];
    ++resolution[reason];
    --resolution[other];
  }
  --resolution[reason];
}

std::string VideoStreamEncoder::AdaptCounts::ToString() const {
  return "Downgrade counts: fps: {quality:" + std::to_string(fps[0]) +
         " cpu:" + std::to_string(fps[1]) +
         "}, resolution: {quality:" + std::to_string(resolution[0]) +
         " cpu:" + std::to_string(resolution[1]) + "}";
}

VideoStreamEncoder::VideoStreamEncoder(uint32_t number_of_cores, EncoderStatsObserver* stats_proxy,
                                       const VideoSendStream::Config::EncoderSettings& settings,
                                       rtc::VideoSinkInterface<VideoFrame>* pre_encode_callback,
                                       std::unique_ptr<OveruseFrameDetector> overuse_detector,
                                       Clock* clock)
    : shutdown_event_(std::make_shared<rtc::Event>(true, false)),
      number_of_cores_(number_of_cores),
      initial_framedrop_trial_(field_trial::IsEnabled("WebRTC-InitialFramedrop")),
      quality_scaling_experiment_enabled_(QualityScalingExperiment::Enabled()),
      source_proxy_(std::make_unique<VideoSourceProxy>(this)),
      settings_(settings),
      clock_(clock != nullptr ? clock : RealTimeClock()),
      video_sender_(clock_, this),
      overuse_detector_(std::move(overuse_detector)),
      stats_proxy_(stats_proxy),
      pre_encode_callback_(pre_encode_callback),
      delta_ntp_internal_ms_(clock_->CurrentNtpInMilliseconds() - clock_->TimeInMilliseconds()),
      last_frame_log_ms_(clock_->TimeInMilliseconds()),
      decode_fb_tracker_(clock_),
      encoder_queue_("EncoderQueue") {}

VideoStreamEncoder::~VideoStreamEncoder() = default;

void VideoStreamEncoder::Stop() {
  source_proxy_->SetSource(nullptr, DegradationPreference::kDisabled);
  if (encoder_queue_.IsCurrentThread()) {
    StopOnQueue();
    return;
  }
  std::shared_ptr<rtc::Event> done = shutdown_event_;
  encoder_queue_.Post([this, done] {
    StopOnQueue();
    done->Set();
  });
  if (!done->Wait(kStopTimeoutMs)) {
    RTC_LOG(LS_ERROR) << "VideoStreamEncoder::Stop timed out after " << kStopTimeoutMs
                      << " ms; the encoder queue finishes it later.";
  }
}

void VideoStreamEncoder::StopOnQueue() {
  if (stopped_) return;
  stopped_ = true;
  if (overuse_detector_ != nullptr) overuse_detector_->StopCheckForOveruse();
  rate_allocator_.reset();
  bitrate_observer_ = nullptr;
  video_sender_.RegisterExternalEncoder(nullptr, false);
  quality_scaler_.reset();
}

void VideoStreamEncoder::SetBitrateAllocationObserver(VideoBitrateAllocationObserver* observer) {
  encoder_queue_.Post([this, observer] { bitrate_observer_ = observer; });
}

void VideoStreamEncoder::SetSource(VideoFrameSource* source, DegradationPreference preference) {
  source_proxy_->SetSource(source, preference);
  encoder_queue_.Post([this, preference] { SetPreferenceOnQueue(preference); });
}

void VideoStreamEncoder::SetPreferenceOnQueue(DegradationPreference preference) {
  if (preference != degradation_preference_) {
    last_adaptation_request_.reset();
    if (preference == DegradationPreference::kBalanced ||
        degradation_preference_ == DegradationPreference::kBalanced) {
      source_proxy_->ClearScalingLimits();
      adapt_counters_.clear();
    }
  }
  degradation_preference_ = preference;
  if (encoder_ != nullptr) ConfigureQualityScaler();
  if (!IsFramerateScalingEnabled(preference) && max_framerate_ != -1 &&
      overuse_detector_ != nullptr) {
    overuse_detector_->OnTargetFramerateUpdated(max_framerate_);
  }
}

void VideoStreamEncoder::SetSink(EncoderSink* sink, bool rotation_applied) {
  source_proxy_->SetRotationApplied(rotation_applied);
  encoder_queue_.Post([this, sink] { sink_ = sink; });
}

void VideoStreamEncoder::SetStartBitrate(int start_bitrate_bps) {
  encoder_queue_.Post([this, start_bitrate_bps] {
    encoder_start_bitrate_bps_ = static_cast<uint32_t>(std::max(0, start_bitrate_bps));
  });
}

void VideoStreamEncoder::ConfigureEncoder(VideoEncoderConfig config,
                                          size_t max_data_payload_length) {
  auto shared = std::make_shared<VideoEncoderConfig>(std::move(config));
  encoder_queue_.Post([this, shared, max_data_payload_length] {
    ConfigureEncoderOnQueue(*shared, max_data_payload_length);
  });
}

void VideoStreamEncoder::ConfigureEncoderOnQueue(const VideoEncoderConfig& config,
                                                 size_t max_data_payload_length) {
  RTC_LOG(LS_INFO) << "ConfigureEncoder requested.";
  max_data_payload_length_ = max_data_payload_length;
  pending_encoder_creation_ = encoder_ == nullptr || !has_encoder_config_ ||
                              !(encoder_config_.video_format == config.video_format);
  encoder_config_ = config;
  has_encoder_config_ = true;
  pending_encoder_reconfiguration_ = true;
  if (last_frame_info_) {
    ReconfigureEncoder();
    return;
  }
  if (settings_.encoder_factory != nullptr &&
      settings_.encoder_factory->QueryEncoderSupport(encoder_config_.video_format)
          .has_internal_source) {
    last_frame_info_ = FrameInfo{176, 144, false};
    ReconfigureEncoder();
  }
}

bool VideoStreamEncoder::ReconfigureEncoder() {
  if (!has_encoder_config_) return false;
  std::vector<VideoStream> streams;
  if (encoder_config_.video_stream_factory != nullptr) {
    streams = encoder_config_.video_stream_factory->CreateEncoderStreams(
        last_frame_info_->width, last_frame_info_->height, encoder_config_);
  }
  if (streams.empty()) {
    RTC_LOG(LS_ERROR) << "Failed to create encoder configuration.";
    return false;
  }
  int highest_stream_width = 0;
  int highest_stream_height = 0;
  for (const VideoStream& stream : streams) {
    highest_stream_width = std::max(highest_stream_width, stream.width);
    highest_stream_height = std::max(highest_stream_height, stream.height);
  }
  if (last_frame_info_->width < highest_stream_width ||
      last_frame_info_->height < highest_stream_height) {
    // A configuration larger than the input cannot be encoded: refuse it and
    // drop the frame rather than stop the process.
    RTC_LOG(LS_ERROR) << "Frame of " << last_frame_info_->width << "x" << last_frame_info_->height
                      << " smaller than the highest stream " << highest_stream_width << "x"
                      << highest_stream_height << "; configuration refused, frame dropped.";
    return false;
  }
  crop_width_ = last_frame_info_->width - highest_stream_width;
  crop_height_ = last_frame_info_->height - highest_stream_height;

  VideoCodec codec;
  const auto svc_allocator =
      [](const VideoCodec& settings) -> std::unique_ptr<VideoBitrateAllocator> {
    auto allocator = std::make_unique<SvcRateAllocator>(settings);
    if (allocator->Init() != 0) return nullptr;
    return allocator;
  };
  if (!VideoCodecInitializer::SetupCodec(encoder_config_, streams, &codec, &rate_allocator_,
                                         svc_allocator)) {
    RTC_LOG(LS_ERROR) << "Failed to create encoder configuration.";
  }
  if (encoder_config_.codec_type == kVideoCodecVP9 && codec.VP9()->numberOfSpatialLayers > 0) {
    // The layered stream's limits come from its spatial layers.
    const size_t layers =
        std::min<size_t>(codec.VP9()->numberOfSpatialLayers, kMaxSpatialLayerCount);
    int64_t max_sum_bps = 0;
    for (size_t i = 0; i < layers; ++i)
      max_sum_bps += int64_t{codec.spatialLayers[i].maxBitrate} * 1000;
    VideoStream& first = streams[0];
    first.max_bitrate_bps =
        static_cast<int32_t>(std::min<int64_t>(first.max_bitrate_bps, max_sum_bps));
    first.min_bitrate_bps = static_cast<int32_t>(codec.spatialLayers[0].minBitrate * 1000);
    first.target_bitrate_bps = static_cast<int32_t>(std::min<int64_t>(
        first.max_bitrate_bps, int64_t{codec.spatialLayers[layers - 1].targetBitrate} * 1000));
  }
  codec.startBitrate = std::max(encoder_start_bitrate_bps_ / 1000, codec.minBitrate);
  if (codec.maxBitrate != 0) codec.startBitrate = std::min(codec.startBitrate, codec.maxBitrate);
  max_framerate_ = static_cast<int>(codec.maxFramerate);

  if (pending_encoder_creation_) {
    pending_encoder_creation_ = false;
    if (encoder_ != nullptr) video_sender_.RegisterExternalEncoder(nullptr, false);
    SdpVideoFormat format = encoder_config_.video_format;
    if (last_frame_info_->is_texture) {
      format.parameters["texture"] = "true";
    } else {
      format.parameters.erase("texture");
    }
    if (encoder_config_.encoder_options.use_hardware_encoder.value_or(false)) {
      format.parameters["enable_hw_encoder"] = "true";
    } else {
      format.parameters.erase("enable_hw_encoder");
    }
    encoder_.reset();
    if (settings_.encoder_factory != nullptr) {
      encoder_ = settings_.encoder_factory->CreateEncoder(format);
    }
    if (encoder_ == nullptr) {
      // Frames are dropped until a configuration brings an encoder.
      RTC_LOG(LS_ERROR) << "No encoder for format " << format.name << "; frames are dropped.";
      pending_encoder_creation_ = true;
      pending_encoder_reconfiguration_ = false;
      return false;
    }
    const VideoEncoderFactory::CodecInfo info =
        settings_.encoder_factory->QueryEncoderSupport(format);
    encoder_has_internal_source_ = info.has_internal_source;
    if (overuse_detector_ != nullptr) {
      CpuOveruseOptions options;
      if (info.is_hardware_accelerated) {
        options.low_encode_usage_threshold_percent = 150;
        options.high_encode_usage_threshold_percent = 200;
      }
      if (settings_.experiment_cpu_load_estimator) options.filter_time_ms = 5000;
      overuse_detector_->StopCheckForOveruse();
      overuse_detector_->StartCheckForOveruse(options, this);
    }
    video_sender_.RegisterExternalEncoder(encoder_.get(), encoder_has_internal_source_);
  }

  if (video_sender_.RegisterSendCodec(&codec, number_of_cores_,
                                      static_cast<uint32_t>(max_data_payload_length_)) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to configure encoder.";
    rate_allocator_.reset();
  }
  UpdateChannelParameters();
  if (stats_proxy_ != nullptr) stats_proxy_->OnEncoderConfigChanged(encoder_config_, streams);
  pending_encoder_reconfiguration_ = false;
  if (sink_ != nullptr) {
    sink_->OnEncoderConfigurationChanged(std::move(streams),
                                         encoder_config_.min_transmit_bitrate_bps);
  }
  if (overuse_detector_ != nullptr) {
    overuse_detector_->OnTargetFramerateUpdated(
        std::min(max_framerate_, source_proxy_->GetActiveSinkWants().max_framerate_fps));
  }
  ConfigureQualityScaler();
  return true;
}

void VideoStreamEncoder::ConfigureQualityScaler() {
  // Asked now, not when the encoder was made: a wrapper makes its codec in
  // InitEncode and has no thresholds to give before it.
  if (encoder_ != nullptr) scaling_settings_ = encoder_->GetScalingSettings();
  const bool allowed = IsResolutionScalingEnabled(degradation_preference_) &&
                       scaling_settings_.thresholds.has_value();
  if (allowed) {
    if (quality_scaler_ == nullptr) {
      ScalingSettings::QpThresholds thresholds = *scaling_settings_.thresholds;
      if (quality_scaling_experiment_enabled_) {
        const absl::optional<QualityScalingExperiment::QpThresholds> trial =
            QualityScalingExperiment::GetQpThresholds(encoder_config_.codec_type);
        if (trial) thresholds = ScalingSettings::QpThresholds(trial->low, trial->high);
      }
      quality_scaler_ = std::make_unique<QualityScaler>(this, thresholds);
      has_seen_first_significant_bwe_change_ = false;
      initial_framedrop_ = 0;
    }
  } else {
    quality_scaler_.reset();
    initial_framedrop_ = kMaxInitialFramedrop;
  }
  ReportAdaptation(EncoderStatsObserver::AdaptationReason::kNone);
}

void VideoStreamEncoder::UpdateChannelParameters() {
  // The video sender tells the allocation observer the layer split it gives
  // the codec, and only while there is a rate to split.
  video_sender_.SetChannelParameters(last_observed_bitrate_bps_, last_fraction_lost_, last_rtt_ms_,
                                     rate_allocator_.get(), bitrate_observer_);
}

void VideoStreamEncoder::OnFrame(const VideoFrame& video_frame) {
  VideoFrame incoming = video_frame;
  const int64_t now_us = clock_->TimeInMicroseconds();
  if (incoming.timestamp_us() > now_us) incoming.set_timestamp_us(now_us);

  int64_t capture_ntp_ms;
  if (video_frame.ntp_time_ms() > 0) {
    capture_ntp_ms = video_frame.ntp_time_ms();
  } else if (video_frame.render_time_ms() != 0) {
    capture_ntp_ms = video_frame.render_time_ms() + delta_ntp_internal_ms_;
  } else {
    capture_ntp_ms = now_us / 1000 + delta_ntp_internal_ms_;
  }
  incoming.set_ntp_time_ms(capture_ntp_ms);
  incoming.set_timestamp(static_cast<uint32_t>(90 * static_cast<uint64_t>(capture_ntp_ms)));

  if (capture_ntp_ms <= last_captured_timestamp_) {
    RTC_LOG(LS_WARNING) << "Same/old NTP timestamp (" << capture_ntp_ms
                        << " <= " << last_captured_timestamp_ << ") for incoming frame. Dropping.";
    return;
  }
  bool log_stats = false;
  if (now_us / 1000 - last_frame_log_ms_ > kFrameLogIntervalMs) {
    last_frame_log_ms_ = now_us / 1000;
    log_stats = true;
  }
  last_captured_timestamp_ = capture_ntp_ms;

  const int64_t post_time_us = clock_->TimeInMicroseconds();
  ++posted_frames_waiting_for_encode_;
  encoder_queue_.Post([this, incoming, post_time_us, log_stats] {
    if (stats_proxy_ != nullptr) stats_proxy_->OnFrameCaptured(incoming.width(), incoming.height());
    ++captured_frame_count_;
    const int waiting = posted_frames_waiting_for_encode_.fetch_sub(1);
    if (waiting <= encoder_config_.posted_frames_waiting_for_encode) {
      MaybeEncodeVideoFrame(incoming, post_time_us);
    } else {
      RTC_LOG(LS_VERBOSE) << "Incoming frame dropped due to that the encoder is blocked.";
      ++dropped_frame_count_;
      if (stats_proxy_ != nullptr) {
        stats_proxy_->OnFrameDrop(EncoderStatsObserver::DropReason::kEncoderQueue);
      }
    }
    if (log_stats) {
      RTC_LOG(LS_INFO) << "Number of frames: captured " << captured_frame_count_
                       << ", dropped (due to encoder blocked) " << dropped_frame_count_
                       << ", interval_ms " << kFrameLogIntervalMs;
      captured_frame_count_ = 0;
      dropped_frame_count_ = 0;
    }
  });
}

void VideoStreamEncoder::OnDiscardedFrame() {
  if (stats_proxy_ != nullptr) stats_proxy_->OnFrameDrop(EncoderStatsObserver::DropReason::kSource);
}

bool VideoStreamEncoder::DropDueToSize(uint32_t pixels) const {
  if (initial_framedrop_ >= kMaxInitialFramedrop || encoder_start_bitrate_bps_ == 0) return false;
  if (encoder_start_bitrate_bps_ < 300000) return pixels > 320 * 240;
  if (encoder_start_bitrate_bps_ < 500000) return pixels > 640 * 480;
  return false;
}

void VideoStreamEncoder::MaybeEncodeVideoFrame(const VideoFrame& frame,
                                               int64_t time_when_posted_us) {
  if (stopped_) return;
  if (pre_encode_callback_ != nullptr) pre_encode_callback_->OnFrame(frame);
  const bool is_texture = frame.video_frame_buffer() != nullptr &&
                          frame.video_frame_buffer()->type() == VideoFrameBuffer::Type::kNative;
  if (!last_frame_info_ || frame.width() != last_frame_info_->width ||
      frame.height() != last_frame_info_->height || is_texture != last_frame_info_->is_texture) {
    pending_encoder_reconfiguration_ = true;
    last_frame_info_ = FrameInfo{frame.width(), frame.height(), is_texture};
    RTC_LOG(LS_INFO) << "Video frame parameters changed: dimensions=" << frame.width() << "x"
                     << frame.height() << ", texture=" << (is_texture ? 1 : 0) << ".";
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (pending_encoder_reconfiguration_) {
    if (!ReconfigureEncoder()) return;  // logged; the frame is dropped
    last_parameters_update_ms_ = now_ms;
  } else if (!last_parameters_update_ms_ ||
             now_ms - *last_parameters_update_ms_ >= kParameterUpdateIntervalMs) {
    UpdateChannelParameters();
    last_parameters_update_ms_ = now_ms;
  }

  if (DropDueToSize(static_cast<uint32_t>(frame.width() * frame.height()))) {
    RTC_LOG(LS_INFO) << "Dropping frame. Too large for target bitrate.";
    const int resolution_before = Counts().resolution[kQuality];
    AdaptDown(kQuality);
    if (Counts().resolution[kQuality] > resolution_before && stats_proxy_ != nullptr) {
      stats_proxy_->OnInitialQualityDownscale();
    }
    ++initial_framedrop_;
    if (is_texture) {
      pending_frame_.reset();
    } else {
      pending_frame_ = frame;
      pending_frame_post_time_us_ = time_when_posted_us;
    }
    return;
  }
  initial_framedrop_ = kMaxInitialFramedrop;

  if (EncoderPaused()) {
    if (is_texture) {
      pending_frame_.reset();
      TraceFrameDropStart();
    } else {
      if (pending_frame_) TraceFrameDropStart();
      pending_frame_ = frame;
      pending_frame_post_time_us_ = time_when_posted_us;
    }
    return;
  }
  pending_frame_.reset();
  EncodeVideoFrame(frame, time_when_posted_us);
}

void VideoStreamEncoder::TraceFrameDropStart() {
  if (encoder_paused_and_dropped_frame_) return;
  const unsigned char* tracing = rtc::TraceCategoryEnabled("webrtc");
  if (*tracing != 0) {
    rtc::TraceAddEvent('S', tracing, "EncoderPaused", reinterpret_cast<uintptr_t>(this), 0, nullptr,
                       nullptr, nullptr, 0);
  }
  encoder_paused_and_dropped_frame_ = true;
}

void VideoStreamEncoder::TraceFrameDropEnd() {
  if (!encoder_paused_and_dropped_frame_) return;
  const unsigned char* tracing = rtc::TraceCategoryEnabled("webrtc");
  if (*tracing != 0) {
    rtc::TraceAddEvent('F', tracing, "EncoderPaused", reinterpret_cast<uintptr_t>(this), 0, nullptr,
                       nullptr, nullptr, 0);
  }
  encoder_paused_and_dropped_frame_ = false;
}

void VideoStreamEncoder::EncodeVideoFrame(const VideoFrame& video_frame,
                                          int64_t time_when_posted_us) {
  TraceFrameDropEnd();
  if (encoder_ == nullptr) return;  // no encoder: logged when creation failed
  VideoFrame out_frame = video_frame;
  if (crop_width_ > 0 || crop_height_ > 0) {
    const int cropped_width = video_frame.width() - crop_width_;
    const int cropped_height = video_frame.height() - crop_height_;
    rtc::scoped_refptr<I420Buffer> cropped = I420Buffer::Create(cropped_width, cropped_height);
    rtc::scoped_refptr<VideoFrameBuffer> source = video_frame.video_frame_buffer();
    rtc::scoped_refptr<I420BufferInterface> source_i420 =
        source != nullptr ? source->ToI420() : nullptr;
    if (cropped == nullptr || source_i420 == nullptr) {
      RTC_LOG(LS_WARNING) << "No buffer for the cropped frame; dropped.";
      return;
    }
    if (crop_width_ > 3 || crop_height_ > 3) {
      cropped->ScaleFrom(*source_i420);
    } else {
      cropped->CropAndScaleFrom(*source_i420, crop_width_ / 2, crop_height_ / 2, cropped_width,
                                cropped_height);
    }
    out_frame = VideoFrame(cropped, video_frame.timestamp(), video_frame.render_time_ms(),
                           video_frame.rotation());
    out_frame.set_timestamp_us(video_frame.timestamp_us());
    out_frame.set_ntp_time_ms(video_frame.ntp_time_ms());
  }
  const unsigned char* tracing = rtc::TraceCategoryEnabled("webrtc");
  if (*tracing != 0) {
    const char* names[] = {"step"};
    const unsigned char types[] = {rtc::kTraceValueTypeString};
    const unsigned long long values[] = {
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>("Encode"))};
    rtc::TraceAddEvent('T', tracing, "Video", static_cast<uint64_t>(out_frame.render_time_ms()), 1,
                       names, types, values, 0);
  }
  if (overuse_detector_ != nullptr) {
    overuse_detector_->FrameCaptured(out_frame, time_when_posted_us);
  }
  video_sender_.SetReferenceFeedback(decode_fb_tracker_.BuildReferenceFeedback());
  video_sender_.AddVideoFrame(out_frame, nullptr);
}

void VideoStreamEncoder::SendKeyFrame() {
  if (!encoder_queue_.IsCurrentThread()) {
    encoder_queue_.Post([this] { SendKeyFrame(); });
    return;
  }
  rtc::ScopedTraceEvent trace("webrtc", "OnKeyFrameRequest");
  video_sender_.IntraFrameRequest(0);
}

void VideoStreamEncoder::OnDecodeFeedback(uint32_t source_id, uint16_t identifier,
                                          const uint8_t* payload, size_t size) {
  if (!encoder_queue_.IsCurrentThread()) {
    auto copy = std::make_shared<std::vector<uint8_t>>(
        payload, payload != nullptr ? payload + size : payload);
    encoder_queue_.Post([this, source_id, identifier, copy] {
      decode_fb_tracker_.OnBackChannelMessage(source_id, identifier, copy->data(), copy->size());
    });
    return;
  }
  decode_fb_tracker_.OnBackChannelMessage(source_id, identifier, payload,
                                          payload != nullptr ? size : 0);
}

VideoEncoder::Callback::Result VideoStreamEncoder::OnEncodedFrame(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RtpFragmentationHeader* fragmentation) {
  if (codec_specific_info != nullptr && codec_specific_info->codecType == kVideoCodecH264 &&
      codec_specific_info->codecSpecific.H264.has_frame_number) {
    const uint32_t frame_number =
        static_cast<uint32_t>(codec_specific_info->codecSpecific.H264.frame_number);
    encoder_queue_.Post([this, frame_number] { decode_fb_tracker_.OnFrameSent(frame_number); });
  }
  if (stats_proxy_ != nullptr) stats_proxy_->OnEncodedFrameSent(encoded_image, codec_specific_info);
  Result result(Result::ERROR_SEND_FAILED);
  EncoderSink* sink = sink_;
  if (sink != nullptr) {
    result = sink->OnEncodedFrame(encoded_image, codec_specific_info, fragmentation);
  }
  const uint32_t timestamp = encoded_image.rtp_timestamp;
  const int64_t time_sent_us = clock_->TimeInMicroseconds();
  const int qp = encoded_image.qp_;
  const int64_t capture_time_us = encoded_image.capture_time_ms * 1000;
  absl::optional<int> encode_duration_us;
  if (encoded_image.timing_flags != 0xFF) {
    encode_duration_us =
        static_cast<int>((encoded_image.encode_finish_ms - encoded_image.encode_start_ms) * 1000);
  }
  encoder_queue_.Post([this, timestamp, time_sent_us, qp, capture_time_us, encode_duration_us] {
    if (overuse_detector_ != nullptr) {
      overuse_detector_->FrameSent(timestamp, time_sent_us, capture_time_us, encode_duration_us);
    }
    if (quality_scaler_ != nullptr && qp >= 0) quality_scaler_->ReportQp(qp);
  });
  return result;
}

void VideoStreamEncoder::ReportDroppedFrame(uint8_t reason) {
  constexpr uint8_t kDroppedByMediaOptimizations = 0;
  constexpr uint8_t kDroppedByEncoder = 1;
  if (reason == kDroppedByEncoder) {
    if (stats_proxy_ != nullptr)
      stats_proxy_->OnFrameDrop(EncoderStatsObserver::DropReason::kEncoder);
    encoder_queue_.Post([this] {
      if (quality_scaler_ != nullptr) quality_scaler_->ReportDroppedFrameByEncoder();
    });
  } else if (reason == kDroppedByMediaOptimizations) {
    if (stats_proxy_ != nullptr) {
      stats_proxy_->OnFrameDrop(EncoderStatsObserver::DropReason::kMediaOptimization);
    }
    encoder_queue_.Post([this] {
      if (quality_scaler_ != nullptr) quality_scaler_->ReportDroppedFrameByMediaOpt();
    });
  }
}

void VideoStreamEncoder::OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_lost,
                                          int64_t round_trip_time_ms) {
  if (!encoder_queue_.IsCurrentThread()) {
    encoder_queue_.Post([this, bitrate_bps, fraction_lost, round_trip_time_ms] {
      OnBitrateUpdatedOnQueue(bitrate_bps, fraction_lost, round_trip_time_ms);
    });
    return;
  }
  OnBitrateUpdatedOnQueue(bitrate_bps, fraction_lost, round_trip_time_ms);
}

void VideoStreamEncoder::OnBitrateUpdatedOnQueue(uint32_t bitrate_bps, uint8_t fraction_lost,
                                                 int64_t round_trip_time_ms) {
  RTC_LOG(LS_VERBOSE) << "OnBitrateUpdated, bitrate " << bitrate_bps << " packet loss "
                      << static_cast<int>(fraction_lost) << " rtt " << round_trip_time_ms;
  if (encoder_start_bitrate_bps_ != 0 && !has_seen_first_significant_bwe_change_ &&
      quality_scaler_ != nullptr && initial_framedrop_trial_) {
    const double start = encoder_start_bitrate_bps_;
    const double change =
        bitrate_bps > encoder_start_bitrate_bps_ ? bitrate_bps - start : start - bitrate_bps;
    if (change >= kSignificantBweChange * start) {
      initial_framedrop_ = 0;
      has_seen_first_significant_bwe_change_ = true;
    }
  }
  last_fraction_lost_ = fraction_lost;
  last_rtt_ms_ = round_trip_time_ms;
  const bool was_suspended = last_observed_bitrate_bps_ == 0;
  last_observed_bitrate_bps_ = bitrate_bps;
  UpdateChannelParameters();
  if (bitrate_bps != 0) encoder_start_bitrate_bps_ = bitrate_bps;
  const bool suspended = bitrate_bps == 0;
  if (suspended == was_suspended) return;
  RTC_LOG(LS_INFO) << "Video suspend state changed to: "
                   << (suspended ? "suspended" : "not suspended");
  if (stats_proxy_ != nullptr) stats_proxy_->OnSuspendedChanged(suspended);
  if (!suspended && pending_frame_) {
    if (DropDueToSize(static_cast<uint32_t>(pending_frame_->width() * pending_frame_->height()))) {
      return;  // kept for later
    }
    const int64_t age_ms = (clock_->TimeInMicroseconds() - pending_frame_post_time_us_) / 1000;
    if (age_ms < kPendingFrameTimeoutMs) {
      EncodeVideoFrame(*pending_frame_, pending_frame_post_time_us_);
    }
    pending_frame_.reset();
  }
}

VideoStreamEncoder::AdaptCounts& VideoStreamEncoder::Counts() {
  return adapt_counters_[degradation_preference_];
}

int VideoStreamEncoder::LastFramePixels() const {
  return last_frame_info_ ? last_frame_info_->width * last_frame_info_->height : 0;
}

void VideoStreamEncoder::AdaptDown(AdaptReason reason) {
  const int pixels = LastFramePixels();
  const int fps = stats_proxy_ != nullptr ? stats_proxy_->InputFrameRate() : 0;
  const bool last_was_down = last_adaptation_request_ && last_adaptation_request_->down;
  int recorded_fps = fps;
  bool resolution_step = false;
  switch (degradation_preference_) {
    case DegradationPreference::kDisabled:
      return;
    case DegradationPreference::kMaintainFramerate:
      // Wait for the source to deliver the smaller frames first.
      if (last_was_down && pixels >= last_adaptation_request_->input_pixel_count) return;
      resolution_step = true;
      break;
    case DegradationPreference::kMaintainResolution: {
      if (fps <= 0 || (fps < kMinFramerateFps && last_was_down)) return;
      const int wanted = (2 * fps) / 3;
      if (!source_proxy_->ScaleDownFramerate(wanted)) return;
      if (overuse_detector_ != nullptr) {
        overuse_detector_->OnTargetFramerateUpdated(std::min(max_framerate_, wanted));
      }
      ++Counts().fps[reason];
      break;
    }
    case DegradationPreference::kBalanced: {
      recorded_fps = fps - 1;
      if (fps > MinFps(pixels) && fps != INT_MAX && source_proxy_->ScaleDownFramerate(fps - 1)) {
        ++Counts().fps[reason];
      } else {
        // The resolution goes when the rate cannot (the configuration has no
        // switch to keep it).
        resolution_step = true;
      }
      break;
    }
  }
  if (resolution_step) {
    bool min_pixels_reached = false;
    if (!source_proxy_->ScaleDownResolution(pixels, scaling_settings_.min_pixels_per_frame,
                                            &min_pixels_reached)) {
      if (min_pixels_reached && stats_proxy_ != nullptr) stats_proxy_->OnMinPixelLimitHit();
      return;
    }
    ++Counts().resolution[reason];
  }
  RecordAdaptation(reason, pixels, recorded_fps, true);
}

void VideoStreamEncoder::AdaptUp(AdaptReason reason) {
  if (Counts().Total(reason) == 0) return;
  const int pixels = LastFramePixels();
  const int fps = stats_proxy_ != nullptr ? stats_proxy_->InputFrameRate() : 0;
  const bool last_was_up = last_adaptation_request_ && !last_adaptation_request_->down;
  bool resolution_step = false;
  switch (degradation_preference_) {
    case DegradationPreference::kDisabled:
      return;
    case DegradationPreference::kMaintainFramerate:
      if (last_was_up && last_adaptation_request_->input_pixel_count >= pixels) return;
      resolution_step = true;
      break;
    case DegradationPreference::kMaintainResolution: {
      int wanted;
      if (Counts().TotalFps() == 1) {
        RTC_LOG(LS_INFO) << "Removing framerate down-scaling setting.";
        wanted = INT_MAX;
      } else {
        wanted = fps == INT_MAX ? INT_MAX : fps * 3 / 2;
      }
      if (!source_proxy_->ScaleUpFramerate(wanted)) {
        if (overuse_detector_ != nullptr)
          overuse_detector_->OnTargetFramerateUpdated(max_framerate_);
        return;
      }
      if (overuse_detector_ != nullptr) {
        overuse_detector_->OnTargetFramerateUpdated(std::min(max_framerate_, wanted));
      }
      Counts().DecrementFramerate(reason);
      break;
    }
    case DegradationPreference::kBalanced: {
      const int restore = MaxFps(pixels);
      if (source_proxy_->ScaleUpFramerate(restore)) {
        AdaptCounts& counts = Counts();
        counts.DecrementFramerate(reason);
        if (restore == INT_MAX) {
          counts.fps[0] = 0;
          counts.fps[1] = 0;
        } else if (counts.TotalFps() == 0) {
          RTC_LOG(LS_INFO) << "Removing framerate down-scaling setting.";
          source_proxy_->ScaleUpFramerate(INT_MAX);
        }
      } else {
        resolution_step = true;
      }
      break;
    }
  }
  if (resolution_step) {
    int target = pixels;
    if (Counts().TotalResolution() == 1) {
      RTC_LOG(LS_INFO) << "Removing resolution down-scaling setting.";
      target = INT_MAX;
    }
    if (!source_proxy_->ScaleUpResolution(target)) return;
    Counts().DecrementResolution(reason);
  }
  RecordAdaptation(reason, pixels, fps, false);
}

void VideoStreamEncoder::RecordAdaptation(AdaptReason reason, int pixels, int fps, bool down) {
  last_adaptation_request_ = AdaptationRequest{pixels, fps, down};
  ReportAdaptation(reason == kCpu ? EncoderStatsObserver::AdaptationReason::kCpu
                                  : EncoderStatsObserver::AdaptationReason::kQuality);
  RTC_LOG(LS_INFO) << Counts().ToString();
}

EncoderStatsObserver::AdaptationCounts VideoStreamEncoder::ActiveCounts(AdaptReason reason) {
  EncoderStatsObserver::AdaptationCounts counts;
  const AdaptCounts& all = Counts();
  const bool scaler_missing = reason == kQuality && quality_scaler_ == nullptr;
  if (IsFramerateScalingEnabled(degradation_preference_) && !scaler_missing) {
    counts.fps = all.fps[reason];
  }
  if (IsResolutionScalingEnabled(degradation_preference_) && !scaler_missing) {
    counts.resolution = all.resolution[reason];
  }
  return counts;
}

void VideoStreamEncoder::ReportAdaptation(EncoderStatsObserver::AdaptationReason reason) {
  if (stats_proxy_ == nullptr) return;
  stats_proxy_->OnAdaptationUpdate(reason, ActiveCounts(kCpu), ActiveCounts(kQuality));
}

}  // namespace webrtc
