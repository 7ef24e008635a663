#include "media_engine2/webrtc/video/receive_statistics_proxy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/video/stats_histograms.h"

namespace webrtc {
namespace {

// Bad-call detection: periods of about a second judged on frame rate, QP and
// frame-rate variance.
constexpr int64_t kMinSampleLengthMs = 990;
constexpr int kLowFpsThreshold = 12;
constexpr int kHighFpsThreshold = 14;
constexpr int kLowQpThresholdVp8 = 60;
constexpr int kHighQpThresholdVp8 = 70;
constexpr int kLowVarianceThreshold = 1;
constexpr int kHighVarianceThreshold = 2;
constexpr float kBadFraction = 0.8f;
constexpr int kNumMeasurements = 10;
constexpr int kNumMeasurementsVariance = kNumMeasurements * 3 / 2;

constexpr int64_t kRateStatisticsWindowSizeMs = 1000;
constexpr int64_t kMaxWindowMs = 1000;
constexpr int64_t kFrameWindowMs = 1000;
constexpr int64_t kFreqOffsetProcessIntervalMs = 40000;
constexpr int64_t kBucketSizeMs = 100;
constexpr size_t kBucketCount = 10;

constexpr int kMinRequiredSamples = 200;
constexpr int64_t kMinRequiredMetricsMs = 10000;
constexpr uint32_t kInterframeDelayLongTailBoundary = 500;

// A content type from the wire that is not a valid value counts as the
// default type, so the per-type map holds at most 64 keys.
VideoContentType Sanitized(VideoContentType content_type) {
  return videocontenttypehelpers::IsValidContentType(static_cast<uint8_t>(content_type))
             ? content_type
             : VideoContentType::UNSPECIFIED;
}

void AppendLine(rtc::StringBuilder* log, const std::string& name, int64_t value) {
  log->AppendString(name).AppendChar(' ').AppendInt64(value).AppendChar('\n');
}

}  // namespace

ReceiveStatisticsProxy::ContentTypeStats::ContentTypeStats()
    : interframe_delay_percentiles(kInterframeDelayLongTailBoundary) {}

void ReceiveStatisticsProxy::ContentTypeStats::Add(const ContentTypeStats& other) {
  e2e_delay_counter.AddCounter(other.e2e_delay_counter);
  interframe_delay_counter.AddCounter(other.interframe_delay_counter);
  flow_duration_ms += other.flow_duration_ms;
  total_media_bytes += other.total_media_bytes;
  received_width.AddCounter(other.received_width);
  received_height.AddCounter(other.received_height);
  qp_counter.AddCounter(other.qp_counter);
  frame_counts.key_frames += other.frame_counts.key_frames;
  frame_counts.delta_frames += other.frame_counts.delta_frames;
  interframe_delay_percentiles.Add(other.interframe_delay_percentiles);
}

ReceiveStatisticsProxy::ReceiveStatisticsProxy(const VideoReceiveStream::Config& config,
                                               Clock* clock)
    : clock_(clock),
      remote_ssrc_(config.rtp.remote_ssrc),
      rtx_ssrc_(config.rtp.rtx_ssrc),
      ulpfec_payload_type_(config.rtp.ulpfec_payload_type),
      start_ms_(clock->TimeInMilliseconds()),
      last_sample_time_ms_(clock->TimeInMilliseconds()),
      fps_threshold_(kLowFpsThreshold, kHighFpsThreshold, kBadFraction, kNumMeasurements),
      qp_threshold_(kLowQpThresholdVp8, kHighQpThresholdVp8, kBadFraction, kNumMeasurements),
      variance_threshold_(kLowVarianceThreshold, kHighVarianceThreshold, kBadFraction,
                          kNumMeasurementsVariance),
      decode_fps_estimator_pre_decode_(kRateStatisticsWindowSizeMs, 1000),
      decode_fps_estimator_(kRateStatisticsWindowSizeMs, 1000),
      renders_fps_estimator_(kRateStatisticsWindowSizeMs, 1000),
      render_fps_tracker_(clock, kBucketSizeMs, kBucketCount),
      render_pixel_tracker_(clock, kBucketSizeMs, kBucketCount),
      total_byte_tracker_(clock, kBucketSizeMs, kBucketCount),
      fec_byte_tracker_(clock, kBucketSizeMs, kBucketCount),
      video_quality_observer_(new VideoQualityObserver(VideoContentType::UNSPECIFIED)),
      interframe_delay_max_moving_(kMaxWindowMs),
      freq_offset_counter_(clock, nullptr, kFreqOffsetProcessIntervalMs),
      render_freeze_counter_(start_ms_),
      timing_frame_info_counter_(kMaxWindowMs) {
  stats_.ssrc = remote_ssrc_;
  if (rtx_ssrc_ != 0) rtx_stats_[rtx_ssrc_] = StreamDataCounters();
}

ReceiveStatisticsProxy::~ReceiveStatisticsProxy() {
  rtc::ScopedMutexLock lock(&mutex_);
  ReportHistograms();
}

void ReceiveStatisticsProxy::UpdateNetworkFrameRate(int64_t now_ms) {
  // An entry exactly one window old stays.
  frame_window_.erase(frame_window_.begin(), frame_window_.lower_bound(now_ms - kFrameWindowMs));
  stats_.network_frame_rate =
      static_cast<int>((frame_window_.size() * 1000u + 500u) / static_cast<size_t>(kFrameWindowMs));
}

VideoReceiveStream::Stats ReceiveStatisticsProxy::GetStats() {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  UpdateNetworkFrameRate(now_ms);
  stats_.render_frame_rate = static_cast<int>(renders_fps_estimator_.Rate(now_ms).value_or(0));
  stats_.decode_frame_rate = static_cast<int>(decode_fps_estimator_.Rate(now_ms).value_or(0));
  stats_.pre_decode_frame_rate =
      static_cast<int>(decode_fps_estimator_pre_decode_.Rate(now_ms).value_or(0));
  stats_.total_bitrate_bps =
      static_cast<int>(total_byte_tracker_.RateOverInterval(kBucketSizeMs * kBucketCount) * 8.0);
  stats_.fec_bitrate_bps =
      static_cast<int>(fec_byte_tracker_.RateOverInterval(kBucketSizeMs * kBucketCount) * 8.0);
  stats_.interframe_delay_max_ms = interframe_delay_max_moving_.Max(now_ms).value_or(-1);
  stats_.timing_frame_info = timing_frame_info_counter_.Max(now_ms);
  stats_.content_type = static_cast<int>(last_content_type_);
  render_freeze_counter_.CollectInto(now_ms, &stats_);
  return stats_;
}

void ReceiveStatisticsProxy::OnRatesUpdated(uint32_t /*bitrate_bps*/, uint32_t /*framerate*/) {}

void ReceiveStatisticsProxy::OnFrameComplete(bool is_keyframe, size_t size_bytes,
                                             VideoContentType content_type) {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  ContentTypeStats& content_stats = content_specific_stats_[Sanitized(content_type)];
  if (is_keyframe) {
    ++stats_.frame_counts.key_frames;
    ++content_stats.frame_counts.key_frames;
  } else {
    ++stats_.frame_counts.delta_frames;
    ++content_stats.frame_counts.delta_frames;
  }
  content_stats.total_media_bytes += static_cast<int64_t>(size_bytes);
  frame_window_.emplace(now_ms, size_bytes);
  UpdateNetworkFrameRate(now_ms);
}

void ReceiveStatisticsProxy::OnDiscardedPackets(int discarded_packets) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.discarded_packets = discarded_packets;
}

