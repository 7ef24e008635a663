#include "media_engine2/webrtc/video/receive_statistics_proxy.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/histogram_test_util.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using test::OnlySample;

using qovix::testing::RtcLogLines;

constexpr uint32_t kRemoteSsrc = 456;
constexpr uint32_t kRtxSsrc = 789;
constexpr int64_t kStartMs = 1234567;

VideoContentType ContentType(bool screen, uint8_t simulcast_id, uint8_t experiment_id) {
  VideoContentType type = screen ? VideoContentType::SCREENSHARE : VideoContentType::UNSPECIFIED;
  videocontenttypehelpers::SetSimulcastId(&type, simulcast_id);
  videocontenttypehelpers::SetExperimentId(&type, experiment_id);
  return type;
}

class ReceiveStatisticsProxyTest : public ::testing::Test {
 protected:
  ReceiveStatisticsProxyTest() : clock_(kStartMs * 1000), config_(nullptr) {
    metrics::Enable();
    metrics::Reset();
    config_.rtp.remote_ssrc = kRemoteSsrc;
    Create();
  }

  void Create() { proxy_.reset(new ReceiveStatisticsProxy(config_, &clock_)); }

  VideoFrame Frame(int width, int height, int64_t render_time_ms) {
    return VideoFrame(I420Buffer::Create(width, height), 0, render_time_ms, kVideoRotation_0);
  }

  // Time only moves forward.
  void AdvanceTo(int64_t ms) { clock_.AdvanceTimeMilliseconds(ms - clock_.TimeInMilliseconds()); }

  // Marks the stream as receiving, which bad-call sampling waits for.
  void StartReceiving() {
    StreamDataCounters counters;
    counters.first_packet_time_ms = clock_.TimeInMilliseconds();
    proxy_->DataCountersUpdated(counters, kRemoteSsrc);
  }

  // `seconds` of rendered video whose frame rate in second k is
  // `fps(k)`; the bad-call detector samples at the end of every second.
  template <typename FpsOf>
  void RenderSeconds(int seconds, FpsOf fps) {
    const int64_t start = clock_.TimeInMilliseconds();
    for (int k = 0; k < seconds; ++k) {
      const int n = fps(k);
      for (int i = 0; i < n; ++i) {
        AdvanceTo(start + k * 1000 + i * 1000 / n);
        proxy_->OnFrameRendered(Frame(16, 16, clock_.TimeInMilliseconds()));
      }
      AdvanceTo(start + (k + 1) * 1000);
      proxy_->OnReceiveRates(0, 0);
    }
  }

  // A whole call: every frame complete, decoded (VP8, QP 30) and rendered
  // 10 ms early at 640x360, 100 ms after capture; one key frame every 300.
  // Ends `seconds` after it began.
  void RunCall(int seconds, int fps, VideoContentType content_type) {
    const int64_t start = clock_.TimeInMilliseconds();
    if (counters_.first_packet_time_ms == -1) counters_.first_packet_time_ms = start;
    int64_t next_sample_ms = start + 1000;
    for (int i = 0; i < seconds * fps; ++i) {
      AdvanceTo(start + int64_t{i} * 1000 / fps);
      const int64_t now_ms = clock_.TimeInMilliseconds();
      proxy_->OnFrameComplete(i % 300 == 0, 1000, content_type);
      counters_.transmitted.AddPacket(1012, 12, 0);
      proxy_->DataCountersUpdated(counters_, kRemoteSsrc);
      proxy_->OnFrameBufferTimings(5, 10, 50, 60, 40, 0, 0, 10);
      proxy_->OnFrameToDecode();
      EncodedImage image;
      image.qp_ = 30;
      CodecSpecificInfo info;
      info.codecType = kVideoCodecVP8;
      proxy_->OnEncodedFrame(image, &info);
      proxy_->OnFrameDecoded(30, 640, 360, content_type);
      VideoFrame frame = Frame(640, 360, now_ms + 10);
      frame.set_ntp_time_ms(clock_.CurrentNtpInMilliseconds() - 100);
      proxy_->OnFrameRendered(frame);
      proxy_->OnSyncOffset(-20, 93.0);
      if (now_ms >= next_sample_ms) {
        proxy_->OnReceiveRates(0, 0);
        next_sample_ms += 1000;
      }
    }
    AdvanceTo(start + seconds * 1000);
  }

