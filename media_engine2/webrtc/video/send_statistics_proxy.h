#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_SEND_STATISTICS_PROXY_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_SEND_STATISTICS_PROXY_H_

// Everything measured on the send side of one video stream: the encoder's
// reports (captured, encoded and dropped frames, encode times, adaptation,
// suspension) and the RTP modules' per-SSRC counters. Kept as the live
// statistics record (VideoSendStream::Stats) and, per content type, as
// long-run samples that become metrics histograms and a log text when the
// content type changes and when the proxy is destroyed.
//
// Thread: the encoder's task queue, the pacer and module process threads
// (per-SSRC callbacks), the send stream's bitrate path and any statistics
// reader. One recursive lock serialises them all, the sample container
// included.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/rtc_base/exp_filter.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/video/clock_rate_tracker.h"
#include "media_engine2/webrtc/video/encoder_stats_observer.h"

namespace webrtc {

class Clock;

class SendStatisticsProxy : public EncoderStatsObserver,
                            public RtcpStatisticsCallback,
                            public RtcpPacketTypeCounterObserver,
                            public StreamDataCountersCallback,
                            public BitrateStatisticsObserver,
                            public FrameCountObserver,
                            public SendSideDelayObserver {
 public:
  // Frames with a gap longer than this do not count as forced-fallback time.
  static constexpr int64_t kMaxFallbackFrameGapMs = 2000;

  SendStatisticsProxy(Clock* clock, const VideoSendStream::Config& config,
                      VideoEncoderConfig::ContentType content_type);
  // Reports the open container and the stream-level histograms.
  ~SendStatisticsProxy() override;
  SendStatisticsProxy(const SendStatisticsProxy&) = delete;
  SendStatisticsProxy& operator=(const SendStatisticsProxy&) = delete;

  // EncoderStatsObserver.
  void OnEncodeTimeMeasured(int encode_time_ms, int encode_usage_percent) override;
  void OnFrameCaptured(int width, int height) override;
  void OnEncodedFrameSent(const EncodedImage& image, const CodecSpecificInfo* codec_info) override;
  void OnFrameDrop(DropReason reason) override;
  void OnEncoderConfigChanged(const VideoEncoderConfig& config,
                              const std::vector<VideoStream>& streams) override;
  void OnAdaptationUpdate(AdaptationReason reason, const AdaptationCounts& cpu,
                          const AdaptationCounts& quality) override;
  void OnMinPixelLimitHit() override;
  void OnInitialQualityDownscale() override;
  void OnSuspendedChanged(bool suspended) override;
  int UpdateFrameIntervalVariation() override;
  int InputFrameRate() override;
  VideoSendStream::Stats GetStats() override;
  // GetStats().target_media_bitrate_bps without building the rest.
  int TargetMediaBitrateBps();

  int EncodedFrameRate();

  // RTCP report blocks about one of the stream's SSRCs; CNAMEs are ignored.
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override;
  void CNameChanged(const char* cname, uint32_t ssrc) override;
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc,
                                     const RtcpPacketTypeCounter& packet_counter) override;
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override;
  void Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps, uint32_t ssrc) override;
  void NotifyFecAndVideo(uint32_t fec_bitrate_bps, uint32_t video_bitrate_bps,
                         uint32_t ssrc) override;
  void FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) override;
  void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint32_t ssrc) override;

  // From the send stream.
  void SetTargetTotalBitrate(int bitrate_bps);
  // The RTCP fraction lost in percent.
  void SetLossPercent(int percent);
  void OnEncoderTargetRate(uint32_t bitrate_bps);
  void ClearInactiveSsrc(uint32_t ssrc);

 private:
  class Samples;

  // Maximum pixels of the VP8 forced software fallback experiment.
  struct FallbackLimits {
    absl::optional<int> enabled_max_pixels;
    absl::optional<int> disabled_max_pixels;
  };
  static FallbackLimits ReadFallbackLimits();

  // Null for an SSRC the stream was not configured with.
  VideoSendStream::StreamStats* SubstreamEntry(uint32_t ssrc);
  void ClearStaleResolutions(int64_t now_ms);
  void TrackVp8SoftwareFallback(const CodecSpecificInfo& info, int64_t pixels);
  int RateOf(ClockRateTracker* tracker) const;

  Clock* const clock_;
  const std::string payload_name_;
  const VideoSendStream::Config::Rtp rtp_config_;
  const FallbackLimits fallback_limits_;
  rtc::Mutex mutex_;  // recursive
  VideoEncoderConfig::ContentType content_type_;
  const int64_t start_ms_;
  VideoSendStream::Stats stats_;
  std::map<uint32_t, int64_t> resolution_update_ms_;
  rtc::ExpFilter encode_time_filter_;
  int quality_downscales_ = -1;  // -1: quality adaptation off
  int cpu_downscales_ = -1;      // -1: CPU adaptation off
  ClockRateTracker media_byte_rate_tracker_;
  ClockRateTracker encoded_frame_rate_tracker_;
  absl::optional<int64_t> last_outlier_capture_ms_;

  // The variation of the intervals between 60 consecutive frames.
  static constexpr int kFrameIntervalWindow = 60;
  int frame_interval_count_ = 0;
  int frame_interval_result_ = 0;
  absl::optional<int64_t> last_frame_interval_ms_;
  int64_t frame_times_ms_[kFrameIntervalWindow] = {};

  std::unique_ptr<Samples> samples_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_SEND_STATISTICS_PROXY_H_