void ReceiveStatisticsProxy::OnFrameCounts(const FrameCounts& frame_counts) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.frame_counts = frame_counts;
}

void ReceiveStatisticsProxy::OnFrameBufferTimings(int decode_ms, int max_decode_ms,
                                                  int current_delay_ms, int target_delay_ms,
                                                  int jitter_buffer_ms, int min_playout_delay_ms,
                                                  int max_playout_delay_ms, int render_delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.decode_ms = decode_ms;
  stats_.max_decode_ms = max_decode_ms;
  stats_.current_delay_ms = current_delay_ms;
  stats_.target_delay_ms = target_delay_ms;
  stats_.jitter_buffer_ms = jitter_buffer_ms;
  stats_.min_playout_delay_ms = min_playout_delay_ms;
  stats_.max_playout_delay_ms = max_playout_delay_ms;
  stats_.render_delay_ms = render_delay_ms;
  decode_time_counter_.AddSample(decode_ms);
  jitter_buffer_delay_counter_.AddSample(jitter_buffer_ms);
  target_delay_counter_.AddSample(target_delay_ms);
  current_delay_counter_.AddSample(current_delay_ms);
  oneway_delay_counter_.AddSample(ClampToInt(target_delay_ms + avg_rtt_ms_ / 2));
}

void ReceiveStatisticsProxy::OnTimingFrameInfo(const TimingFrameInfo& info) {
  rtc::ScopedMutexLock lock(&mutex_);
  timing_frame_info_counter_.Add(info, clock_->TimeInMilliseconds());
}

