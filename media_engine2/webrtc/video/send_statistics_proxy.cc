#include "media_engine2/webrtc/video/send_statistics_proxy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/numerics/sequence_number_util.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/video/interval_stats_counter.h"
#include "media_engine2/webrtc/video/report_block_loss_stats.h"
#include "media_engine2/webrtc/video/stats_histograms.h"

// A histogram of the container's prefix: one process-wide slot per name and
// kind of content (index 0 camera, 1 screen).
#define SEND_HISTOGRAM_COUNTS(index, name, min, max, sample)                                 \
  do {                                                                                       \
    static std::atomic<::webrtc::metrics::RtcHistogram*> qovix_histogram_slots[2];           \
    ::webrtc::metrics::HistogramAddCounts(&qovix_histogram_slots[index], name, min, max, 50, \
                                          sample);                                           \
  } while (0)
#define SEND_HISTOGRAM_ENUMERATION(index, name, sample, boundary)                             \
  do {                                                                                        \
    static std::atomic<::webrtc::metrics::RtcHistogram*> qovix_histogram_slots[2];            \
    ::webrtc::metrics::HistogramAddEnumeration(&qovix_histogram_slots[index], name, boundary, \
                                               sample);                                       \
  } while (0)

namespace webrtc {
namespace {

constexpr char kVp8ForcedFallbackTrial[] = "WebRTC-VP8-Forced-Fallback-Encoder-v2";
constexpr char kVp8SoftwareEncoderName[] = "libvpx";
constexpr char kRealtimePrefix[] = "WebRTC.Video.";
constexpr char kScreenPrefix[] = "WebRTC.Video.Screenshare.";

constexpr int64_t kBucketSizeMs = 100;
constexpr size_t kBucketCount = 10;
constexpr int64_t kRateWindowMs = kBucketSizeMs * kBucketCount;
constexpr float kEncodeTimeFilterAlpha = 0.5f;
constexpr int kMinRequiredSamples = 200;
constexpr int kMinRequiredPeriodicSamples = 6;
constexpr int64_t kMinRequiredMetricsMs = 10000;
constexpr int64_t kMinFallbackElapsedMs = 20000;
constexpr int64_t kEncodedFrameTimeoutMs = 800;
constexpr size_t kMaxEncodedFrameMapSize = 150;
constexpr uint32_t kMaxEncodedFrameTimestampDiff = 900000;  // 10 s of 90 kHz
constexpr int64_t kResolutionStaleMs = 5000;
constexpr int64_t kMinSuspendPauseMs = 500;
constexpr uint8_t kHugeFrameTimingFlag = 2;

const char* PrefixOf(VideoEncoderConfig::ContentType content_type) {
  return content_type == VideoEncoderConfig::ContentType::kScreen ? kScreenPrefix : kRealtimePrefix;
}

int64_t MediaBytes(const StreamDataCounters& counters) {
  return int64_t{counters.transmitted.payload_bytes} - counters.retransmitted.payload_bytes -
         counters.fec.payload_bytes;
}

// A VP8 frame of the base layer: the only ones the forced fallback judges.
bool IsForcedFallbackCandidate(const CodecSpecificInfo& info) {
  return info.codecType == kVideoCodecVP8 && info.codecSpecific.VP8.simulcastIdx == 0 &&
         (info.codecSpecific.VP8.temporalIdx == 0 ||
          info.codecSpecific.VP8.temporalIdx == kNoTemporalIdx);
}

// "-<min pixels>,<max pixels>,<min bps>"; the maximum when the pixel range
// is sane.
absl::optional<int> ParseFallbackMaxPixels(const std::string& rest) {
  if (rest.empty()) return absl::nullopt;
  int min_pixels = 0;
  int max_pixels = 0;
  int min_bps = 0;
  if (sscanf(rest.c_str(), "-%d,%d,%d", &min_pixels, &max_pixels, &min_bps) != 3) {
    return absl::nullopt;
  }
  if (min_pixels <= 0 || max_pixels <= 0 || max_pixels < min_pixels) return absl::nullopt;
  return max_pixels;
}

struct SampleSum {
  void Add(int64_t sample) {
    sum += sample;
    ++count;
  }
  // -1 below `min_samples`; rounded to the nearest.
  int Avg(int64_t min_samples) const {
    if (count < min_samples || count == 0) return -1;
    return ClampToInt((sum + count / 2) / count);
  }
  int64_t sum = 0;
  int64_t count = 0;
};

struct BoolSampleSum {
  void Add(bool sample) { Add(sample, 1); }
  void Add(bool sample, int64_t weight) {
    if (sample) true_count += weight;
    count += weight;
  }
  int Percent(int64_t min_samples) const { return Fraction(min_samples, 100.0f); }
  int Permille(int64_t min_samples) const { return Fraction(min_samples, 1000.0f); }
  int Fraction(int64_t min_samples, float multiplier) const {
    if (count < min_samples || count == 0) return -1;
    return static_cast<int>(
        static_cast<float>(true_count) * multiplier / static_cast<float>(count) + 0.5f);
  }
  int64_t true_count = 0;
  int64_t count = 0;
};

// Time during which a kind of adaptation was enabled.
struct AdaptTimer {
  void Start(int64_t now_ms) {
    if (start_ms == -1) start_ms = now_ms;
  }
  void Stop(int64_t now_ms) {
    if (start_ms == -1) return;
    total_ms += now_ms - start_ms;
    start_ms = -1;
  }
  void Restart(int64_t now_ms) {
    total_ms = 0;
    if (start_ms != -1) start_ms = now_ms;
  }
  int64_t start_ms = -1;  // -1: stopped
  int64_t total_ms = 0;
};

}  // namespace

// Long-run samples of one content type; reported once, when it is closed.
// Guarded by the proxy's lock.
class SendStatisticsProxy::Samples {
 public:
  Samples(const char* prefix, const VideoSendStream::Stats& start_stats, Clock* clock);

  void ReportHistograms(const VideoSendStream::Config::Rtp& rtp_config,
                        const VideoSendStream::Stats& current_stats);
  // True for a new RTP timestamp (a new frame rather than another layer of
  // one already seen). `*limited` says whether the bandwidth keeps layers off.
  bool RecordEncodedFrame(const EncodedImage& image, int simulcast_index, bool* limited);
  void ExpireEncodedFrames(int64_t now_ms, bool* limited);
  void PauseCounters();
  void ResumeByteCounters();
  void SetStreamTotals(const StreamDataCounters& counters, uint32_t ssrc, bool is_rtx, bool seed);