  SimulatedClock clock_;
  VideoReceiveStream::Config config_;
  StreamDataCounters counters_;  // of the calls RunCall plays
  std::unique_ptr<ReceiveStatisticsProxy> proxy_;
};

TEST_F(ReceiveStatisticsProxyTest, NetworkFrameRateCountsOneFramePerMillisecond) {
  struct Case {
    const char* name;
    int frames;
    int64_t spacing_ms;
    int expected;
  };
  const Case cases[] = {
      {"same millisecond", 2, 0, 1},
      {"30 frames 33 ms apart", 30, 33, 30},
      // The oldest frame is exactly one second old and stays.
      {"window edge", 2, 1000, 2},
      {"past the window", 3, 1001, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create();
    for (int i = 0; i < c.frames; ++i) {
      if (i > 0) clock_.AdvanceTimeMilliseconds(c.spacing_ms);
      proxy_->OnFrameComplete(false, 100, VideoContentType::UNSPECIFIED);
    }
    EXPECT_EQ(proxy_->GetStats().network_frame_rate, c.expected);
  }
}

TEST_F(ReceiveStatisticsProxyTest, NoRenderedFramesGiveZeroRates) {
  clock_.AdvanceTimeMilliseconds(3000);
  const VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.ssrc, kRemoteSsrc);
  EXPECT_EQ(stats.render_frame_rate, 0);
  EXPECT_EQ(stats.decode_frame_rate, 0);
  EXPECT_EQ(stats.pre_decode_frame_rate, 0);
  EXPECT_EQ(stats.total_bitrate_bps, 0);
  EXPECT_EQ(stats.fec_bitrate_bps, 0);
  EXPECT_EQ(stats.interframe_delay_max_ms, -1);
  EXPECT_FALSE(stats.timing_frame_info);
}

TEST_F(ReceiveStatisticsProxyTest, FrameRatesAndBitratesOverTheLastSecond) {
  StreamDataCounters counters;
  counters.first_packet_time_ms = clock_.TimeInMilliseconds();
  for (int i = 0; i < 40; ++i) {
    proxy_->OnFrameToDecode();
    proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
    proxy_->OnFrameRendered(Frame(16, 16, clock_.TimeInMilliseconds()));
    counters.transmitted.AddPacket(1012, 12, 0);
    counters.fec.AddPacket(112, 12, 0);
    proxy_->DataCountersUpdated(counters, kRemoteSsrc);
    clock_.AdvanceTimeMilliseconds(50);
  }
  // 20 frames per second; 20 x 1012 bytes and 20 x 112 bytes per second.
  // The frame rates count the frames of the last 1000 ms, of which the one
  // exactly a second old is no longer part.
  const VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.render_frame_rate, 19);
  EXPECT_EQ(stats.decode_frame_rate, 19);
  EXPECT_EQ(stats.pre_decode_frame_rate, 19);
  EXPECT_EQ(stats.total_bitrate_bps, 20 * 1012 * 8);
  EXPECT_EQ(stats.fec_bitrate_bps, 20 * 112 * 8);
  EXPECT_EQ(stats.interframe_delay_max_ms, 50);
  EXPECT_EQ(stats.frames_rendered, 40u);
}