void ReceiveStatisticsProxy::StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (ssrc != remote_ssrc_) return;
  stats_.rtcp_stats = statistics;
  report_block_stats_.Store(statistics, ssrc, 0);
  if (first_report_block_time_ms_ == -1) {
    first_report_block_time_ms_ = clock_->TimeInMilliseconds();
  }
}

void ReceiveStatisticsProxy::CNameChanged(const char* cname, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (ssrc != remote_ssrc_ || cname == nullptr) return;
  stats_.c_name = cname;
}

void ReceiveStatisticsProxy::RtcpPacketTypesCounterUpdated(
    uint32_t ssrc, const RtcpPacketTypeCounter& packet_counter) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (ssrc != remote_ssrc_) return;
  stats_.rtcp_packet_type_counts = packet_counter;
}

void ReceiveStatisticsProxy::DataCountersUpdated(const StreamDataCounters& counters,
                                                 uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  StreamDataCounters* stored = nullptr;
  if (ssrc == remote_ssrc_) {
    stored = &stats_.rtp_stats;
  } else {
    auto it = rtx_stats_.find(ssrc);
    if (it == rtx_stats_.end()) return;
    stored = &it->second;
  }
  const StreamDataCounters old = *stored;
  *stored = counters;
  const uint32_t old_total = old.transmitted.TotalBytes();
  const uint32_t new_total = counters.transmitted.TotalBytes();
  if (new_total > old_total) total_byte_tracker_.AddSamples(new_total - old_total);
  const uint32_t old_fec = old.fec.TotalBytes();
  const uint32_t new_fec = counters.fec.TotalBytes();
  if (new_fec > old_fec) fec_byte_tracker_.AddSamples(new_fec - old_fec);
}

void ReceiveStatisticsProxy::OnRoundTripTimes(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  rtc::ScopedMutexLock lock(&mutex_);
  avg_rtt_ms_ = avg_rtt_ms;
}

void ReceiveStatisticsProxy::OnPayloadType(int payload_type) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.current_payload_type = payload_type;
}

void ReceiveStatisticsProxy::OnDecoderName(const std::string& name) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.decoder_implementation_name = name;
}

void ReceiveStatisticsProxy::OnReceiveRates(uint32_t /*bitrate_bps*/, uint32_t /*framerate*/) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (stats_.rtp_stats.first_packet_time_ms != -1) SampleQuality();
}

void ReceiveStatisticsProxy::SampleQuality() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (now_ms < last_sample_time_ms_ + kMinSampleLengthMs) return;
  const int64_t sample_length_ms = now_ms - last_sample_time_ms_;
  const double fps = render_fps_tracker_.RateOverInterval(sample_length_ms);
  const absl::optional<int> qp = qp_sample_.Average(1);

  const bool prev_fps_bad = fps_threshold_.IsHigh() && !*fps_threshold_.IsHigh();
  const bool prev_qp_bad = qp_threshold_.IsHigh() && *qp_threshold_.IsHigh();
  const bool prev_variance_bad = variance_threshold_.IsHigh() && *variance_threshold_.IsHigh();
  const bool prev_any_bad = prev_fps_bad || prev_qp_bad || prev_variance_bad;

  fps_threshold_.AddMeasurement(static_cast<int>(fps));
  if (qp) qp_threshold_.AddMeasurement(*qp);
  const absl::optional<double> fps_variance_opt = fps_threshold_.CalculateVariance();
  const double fps_variance = fps_variance_opt.value_or(0);
  if (fps_variance_opt) variance_threshold_.AddMeasurement(static_cast<int>(fps_variance));

  const bool fps_bad = fps_threshold_.IsHigh() && !*fps_threshold_.IsHigh();
  const bool qp_bad = qp_threshold_.IsHigh() && *qp_threshold_.IsHigh();
  const bool variance_bad = variance_threshold_.IsHigh() && *variance_threshold_.IsHigh();
  const bool any_bad = fps_bad || qp_bad || variance_bad;

  struct Change {
    bool before;
    bool after;
    const char* what;
  };
  const Change changes[] = {{prev_any_bad, any_bad, "any"},
                            {prev_fps_bad, fps_bad, "fps"},
                            {prev_qp_bad, qp_bad, "qp"},
                            {prev_variance_bad, variance_bad, "variance"}};
  for (const Change& change : changes) {
    if (change.before == change.after) continue;
    RTC_LOG(LS_INFO) << "Bad call (" << change.what << ") " << (change.after ? "start" : "end")
                     << ": " << now_ms;
  }

  RTC_LOG(LS_VERBOSE) << "SAMPLE: sample_length: " << sample_length_ms << " fps: " << fps
                      << " fps_bad: " << fps_bad << " qp: " << qp.value_or(-1)
                      << " qp_bad: " << qp_bad << " variance_bad: " << variance_bad
                      << " fps_variance: " << fps_variance;

  last_sample_time_ms_ = now_ms;
  qp_sample_.Reset();

  if (fps_threshold_.IsHigh() || variance_threshold_.IsHigh() || qp_threshold_.IsHigh()) {
    if (any_bad) ++num_bad_states_;
    ++num_certain_states_;
  }
}