  struct EncodedFrame {
    int64_t send_ms;
    int max_width;
    int max_height;
    int max_simulcast_index;
  };
  struct QpCounters {
    SampleSum vp8;
    SampleSum vp9;
    SampleSum h264;
  };
  struct TargetRateUpdates {
    int pause_resume_events = 0;
    bool last_paused_or_resumed = false;
    int64_t last_ms = -1;
  };
  struct FallbackInfo {
    BoolSampleSum active_ms;
    bool is_possible = true;
    bool is_active = false;
    int on_off_events = 0;
    int64_t elapsed_ms = 0;
    absl::optional<int64_t> last_update_ms;
  };
  struct FallbackDisabledInfo {
    bool is_possible = true;
    bool min_pixel_limit_reached = false;
  };

  const std::string prefix;
  Clock* const clock;
  SampleSum input_width;
  SampleSum input_height;
  SampleSum sent_width;
  SampleSum sent_height;
  SampleSum encode_time_ms;
  BoolSampleSum key_frames;
  BoolSampleSum quality_limited_frames;
  SampleSum quality_downscales;
  BoolSampleSum cpu_limited_frames;
  BoolSampleSum bw_limited_frames;
  SampleSum bw_resolutions_disabled;
  SampleSum delay_ms;
  SampleSum max_delay_ms;
  ClockRateTracker input_frame_rate_tracker;
  RateIntervalCounter input_fps_counter;
  RateIntervalCounter sent_fps_counter;
  AccumulatedRateIntervalCounter total_byte_counter;
  AccumulatedRateIntervalCounter media_byte_counter;
  AccumulatedRateIntervalCounter rtx_byte_counter;
  AccumulatedRateIntervalCounter padding_byte_counter;
  AccumulatedRateIntervalCounter retransmit_byte_counter;
  AccumulatedRateIntervalCounter fec_byte_counter;
  int64_t first_rtcp_stats_time_ms = -1;
  int64_t first_rtp_stats_time_ms = -1;
  AdaptTimer cpu_adapt_timer;
  AdaptTimer quality_adapt_timer;
  BoolSampleSum paused_time_ms;
  TargetRateUpdates target_rate_updates;
  FallbackInfo fallback_info;
  FallbackDisabledInfo fallback_disabled_info;
  ReportBlockLossStats report_block_stats;
  const VideoSendStream::Stats start_stats;
  size_t num_streams = 0;
  int64_t num_pixels_highest_stream = 0;
  std::map<uint32_t, EncodedFrame, AscendingSeqNumComp<uint32_t>> encoded_frames;
  int initial_quality_downs = 0;
  int initial_quality_ups = 0;
  // Spatial index (-1: none) -> QP sums per codec.
  std::map<int, QpCounters> qp_counters;