TEST_F(ReceiveStatisticsProxyTest, FirstQpOnALaterFrameRestartsTheCount) {
  RtcLogLines log(rtc::LS_WARNING);
  proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
  proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
  EXPECT_FALSE(proxy_->GetStats().qp_sum);
  clock_.AdvanceTimeMilliseconds(100);
  proxy_->OnFrameDecoded(17, 16, 16, VideoContentType::UNSPECIFIED);
  VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(log.count("Frames decoded was not 1 when first qp value was received."), 1);
  EXPECT_EQ(stats.frames_decoded, 1u);
  EXPECT_EQ(stats.qp_sum, absl::optional<uint64_t>(17));
  ASSERT_TRUE(stats.first_frame_time_ms);

  proxy_->OnFrameDecoded(3, 16, 16, VideoContentType::UNSPECIFIED);
  EXPECT_EQ(proxy_->GetStats().qp_sum, absl::optional<uint64_t>(20));
  proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
  stats = proxy_->GetStats();
  EXPECT_EQ(log.count("QP sum was already set and no QP was given for a frame."), 1);
  EXPECT_FALSE(stats.qp_sum);
  EXPECT_EQ(stats.frames_decoded, 3u);
}

TEST_F(ReceiveStatisticsProxyTest, PauseMeansNoInterframeDelayAcrossIt) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    Create();
    proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
    clock_.AdvanceTimeMilliseconds(300);
    if (paused) proxy_->OnStreamPaused();
    proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
    EXPECT_EQ(proxy_->GetStats().interframe_delay_max_ms, paused ? -1 : 300);
  }
}

TEST_F(ReceiveStatisticsProxyTest, QualitySamplesAtMost990MsApart) {
  RtcLogLines log(rtc::LS_VERBOSE);
  proxy_->OnReceiveRates(0, 0);  // before the first packet: nothing
  clock_.AdvanceTimeMilliseconds(2000);
  proxy_->OnReceiveRates(0, 0);
  EXPECT_EQ(log.count("SAMPLE: sample_length: "), 0);

  StartReceiving();
  proxy_->OnReceiveRates(0, 0);
  EXPECT_EQ(log.count("SAMPLE: sample_length: 2000 "), 1);
  clock_.AdvanceTimeMilliseconds(989);
  proxy_->OnReceiveRates(0, 0);
  EXPECT_EQ(log.count("SAMPLE: "), 1);
  clock_.AdvanceTimeMilliseconds(1);
  proxy_->OnReceiveRates(0, 0);
  EXPECT_EQ(log.count("SAMPLE: sample_length: 990 fps: 0 fps_bad: 0 qp: -1 qp_bad: 0 "
                      "variance_bad: 0 fps_variance: 0"),
            1);
}

TEST_F(ReceiveStatisticsProxyTest, LowFrameRateIsABadCallFromTheEighthSample) {
  RtcLogLines log(rtc::LS_INFO);
  StartReceiving();
  RenderSeconds(7, [](int) { return 10; });
  EXPECT_EQ(log.count("Bad call ("), 0);
  RenderSeconds(1, [](int) { return 10; });
  EXPECT_EQ(log.count("Bad call (any) start: " + std::to_string(kStartMs + 8000)), 1);
  EXPECT_EQ(log.count("Bad call (fps) start: " + std::to_string(kStartMs + 8000)), 1);
  EXPECT_EQ(log.count("Bad call ("), 2);
  RenderSeconds(12, [](int) { return 10; });
  proxy_.reset();
  // Samples 8 to 20 are certain, and all bad.
  EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.Any"), 100);
  EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.FrameRate"), 100);
  EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.FrameRateVariance"), -1);
  EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.Qp"), -1);
}

TEST_F(ReceiveStatisticsProxyTest, BadCallHistogramsNeedTenCertainStates) {
  struct Case {
    int samples;
    int expected;  // -1: no sample
  };
  // The frame rate is judged from the eighth sample on.
  for (const Case& c : {Case{16, -1}, Case{17, 100}}) {
    SCOPED_TRACE(c.samples);
    metrics::Reset();
    Create();
    StartReceiving();
    RenderSeconds(c.samples, [](int) { return 10; });
    proxy_.reset();
    EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.Any"), c.expected);
    EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.FrameRate"), c.expected);
  }
}