void ReceiveStatisticsProxy::OnFrameToDecode() {
  rtc::ScopedMutexLock lock(&mutex_);
  decode_fps_estimator_pre_decode_.Update(1, clock_->TimeInMilliseconds());
}

void ReceiveStatisticsProxy::OnDecodeFeedback(bool decodable) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (decodable) {
    ++stats_.decodable_feedback;
  } else {
    ++stats_.not_decodable_feedback;
  }
}

void ReceiveStatisticsProxy::OnFrameDecoded(absl::optional<uint8_t> qp, int width, int height,
                                            VideoContentType content_type) {
  content_type = Sanitized(content_type);
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();

  if (videocontenttypehelpers::IsScreenshare(content_type) !=
      videocontenttypehelpers::IsScreenshare(last_content_type_)) {
    // The finished period reports when its observer goes.
    video_quality_observer_.reset(new VideoQualityObserver(content_type));
  }
  video_quality_observer_->OnDecodedFrame(qp, width, height, now_ms, last_codec_type_);

  ContentTypeStats& content_stats = content_specific_stats_[content_type];
  const uint32_t frames_decoded_before = stats_.frames_decoded;
  ++stats_.frames_decoded;
  if (qp) {
    if (!stats_.qp_sum) {
      if (frames_decoded_before != 0) {
        RTC_LOG(LS_WARNING) << "Frames decoded was not 1 when first qp value was received.";
        stats_.frames_decoded = 1;
      }
      stats_.qp_sum = 0;
    }
    *stats_.qp_sum += *qp;
    content_stats.qp_counter.AddSample(*qp);
  } else if (stats_.qp_sum) {
    RTC_LOG(LS_WARNING) << "QP sum was already set and no QP was given for a frame.";
    stats_.qp_sum.reset();
  }
  last_content_type_ = content_type;
  decode_fps_estimator_.Update(1, now_ms);
  if (last_decoded_frame_time_ms_) {
    const int64_t delay_ms = now_ms - *last_decoded_frame_time_ms_;
    const int delay = ClampToInt(delay_ms);
    interframe_delay_max_moving_.Add(delay, now_ms);
    content_stats.interframe_delay_counter.AddSample(delay);
    content_stats.interframe_delay_percentiles.Add(static_cast<uint32_t>(std::max(delay, 0)));
    content_stats.flow_duration_ms += delay_ms;
  }
  if (stats_.frames_decoded == 1) {
    first_decoded_frame_time_ms_ = now_ms;
    stats_.first_frame_time_ms = rtc::ClockNowMillis();
  }
  last_decoded_frame_time_ms_ = now_ms;
}

void ReceiveStatisticsProxy::OnFrameRendered(const VideoFrame& frame) {
  const int width = frame.width();
  const int height = frame.height();
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&mutex_);
  ContentTypeStats& content_stats = content_specific_stats_[last_content_type_];

  renders_fps_estimator_.Update(1, now_ms);
  ++stats_.frames_rendered;
  stats_.width = width;
  stats_.height = height;
  stats_.rotation = static_cast<int>(frame.rotation());
  render_fps_tracker_.AddSamples(1);
  render_pixel_tracker_.AddSamples(
      static_cast<size_t>(std::sqrt(static_cast<double>(width) * static_cast<double>(height))));
  content_stats.received_width.AddSample(width);
  content_stats.received_height.AddSample(height);

  const int64_t time_until_rendering_ms = frame.render_time_ms() - now_ms;
  if (time_until_rendering_ms < 0) {
    sum_missed_render_deadline_ms_ += -time_until_rendering_ms;
    ++num_delayed_frames_rendered_;
  }
  if (frame.ntp_time_ms() > 0) {
    const int64_t delay_ms = clock_->CurrentNtpInMilliseconds() - frame.ntp_time_ms();
    if (delay_ms >= 0) content_stats.e2e_delay_counter.AddSample(ClampToInt(delay_ms));
  }
  render_freeze_counter_.AddRenderedFrame(now_ms);
}

