#include "media_engine2/webrtc/video/send_statistics_proxy.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/histogram_test_util.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using test::OnlySample;

using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;
using Reason = EncoderStatsObserver::AdaptationReason;
using Counts = EncoderStatsObserver::AdaptationCounts;

constexpr uint32_t kSsrc1 = 17;
constexpr uint32_t kSsrc2 = 18;
constexpr uint32_t kRtxSsrc1 = 27;
constexpr uint32_t kFlexfecSsrc = 37;
constexpr int64_t kStartMs = 1234567;

struct Image {
  uint32_t rtp_timestamp;
  int width = 640;
  int height = 360;
  int simulcast_index = 0;
  int qp = 30;
  bool key = false;
};

class SendStatisticsProxyTest : public ::testing::Test {
 protected:
  SendStatisticsProxyTest() : clock_(kStartMs * 1000), config_(nullptr) {
    metrics::Enable();
    metrics::Reset();
    config_.rtp.payload_name = "VP8";
    config_.rtp.ssrcs = {kSsrc1};
    config_.rtp.rtx.ssrcs = {kRtxSsrc1};
    Create();
  }

  void Create(VideoEncoderConfig::ContentType content_type =
                  VideoEncoderConfig::ContentType::kRealtimeVideo) {
    proxy_.reset();
    proxy_.reset(new SendStatisticsProxy(&clock_, config_, content_type));
  }

  void Encode(const Image& image, VideoCodecType codec = kVideoCodecVP8,
              const char* implementation = nullptr) {
    EncodedImage encoded;
    encoded.rtp_timestamp = image.rtp_timestamp;
    encoded.encoded_width = static_cast<uint32_t>(image.width);
    encoded.encoded_height = static_cast<uint32_t>(image.height);
    encoded.qp_ = image.qp;
    encoded.frame_type = image.key ? kVideoFrameKey : kVideoFrameDelta;
    encoded._length = 1000;
    CodecSpecificInfo info;
    info.codecType = codec;
    info.codec_name = implementation;
    info.codecSpecific.VP8.simulcastIdx = static_cast<uint8_t>(image.simulcast_index);
    info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
    proxy_->OnEncodedFrameSent(encoded, &info);
  }

  void AdvanceTo(int64_t ms) { clock_.AdvanceTimeMilliseconds(ms - clock_.TimeInMilliseconds()); }

  // A whole stream at 30 fps: captured, encoded (VP8, QP 30, 640x360, key
  // frame every 300), 1012-byte packets on the first SSRC, delays 5/12 ms.
  void RunStream(int seconds, int first_frame = 0) {
    const int64_t start = clock_.TimeInMilliseconds();
    for (int i = 0; i < seconds * 30; ++i) {
      AdvanceTo(start + int64_t{i} * 1000 / 30);
      const int frame = first_frame + i;
      proxy_->OnFrameCaptured(640, 360);
      proxy_->OnEncodeTimeMeasured(10, 50);
      Encode({static_cast<uint32_t>(frame * 3000), 640, 360, 0, 30, frame % 300 == 0});
      counters_.transmitted.AddPacket(1012, 12, 0);
      if (counters_.first_packet_time_ms == -1) {
        counters_.first_packet_time_ms = clock_.TimeInMilliseconds();
      }
      proxy_->DataCountersUpdated(counters_, kSsrc1);
      proxy_->SendSideDelayUpdated(5, 12, kSsrc1);
      if (i % 30 == 0) proxy_->OnEncoderTargetRate(500000);
    }
    AdvanceTo(start + seconds * 1000);
  }

  SimulatedClock clock_;
  VideoSendStream::Config config_;
  StreamDataCounters counters_;
  std::unique_ptr<SendStatisticsProxy> proxy_;
};

TEST_F(SendStatisticsProxyTest, EncodedFrameRateIsMeasuredFromTheFirstCapturedFrame) {
  for (bool captured_first : {true, false}) {
    SCOPED_TRACE(captured_first);
    Create();
    const int64_t start = clock_.TimeInMilliseconds();
    if (captured_first) proxy_->OnFrameCaptured(640, 360);
    for (int i = 0; i < 10; ++i) {
      AdvanceTo(start + 500 + i * 50);
      Encode({static_cast<uint32_t>(90000 + i * 4500)});
    }
    AdvanceTo(start + 1000);
    // Ten frames in the last second, or in the half second since the first.
    EXPECT_EQ(proxy_->GetStats().encode_frame_rate, captured_first ? 10 : 20);
  }
}