TEST_F(ReceiveStatisticsProxyTest, AlternatingFrameRateIsABadCallFromTheTwentyFirstSample) {
  RtcLogLines log(rtc::LS_INFO);
  StartReceiving();
  auto alternating = [](int k) { return k % 2 == 0 ? 20 : 30; };
  RenderSeconds(20, alternating);
  EXPECT_EQ(log.count("Bad call ("), 0);
  RenderSeconds(1, alternating);
  EXPECT_EQ(log.count("Bad call (variance) start: " + std::to_string(kStartMs + 21000)), 1);
  EXPECT_EQ(log.count("Bad call (any) start: "), 1);
  EXPECT_EQ(log.count("Bad call (fps)"), 0);
  RenderSeconds(9, alternating);
  proxy_.reset();
  // Variance judged high from its 12th measurement: samples 21 to 30.
  EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.FrameRateVariance"), 100);
  EXPECT_EQ(OnlySample("WebRTC.Video.BadCall.FrameRate"), 0);
}

TEST_F(ReceiveStatisticsProxyTest, DataCountersOnlyOfTheStreamAndItsRtx) {
  config_.rtp.rtx_ssrc = kRtxSsrc;
  Create();
  StreamDataCounters counters;
  counters.first_packet_time_ms = clock_.TimeInMilliseconds();
  counters.transmitted.AddPacket(10100, 100, 0);
  proxy_->DataCountersUpdated(counters, 12345);
  clock_.AdvanceTimeMilliseconds(1000);
  VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.rtp_stats.transmitted.packets, 0u);
  EXPECT_EQ(stats.total_bitrate_bps, 0);

  proxy_->DataCountersUpdated(counters, kRtxSsrc);
  clock_.AdvanceTimeMilliseconds(500);
  stats = proxy_->GetStats();
  EXPECT_EQ(stats.rtp_stats.transmitted.packets, 0u);
  EXPECT_GT(stats.total_bitrate_bps, 0);
}

TEST_F(ReceiveStatisticsProxyTest, RtcpRecordsOnlyForTheStream) {
  RtcpStatistics rtcp;
  rtcp.fraction_lost = 7;
  RtcpPacketTypeCounter packets;
  packets.nack_packets = 3;
  for (uint32_t ssrc : {kRemoteSsrc + 1, kRemoteSsrc}) {
    proxy_->StatisticsUpdated(rtcp, ssrc);
    proxy_->CNameChanged(ssrc == kRemoteSsrc ? "mine" : "other", ssrc);
    proxy_->RtcpPacketTypesCounterUpdated(ssrc, packets);
    rtcp.fraction_lost = 9;
    packets.nack_packets = 4;
  }
  const VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.rtcp_stats.fraction_lost, 9);
  EXPECT_EQ(stats.c_name, "mine");
  EXPECT_EQ(stats.rtcp_packet_type_counts.nack_packets, 4u);
}

TEST_F(ReceiveStatisticsProxyTest, FreezeTotalsCollectedAtMostEveryTwoSeconds) {
  AdvanceTo(kStartMs + 100);
  proxy_->OnFrameRendered(Frame(16, 16, kStartMs + 100));
  AdvanceTo(kStartMs + 800);  // a 700 ms freeze
  proxy_->OnFrameRendered(Frame(16, 16, kStartMs + 800));
  AdvanceTo(kStartMs + 1999);
  EXPECT_EQ(proxy_->GetStats().sum_freeze_200_count, 0);
  AdvanceTo(kStartMs + 2000);
  // The 700 ms freeze and the 1200 ms since the last frame.
  VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.sum_freeze_200_count, 2);
  EXPECT_EQ(stats.sum_freeze_600_time_ms, 1900);
  AdvanceTo(kStartMs + 3999);
  stats = proxy_->GetStats();
  EXPECT_EQ(stats.sum_freeze_200_count, 2);
  EXPECT_EQ(stats.sum_freeze_600_time_ms, 1900);
}