void ReceiveStatisticsProxy::OnSyncOffset(int64_t sync_offset_ms, double estimated_freq_khz) {
  rtc::ScopedMutexLock lock(&mutex_);
  sync_offset_counter_.AddSample(ClampToInt(std::llabs(sync_offset_ms)));
  stats_.sync_offset_ms = ClampToInt(sync_offset_ms);

  constexpr double kMaxFreqKhz = 10000.0;
  int offset_khz = static_cast<int>(kMaxFreqKhz);
  // Should be 90 kHz; anything else is a broken sender clock.
  if (estimated_freq_khz < kMaxFreqKhz && estimated_freq_khz > 0.0) {
    offset_khz = static_cast<int>(std::fabs(estimated_freq_khz - 90.0) + 0.5);
  }
  freq_offset_counter_.AddSample(offset_khz);
}

void ReceiveStatisticsProxy::OnEncodedFrame(const EncodedImage& image,
                                            const CodecSpecificInfo* codec_info) {
  if (codec_info == nullptr || image.qp_ == -1) return;
  rtc::ScopedMutexLock lock(&mutex_);
  last_codec_type_ = codec_info->codecType;
  if (last_codec_type_ == kVideoCodecVP8) {
    vp8_qp_counter_.AddSample(image.qp_);
    qp_sample_.AddSample(image.qp_);
  }
}

void ReceiveStatisticsProxy::OnStreamPaused() {
  rtc::ScopedMutexLock lock(&mutex_);
  last_decoded_frame_time_ms_.reset();
  video_quality_observer_->OnStreamInactive();
}

void ReceiveStatisticsProxy::SetUniqueFramesSeen(int frames) {
  rtc::ScopedMutexLock lock(&mutex_);
  num_unique_frames_ = frames;
}