 private:
  void ReportQpHistograms(int index);
};

SendStatisticsProxy::Samples::Samples(const char* prefix, const VideoSendStream::Stats& start_stats,
                                      Clock* clock)
    : prefix(prefix),
      clock(clock),
      input_frame_rate_tracker(clock, kBucketSizeMs, kBucketCount),
      input_fps_counter(clock, nullptr, true),
      sent_fps_counter(clock, nullptr, true),
      total_byte_counter(clock, nullptr, true),
      media_byte_counter(clock, nullptr, true),
      rtx_byte_counter(clock, nullptr, true),
      padding_byte_counter(clock, nullptr, true),
      retransmit_byte_counter(clock, nullptr, true),
      fec_byte_counter(clock, nullptr, true),
      start_stats(start_stats) {
  // Rates measure growth from here, not from the stream's first byte.
  for (const auto& entry : start_stats.substreams) {
    SetStreamTotals(entry.second.rtp_stats, entry.first, entry.second.is_rtx, /*seed=*/true);
  }
}

void SendStatisticsProxy::Samples::SetStreamTotals(const StreamDataCounters& counters,
                                                   uint32_t ssrc, bool is_rtx, bool seed) {
  auto set = [ssrc, seed](AccumulatedRateIntervalCounter* counter, int64_t total) {
    if (seed) {
      counter->SeedStreamTotal(total, ssrc);
    } else {
      counter->SetStreamTotal(total, ssrc);
    }
  };
  set(&total_byte_counter, TotalBytes(counters.transmitted));
  set(&padding_byte_counter, counters.transmitted.padding_bytes);
  set(&retransmit_byte_counter, TotalBytes(counters.retransmitted));
  set(&fec_byte_counter, TotalBytes(counters.fec));
  if (is_rtx) {
    set(&rtx_byte_counter, TotalBytes(counters.transmitted));
  } else {
    set(&media_byte_counter, MediaBytes(counters));
  }
}

void SendStatisticsProxy::Samples::PauseCounters() {
  IntervalStatsCounter* const counters[] = {
      &input_fps_counter, &sent_fps_counter,     &total_byte_counter,      &media_byte_counter,
      &rtx_byte_counter,  &padding_byte_counter, &retransmit_byte_counter, &fec_byte_counter};
  for (IntervalStatsCounter* counter : counters) {
    counter->PauseAfterProcessingFor(kMinSuspendPauseMs);
  }
}

void SendStatisticsProxy::Samples::ResumeByteCounters() {
  // The others resume with their next sample once the pause has lasted.
  rtx_byte_counter.ResumeAfterProcessing();
  padding_byte_counter.ResumeAfterProcessing();
  retransmit_byte_counter.ResumeAfterProcessing();
  fec_byte_counter.ResumeAfterProcessing();
}

void SendStatisticsProxy::Samples::ExpireEncodedFrames(int64_t now_ms, bool* limited) {
  while (!encoded_frames.empty()) {
    const EncodedFrame& frame = encoded_frames.begin()->second;
    if (now_ms - frame.send_ms < kEncodedFrameTimeoutMs) break;
    sent_width.Add(frame.max_width);
    sent_height.Add(frame.max_height);
    if (frame.max_simulcast_index < static_cast<int64_t>(num_streams)) {
      *limited = false;
      if (num_streams > 1) {
        const int64_t disabled = static_cast<int64_t>(num_streams) - 1 - frame.max_simulcast_index;
        if (disabled > 0 &&
            int64_t{frame.max_width} * frame.max_height < num_pixels_highest_stream) {
          bw_limited_frames.Add(true);
          bw_resolutions_disabled.Add(disabled);
          *limited = true;
        } else {
          bw_limited_frames.Add(false);
        }
      }
    }
    encoded_frames.erase(encoded_frames.begin());
  }
}

bool SendStatisticsProxy::Samples::RecordEncodedFrame(const EncodedImage& image,
                                                      int simulcast_index, bool* limited) {
  const int64_t now_ms = clock->TimeInMilliseconds();
  ExpireEncodedFrames(now_ms, limited);
  if (encoded_frames.size() > kMaxEncodedFrameMapSize ||
      (!encoded_frames.empty() &&
       image.rtp_timestamp - encoded_frames.begin()->first > kMaxEncodedFrameTimestampDiff)) {
    // A timestamp jump or frames that never expire: start over.
    encoded_frames.clear();
  }
  const int width = static_cast<int>(image.encoded_width);
  const int height = static_cast<int>(image.encoded_height);
  auto it = encoded_frames.find(image.rtp_timestamp);
  if (it == encoded_frames.end()) {
    encoded_frames.emplace(image.rtp_timestamp,
                           EncodedFrame{now_ms, width, height, simulcast_index});
    sent_fps_counter.AddSample(1);
    return true;
  }
  it->second.max_width = std::max(it->second.max_width, width);
  it->second.max_height = std::max(it->second.max_height, height);
  it->second.max_simulcast_index = std::max(it->second.max_simulcast_index, simulcast_index);
  return false;
}

void SendStatisticsProxy::Samples::ReportQpHistograms(int index) {
  struct Codec {
    const char* name;
    int max;
    const char* warning;
  };
  static constexpr Codec kCodecs[3] = {
      {"Encoded.Qp.Vp8", 200, "QP stats not recorded for VP8 spatial idx "},
      {"Encoded.Qp.Vp9", 500, "QP stats not recorded for VP9 spatial layer "},
      {"Encoded.Qp.H264", 200, "QP stats not recorded for H264 spatial idx "},
  };
  static constexpr const char* kSuffixes[4] = {"", ".S0", ".S1", ".S2"};
  // One process-wide slot per codec, spatial index (none, 0 to 2) and kind
  // of content.
  static std::atomic<metrics::RtcHistogram*> slots[3][4][2];
  for (const auto& entry : qp_counters) {
    const int spatial = entry.first;
    const SampleSum* const sums[3] = {&entry.second.vp8, &entry.second.vp9, &entry.second.h264};
    for (int codec = 0; codec < 3; ++codec) {
      const int qp = sums[codec]->Avg(kMinRequiredSamples);
      if (qp == -1) continue;
      if (spatial < -1 || spatial > 2) {
        RTC_LOG(LS_WARNING) << kCodecs[codec].warning << spatial;
        continue;
      }
      const std::string name = prefix + kCodecs[codec].name + kSuffixes[spatial + 1];
      metrics::HistogramAddCounts(&slots[codec][spatial + 1][index], name.c_str(), 1,
                                  kCodecs[codec].max, 50, qp);
    }
  }
}

void SendStatisticsProxy::Samples::ReportHistograms(const VideoSendStream::Config::Rtp& rtp_config,
                                                    const VideoSendStream::Stats& current_stats) {
  const int index = prefix == kScreenPrefix ? 1 : 0;
  const int64_t now_ms = clock->TimeInMilliseconds();
  char buffer[8192];
  rtc::StringBuilder log(buffer, sizeof(buffer));
  auto log_value = [&](const char* name, int64_t value) {
    log.AppendString(prefix).AppendText(name).AppendChar(' ').AppendInt64(value).AppendChar('\n');
  };
  auto log_text = [&](const char* name, const std::string& value) {
    log.AppendString(prefix).AppendText(name).AppendChar(' ').AppendString(value).AppendChar('\n');
  };
  auto name = [this](const char* metric) { return prefix + metric; };

  const int in_width = input_width.Avg(kMinRequiredSamples);
  const int in_height = input_height.Avg(kMinRequiredSamples);
  if (in_width != -1) {
    SEND_HISTOGRAM_COUNTS(index, name("InputWidthInPixels").c_str(), 1, 10000, in_width);
    SEND_HISTOGRAM_COUNTS(index, name("InputHeightInPixels").c_str(), 1, 10000, in_height);
    log_value("InputWidthInPixels", in_width);
    log_value("InputHeightInPixels", in_height);
  }
  const AggregatedIntervalStats input_fps = input_fps_counter.CurrentStats();
  if (input_fps.num_samples >= kMinRequiredPeriodicSamples) {
    SEND_HISTOGRAM_COUNTS(index, name("InputFramesPerSecond").c_str(), 1, 100, input_fps.average);
    log_text("InputFramesPerSecond", input_fps.Describe());
  }
  const int sent_w = sent_width.Avg(kMinRequiredSamples);
  const int sent_h = sent_height.Avg(kMinRequiredSamples);
  if (sent_w != -1) {
    SEND_HISTOGRAM_COUNTS(index, name("SentWidthInPixels").c_str(), 1, 10000, sent_w);
    SEND_HISTOGRAM_COUNTS(index, name("SentHeightInPixels").c_str(), 1, 10000, sent_h);
    log_value("SentWidthInPixels", sent_w);
    log_value("SentHeightInPixels", sent_h);
  }
  const AggregatedIntervalStats sent_fps = sent_fps_counter.CurrentStats();
  if (sent_fps.num_samples >= kMinRequiredPeriodicSamples) {
    SEND_HISTOGRAM_COUNTS(index, name("SentFramesPerSecond").c_str(), 1, 100, sent_fps.average);
    log_text("SentFramesPerSecond", sent_fps.Describe());
    if (input_fps.num_samples > kMinRequiredPeriodicSamples && input_fps.average > 0) {
      const int64_t ratio = std::min<int64_t>(
          100, (int64_t{sent_fps.average} * 100 + input_fps.average / 2) / input_fps.average);
      SEND_HISTOGRAM_ENUMERATION(index, name("SentToInputFpsRatioPercent").c_str(),
                                 static_cast<int>(ratio), 101);
      log_value("SentToInputFpsRatioPercent", ratio);
    }
  }
  const int encode_ms = encode_time_ms.Avg(kMinRequiredSamples);
  if (encode_ms != -1) {
    SEND_HISTOGRAM_COUNTS(index, name("EncodeTimeInMs").c_str(), 1, 1000, encode_ms);
    log_value("EncodeTimeInMs", encode_ms);
  }
  const int key_frames_permille = key_frames.Permille(kMinRequiredSamples);
  if (key_frames_permille != -1) {
    SEND_HISTOGRAM_COUNTS(index, name("KeyFramesSentInPermille").c_str(), 1, 1000,
                          key_frames_permille);
    log_value("KeyFramesSentInPermille", key_frames_permille);
  }
  const int quality_limited = quality_limited_frames.Percent(kMinRequiredSamples);
  if (quality_limited != -1) {
    SEND_HISTOGRAM_ENUMERATION(index, name("QualityLimitedResolutionInPercent").c_str(),
                               quality_limited, 101);
    log_value("QualityLimitedResolutionInPercent", quality_limited);
  }
  const int downscales = quality_downscales.Avg(kMinRequiredSamples);
  if (downscales != -1) {
    SEND_HISTOGRAM_ENUMERATION(index, name("QualityLimitedResolutionDownscales").c_str(),
                               downscales, 20);
  }
  const int cpu_limited = cpu_limited_frames.Percent(kMinRequiredSamples);
  if (cpu_limited != -1) {
    SEND_HISTOGRAM_ENUMERATION(index, name("CpuLimitedResolutionInPercent").c_str(), cpu_limited,
                               101);
  }
  const int bw_limited = bw_limited_frames.Percent(kMinRequiredSamples);
  if (bw_limited != -1) {
    SEND_HISTOGRAM_ENUMERATION(index, name("BandwidthLimitedResolutionInPercent").c_str(),
                               bw_limited, 101);
  }
  const int disabled = bw_resolutions_disabled.Avg(kMinRequiredSamples);
  if (disabled != -1) {
    SEND_HISTOGRAM_ENUMERATION(index, name("BandwidthLimitedResolutionsDisabled").c_str(), disabled,
                               10);
  }
  const int delay = delay_ms.Avg(kMinRequiredSamples);
  if (delay != -1) {
    SEND_HISTOGRAM_COUNTS(index, name("SendSideDelayInMs").c_str(), 1, 100000, delay);
  }
  const int max_delay = max_delay_ms.Avg(kMinRequiredSamples);
  if (max_delay != -1) {
    SEND_HISTOGRAM_COUNTS(index, name("SendSideDelayMaxInMs").c_str(), 1, 100000, max_delay);
  }

  ReportQpHistograms(index);

  if (first_rtp_stats_time_ms != -1) {
    quality_adapt_timer.Stop(now_ms);
    if (quality_adapt_timer.total_ms >= kMinRequiredMetricsMs) {
      const int64_t elapsed_s = quality_adapt_timer.total_ms / 1000;
      int64_t quality_changes = int64_t{current_stats.number_of_quality_adapt_changes} -
                                start_stats.number_of_quality_adapt_changes;
      // Changes the encoder made at start are not reactions to the network.
      const int64_t initial = int64_t{initial_quality_downs} + initial_quality_ups;
      if (initial <= quality_changes) quality_changes -= initial;
      SEND_HISTOGRAM_COUNTS(index, name("AdaptChangesPerMinute.Quality").c_str(), 1, 100,
                            ClampToInt(quality_changes * 60 / elapsed_s));
    }
    cpu_adapt_timer.Stop(now_ms);
    if (cpu_adapt_timer.total_ms >= kMinRequiredMetricsMs) {
      const int64_t elapsed_s = cpu_adapt_timer.total_ms / 1000;
      const int64_t cpu_changes = int64_t{current_stats.number_of_cpu_adapt_changes} -
                                  start_stats.number_of_cpu_adapt_changes;
      SEND_HISTOGRAM_COUNTS(index, name("AdaptChangesPerMinute.Cpu").c_str(), 1, 100,
                            ClampToInt(cpu_changes * 60 / elapsed_s));
    }
  }

  if (first_rtcp_stats_time_ms != -1 &&
      now_ms - first_rtcp_stats_time_ms >= kMinRequiredMetricsMs) {
    const int64_t elapsed_s = (now_ms - first_rtcp_stats_time_ms) / 1000;
    const int fraction_lost = report_block_stats.FractionLostInPercent();
    if (fraction_lost != -1) {
      SEND_HISTOGRAM_ENUMERATION(index, name("SentPacketsLostInPercent").c_str(), fraction_lost,
                                 101);
      log_value("SentPacketsLostInPercent", fraction_lost);
    }
    // Only what this container saw: the counts since it was opened.
    RtcpPacketTypeCounter counters;
    for (uint32_t ssrc : rtp_config.ssrcs) {
      auto current = current_stats.substreams.find(ssrc);
      if (current == current_stats.substreams.end()) continue;
      RtcpPacketTypeCounter counts = current->second.rtcp_packet_type_counts;
      auto start = start_stats.substreams.find(ssrc);
      if (start != start_stats.substreams.end()) {
        const RtcpPacketTypeCounter& before = start->second.rtcp_packet_type_counts;
        counts.nack_packets -= before.nack_packets;
        counts.fir_packets -= before.fir_packets;
        counts.pli_packets -= before.pli_packets;
        counts.nack_requests -= before.nack_requests;
        counts.unique_nack_requests -= before.unique_nack_requests;
      }
      counters.nack_packets += counts.nack_packets;
      counters.fir_packets += counts.fir_packets;
      counters.pli_packets += counts.pli_packets;
      counters.nack_requests += counts.nack_requests;
      counters.unique_nack_requests += counts.unique_nack_requests;
    }
    if (elapsed_s > 0) {
      SEND_HISTOGRAM_COUNTS(index, name("NackPacketsReceivedPerMinute").c_str(), 1, 10000,
                            ClampToInt(int64_t{counters.nack_packets} * 60 / elapsed_s));
      SEND_HISTOGRAM_COUNTS(index, name("FirPacketsReceivedPerMinute").c_str(), 1, 10000,
                            ClampToInt(int64_t{counters.fir_packets} * 60 / elapsed_s));
      SEND_HISTOGRAM_COUNTS(index, name("PliPacketsReceivedPerMinute").c_str(), 1, 10000,
                            ClampToInt(int64_t{counters.pli_packets} * 60 / elapsed_s));
    }
    if (counters.nack_requests > 0) {
      SEND_HISTOGRAM_ENUMERATION(
          index, name("UniqueNackRequestsReceivedInPercent").c_str(),
          static_cast<int>(static_cast<float>(counters.unique_nack_requests) * 100.0f /
                               static_cast<float>(counters.nack_requests) +
                           0.5f),
          101);
    }
  }

  if (first_rtp_stats_time_ms != -1 && now_ms - first_rtp_stats_time_ms >= kMinRequiredMetricsMs) {
    SEND_HISTOGRAM_COUNTS(index, name("NumberOfPauseEvents").c_str(), 1, 100,
                          target_rate_updates.pause_resume_events);
    log_value("NumberOfPauseEvents", target_rate_updates.pause_resume_events);
    const int paused_percent = paused_time_ms.Percent(kMinRequiredMetricsMs);
    if (paused_percent != -1) {
      SEND_HISTOGRAM_ENUMERATION(index, name("PausedTimeInPercent").c_str(), paused_percent, 101);
      log_value("PausedTimeInPercent", paused_percent);
    }
  }

  if (fallback_info.is_possible && fallback_info.elapsed_ms >= kMinFallbackElapsedMs) {
    const int fallback_percent = fallback_info.active_ms.Percent(kMinFallbackElapsedMs);
    if (fallback_percent != -1) {
      SEND_HISTOGRAM_ENUMERATION(index, name("Encoder.ForcedSwFallbackTimeInPercent.Vp8").c_str(),
                                 fallback_percent, 101);
      SEND_HISTOGRAM_COUNTS(index, name("Encoder.ForcedSwFallbackChangesPerMinute.Vp8").c_str(), 1,
                            100,
                            ClampToInt(int64_t{fallback_info.on_off_events} * 60 /
                                       (fallback_info.elapsed_ms / 1000)));
    }
  }

  // Bytes per second; / 125 gives kbps, x 8 the bps of the log. The RTX rate
  // is 0 when RTX is configured but unused; FEC needs FEC configured.
  const AggregatedIntervalStats total_bytes = total_byte_counter.CurrentStats();
  const bool has_rtx = !rtp_config.rtx.ssrcs.empty();
  const bool has_fec =
      rtp_config.flexfec.payload_type != -1 || rtp_config.ulpfec.red_payload_type != -1;
  struct Bitrate {
    const char* kbps_name;
    const char* bps_name;
    const AccumulatedRateIntervalCounter& counter;
    bool configured;
    bool zero_when_unused;
  };
  const Bitrate bitrates[] = {
      {"BitrateSentInKbps", "BitrateSentInBps", total_byte_counter, true, false},
      {"MediaBitrateSentInKbps", "MediaBitrateSentInBps", media_byte_counter, true, false},
      {"PaddingBitrateSentInKbps", "PaddingBitrateSentInBps", padding_byte_counter, true, false},
      {"RetransmittedBitrateSentInKbps", "RetransmittedBitrateSentInBps", retransmit_byte_counter,
       true, false},
      {"RtxBitrateSentInKbps", "RtxBitrateSentInBps", rtx_byte_counter, has_rtx, true},
      {"FecBitrateSentInKbps", "FecBitrateSentInBps", fec_byte_counter, has_fec, false},
  };
  // One process-wide slot per rate above and kind of content.
  static std::atomic<metrics::RtcHistogram*> bitrate_slots[sizeof(bitrates) / sizeof(bitrates[0])]
                                                          [2];
  for (size_t i = 0; i < sizeof(bitrates) / sizeof(bitrates[0]); ++i) {
    const Bitrate& bitrate = bitrates[i];
    if (!bitrate.configured) continue;
    const AggregatedIntervalStats bytes = bitrate.counter.CurrentStats();
    int kbps = -1;
    if (bytes.num_samples > kMinRequiredPeriodicSamples) {
      kbps = bytes.average / 125;
      log_text(bitrate.bps_name, bytes.DescribeScaled(8));
    } else if (bitrate.zero_when_unused && total_bytes.num_samples > kMinRequiredPeriodicSamples) {
      kbps = 0;
    }
    if (kbps != -1) {
      metrics::HistogramAddCounts(&bitrate_slots[i][index], name(bitrate.kbps_name).c_str(), 1,
                                  10000, 50, kbps);
    }
  }
  log.AppendText("Frames encoded ").AppendUnsigned(current_stats.frames_encoded).AppendChar('\n');

  SEND_HISTOGRAM_COUNTS(index, name("DroppedFrames.Capturer").c_str(), 1, 1000,
                        ClampToInt(current_stats.frames_dropped_by_capturer));
  SEND_HISTOGRAM_COUNTS(index, name("DroppedFrames.EncoderQueue").c_str(), 1, 1000,
                        ClampToInt(current_stats.frames_dropped_by_encoder_queue));
  SEND_HISTOGRAM_COUNTS(index, name("DroppedFrames.Encoder").c_str(), 1, 1000,
                        ClampToInt(current_stats.frames_dropped_by_encoder));
  SEND_HISTOGRAM_COUNTS(index, name("DroppedFrames.Ratelimiter").c_str(), 1, 1000,
                        ClampToInt(current_stats.frames_dropped_by_rate_limiter));
  log_value("DroppedFrames.Capturer", current_stats.frames_dropped_by_capturer);
  log_value("DroppedFrames.EncoderQueue", current_stats.frames_dropped_by_encoder_queue);
  log_value("DroppedFrames.Encoder", current_stats.frames_dropped_by_encoder);
  log.AppendString(prefix)
      .AppendText("DroppedFrames.Ratelimiter ")
      .AppendUnsigned(current_stats.frames_dropped_by_rate_limiter);
  RTC_LOG(LS_INFO) << log.str();
}

SendStatisticsProxy::FallbackLimits SendStatisticsProxy::ReadFallbackLimits() {
  FallbackLimits limits;
  const std::string value = field_trial::FindFullName(kVp8ForcedFallbackTrial);
  if (value.compare(0, 7, "Enabled") == 0) {
    limits.enabled_max_pixels = ParseFallbackMaxPixels(value.substr(7));
  } else if (value.compare(0, 8, "Disabled") == 0) {
    limits.disabled_max_pixels = ParseFallbackMaxPixels(value.substr(8));
  }
  return limits;
}

SendStatisticsProxy::SendStatisticsProxy(Clock* clock, const VideoSendStream::Config& config,
                                         VideoEncoderConfig::ContentType content_type)
    : clock_(clock),
      payload_name_(config.rtp.payload_name),
      rtp_config_(config.rtp),
      fallback_limits_(ReadFallbackLimits()),
      content_type_(content_type),
      start_ms_(clock->TimeInMilliseconds()),
      encode_time_filter_(kEncodeTimeFilterAlpha),
      media_byte_rate_tracker_(clock, kBucketSizeMs, kBucketCount),
      encoded_frame_rate_tracker_(clock, kBucketSizeMs, kBucketCount),
      samples_(new Samples(PrefixOf(content_type), stats_, clock)) {}

SendStatisticsProxy::~SendStatisticsProxy() {
  rtc::ScopedMutexLock lock(&mutex_);
  samples_->ReportHistograms(rtp_config_, stats_);
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - start_ms_;
  QOVIX_VIDEO_HISTOGRAM_COUNTS("WebRTC.Video.SendStreamLifetimeInSeconds", 1, 100000,
                               ClampToInt(elapsed_ms / 1000));
  if (elapsed_ms >= kMinRequiredMetricsMs) {
    const VideoCodecType codec = CodecTypeFromName(payload_name_);
    const int reported =
        (codec == kVideoCodecVP8 || codec == kVideoCodecVP9 || codec == kVideoCodecH264) ? codec
                                                                                         : 0;
    QOVIX_VIDEO_HISTOGRAM_ENUMERATION("WebRTC.Video.Encoder.CodecType", reported, 64);
  }
}

void SendStatisticsProxy::OnEncodeTimeMeasured(int encode_time_ms, int encode_usage_percent) {
  rtc::ScopedMutexLock lock(&mutex_);
  samples_->encode_time_ms.Add(encode_time_ms);
  encode_time_filter_.Apply(1.0f, static_cast<float>(encode_time_ms));
  stats_.avg_encode_time_ms = static_cast<int>(std::lround(encode_time_filter_.filtered()));
  stats_.encode_usage_percent = encode_usage_percent;
}

void SendStatisticsProxy::OnFrameCaptured(int width, int height) {
  rtc::ScopedMutexLock lock(&mutex_);
  samples_->input_frame_rate_tracker.AddSamples(1);
  samples_->input_fps_counter.AddSample(1);
  samples_->input_width.Add(width);
  samples_->input_height.Add(height);
  if (cpu_downscales_ >= 0) samples_->cpu_limited_frames.Add(stats_.cpu_limited_resolution);
  // The encoded frame rate is measured from the first captured frame.
  if (encoded_frame_rate_tracker_.TotalSampleCount() == 0)
    encoded_frame_rate_tracker_.AddSamples(0);
}

void SendStatisticsProxy::OnEncodedFrameSent(const EncodedImage& image,
                                             const CodecSpecificInfo* codec_info) {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (stats_.frames_encoded == 0) stats_.first_frame_time_ms = rtc::ClockNowMillis();
  ++stats_.frames_encoded;

  int simulcast_index = 0;
  if (codec_info != nullptr) {
    stats_.encoder_type = codec_info->codecType;
    switch (codec_info->codecType) {
      case kVideoCodecGeneric:
        simulcast_index = codec_info->codecSpecific.generic.simulcast_idx;
        break;
      case kVideoCodecVP8:
        simulcast_index = codec_info->codecSpecific.VP8.simulcastIdx;
        stats_.hw_encoder_accelerating = codec_info->codecSpecific.VP8.hardware_encoded != 0;
        break;
      case kVideoCodecH264:
        simulcast_index = codec_info->codecSpecific.H264.simulcast_idx;
        stats_.hw_encoder_accelerating = codec_info->codecSpecific.H264.hardware_encoded != 0;
        break;
      default:
        break;
    }
    if (codec_info->codec_name != nullptr) {
      TrackVp8SoftwareFallback(*codec_info, int64_t{image.encoded_width} * image.encoded_height);
      stats_.encoder_implementation_name = codec_info->codec_name;
    }
  }

  if (simulcast_index >= static_cast<int>(rtp_config_.ssrcs.size())) {
    RTC_LOG(LS_ERROR) << "Encoded image outside simulcast range (" << simulcast_index
                      << " >= " << rtp_config_.ssrcs.size() << ").";
    return;
  }
  const uint32_t ssrc = rtp_config_.ssrcs[simulcast_index];
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  if (substream == nullptr) return;
  substream->width = static_cast<int>(image.encoded_width);
  substream->height = static_cast<int>(image.encoded_height);
  substream->rotation = static_cast<int>(image.rotation);
  resolution_update_ms_[ssrc] = now_ms;

  samples_->key_frames.Add(image.frame_type == kVideoFrameKey);
  if (image.qp_ != -1) {
    if (!stats_.qp_sum) stats_.qp_sum = 0;
    *stats_.qp_sum += static_cast<uint64_t>(image.qp_);
    if (codec_info != nullptr) {
      const bool single_stream = rtp_config_.ssrcs.size() == 1;
      switch (codec_info->codecType) {
        case kVideoCodecVP8:
          samples_->qp_counters[single_stream ? -1 : simulcast_index].vp8.Add(image.qp_);
          break;
        case kVideoCodecVP9: {
          const CodecSpecificInfoVP9& vp9 = codec_info->codecSpecific.VP9;
          const int spatial = vp9.num_spatial_layers == 1 ? -1 : vp9.spatial_idx;
          samples_->qp_counters[spatial].vp9.Add(image.qp_);
          break;
        }
        case kVideoCodecH264:
          samples_->qp_counters[single_stream ? -1 : simulcast_index].h264.Add(image.qp_);
          break;
        default:
          break;
      }
    }
  }

  if ((image.timing_flags & kHugeFrameTimingFlag) != 0 &&
      (!last_outlier_capture_ms_ || *last_outlier_capture_ms_ < image.capture_time_ms)) {
    last_outlier_capture_ms_ = image.capture_time_ms;
    ++stats_.huge_frames_sent;
  }

  media_byte_rate_tracker_.AddSamples(image._length);
  if (samples_->RecordEncodedFrame(image, simulcast_index, &stats_.bw_limited_resolution)) {
    encoded_frame_rate_tracker_.AddSamples(1);
  }

  stats_.bw_limited_resolution |= quality_downscales_ > 0;
  if (quality_downscales_ != -1) {
    samples_->quality_limited_frames.Add(quality_downscales_ > 0);
    if (quality_downscales_ > 0) samples_->quality_downscales.Add(quality_downscales_);
  }
}

void SendStatisticsProxy::OnFrameDrop(DropReason reason) {
  rtc::ScopedMutexLock lock(&mutex_);
  switch (reason) {
    case DropReason::kSource:
      ++stats_.frames_dropped_by_capturer;
      break;
    case DropReason::kEncoderQueue:
      ++stats_.frames_dropped_by_encoder_queue;
      break;
    case DropReason::kEncoder:
      ++stats_.frames_dropped_by_encoder;
      break;
    case DropReason::kMediaOptimization:
      ++stats_.frames_dropped_by_rate_limiter;
      break;
  }
}

void SendStatisticsProxy::OnEncoderConfigChanged(const VideoEncoderConfig& config,
                                                 const std::vector<VideoStream>& streams) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (config.content_type != content_type_) {
    samples_->ReportHistograms(rtp_config_, stats_);
    samples_.reset(new Samples(PrefixOf(config.content_type), stats_, clock_));
    content_type_ = config.content_type;
  }
  samples_->encoded_frames.clear();
  samples_->num_streams = streams.size();
  samples_->num_pixels_highest_stream =
      streams.empty() ? 0 : int64_t{streams.back().width} * streams.back().height;
}