TEST_F(ReceiveStatisticsProxyTest, FramesPastTheirRenderTimeAreDelayed) {
  proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
  proxy_->OnFrameRendered(Frame(16, 16, kStartMs - 40));
  proxy_->OnFrameRendered(Frame(16, 16, kStartMs + 5));
  proxy_->OnFrameRendered(Frame(16, 16, kStartMs));
  proxy_->OnFrameRendered(Frame(16, 16, kStartMs - 20));
  clock_.AdvanceTimeMilliseconds(10000);
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.DelayedFramesToRenderer"), 2 * 100 / 4);
  EXPECT_EQ(OnlySample("WebRTC.Video.DelayedFramesToRenderer_AvgDelayInMs"), (40 + 20) / 2);
}

TEST_F(ReceiveStatisticsProxyTest, InvalidContentTypeCountsAsCamera) {
  const VideoContentType invalid = static_cast<VideoContentType>(0xC1);
  proxy_->OnFrameComplete(true, 100, invalid);
  proxy_->OnFrameDecoded(absl::nullopt, 16, 16, invalid);
  EXPECT_EQ(proxy_->GetStats().content_type, 0);
  proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::SCREENSHARE);
  EXPECT_EQ(proxy_->GetStats().content_type, 1);
}

TEST_F(ReceiveStatisticsProxyTest, OneWayDelayAddsHalfTheRoundTrip) {
  proxy_->OnRoundTripTimes(101, 300);
  for (int i = 0; i < 200; ++i) proxy_->OnFrameBufferTimings(5, 10, 50, 60, 40, 0, 0, 10);
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.OnewayDelayInMs"), 60 + 50);
  EXPECT_EQ(OnlySample("WebRTC.Video.TargetDelayInMs"), 60);
}