void ReceiveStatisticsProxy::ReportHistograms() {
  char buffer[8192];
  rtc::StringBuilder log(buffer, sizeof(buffer));
  const int64_t now_ms = clock_->TimeInMilliseconds();

  if (stats_.frame_counts.key_frames > 0 || stats_.frame_counts.delta_frames > 0) {
    const int64_t lifetime_s = (now_ms - start_ms_) / 1000;
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.ReceiveStreamLifetimeInSeconds", 1, 100000,
                                 ClampToInt(lifetime_s));
    AppendLine(&log, "WebRTC.Video.ReceiveStreamLifetimeInSeconds", lifetime_s);
  }
  log.AppendText("Frames decoded ").AppendUnsigned(stats_.frames_decoded).AppendChar('\n');

  if (num_unique_frames_) {
    const int64_t dropped = int64_t{*num_unique_frames_} - stats_.frames_decoded;
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.DroppedFrames.Receiver", 1, 1000,
                                 ClampToInt(dropped));
    AppendLine(&log, "WebRTC.Video.DroppedFrames.Receiver", dropped);
  }

  if (first_report_block_time_ms_ != -1 &&
      now_ms - first_report_block_time_ms_ >= kMinRequiredMetricsMs) {
    const int fraction_lost = report_block_stats_.FractionLostInPercent();
    if (fraction_lost != -1) {
      QOVIX_VIDEO_HISTOGRAM_ENUMERATION("WebRTC.Video.ReceivedPacketsLostInPercent", fraction_lost,
                                        101);
      AppendLine(&log, "WebRTC.Video.ReceivedPacketsLostInPercent", fraction_lost);
    }
  }

  if (first_decoded_frame_time_ms_) {
    const int64_t elapsed_ms = now_ms - *first_decoded_frame_time_ms_;
    if (elapsed_ms >= kMinRequiredMetricsMs) {
      QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.DecodedFramesPerSecond", 1, 100,
                                   static_cast<int>(static_cast<float>(stats_.frames_decoded) *
                                                        1000.0f / static_cast<float>(elapsed_ms) +
                                                    0.5f));
      if (stats_.frames_rendered > 0) {
        QOVIX_VIDEO_HISTOGRAM_ENUMERATION(
            "WebRTC.Video.DelayedFramesToRenderer",
            static_cast<int>(uint64_t{static_cast<uint32_t>(num_delayed_frames_rendered_)} * 100 /
                             stats_.frames_rendered),
            101);
        if (num_delayed_frames_rendered_ > 0) {
          QOVIX_VIDEO_HISTOGRAM_COUNTS(
              "WebRTC.Video.DelayedFramesToRenderer_AvgDelayInMs", 1, 1000,
              ClampToInt(sum_missed_render_deadline_ms_ / num_delayed_frames_rendered_));
        }
      }
    }
  }

  if (render_fps_tracker_.TotalSampleCount() >= kMinRequiredSamples) {
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.RenderFramesPerSecond", 1, 100,
                                 static_cast<int>(std::round(render_fps_tracker_.TotalRate())));
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.RenderSqrtPixelsPerSecond", 1, 100000,
                                 static_cast<int>(std::round(render_pixel_tracker_.TotalRate())));
  }

  if (const absl::optional<int> sync_offset = sync_offset_counter_.Average(kMinRequiredSamples)) {
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.AVSyncOffsetInMs", 1, 10000, *sync_offset);
    AppendLine(&log, "WebRTC.Video.AVSyncOffsetInMs", *sync_offset);
  }

  const AggregatedIntervalStats freq_offset_stats = freq_offset_counter_.CurrentStats();
  if (freq_offset_stats.num_samples > 0) {
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.RtpToNtpFreqOffsetInKhz", 1, 10000,
                                 freq_offset_stats.average);
    log.AppendText("WebRTC.Video.RtpToNtpFreqOffsetInKhz ")
        .AppendString(freq_offset_stats.Describe())
        .AppendChar('\n');
  }

  const int64_t num_total_frames =
      int64_t{stats_.frame_counts.key_frames} + stats_.frame_counts.delta_frames;
  if (num_total_frames >= kMinRequiredSamples) {
    const int64_t key_frames_permille =
        (int64_t{stats_.frame_counts.key_frames} * 1000 + num_total_frames / 2) / num_total_frames;
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.KeyFramesReceivedInPermille", 1, 1000,
                                 ClampToInt(key_frames_permille));
    AppendLine(&log, "WebRTC.Video.KeyFramesReceivedInPermille", key_frames_permille);
  }

  struct Average {
    const char* name;
    const rtc::SampleCounter& counter;
    int max;
    bool log;
  };
  const Average averages[] = {
      {"WebRTC.Video.Decoded.Vp8.Qp", vp8_qp_counter_, 200, true},
      {"WebRTC.Video.DecodeTimeInMs", decode_time_counter_, 1000, true},
      {"WebRTC.Video.JitterBufferDelayInMs", jitter_buffer_delay_counter_, 10000, true},
      {"WebRTC.Video.TargetDelayInMs", target_delay_counter_, 10000, true},
      {"WebRTC.Video.CurrentDelayInMs", current_delay_counter_, 10000, true},
      {"WebRTC.Video.OnewayDelayInMs", oneway_delay_counter_, 10000, false},
  };
  // One process-wide histogram slot per name above.
  static std::atomic<metrics::RtcHistogram*> average_slots[sizeof(averages) / sizeof(averages[0])];
  for (size_t i = 0; i < sizeof(averages) / sizeof(averages[0]); ++i) {
    const Average& average = averages[i];
    const absl::optional<int> value = average.counter.Average(kMinRequiredSamples);
    if (!value) continue;
    metrics::HistogramAddCounts(&average_slots[i], average.name, 1, average.max, 50, *value);
    if (average.log) AppendLine(&log, average.name, *value);
  }

  ReportContentTypeHistograms(&log);

  // Bit rates over the whole stream, from its first packet (media or RTX).
  int64_t first_packet_ms = stats_.rtp_stats.first_packet_time_ms;
  for (const auto& entry : rtx_stats_) {
    const StreamDataCounters& rtx = entry.second;
    if (rtx.first_packet_time_ms != -1 &&
        (first_packet_ms == -1 || rtx.first_packet_time_ms < first_packet_ms)) {
      first_packet_ms = rtx.first_packet_time_ms;
    }
  }
  if (first_packet_ms != -1 && now_ms - first_packet_ms >= kMinRequiredMetricsMs) {
    const int64_t elapsed_s = (now_ms - first_packet_ms) / 1000;
    int64_t transmitted = TotalBytes(stats_.rtp_stats.transmitted);
    int64_t padding = stats_.rtp_stats.transmitted.padding_bytes;
    int64_t retransmitted = TotalBytes(stats_.rtp_stats.retransmitted);
    int64_t fec = TotalBytes(stats_.rtp_stats.fec);
    int64_t rtx_transmitted = 0;
    for (const auto& entry : rtx_stats_) {
      const StreamDataCounters& rtx = entry.second;
      transmitted += TotalBytes(rtx.transmitted);
      padding += rtx.transmitted.padding_bytes;
      retransmitted += TotalBytes(rtx.retransmitted);
      fec += TotalBytes(rtx.fec);
      rtx_transmitted += TotalBytes(rtx.transmitted);
    }
    auto kbps = [elapsed_s](int64_t bytes) { return ClampToInt(bytes * 8 / elapsed_s / 1000); };
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.BitrateReceivedInKbps", 1, 10000, kbps(transmitted));
    const int64_t media_bytes = int64_t{stats_.rtp_stats.transmitted.payload_bytes} -
                                stats_.rtp_stats.retransmitted.payload_bytes -
                                stats_.rtp_stats.fec.payload_bytes;
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.MediaBitrateReceivedInKbps", 1, 10000,
                                 kbps(media_bytes));
    AppendLine(&log, "WebRTC.Video.MediaBitrateReceivedInKbps", kbps(media_bytes));
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.PaddingBitrateReceivedInKbps", 1, 10000,
                                 kbps(padding));
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.RetransmittedBitrateReceivedInKbps", 1, 10000,
                                 kbps(retransmitted));
    if (!rtx_stats_.empty()) {
      QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.RtxBitrateReceivedInKbps", 1, 10000,
                                   kbps(rtx_transmitted));
    }
    if (ulpfec_payload_type_ != -1) {
      QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.FecBitrateReceivedInKbps", 1, 10000, kbps(fec));
    }
    const RtcpPacketTypeCounter& counters = stats_.rtcp_packet_type_counts;
    auto per_minute = [elapsed_s](uint32_t packets) {
      return ClampToInt(int64_t{packets} * 60 / elapsed_s);
    };
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.NackPacketsSentPerMinute", 1, 10000,
                                 per_minute(counters.nack_packets));
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.FirPacketsSentPerMinute", 1, 10000,
                                 per_minute(counters.fir_packets));
    QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.PliPacketsSentPerMinute", 1, 10000,
                                 per_minute(counters.pli_packets));
    if (counters.nack_requests > 0) {
      QOVIX_VIDEO_HISTOGRAM_ENUMERATION(
          "WebRTC.Video.UniqueNackRequestsSentInPercent",
          static_cast<int>(static_cast<float>(counters.unique_nack_requests) * 100.0f /
                               static_cast<float>(counters.nack_requests) +
                           0.5f),
          101);
    }
  }

  if (num_certain_states_ >= kNumMeasurements) {
    QOVIX_VIDEO_HISTOGRAM_ENUMERATION("WebRTC.Video.BadCall.Any",
                                      100 * num_bad_states_ / num_certain_states_, 101);
  }
  if (const absl::optional<double> fps_fraction = fps_threshold_.FractionHigh(kNumMeasurements)) {
    QOVIX_VIDEO_HISTOGRAM_ENUMERATION("WebRTC.Video.BadCall.FrameRate",
                                      static_cast<int>(100 * (1 - *fps_fraction)), 101);
  }
  if (const absl::optional<double> variance_fraction =
          variance_threshold_.FractionHigh(kNumMeasurements)) {
    QOVIX_VIDEO_HISTOGRAM_ENUMERATION("WebRTC.Video.BadCall.FrameRateVariance",
                                      static_cast<int>(100 * *variance_fraction), 101);
  }
  if (const absl::optional<double> qp_fraction = qp_threshold_.FractionHigh(kNumMeasurements)) {
    QOVIX_VIDEO_HISTOGRAM_ENUMERATION("WebRTC.Video.BadCall.Qp",
                                      static_cast<int>(100 * *qp_fraction), 101);
  }

  RTC_LOG(LS_INFO) << log.str();
}