TEST_F(SendStatisticsProxyTest, AnotherLayerOfAFrameIsNoNewFrame) {
  config_.rtp.ssrcs = {kSsrc1, kSsrc2};
  Create();
  proxy_->OnFrameCaptured(1280, 720);
  for (int i = 0; i < 10; ++i) {
    Encode({static_cast<uint32_t>(i * 9000), 320, 180, 0});
    Encode({static_cast<uint32_t>(i * 9000), 640, 360, 1});
    clock_.AdvanceTimeMilliseconds(100);
  }
  const VideoSendStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.encode_frame_rate, 10);
  EXPECT_EQ(stats.frames_encoded, 20u);
  EXPECT_EQ(stats.substreams.at(kSsrc1).width, 320);
  EXPECT_EQ(stats.substreams.at(kSsrc2).width, 640);
}

TEST_F(SendStatisticsProxyTest, SentResolutionIsTheLargestLayerOfEachFrame) {
  config_.rtp.ssrcs = {kSsrc1, kSsrc2};
  Create();
  for (int i = 0; i < 230; ++i) {
    Encode({static_cast<uint32_t>(i * 3000), 320, 180, 0});
    Encode({static_cast<uint32_t>(i * 3000), 640, 360, 1});
    clock_.AdvanceTimeMilliseconds(33);
  }
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.SentWidthInPixels"), 640);
  EXPECT_EQ(OnlySample("WebRTC.Video.SentHeightInPixels"), 360);
}

TEST_F(SendStatisticsProxyTest, TimestampJumpForgetsFramesWithoutCountingThem) {
  uint32_t timestamp = 0;
  for (int i = 0; i < 300; ++i) {
    // Ten large frames right before a jump of more than 10 s of timestamps.
    const bool large = i >= 100 && i < 110;
    Encode({timestamp, large ? 1280 : 640, 360});
    timestamp += (i == 109) ? 1000000 : 3000;
    clock_.AdvanceTimeMilliseconds(33);
  }
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.SentWidthInPixels"), 640);
}

TEST_F(SendStatisticsProxyTest, StaleResolutionsReadAsZero) {
  Encode({0, 640, 360});
  clock_.AdvanceTimeMilliseconds(4999);
  EXPECT_EQ(proxy_->GetStats().substreams.at(kSsrc1).width, 640);
  clock_.AdvanceTimeMilliseconds(1);
  const VideoSendStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.substreams.at(kSsrc1).width, 0);
  EXPECT_EQ(stats.substreams.at(kSsrc1).height, 0);
}

TEST_F(SendStatisticsProxyTest, CallbacksOnlyForConfiguredSsrcs) {
  config_.rtp.flexfec.payload_type = 118;
  config_.rtp.flexfec.ssrc = kFlexfecSsrc;
  Create();
  StreamDataCounters counters;
  counters.transmitted.AddPacket(1000, 12, 0);
  RtcpStatistics rtcp;
  rtcp.fraction_lost = 3;
  for (uint32_t ssrc : {kSsrc1, kRtxSsrc1, kFlexfecSsrc, 99u}) {
    proxy_->DataCountersUpdated(counters, ssrc);
    proxy_->StatisticsUpdated(rtcp, ssrc);
    proxy_->Notify(1000, 100, ssrc);
    proxy_->NotifyFecAndVideo(10, 800, ssrc);
    proxy_->FrameCountUpdated(FrameCounts{2, 40}, ssrc);
    proxy_->SendSideDelayUpdated(5, 9, ssrc);
  }
  const VideoSendStream::Stats stats = proxy_->GetStats();
  ASSERT_EQ(stats.substreams.size(), 3u);
  EXPECT_EQ(stats.substreams.count(99u), 0u);
  const VideoSendStream::StreamStats& media = stats.substreams.at(kSsrc1);
  EXPECT_FALSE(media.is_rtx);
  EXPECT_EQ(media.rtp_stats.transmitted.packets, 1u);
  EXPECT_EQ(media.rtcp_stats.fraction_lost, 3);
  EXPECT_EQ(media.total_bitrate_bps, 1000);
  EXPECT_EQ(media.video_bitrate_bps, 800);
  EXPECT_EQ(media.frame_counts.delta_frames, 40);
  EXPECT_EQ(media.max_delay_ms, 9);
  EXPECT_TRUE(stats.substreams.at(kRtxSsrc1).is_rtx);
  // FlexFEC counters are the media SSRC's; its other figures are kept.
  const VideoSendStream::StreamStats& flexfec = stats.substreams.at(kFlexfecSsrc);
  EXPECT_TRUE(flexfec.is_flexfec);
  EXPECT_EQ(flexfec.rtp_stats.transmitted.packets, 0u);
  EXPECT_EQ(flexfec.fec_bitrate_bps, 10);

  proxy_->ClearInactiveSsrc(kSsrc1);
  EXPECT_EQ(proxy_->GetStats().substreams.at(kSsrc1).total_bitrate_bps, 0);
}