void SendStatisticsProxy::OnAdaptationUpdate(AdaptationReason reason, const AdaptationCounts& cpu,
                                             const AdaptationCounts& quality) {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  switch (reason) {
    case AdaptationReason::kNone: {
      auto update = [&](const AdaptationCounts& counts, AdaptTimer* timer) {
        if ((counts.resolution || counts.fps) && !stats_.suspended) {
          timer->Start(now_ms);
        } else if (!counts.resolution && !counts.fps) {
          timer->Stop(now_ms);
        }
      };
      update(cpu, &samples_->cpu_adapt_timer);
      update(quality, &samples_->quality_adapt_timer);
      break;
    }
    case AdaptationReason::kCpu:
      ++stats_.number_of_cpu_adapt_changes;
      break;
    case AdaptationReason::kQuality:
      if (samples_->initial_quality_downs != 0 && quality_downscales_ > 0 &&
          quality.resolution.value_or(-1) < quality_downscales_ &&
          samples_->initial_quality_ups < samples_->initial_quality_downs) {
        // Undoing a downscale the encoder made at start.
        ++samples_->initial_quality_ups;
      }
      ++stats_.number_of_quality_adapt_changes;
      break;
  }
  cpu_downscales_ = cpu.resolution.value_or(-1);
  quality_downscales_ = quality.resolution.value_or(-1);
  stats_.cpu_limited_resolution = cpu.resolution.value_or(0) > 0;
  stats_.cpu_limited_framerate = cpu.fps.value_or(0) > 0;
  stats_.bw_limited_resolution = quality.resolution.value_or(0) > 0;
  stats_.bw_limited_framerate = quality.fps.value_or(0) > 0;
}