TEST_F(ReceiveStatisticsProxyTest, SixtySecondCallAtThirtyFps) {
  RtcLogLines log(rtc::LS_INFO);
  RtcpStatistics rtcp;
  proxy_->StatisticsUpdated(rtcp, kRemoteSsrc);
  RunCall(30, 30, VideoContentType::UNSPECIFIED);
  rtcp.extended_highest_sequence_number = 10000;
  rtcp.packets_lost = 500;
  proxy_->StatisticsUpdated(rtcp, kRemoteSsrc);
  RunCall(30, 30, VideoContentType::UNSPECIFIED);
  RtcpPacketTypeCounter packets;
  packets.nack_packets = 120;
  packets.pli_packets = 6;
  packets.nack_requests = 200;
  packets.unique_nack_requests = 150;
  proxy_->RtcpPacketTypesCounterUpdated(kRemoteSsrc, packets);
  proxy_.reset();

  const std::map<std::string, int> expected = {
      {"WebRTC.Video.ReceiveStreamLifetimeInSeconds", 60},
      {"WebRTC.Video.ReceivedPacketsLostInPercent", 5},  // 500 / 10000, in 1/255
      {"WebRTC.Video.DecodedFramesPerSecond", 30},
      {"WebRTC.Video.DelayedFramesToRenderer", 0},
      {"WebRTC.Video.DelayedFramesToRenderer_AvgDelayInMs", -1},
      {"WebRTC.Video.RenderFramesPerSecond", 30},
      {"WebRTC.Video.RenderSqrtPixelsPerSecond", 480 * 30},
      {"WebRTC.Video.AVSyncOffsetInMs", 20},
      {"WebRTC.Video.RtpToNtpFreqOffsetInKhz", 3},
      {"WebRTC.Video.KeyFramesReceivedInPermille", (6 * 1000 + 900) / 1800},
      {"WebRTC.Video.Decoded.Vp8.Qp", 30},
      {"WebRTC.Video.DecodeTimeInMs", 5},
      {"WebRTC.Video.JitterBufferDelayInMs", 40},
      {"WebRTC.Video.TargetDelayInMs", 60},
      {"WebRTC.Video.CurrentDelayInMs", 50},
      {"WebRTC.Video.OnewayDelayInMs", 60},
      {"WebRTC.Video.EndToEndDelayInMs", 100},
      {"WebRTC.Video.EndToEndDelayMaxInMs", 100},
      {"WebRTC.Video.InterframeDelayInMs", 33},
      {"WebRTC.Video.InterframeDelayMaxInMs", 34},
      {"WebRTC.Video.InterframeDelay95PercentileInMs", 34},
      {"WebRTC.Video.ReceivedWidthInPixels", 640},
      {"WebRTC.Video.ReceivedHeightInPixels", 360},
      // 1800 x 1012 bytes in 60 s; the media part is the payload.
      {"WebRTC.Video.BitrateReceivedInKbps", 1800 * 1012 * 8 / 60 / 1000},
      {"WebRTC.Video.MediaBitrateReceivedInKbps", 1800 * 1000 * 8 / 60 / 1000},
      {"WebRTC.Video.PaddingBitrateReceivedInKbps", 0},
      {"WebRTC.Video.RetransmittedBitrateReceivedInKbps", 0},
      {"WebRTC.Video.RtxBitrateReceivedInKbps", -1},
      {"WebRTC.Video.FecBitrateReceivedInKbps", -1},
      {"WebRTC.Video.NackPacketsSentPerMinute", 120},
      {"WebRTC.Video.FirPacketsSentPerMinute", 0},
      {"WebRTC.Video.PliPacketsSentPerMinute", 6},
      {"WebRTC.Video.UniqueNackRequestsSentInPercent", 75},
      {"WebRTC.Video.BadCall.Any", 0},
      {"WebRTC.Video.BadCall.FrameRate", 0},
      {"WebRTC.Video.BadCall.FrameRateVariance", 0},
      {"WebRTC.Video.BadCall.Qp", 0},
      {"WebRTC.Video.DroppedFrames.Receiver", -1},
      {"WebRTC.Video.MeanTimeBetweenFreezesMs", 59966},
      {"WebRTC.Video.TimeInHdPercentage", 0},
  };
  for (const auto& entry : expected) {
    EXPECT_EQ(OnlySample(entry.first), entry.second) << entry.first;
  }

  const char* const lines[] = {
      "WebRTC.Video.ReceiveStreamLifetimeInSeconds 60",
      "Frames decoded 1800",
      "WebRTC.Video.ReceivedPacketsLostInPercent 5",
      "WebRTC.Video.AVSyncOffsetInMs 20",
      "WebRTC.Video.RtpToNtpFreqOffsetInKhz periodic_samples:1, {min:3, avg:3, max:3}",
      "WebRTC.Video.KeyFramesReceivedInPermille 3",
      "WebRTC.Video.Decoded.Vp8.Qp 30",
      "WebRTC.Video.DecodeTimeInMs 5",
      "WebRTC.Video.JitterBufferDelayInMs 40",
      "WebRTC.Video.TargetDelayInMs 60",
      "WebRTC.Video.CurrentDelayInMs 50",
      "WebRTC.Video.EndToEndDelayInMs 100",
      "WebRTC.Video.EndToEndDelayMaxInMs 100",
      "WebRTC.Video.InterframeDelayInMs 33",
      "WebRTC.Video.InterframeDelayMaxInMs 34",
      "WebRTC.Video.InterframeDelay95PercentileInMs 34",
      "WebRTC.Video.ReceivedWidthInPixels 640",
      "WebRTC.Video.ReceivedHeightInPixels 360",
      "WebRTC.Video.MediaBitrateReceivedInKbps 240",
  };
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\n";
  EXPECT_TRUE(log.contains(text)) << text;
}

