#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_RECEIVE_STATISTICS_PROXY_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_RECEIVE_STATISTICS_PROXY_H_

// Everything known about one received video stream, gathered into its
// statistics record (VideoReceiveStream::Stats) from the frame buffer, the
// RTP/RTCP receive side, the decoder and the renderer; plus the long-run
// samples (per content type, bad-call detection, freezes) that become
// metrics histograms and one log text when the proxy is destroyed.
//
// Thread: the network thread, the decoding thread, the render path, the
// module process thread and the owner all call in; one lock guards every
// member. Under it the proxy calls only its own members, the clock and the
// quality observer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/api/video/video_content_type.h"
#include "media_engine2/webrtc/api/video/video_timing.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtt_stats.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_coding_defines.h"
#include "media_engine2/webrtc/rtc_base/histogram_percentile_counter.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/sample_counter.h"
#include "media_engine2/webrtc/rtc_base/windowed_rate.h"
#include "media_engine2/webrtc/video/clock_rate_tracker.h"
#include "media_engine2/webrtc/video/interval_stats_counter.h"
#include "media_engine2/webrtc/video/quality_threshold.h"
#include "media_engine2/webrtc/video/render_freeze_counter.h"
#include "media_engine2/webrtc/video/report_block_loss_stats.h"
#include "media_engine2/webrtc/video/video_quality_observer.h"
#include "media_engine2/webrtc/video/windowed_max_counter.h"

namespace rtc {
class StringBuilder;
}  // namespace rtc

namespace webrtc {

class Clock;
class EncodedImage;
class VideoFrame;
struct CodecSpecificInfo;

class ReceiveStatisticsProxy : public ReceiveStatisticsCallback,
                               public RtcpStatisticsCallback,
                               public RtcpPacketTypeCounterObserver,
                               public StreamDataCountersCallback,
                               public CallStatsObserver {
 public:
  // Reads the remote, RTX and ULPFEC settings of `config` once.
  ReceiveStatisticsProxy(const VideoReceiveStream::Config& config, Clock* clock);
  // Reports the histograms of the stream's life.
  ~ReceiveStatisticsProxy() override;
  ReceiveStatisticsProxy(const ReceiveStatisticsProxy&) = delete;
  ReceiveStatisticsProxy& operator=(const ReceiveStatisticsProxy&) = delete;

  VideoReceiveStream::Stats GetStats();

  // ReceiveStatisticsCallback.
  void OnRatesUpdated(uint32_t bitrate_bps, uint32_t framerate) override;
  void OnFrameComplete(bool is_keyframe, size_t size_bytes, VideoContentType content_type) override;
  void OnDiscardedPackets(int discarded_packets) override;
  void OnFrameCounts(const FrameCounts& frame_counts) override;
  void OnFrameBufferTimings(int decode_ms, int max_decode_ms, int current_delay_ms,
                            int target_delay_ms, int jitter_buffer_ms, int min_playout_delay_ms,
                            int max_playout_delay_ms, int render_delay_ms) override;
  void OnTimingFrameInfo(const TimingFrameInfo& info) override;

  // RtcpStatisticsCallback: report blocks and the CNAME of the stream.
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override;
  void CNameChanged(const char* cname, uint32_t ssrc) override;
  // RtcpPacketTypeCounterObserver: the feedback the stream sent.
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc,
                                     const RtcpPacketTypeCounter& packet_counter) override;
  // StreamDataCountersCallback: the stream's and its RTX stream's counters.
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override;
  // CallStatsObserver.
  void OnRoundTripTimes(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;

  // From the receive stream and the decoder glue.
  void OnPayloadType(int payload_type);
  void OnDecoderName(const std::string& name);
  // The rates are not used; the call drives the bad-call detection.
  void OnReceiveRates(uint32_t bitrate_bps, uint32_t framerate);
  void OnFrameToDecode();
  void OnDecodeFeedback(bool decodable);
  void OnFrameDecoded(absl::optional<uint8_t> qp, int width, int height,
                      VideoContentType content_type);
  void OnFrameRendered(const VideoFrame& frame);
  void OnSyncOffset(int64_t sync_offset_ms, double estimated_freq_khz);
  // `codec_info` may be null.
  void OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo* codec_info);
  // The next decoded frame adds no inter-frame delay.
  void OnStreamPaused();
  void SetUniqueFramesSeen(int frames);