void SendStatisticsProxy::OnMinPixelLimitHit() {
  rtc::ScopedMutexLock lock(&mutex_);
  samples_->fallback_disabled_info.min_pixel_limit_reached = true;
}

void SendStatisticsProxy::OnInitialQualityDownscale() {
  rtc::ScopedMutexLock lock(&mutex_);
  ++samples_->initial_quality_downs;
}

void SendStatisticsProxy::OnSuspendedChanged(bool suspended) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.suspended = suspended;
  if (suspended) {
    samples_->PauseCounters();
    samples_->cpu_adapt_timer.Stop(now_ms);
    samples_->quality_adapt_timer.Stop(now_ms);
    return;
  }
  if (cpu_downscales_ >= 0) samples_->cpu_adapt_timer.Start(now_ms);
  if (quality_downscales_ >= 0) samples_->quality_adapt_timer.Start(now_ms);
  samples_->ResumeByteCounters();
}

int SendStatisticsProxy::UpdateFrameIntervalVariation() {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (frame_interval_count_ < kFrameIntervalWindow) {
    // A gap of over a second (a pause) is not an interval of the stream.
    if (last_frame_interval_ms_ && now_ms - *last_frame_interval_ms_ <= 1000) {
      frame_times_ms_[frame_interval_count_++] = now_ms;
    }
  } else {
    constexpr int kIntervals = kFrameIntervalWindow - 1;
    int64_t sum = 0;
    for (int i = 0; i < kIntervals; ++i) sum += frame_times_ms_[i + 1] - frame_times_ms_[i];
    if (sum >= kIntervals) {
      const int64_t mean = sum / kIntervals;
      double squares = 0;
      for (int i = 0; i < kIntervals; ++i) {
        const double deviation =
            static_cast<double>(frame_times_ms_[i + 1] - frame_times_ms_[i] - mean);
        squares += deviation * deviation;
      }
      const double std_dev = std::sqrt(squares / kIntervals);
      frame_interval_result_ = static_cast<int>(std_dev / static_cast<double>(mean) * 100.0);
    }
    frame_interval_count_ = 0;
  }
  last_frame_interval_ms_ = now_ms;
  stats_.frame_interval_variation_percent = frame_interval_result_;
  return frame_interval_result_;
}