TEST_F(SendStatisticsProxyTest, EncodedImageOutsideTheSimulcastRangeIsLogged) {
  RtcLogLines log(rtc::LS_ERROR);
  Encode({0, 640, 360, /*simulcast_index=*/1});
  EXPECT_EQ(log.count("Encoded image outside simulcast range (1 >= 1)."), 1);
  const VideoSendStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.frames_encoded, 1u);
  EXPECT_TRUE(stats.substreams.empty());
}

TEST_F(SendStatisticsProxyTest, DropReasons) {
  using Drop = EncoderStatsObserver::DropReason;
  for (Drop reason : {Drop::kSource, Drop::kEncoderQueue, Drop::kEncoderQueue, Drop::kEncoder,
                      Drop::kMediaOptimization, static_cast<Drop>(7)}) {
    proxy_->OnFrameDrop(reason);
  }
  const VideoSendStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.frames_dropped_by_capturer, 1u);
  EXPECT_EQ(stats.frames_dropped_by_encoder_queue, 2u);
  EXPECT_EQ(stats.frames_dropped_by_encoder, 1u);
  EXPECT_EQ(stats.frames_dropped_by_rate_limiter, 1u);
}

TEST_F(SendStatisticsProxyTest, PauseAndResumeOfTheTargetRate) {
  proxy_->OnEncoderTargetRate(0);  // before any rate: nothing
  StreamDataCounters counters;
  proxy_->DataCountersUpdated(counters, kSsrc1);
  struct Step {
    int64_t at_ms;
    uint32_t bps;
  };
  for (const Step& step : {Step{0, 100000}, Step{10000, 0}, Step{15000, 0}, Step{20000, 100000},
                           Step{30000, 100000}}) {
    AdvanceTo(kStartMs + step.at_ms);
    proxy_->OnEncoderTargetRate(step.bps);
  }
  EXPECT_EQ(proxy_->GetStats().target_media_bitrate_bps, 100000);
  proxy_.reset();
  // The pause and the resume, each counted at the update after it.
  EXPECT_EQ(OnlySample("WebRTC.Video.NumberOfPauseEvents"), 2);
  EXPECT_EQ(OnlySample("WebRTC.Video.PausedTimeInPercent"), 10 * 100 / 30);
}

TEST_F(SendStatisticsProxyTest, Vp8ForcedSoftwareFallback) {
  ScopedFieldTrials trials("WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1,76800,30000/");
  struct Case {
    int width;
    int height;
    int time_percent;  // -1: fallback impossible, nothing reported
    int changes_per_minute;
  };
  // 10 s of a hardware encoder, then 20 s of the software one.
  for (const Case& c : {Case{320, 180, 67, 2}, Case{640, 360, -1, -1}}) {
    SCOPED_TRACE(c.width);
    metrics::Reset();
    Create();
    const int64_t start = clock_.TimeInMilliseconds();
    for (int i = 0; i < 300; ++i) {
      AdvanceTo(start + i * 100);
      Encode({static_cast<uint32_t>(i * 9000), c.width, c.height}, kVideoCodecVP8,
             i < 100 ? "hardware" : "libvpx");
    }
    EXPECT_EQ(proxy_->GetStats().low_resolution, c.time_percent != -1);
    EXPECT_EQ(proxy_->GetStats().encoder_implementation_name, "libvpx");
    proxy_.reset();
    // 19.9 s of 29.9 s in software; one change in 29 whole seconds.
    EXPECT_EQ(OnlySample("WebRTC.Video.Encoder.ForcedSwFallbackTimeInPercent.Vp8"), c.time_percent);
    EXPECT_EQ(OnlySample("WebRTC.Video.Encoder.ForcedSwFallbackChangesPerMinute.Vp8"),
              c.changes_per_minute);
  }
}