TEST_F(ReceiveStatisticsProxyTest, ShortStreamReportsLifetimeAndDecodedFramesOnly) {
  RtcLogLines log(rtc::LS_INFO);
  RunCall(5, 24, VideoContentType::UNSPECIFIED);
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.ReceiveStreamLifetimeInSeconds"), 5);
  EXPECT_TRUE(log.contains("WebRTC.Video.ReceiveStreamLifetimeInSeconds 5\nFrames decoded 120\n"));
  for (const char* name :
       {"WebRTC.Video.DecodedFramesPerSecond", "WebRTC.Video.RenderFramesPerSecond",
        "WebRTC.Video.DecodeTimeInMs", "WebRTC.Video.InterframeDelayInMs",
        "WebRTC.Video.KeyFramesReceivedInPermille", "WebRTC.Video.BitrateReceivedInKbps",
        "WebRTC.Video.BadCall.Any", "WebRTC.Video.BadCall.FrameRate",
        "WebRTC.Video.ReceivedPacketsLostInPercent"}) {
    EXPECT_EQ(OnlySample(name), -1) << name;
  }
}

TEST_F(ReceiveStatisticsProxyTest, ScreenshareWithSimulcastIdTwoReportsUnderS1AndWithout) {
  RunCall(20, 30, ContentType(/*screen=*/true, /*simulcast_id=*/2, /*experiment_id=*/0));
  proxy_.reset();
  for (const char* suffix : {"", ".S1"}) {
    SCOPED_TRACE(suffix);
    const std::string prefix = "WebRTC.Video.Screenshare";
    EXPECT_EQ(OnlySample(prefix + ".InterframeDelayInMs" + suffix), 33);
    EXPECT_EQ(OnlySample(prefix + ".ReceivedWidthInPixels" + suffix), 640);
    EXPECT_EQ(OnlySample(prefix + ".EndToEndDelayInMs" + suffix), 100);
    // Two key frames in 600.
    EXPECT_EQ(OnlySample(prefix + ".KeyFramesReceivedInPermille" + suffix), 3);
    EXPECT_EQ(OnlySample(prefix + ".Decoded.Vp8.Qp" + suffix), 30);
    // 600 000 bytes over 19.966 s of inter-frame time.
    EXPECT_EQ(OnlySample(prefix + ".MediaBitrateReceivedInKbps" + suffix), 240);
  }
  EXPECT_EQ(OnlySample("WebRTC.Video.InterframeDelayInMs"), -1);
  EXPECT_EQ(OnlySample("WebRTC.Video.Screenshare.InterframeDelayInMs.S0"), -1);
  EXPECT_EQ(OnlySample("WebRTC.Video.Screenshare.MeanTimeBetweenFreezesMs"), 19966);
}

TEST_F(ReceiveStatisticsProxyTest, ExperimentGroupsAggregateIntoCameraTotals) {
  for (int i = 0; i < 200; ++i) {
    proxy_->OnFrameDecoded(absl::nullopt, 16, 16, ContentType(false, 1, 3));
    clock_.AdvanceTimeMilliseconds(10);
  }
  proxy_.reset();
  // Simulcast id 1 with experiment 3: under both ids, each id alone, and
  // neither. 199 delays.
  EXPECT_EQ(OnlySample("WebRTC.Video.InterframeDelayInMs.S0.ExperimentGroup2"), -1);
  EXPECT_EQ(metrics::Samples("WebRTC.Video.InterframeDelay95PercentileInMs.S0"),
            (std::map<int, int>{{10, 1}}));
  EXPECT_EQ(OnlySample("WebRTC.Video.InterframeDelay95PercentileInMs.ExperimentGroup2"), 10);
  EXPECT_EQ(OnlySample("WebRTC.Video.InterframeDelay95PercentileInMs"), 10);
}

TEST_F(ReceiveStatisticsProxyTest, DroppedFramesAreUniqueMinusDecoded) {
  proxy_->SetUniqueFramesSeen(1000);
  for (int i = 0; i < 990; ++i) {
    proxy_->OnFrameDecoded(absl::nullopt, 16, 16, VideoContentType::UNSPECIFIED);
  }
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.DroppedFrames.Receiver"), 10);
}