void ReceiveStatisticsProxy::ReportContentTypeHistograms(rtc::StringBuilder* log) {
  // Each type also counts under its type without simulcast id, without
  // experiment id and without both, so that the names without suffix carry
  // everything of one kind of content.
  std::map<VideoContentType, ContentTypeStats> aggregated;
  for (const auto& entry : content_specific_stats_) {
    VideoContentType type = entry.first;
    if (videocontenttypehelpers::GetSimulcastId(type) > 0) {
      VideoContentType without_experiment = type;
      videocontenttypehelpers::SetExperimentId(&without_experiment, 0);
      aggregated[without_experiment].Add(entry.second);
    }
    if (videocontenttypehelpers::GetExperimentId(type) > 0) {
      VideoContentType without_simulcast = type;
      videocontenttypehelpers::SetSimulcastId(&without_simulcast, 0);
      aggregated[without_simulcast].Add(entry.second);
    }
    videocontenttypehelpers::SetExperimentId(&type, 0);
    videocontenttypehelpers::SetSimulcastId(&type, 0);
    aggregated[type].Add(entry.second);
  }

  for (const auto& entry : aggregated) {
    const VideoContentType type = entry.first;
    const ContentTypeStats& stats = entry.second;
    const std::string prefix =
        videocontenttypehelpers::IsScreenshare(type) ? "WebRTC.Video.Screenshare" : "WebRTC.Video";
    std::string suffix;
    const int simulcast_id = videocontenttypehelpers::GetSimulcastId(type);
    if (simulcast_id > 0) suffix += ".S" + rtc::IntToText(simulcast_id - 1);
    const int experiment_id = videocontenttypehelpers::GetExperimentId(type);
    if (experiment_id > 0) suffix += ".ExperimentGroup" + rtc::IntToText(experiment_id - 1);
    auto report = [&](const char* metric, int max, int value) {
      std::string name = prefix;
      name += metric;
      name += suffix;
      AddCountsSampleByName(name, 1, max, value);
      AppendLine(log, name, value);
    };

    const absl::optional<int> e2e_delay = stats.e2e_delay_counter.Average(kMinRequiredSamples);
    if (e2e_delay) {
      report(".EndToEndDelayInMs", 10000, *e2e_delay);
      if (const absl::optional<int> max = stats.e2e_delay_counter.Maximum()) {
        report(".EndToEndDelayMaxInMs", 100000, *max);
      }
    }
    const absl::optional<int> interframe_delay =
        stats.interframe_delay_counter.Average(kMinRequiredSamples);
    if (interframe_delay) {
      report(".InterframeDelayInMs", 10000, *interframe_delay);
      if (const absl::optional<int> max = stats.interframe_delay_counter.Maximum()) {
        report(".InterframeDelayMaxInMs", 10000, *max);
      }
    }
    const absl::optional<uint32_t> interframe_delay_95 =
        stats.interframe_delay_percentiles.Percentile(0.95f);
    if (interframe_delay_95 && interframe_delay.value_or(0) != -1) {
      report(".InterframeDelay95PercentileInMs", 10000, ClampToInt(*interframe_delay_95));
    }
    if (const absl::optional<int> width = stats.received_width.Average(kMinRequiredSamples)) {
      report(".ReceivedWidthInPixels", 10000, *width);
    }
    if (const absl::optional<int> height = stats.received_height.Average(kMinRequiredSamples)) {
      report(".ReceivedHeightInPixels", 10000, *height);
    }
    if (type == VideoContentType::UNSPECIFIED) continue;

    const float flow_duration_s = static_cast<float>(stats.flow_duration_ms) / 1000.0f;
    if (flow_duration_s >= 10.0f) {
      report(".MediaBitrateReceivedInKbps", 10000,
             static_cast<int>(static_cast<float>(stats.total_media_bytes) * 8.0f / flow_duration_s /
                              1000.0f));
    }
    const int64_t total_frames =
        int64_t{stats.frame_counts.key_frames} + stats.frame_counts.delta_frames;
    if (total_frames >= kMinRequiredSamples) {
      report(".KeyFramesReceivedInPermille", 1000,
             ClampToInt((int64_t{stats.frame_counts.key_frames} * 1000 + total_frames / 2) /
                        total_frames));
    }
    if (const absl::optional<int> qp = stats.qp_counter.Average(kMinRequiredSamples)) {
      report(".Decoded.Vp8.Qp", 200, *qp);
    }
  }
}

}  // namespace webrtc