TEST_F(SendStatisticsProxyTest, FrameIntervalVariation) {
  struct Case {
    const char* name;
    std::vector<int64_t> pattern;
    int expected;
  };
  const Case cases[] = {
      {"steady", {33}, 0},
      // Mean 30, deviation 10.
      {"alternating", {20, 40}, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create();
    // The first call only notes the time; 60 store theirs; the next one
    // computes.
    int result = -1;
    for (int i = 0; i < 62; ++i) {
      result = proxy_->UpdateFrameIntervalVariation();
      if (i < 61) {
        EXPECT_EQ(result, 0);
      }
      clock_.AdvanceTimeMilliseconds(c.pattern[i % c.pattern.size()]);
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(proxy_->GetStats().frame_interval_variation_percent, c.expected);
  }
}

TEST_F(SendStatisticsProxyTest, HugeFramesCountOncePerCaptureTime) {
  for (int64_t capture_ms : {100, 100, 200, 150}) {
    EncodedImage image;
    image.timing_flags = 2;
    image.capture_time_ms = capture_ms;
    proxy_->OnEncodedFrameSent(image, nullptr);
  }
  EXPECT_EQ(proxy_->GetStats().huge_frames_sent, 2u);
}

TEST_F(SendStatisticsProxyTest, QpSumAndQpSamplesPerSpatialLayer) {
  RtcLogLines log(rtc::LS_WARNING);
  for (int i = 0; i < 200; ++i) {
    EncodedImage image;
    image.rtp_timestamp = static_cast<uint32_t>(i * 3000);
    image.qp_ = 40;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP9;
    info.codecSpecific.VP9.num_spatial_layers = 4;
    info.codecSpecific.VP9.spatial_idx = static_cast<uint8_t>(i % 2 == 0 ? 1 : 3);
    proxy_->OnEncodedFrameSent(image, &info);
    info.codecSpecific.VP9.num_spatial_layers = 1;
    proxy_->OnEncodedFrameSent(image, &info);
  }
  EXPECT_EQ(proxy_->GetStats().qp_sum, absl::optional<uint64_t>(400 * 40));
  proxy_.reset();
  // 100 frames of layer 1 are too few; 200 without layers are enough.
  EXPECT_EQ(OnlySample("WebRTC.Video.Encoded.Qp.Vp9"), 40);
  EXPECT_EQ(OnlySample("WebRTC.Video.Encoded.Qp.Vp9.S1"), -1);
  EXPECT_EQ(log.count("QP stats not recorded for VP9 spatial layer "), 0);
}

TEST_F(SendStatisticsProxyTest, QpOfAFourthSpatialLayerIsOnlyAWarning) {
  RtcLogLines log(rtc::LS_WARNING);
  config_.rtp.ssrcs = {kSsrc1, kSsrc2};
  Create();
  for (int i = 0; i < 200; ++i) {
    EncodedImage image;
    image.qp_ = 40;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP9;
    info.codecSpecific.VP9.num_spatial_layers = 4;
    info.codecSpecific.VP9.spatial_idx = 3;
    proxy_->OnEncodedFrameSent(image, &info);
  }
  proxy_.reset();
  EXPECT_EQ(log.count("QP stats not recorded for VP9 spatial layer 3"), 1);
  EXPECT_EQ(OnlySample("WebRTC.Video.Encoded.Qp.Vp9"), -1);
}

TEST_F(SendStatisticsProxyTest, AMinuteOfVideo) {
  RtcLogLines log(rtc::LS_INFO);
  proxy_->OnAdaptationUpdate(Reason::kNone, Counts{0, 0}, Counts{0, 0});
  RtcpStatistics rtcp;
  proxy_->StatisticsUpdated(rtcp, kSsrc1);
  proxy_->RtcpPacketTypesCounterUpdated(kSsrc1, RtcpPacketTypeCounter());
  RunStream(30);
  proxy_->OnAdaptationUpdate(Reason::kCpu, Counts{1, 0}, Counts{0, 0});
  rtcp.extended_highest_sequence_number = 10000;
  rtcp.packets_lost = 500;
  proxy_->StatisticsUpdated(rtcp, kSsrc1);
  for (int i = 0; i < 3; ++i) proxy_->OnFrameDrop(EncoderStatsObserver::DropReason::kEncoderQueue);
  RunStream(30, 900);
  RtcpPacketTypeCounter packets;
  packets.nack_packets = 120;
  packets.pli_packets = 6;
  packets.nack_requests = 200;
  packets.unique_nack_requests = 150;
  proxy_->RtcpPacketTypesCounterUpdated(kSsrc1, packets);
  proxy_.reset();

  const std::map<std::string, int> expected = {
      {"WebRTC.Video.InputWidthInPixels", 640},
      {"WebRTC.Video.InputHeightInPixels", 360},
      {"WebRTC.Video.InputFramesPerSecond", 30},
      {"WebRTC.Video.SentWidthInPixels", 640},
      {"WebRTC.Video.SentHeightInPixels", 360},
      {"WebRTC.Video.SentFramesPerSecond", 30},
      {"WebRTC.Video.SentToInputFpsRatioPercent", 100},
      {"WebRTC.Video.EncodeTimeInMs", 10},
      {"WebRTC.Video.KeyFramesSentInPermille", 3},  // 6 of 1800
      {"WebRTC.Video.QualityLimitedResolutionInPercent", 0},
      {"WebRTC.Video.QualityLimitedResolutionDownscales", -1},
      {"WebRTC.Video.CpuLimitedResolutionInPercent", 50},
      {"WebRTC.Video.BandwidthLimitedResolutionInPercent", -1},
      {"WebRTC.Video.SendSideDelayInMs", 5},
      {"WebRTC.Video.SendSideDelayMaxInMs", 12},
      {"WebRTC.Video.Encoded.Qp.Vp8", 30},
      {"WebRTC.Video.AdaptChangesPerMinute.Quality", 0},
      {"WebRTC.Video.AdaptChangesPerMinute.Cpu", 1},
      {"WebRTC.Video.SentPacketsLostInPercent", 5},
      {"WebRTC.Video.NackPacketsReceivedPerMinute", 120},
      {"WebRTC.Video.FirPacketsReceivedPerMinute", 0},
      {"WebRTC.Video.PliPacketsReceivedPerMinute", 6},
      {"WebRTC.Video.UniqueNackRequestsReceivedInPercent", 75},
      {"WebRTC.Video.NumberOfPauseEvents", 0},
      {"WebRTC.Video.PausedTimeInPercent", 0},
      {"WebRTC.Video.Encoder.ForcedSwFallbackTimeInPercent.Vp8", -1},
      // 30 x 1012 bytes per second, 1000 of them payload.
      {"WebRTC.Video.BitrateSentInKbps", 30 * 1012 / 125},
      {"WebRTC.Video.MediaBitrateSentInKbps", 30 * 1000 / 125},
      {"WebRTC.Video.PaddingBitrateSentInKbps", 0},
      {"WebRTC.Video.RetransmittedBitrateSentInKbps", 0},
      {"WebRTC.Video.RtxBitrateSentInKbps", 0},  // configured, never used
      {"WebRTC.Video.FecBitrateSentInKbps", -1},
      {"WebRTC.Video.DroppedFrames.Capturer", 0},
      {"WebRTC.Video.DroppedFrames.EncoderQueue", 3},
      {"WebRTC.Video.DroppedFrames.Encoder", 0},
      {"WebRTC.Video.DroppedFrames.Ratelimiter", 0},
      {"WebRTC.Video.SendStreamLifetimeInSeconds", 60},
      {"WebRTC.Video.Encoder.CodecType", kVideoCodecVP8},
      {"WebRTC.Video.Screenshare.InputWidthInPixels", -1},
  };
  for (const auto& entry : expected) {
    EXPECT_EQ(OnlySample(entry.first), entry.second) << entry.first;
  }

  // The report text, line by line; the interval counters' lines by their
  // start.
  const char* const lines[] = {
      "WebRTC.Video.InputWidthInPixels 640\n",
      "WebRTC.Video.InputHeightInPixels 360\n",
      "WebRTC.Video.InputFramesPerSecond periodic_samples:",
      "WebRTC.Video.SentWidthInPixels 640\n",
      "WebRTC.Video.SentHeightInPixels 360\n",
      "WebRTC.Video.SentFramesPerSecond periodic_samples:",
      "WebRTC.Video.SentToInputFpsRatioPercent 100\n",
      "WebRTC.Video.EncodeTimeInMs 10\n",
      "WebRTC.Video.KeyFramesSentInPermille 3\n",
      "WebRTC.Video.QualityLimitedResolutionInPercent 0\n",
      "WebRTC.Video.SentPacketsLostInPercent 5\n",
      "WebRTC.Video.NumberOfPauseEvents 0\n",
      "WebRTC.Video.PausedTimeInPercent 0\n",
      "WebRTC.Video.BitrateSentInBps periodic_samples:",
      "WebRTC.Video.MediaBitrateSentInBps periodic_samples:",
      "WebRTC.Video.PaddingBitrateSentInBps periodic_samples:",
      "WebRTC.Video.RetransmittedBitrateSentInBps periodic_samples:",
      "Frames encoded 1800\n",
      "WebRTC.Video.DroppedFrames.Capturer 0\n",
      "WebRTC.Video.DroppedFrames.EncoderQueue 3\n",
      "WebRTC.Video.DroppedFrames.Encoder 0\n",
      "WebRTC.Video.DroppedFrames.Ratelimiter 0",
  };
  std::string report;
  for (const std::string& line : log.lines()) {
    if (line.find("Frames encoded ") != std::string::npos) report = line;
  }
  size_t position = report.find(lines[0]);
  ASSERT_NE(position, std::string::npos) << report;
  for (const char* line : lines) {
    ASSERT_EQ(report.compare(position, strlen(line), line), 0) << line << "\nin\n" << report;
    position = report.find('\n', position);
    if (position != std::string::npos) ++position;
  }
  EXPECT_NE(report.find("MediaBitrateSentInBps periodic_samples:29, {min:240000, avg:240000"),
            std::string::npos)
      << report;
}

TEST_F(SendStatisticsProxyTest, ShortStreamReportsLifetimeAndDropsOnly) {
  proxy_->OnAdaptationUpdate(Reason::kNone, Counts{0, 0}, Counts{0, 0});
  proxy_->RtcpPacketTypesCounterUpdated(kSsrc1, RtcpPacketTypeCounter());
  RunStream(9);
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.SendStreamLifetimeInSeconds"), 9);
  EXPECT_EQ(OnlySample("WebRTC.Video.DroppedFrames.Capturer"), 0);
  EXPECT_EQ(OnlySample("WebRTC.Video.DroppedFrames.Ratelimiter"), 0);
  for (const char* name :
       {"WebRTC.Video.Encoder.CodecType", "WebRTC.Video.AdaptChangesPerMinute.Cpu",
        "WebRTC.Video.NackPacketsReceivedPerMinute", "WebRTC.Video.NumberOfPauseEvents",
        "WebRTC.Video.PausedTimeInPercent"}) {
    EXPECT_EQ(OnlySample(name), -1) << name;
  }
}

TEST_F(SendStatisticsProxyTest, SixIntervalsAreEnoughForFrameRatesNotForBitrates) {
  RunStream(13);  // six 2 s intervals closed by the frames
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.InputFramesPerSecond"), 30);
  EXPECT_EQ(OnlySample("WebRTC.Video.SentFramesPerSecond"), 30);
  EXPECT_EQ(OnlySample("WebRTC.Video.SentToInputFpsRatioPercent"), -1);
  EXPECT_EQ(OnlySample("WebRTC.Video.BitrateSentInKbps"), -1);
  EXPECT_EQ(OnlySample("WebRTC.Video.RtxBitrateSentInKbps"), -1);
}

TEST_F(SendStatisticsProxyTest, InitialQualityDownscalesAreSubtractedOnlyWhenFewer) {
  struct Case {
    int initial_downscales;
    int changes_per_minute;
  };
  // Two quality changes in a minute; one initial downscale is not a
  // reaction to the network, three cannot all be among two changes.
  for (const Case& c : {Case{1, 1}, Case{3, 2}}) {
    SCOPED_TRACE(c.initial_downscales);
    metrics::Reset();
    Create();
    for (int i = 0; i < c.initial_downscales; ++i) proxy_->OnInitialQualityDownscale();
    proxy_->OnAdaptationUpdate(Reason::kNone, Counts{}, Counts{0, 0});
    proxy_->DataCountersUpdated(StreamDataCounters(), kSsrc1);
    proxy_->OnAdaptationUpdate(Reason::kQuality, Counts{}, Counts{1, 0});
    proxy_->OnAdaptationUpdate(Reason::kQuality, Counts{}, Counts{2, 0});
    clock_.AdvanceTimeMilliseconds(60000);
    proxy_.reset();
    EXPECT_EQ(OnlySample("WebRTC.Video.AdaptChangesPerMinute.Quality"), c.changes_per_minute);
    EXPECT_EQ(OnlySample("WebRTC.Video.AdaptChangesPerMinute.Cpu"), -1);
  }
}

TEST_F(SendStatisticsProxyTest, ContentTypeChangeReportsAndOpensAScreenContainer) {
  RunStream(10);
  VideoEncoderConfig screen;
  screen.content_type = VideoEncoderConfig::ContentType::kScreen;
  proxy_->OnEncoderConfigChanged(screen, std::vector<VideoStream>(1));
  // The camera part is reported at the change.
  EXPECT_EQ(OnlySample("WebRTC.Video.InputWidthInPixels"), 640);
  EXPECT_EQ(OnlySample("WebRTC.Video.DroppedFrames.Capturer"), 0);
  EXPECT_EQ(proxy_->GetStats().content_type, 1);
  RunStream(20, 300);
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.Screenshare.InputWidthInPixels"), 640);
  // Measured from the totals at the change, not from the stream's start.
  EXPECT_EQ(OnlySample("WebRTC.Video.Screenshare.BitrateSentInKbps"), 30 * 1012 / 125);
  EXPECT_EQ(OnlySample("WebRTC.Video.Screenshare.DroppedFrames.Capturer"), 0);
  EXPECT_EQ(OnlySample("WebRTC.Video.InputWidthInPixels"), 640);
  EXPECT_EQ(OnlySample("WebRTC.Video.SendStreamLifetimeInSeconds"), 30);
}

TEST_F(SendStatisticsProxyTest, SuspensionStopsTheAdaptationClock) {
  proxy_->OnAdaptationUpdate(Reason::kNone, Counts{0, 0}, Counts{});
  proxy_->DataCountersUpdated(StreamDataCounters(), kSsrc1);
  proxy_->OnAdaptationUpdate(Reason::kCpu, Counts{1, 0}, Counts{});
  AdvanceTo(kStartMs + 5000);
  proxy_->OnSuspendedChanged(true);
  EXPECT_TRUE(proxy_->GetStats().suspended);
  AdvanceTo(kStartMs + 60000);
  proxy_->OnSuspendedChanged(false);
  AdvanceTo(kStartMs + 65000);
  proxy_.reset();
  // One change in the 10 s with CPU adaptation running.
  EXPECT_EQ(OnlySample("WebRTC.Video.AdaptChangesPerMinute.Cpu"), 6);
}

TEST_F(SendStatisticsProxyTest, EncodedFrameMapStaysBounded) {
  // A million frames that never expire: the clock stands still.
  EncodedImage image;
  image.encoded_width = 640;
  image.encoded_height = 360;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  for (uint32_t i = 0; i < 1000000; ++i) {
    image.rtp_timestamp = i;
    proxy_->OnEncodedFrameSent(image, &info);
  }
  EXPECT_EQ(proxy_->GetStats().frames_encoded, 1000000u);
  // One more frame a second later expires what the map still holds: at most
  // 151 frames, too few for a sent-resolution sample.
  clock_.AdvanceTimeMilliseconds(1000);
  image.rtp_timestamp = 1000000;
  proxy_->OnEncodedFrameSent(image, &info);
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.SentWidthInPixels"), -1);
}

}  // namespace
}  // namespace webrtc