TEST_F(ReceiveStatisticsProxyTest, FecAndRtxBitratesOnlyWhenConfigured) {
  struct Case {
    int ulpfec_payload_type;
    uint32_t rtx_ssrc;
    int fec_kbps;
    int rtx_kbps;
  };
  const Case cases[] = {{-1, 0, -1, -1}, {97, 0, 100, -1}, {-1, kRtxSsrc, -1, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ulpfec_payload_type + c.rtx_ssrc);
    metrics::Reset();
    config_.rtp.ulpfec_payload_type = c.ulpfec_payload_type;
    config_.rtp.rtx_ssrc = c.rtx_ssrc;
    Create();
    StreamDataCounters media;
    media.first_packet_time_ms = clock_.TimeInMilliseconds();
    media.transmitted.AddPacket(250000, 0, 0);
    media.fec.AddPacket(125000, 0, 0);
    proxy_->DataCountersUpdated(media, kRemoteSsrc);
    StreamDataCounters rtx;
    rtx.first_packet_time_ms = clock_.TimeInMilliseconds();
    rtx.transmitted.AddPacket(62500, 0, 0);
    proxy_->DataCountersUpdated(rtx, kRtxSsrc);
    clock_.AdvanceTimeMilliseconds(10000);
    proxy_.reset();
    EXPECT_EQ(OnlySample("WebRTC.Video.FecBitrateReceivedInKbps"), c.fec_kbps);
    EXPECT_EQ(OnlySample("WebRTC.Video.RtxBitrateReceivedInKbps"), c.rtx_kbps);
    EXPECT_EQ(OnlySample("WebRTC.Video.BitrateReceivedInKbps"),
              (250000 + (c.rtx_ssrc != 0 ? 62500 : 0)) * 8 / 10 / 1000);
  }
}

TEST_F(ReceiveStatisticsProxyTest, HourLongCallArithmeticDoesNotWrap) {
  RtcpStatistics rtcp;
  proxy_->StatisticsUpdated(rtcp, kRemoteSsrc);
  StreamDataCounters counters;
  counters.first_packet_time_ms = clock_.TimeInMilliseconds();
  proxy_->DataCountersUpdated(counters, kRemoteSsrc);
  clock_.AdvanceTimeMilliseconds(3600 * 1000);
  // 4.2 GB received, 1 GB of it retransmitted; 20 M of 100 M packets lost.
  counters.transmitted.header_bytes = 200000000;
  counters.transmitted.payload_bytes = 4000000000u;
  counters.retransmitted.payload_bytes = 1000000000u;
  proxy_->DataCountersUpdated(counters, kRemoteSsrc);
  rtcp.extended_highest_sequence_number = 100000000;
  rtcp.packets_lost = 20000000;
  proxy_->StatisticsUpdated(rtcp, kRemoteSsrc);
  proxy_.reset();
  EXPECT_EQ(OnlySample("WebRTC.Video.BitrateReceivedInKbps"), 9333);
  EXPECT_EQ(OnlySample("WebRTC.Video.MediaBitrateReceivedInKbps"), 6666);
  EXPECT_EQ(OnlySample("WebRTC.Video.RetransmittedBitrateReceivedInKbps"), 2222);
  EXPECT_EQ(OnlySample("WebRTC.Video.ReceivedPacketsLostInPercent"), 20);
}

TEST_F(ReceiveStatisticsProxyTest, BoundedAfterAMillionFrames) {
  for (int i = 0; i < 1000000; ++i) {
    // Camera content of every valid and invalid byte value.
    const VideoContentType type = static_cast<VideoContentType>(i & 0xFE);
    proxy_->OnFrameComplete(false, 100, type);
    proxy_->OnFrameDecoded(absl::nullopt, 16, 16, type);
    clock_.AdvanceTimeMilliseconds(1);
  }
  // Every millisecond of the last second holds one frame.
  EXPECT_EQ(proxy_->GetStats().network_frame_rate, 1000);
  EXPECT_EQ(proxy_->GetStats().interframe_delay_max_ms, 1);
}

}  // namespace
}  // namespace webrtc