 private:
  struct ContentTypeStats {
    ContentTypeStats();
    void Add(const ContentTypeStats& other);

    rtc::SampleCounter e2e_delay_counter;
    rtc::SampleCounter interframe_delay_counter;
    int64_t flow_duration_ms = 0;
    int64_t total_media_bytes = 0;
    rtc::SampleCounter received_width;
    rtc::SampleCounter received_height;
    rtc::SampleCounter qp_counter;
    FrameCounts frame_counts;
    rtc::HistogramPercentileCounter interframe_delay_percentiles;
  };

  void UpdateNetworkFrameRate(int64_t now_ms);
  void SampleQuality();
  void ReportHistograms();
  void ReportContentTypeHistograms(rtc::StringBuilder* log);

  Clock* const clock_;
  const uint32_t remote_ssrc_;
  const uint32_t rtx_ssrc_;
  const int ulpfec_payload_type_;
  const int64_t start_ms_;

  rtc::Mutex mutex_;
  int64_t last_sample_time_ms_;
  QualityThreshold fps_threshold_;
  QualityThreshold qp_threshold_;
  QualityThreshold variance_threshold_;
  rtc::SampleCounter qp_sample_;
  int num_bad_states_ = 0;
  int num_certain_states_ = 0;
  VideoReceiveStream::Stats stats_;
  WindowedRate decode_fps_estimator_pre_decode_;
  WindowedRate decode_fps_estimator_;
  WindowedRate renders_fps_estimator_;
  ClockRateTracker render_fps_tracker_;
  ClockRateTracker render_pixel_tracker_;
  ClockRateTracker total_byte_tracker_;
  ClockRateTracker fec_byte_tracker_;
  rtc::SampleCounter sync_offset_counter_;
  rtc::SampleCounter decode_time_counter_;
  rtc::SampleCounter jitter_buffer_delay_counter_;
  rtc::SampleCounter target_delay_counter_;
  rtc::SampleCounter current_delay_counter_;
  rtc::SampleCounter oneway_delay_counter_;
  std::unique_ptr<VideoQualityObserver> video_quality_observer_;
  WindowedMaxCounter<int> interframe_delay_max_moving_;
  // At most 64 entries: only valid content types become keys.
  std::map<VideoContentType, ContentTypeStats> content_specific_stats_;
  MaxIntervalCounter freq_offset_counter_;
  int64_t first_report_block_time_ms_ = -1;
  ReportBlockLossStats report_block_stats_;
  rtc::SampleCounter vp8_qp_counter_;
  // One entry, for the RTX SSRC, when there is one.
  std::map<uint32_t, StreamDataCounters> rtx_stats_;
  int64_t avg_rtt_ms_ = 0;
  // Complete frames of the last second, at most one per millisecond.
  std::map<int64_t, size_t> frame_window_;
  VideoContentType last_content_type_ = VideoContentType::UNSPECIFIED;
  VideoCodecType last_codec_type_ = kVideoCodecVP8;
  absl::optional<int64_t> first_decoded_frame_time_ms_;
  absl::optional<int64_t> last_decoded_frame_time_ms_;
  int num_delayed_frames_rendered_ = 0;
  int64_t sum_missed_render_deadline_ms_ = 0;
  RenderFreezeCounter render_freeze_counter_;
  WindowedMaxCounter<TimingFrameInfo> timing_frame_info_counter_;
  absl::optional<int> num_unique_frames_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_RECEIVE_STATISTICS_PROXY_H_