int SendStatisticsProxy::RateOf(ClockRateTracker* tracker) const {
  return static_cast<int>(std::lround(tracker->RateOverInterval(kRateWindowMs)));
}

int SendStatisticsProxy::InputFrameRate() {
  rtc::ScopedMutexLock lock(&mutex_);
  return RateOf(&samples_->input_frame_rate_tracker);
}

int SendStatisticsProxy::EncodedFrameRate() {
  rtc::ScopedMutexLock lock(&mutex_);
  return RateOf(&encoded_frame_rate_tracker_);
}

int SendStatisticsProxy::TargetMediaBitrateBps() {
  rtc::ScopedMutexLock lock(&mutex_);
  return stats_.target_media_bitrate_bps;
}

VideoSendStream::Stats SendStatisticsProxy::GetStats() {
  rtc::ScopedMutexLock lock(&mutex_);
  ClearStaleResolutions(clock_->TimeInMilliseconds());
  stats_.input_frame_rate = InputFrameRate();
  stats_.content_type = content_type_ == VideoEncoderConfig::ContentType::kRealtimeVideo ? 0 : 1;
  stats_.encode_frame_rate = EncodedFrameRate();
  stats_.media_bitrate_bps =
      static_cast<int>(media_byte_rate_tracker_.RateOverInterval(kRateWindowMs) * 8);
  return stats_;
}

void SendStatisticsProxy::ClearStaleResolutions(int64_t now_ms) {
  for (auto& entry : stats_.substreams) {
    // Created at 0 when the SSRC never had an encoded frame.
    const int64_t updated_ms = resolution_update_ms_[entry.first];
    if (now_ms - kResolutionStaleMs >= updated_ms) {
      entry.second.width = 0;
      entry.second.height = 0;
    }
  }
}

VideoSendStream::StreamStats* SendStatisticsProxy::SubstreamEntry(uint32_t ssrc) {
  auto it = stats_.substreams.find(ssrc);
  if (it != stats_.substreams.end()) return &it->second;
  const auto& media = rtp_config_.ssrcs;
  const auto& rtx = rtp_config_.rtx.ssrcs;
  const bool is_media = std::find(media.begin(), media.end(), ssrc) != media.end();
  const bool is_rtx = std::find(rtx.begin(), rtx.end(), ssrc) != rtx.end();
  const bool is_flexfec =
      rtp_config_.flexfec.payload_type != -1 && ssrc == rtp_config_.flexfec.ssrc;
  // Only configured SSRCs: the map stays as small as the configuration.
  if (!is_media && !is_rtx && !is_flexfec) return nullptr;
  VideoSendStream::StreamStats& entry = stats_.substreams[ssrc];
  entry.is_rtx = is_rtx;
  entry.is_flexfec = is_flexfec;
  return &entry;
}

void SendStatisticsProxy::TrackVp8SoftwareFallback(const CodecSpecificInfo& info, int64_t pixels) {
  const std::string name = info.codec_name;
  Samples::FallbackDisabledInfo& disabled = samples_->fallback_disabled_info;
  if (fallback_limits_.disabled_max_pixels && disabled.is_possible && !stats_.low_resolution) {
    if (IsForcedFallbackCandidate(info) && name != kVp8SoftwareEncoderName) {
      if (pixels <= *fallback_limits_.disabled_max_pixels || disabled.min_pixel_limit_reached) {
        stats_.low_resolution = true;
      }
    } else {
      disabled.is_possible = false;
    }
  }

  Samples::FallbackInfo& fallback = samples_->fallback_info;
  if (!fallback_limits_.enabled_max_pixels || !fallback.is_possible) return;
  if (!IsForcedFallbackCandidate(info)) {
    fallback.is_possible = false;
    return;
  }
  bool is_active = fallback.is_active;
  if (name != stats_.encoder_implementation_name) {
    const bool was_software = stats_.encoder_implementation_name == kVp8SoftwareEncoderName;
    is_active = name == kVp8SoftwareEncoderName;
    // The first name, or a change between other encoders, counts from the
    // next frame on.
    if (!is_active && !was_software) return;
    if (is_active && pixels > *fallback_limits_.enabled_max_pixels) {
      fallback.is_possible = false;
      return;
    }
    stats_.low_resolution = true;
    ++fallback.on_off_events;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (fallback.last_update_ms && now_ms - *fallback.last_update_ms < kMaxFallbackFrameGapMs) {
    const int64_t diff_ms = now_ms - *fallback.last_update_ms;
    fallback.active_ms.Add(fallback.is_active, diff_ms);
    fallback.elapsed_ms += diff_ms;
  }
  fallback.is_active = is_active;
  fallback.last_update_ms = now_ms;
}

void SendStatisticsProxy::StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  if (substream == nullptr) return;
  substream->rtcp_stats = statistics;
  samples_->report_block_stats.Store(statistics, 0, ssrc);
}

void SendStatisticsProxy::CNameChanged(const char* /*cname*/, uint32_t /*ssrc*/) {}

void SendStatisticsProxy::RtcpPacketTypesCounterUpdated(
    uint32_t ssrc, const RtcpPacketTypeCounter& packet_counter) {
  rtc::ScopedMutexLock lock(&mutex_);
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  if (substream == nullptr) return;
  substream->rtcp_packet_type_counts = packet_counter;
  if (samples_->first_rtcp_stats_time_ms == -1) {
    samples_->first_rtcp_stats_time_ms = clock_->TimeInMilliseconds();
  }
}

void SendStatisticsProxy::DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  // FlexFEC bytes are counted with the media SSRC they protect.
  if (substream == nullptr || substream->is_flexfec) return;
  substream->rtp_stats = counters;
  if (samples_->first_rtp_stats_time_ms == -1) {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    samples_->first_rtp_stats_time_ms = now_ms;
    samples_->cpu_adapt_timer.Restart(now_ms);
    samples_->quality_adapt_timer.Restart(now_ms);
  }
  samples_->SetStreamTotals(counters, ssrc, substream->is_rtx, /*seed=*/false);
}

void SendStatisticsProxy::Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps,
                                 uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  if (substream == nullptr) return;
  substream->total_bitrate_bps = static_cast<int>(total_bitrate_bps);
  substream->retransmit_bitrate_bps = static_cast<int>(retransmit_bitrate_bps);
}

void SendStatisticsProxy::NotifyFecAndVideo(uint32_t fec_bitrate_bps, uint32_t video_bitrate_bps,
                                            uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  if (substream == nullptr) return;
  substream->fec_bitrate_bps = static_cast<int>(fec_bitrate_bps);
  substream->video_bitrate_bps = static_cast<int>(video_bitrate_bps);
}

void SendStatisticsProxy::FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  if (substream == nullptr) return;
  substream->frame_counts = frame_counts;
}

void SendStatisticsProxy::SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  VideoSendStream::StreamStats* substream = SubstreamEntry(ssrc);
  if (substream == nullptr) return;
  substream->avg_delay_ms = avg_delay_ms;
  substream->max_delay_ms = max_delay_ms;
  samples_->delay_ms.Add(avg_delay_ms);
  samples_->max_delay_ms.Add(max_delay_ms);
}

void SendStatisticsProxy::SetTargetTotalBitrate(int bitrate_bps) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.target_total_bitrate_bps = bitrate_bps;
}

void SendStatisticsProxy::SetLossPercent(int percent) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_.lost_ratio = static_cast<float>(percent);
}

void SendStatisticsProxy::OnEncoderTargetRate(uint32_t bitrate_bps) {
  rtc::ScopedMutexLock lock(&mutex_);
  Samples::TargetRateUpdates& updates = samples_->target_rate_updates;
  // Counting starts with the first non-zero rate.
  if (updates.last_ms == -1 && bitrate_bps == 0) return;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (updates.last_ms != -1) {
    const bool was_paused = stats_.target_media_bitrate_bps == 0;
    samples_->paused_time_ms.Add(was_paused, now_ms - updates.last_ms);
    if (updates.last_paused_or_resumed) ++updates.pause_resume_events;
    updates.last_paused_or_resumed = (bitrate_bps == 0) != was_paused;
  }
  updates.last_ms = now_ms;
  stats_.target_media_bitrate_bps = static_cast<int>(bitrate_bps);
}

void SendStatisticsProxy::ClearInactiveSsrc(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&mutex_);
  auto it = stats_.substreams.find(ssrc);
  if (it == stats_.substreams.end()) return;
  it->second.width = 0;
  it->second.height = 0;
  it->second.total_bitrate_bps = 0;
  it->second.fec_bitrate_bps = 0;
  it->second.video_bitrate_bps = 0;
  it->second.retransmit_bitrate_bps = 0;
}

}  // namespace webrtc
