#include "media_engine2/webrtc/video/video_send_stream_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/call/encoded_frame_observer.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/rtcp_target_bitrate_test_support.h"
#include "media_engine2/webrtc/video/send_statistics_proxy.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeTransport;
using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

class FakeTransportController : public RtpTransportControllerSendInterface {
 public:
  rtc::TaskQueue* GetWorkerQueue() override { return nullptr; }
  PacketRouter* packet_router() override { return &router_; }
  TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(PacketFeedbackObserver*) override { ++feedback_observers; }
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver*) override { --feedback_observers; }
  void EnablePeriodicAlrProbing(bool enable) override { alr_calls.push_back(enable); }
  RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t) override {}
  void SetPacingFactor(float factor) override { pacing_factors.push_back(factor); }
  void SetQueueTimeLimit(int64_t limit_ms) override { queue_limits.push_back(limit_ms); }

  int feedback_observers = 0;
  std::vector<bool> alr_calls;
  std::vector<float> pacing_factors;
  std::vector<int64_t> queue_limits;

 private:
  PacketRouter router_;
};

class RecordingAllocator : public BitrateAllocatorInterface {
 public:
  void AddObserver(BitrateAllocatorObserver*, const StreamAllocationConfig& config) override {
    configs.push_back(config);
  }
  void RemoveObserver(BitrateAllocatorObserver*) override { ++removed; }
  std::vector<StreamAllocationConfig> configs;
  int removed = 0;
};

// Passes the rate through and keeps what it was given.
class RecordingFecController : public FecController {
 public:
  void SetProtectionCallback(VCMProtectionCallback*) override {}
  void SetProtectionMethod(bool, bool) override {}
  void SetProtectionMethods(const ProtectionMethods&) override {}
  void SetEncodingData(size_t width, size_t, size_t, size_t) override { last_width = width; }
  uint32_t UpdateFecRates(uint32_t bitrate_bps, int, uint8_t fraction_lost, std::vector<bool> mask,
                          int64_t rtt_ms) override {
    last_bitrate = bitrate_bps;
    last_loss = fraction_lost;
    last_rtt = rtt_ms;
    masks.push_back(mask);
    return bitrate_bps;
  }
  void UpdateWithEncodedData(size_t, FrameType) override {}
  bool UseLossVectorMask() override { return true; }
  float GetProtectionOverheadRate() const override { return 0.0f; }

  size_t last_width = 0;
  uint32_t last_bitrate = 0;
  uint8_t last_loss = 0;
  int64_t last_rtt = -1;
  std::vector<std::vector<bool>> masks;
};

PacketFeedback Feedback(uint16_t sequence_number, bool received) {
  PacketFeedback feedback;
  feedback.sequence_number = sequence_number;
  feedback.arrival_time_ms = received ? 1000 : PacketFeedback::kNotReceived;
  return feedback;
}

TEST(FeedbackLossMaskTest, UnknownNumbersAddNothingAndBothSidesAreCapped) {
  FeedbackLossMask mask;
  mask.OnPacketAdded(1);
  mask.OnPacketAdded(2);
  mask.OnPacketFeedback({Feedback(1, true), Feedback(2, false), Feedback(3, false)});
  EXPECT_EQ(mask.TakeMask(), (std::vector<bool>{false, true}));
  EXPECT_EQ(mask.tracked(), 0u);
  mask.OnPacketFeedback({Feedback(1, false)});  // answered already
  EXPECT_TRUE(mask.TakeMask().empty());

  // 5000 numbers tracked: only the newest 3000 stay.
  for (uint16_t n = 0; n < 5000; ++n) mask.OnPacketAdded(n);
  EXPECT_EQ(mask.tracked(), FeedbackLossMask::kMaxTrackedSequenceNumbers);
  mask.OnPacketFeedback({Feedback(0, false), Feedback(4999, false)});
  EXPECT_EQ(mask.TakeMask(), (std::vector<bool>{true}));  // 0 was forgotten

  // 2500 answers: the mask keeps the newest 1000.
  std::vector<PacketFeedback> answers;
  for (uint16_t n = 2000; n < 4500; ++n) answers.push_back(Feedback(n, n % 2 == 0));
  mask.OnPacketFeedback(answers);
  EXPECT_EQ(mask.mask_size(), FeedbackLossMask::kMaxMaskSize);
  const std::vector<bool> kept = mask.TakeMask();
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_FALSE(kept.front());  // 3500 was received
  EXPECT_TRUE(kept.back());    // 4499 was lost
}

class VideoSendStreamImplTest : public ::testing::Test {
 protected:
  VideoSendStreamImplTest() : clock_(1000000000), config_(&transport_), worker_("worker") {
    config_.rtp.ssrcs = {111};
    config_.rtp.payload_name = "H264";
    config_.rtp.payload_type = 96;
    config_.rtp.max_packet_size = 1200;
    config_.rtp.use_pacer = false;
  }
  ~VideoSendStreamImplTest() override {
    OnWorker([this] { impl_.reset(); });
  }

  void OnWorker(std::function<void()> task) {
    rtc::Event done(false, false);
    worker_.Post([&task, &done] {
      task();
      done.Set();
    });
    ASSERT_TRUE(done.Wait(5000));
  }

  void Build() {
    stats_ = std::make_unique<SendStatisticsProxy>(&clock_, config_,
                                                   VideoEncoderConfig::ContentType::kRealtimeVideo);
    auto fec = std::make_unique<RecordingFecController>();
    fec_ = fec.get();
    OnWorker([this, &fec] {
      impl_ =
          VideoSendStreamImpl::Create(stats_.get(), &worker_, &controller_, &allocator_, nullptr,
                                      &config_, 0, 1.0, {}, {}, 0, std::move(fec), &clock_);
    });
    ASSERT_NE(impl_, nullptr);
  }

  static VideoStream Stream(int min_bps, int target_bps, int max_bps, bool active = true) {
    VideoStream stream;
    stream.width = 640;
    stream.height = 360;
    stream.min_bitrate_bps = min_bps;
    stream.target_bitrate_bps = target_bps;
    stream.max_bitrate_bps = max_bps;
    stream.active = active;
    return stream;
  }

  SimulatedClock clock_;
  FakeTransport transport_;
  FakeTransportController controller_;
  RecordingAllocator allocator_;
  VideoSendStream::Config config_;
  std::unique_ptr<SendStatisticsProxy> stats_;
  RecordingFecController* fec_ = nullptr;
  rtc::TaskQueue worker_;
  std::unique_ptr<VideoSendStreamImpl> impl_;
};

TEST_F(VideoSendStreamImplTest, StartRegistersAndStopRemovesTheStream) {
  Build();
  EXPECT_EQ(controller_.feedback_observers, 1);  // the FEC controller wants the loss mask
  OnWorker([this] {
    impl_->Start();
    impl_->Start();  // already active: nothing more
  });
  ASSERT_EQ(allocator_.configs.size(), 1u);
  EXPECT_EQ(allocator_.configs[0].max_bitrate_bps, VideoSendStreamImpl::kDefaultMaxBitrateBps);
  EXPECT_TRUE(impl_->rtp_video_sender()->IsActive());
  OnWorker([this] { impl_->Stop(); });
  EXPECT_EQ(allocator_.removed, 1);
  EXPECT_FALSE(impl_->rtp_video_sender()->IsActive());
  OnWorker([this] { impl_.reset(); });
  EXPECT_EQ(controller_.feedback_observers, 0);
}

TEST_F(VideoSendStreamImplTest, EncoderConfigurationSetsLimitsAndPadding) {
  struct Case {
    const char* name;
    const char* trials;
    bool suspend;
    std::vector<VideoStream> streams;
    int min_transmit;
    uint32_t min;
    uint32_t max;
    uint32_t padding;
  };
  const Case cases[] = {
      {"one stream", nullptr, false, {Stream(50000, 800000, 1000000)}, 0, 50000, 1000000, 0},
      {"floor of 30 kbps", nullptr, false, {Stream(10000, 800000, 1000000)}, 0, 30000, 1000000, 0},
      {"suspend pads to the minimum",
       nullptr,
       true,
       {Stream(50000, 800000, 1000000)},
       0,
       50000,
       1000000,
       50000},
      {"minimum transmit rate",
       nullptr,
       false,
       {Stream(50000, 800000, 1000000)},
       300000,
       50000,
       1000000,
       300000},
      {"two streams",
       nullptr,
       false,
       {Stream(50000, 200000, 300000), Stream(150000, 700000, 1000000)},
       0,
       50000,
       1300000,
       350000},
      {"inactive stream left out",
       nullptr,
       false,
       {Stream(50000, 200000, 300000), Stream(150000, 700000, 1000000, false)},
       0,
       50000,
       300000,
       0},
      {"fallback trial raises the minimum",
       "WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1,2,70000/",
       false,
       {Stream(50000, 800000, 1000000)},
       0,
       70000,
       1000000,
       0},
      {"fallback trial with zero keeps 30 kbps",
       "WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1,2,0/",
       false,
       {Stream(10000, 800000, 1000000)},
       0,
       30000,
       1000000,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFieldTrials trials(c.trials);
    config_.suspend_below_min_bitrate = c.suspend;
    Build();
    OnWorker([this, &c] {
      impl_->Start();
      impl_->OnEncoderConfigurationChanged(c.streams, c.min_transmit);
    });
    EXPECT_EQ(impl_->encoder_min_bitrate_bps(), c.min);
    EXPECT_EQ(impl_->encoder_max_bitrate_bps(), c.max);
    EXPECT_EQ(impl_->max_padding_bitrate_bps(), c.padding);
    EXPECT_EQ(allocator_.configs.back().min_bitrate_bps, c.min);
    EXPECT_EQ(allocator_.configs.back().enforce_min_bitrate, !c.suspend);
    EXPECT_EQ(fec_->last_width, 640u);
    OnWorker([this] { impl_.reset(); });
  }
}

TEST_F(VideoSendStreamImplTest, RateUpdatesTakeOffOverheadAndUseTheLossMask) {
  Build();
  OnWorker([this] {
    impl_->Start();
    impl_->OnEncoderConfigurationChanged({Stream(50000, 800000, 2000000)}, 0);
    impl_->OnPacketOverhead(40);
    impl_->OnPacketAdded(111, 7);
    impl_->OnPacketAdded(222, 8);  // another stream's packet
    impl_->OnPacketFeedbackVector({Feedback(7, false), Feedback(8, false)});
    impl_->OnBitrateUpdated(1000000, 51, 80, 0);
  });
  // 1 Mbps in 1200-byte packets: 105 packets of 40 bytes of headers.
  EXPECT_EQ(fec_->last_bitrate, 1000000u - 105 * 8 * 40);
  EXPECT_EQ(fec_->last_loss, 51);
  EXPECT_EQ(fec_->last_rtt, 80);
  ASSERT_EQ(fec_->masks.size(), 1u);
  EXPECT_EQ(fec_->masks[0], (std::vector<bool>{true}));
  EXPECT_EQ(stats_->GetStats().target_total_bitrate_bps, 1000000);

  // Overhead of a whole frame or more is refused.
  RtcLogLines lines;
  OnWorker([this] { impl_->ApplyTransportOverhead(1500); });
  EXPECT_EQ(lines.count("Transport overhead exceeds size of ethernet frame", rtc::LS_ERROR), 1);
  for (const auto& module : impl_->rtp_video_sender()->rtp_modules()) {
    EXPECT_EQ(module->MaxRtpPacketSize(), 1200u);
  }
  OnWorker([this] { impl_->ApplyTransportOverhead(400); });
  for (const auto& module : impl_->rtp_video_sender()->rtp_modules()) {
    EXPECT_EQ(module->MaxRtpPacketSize(), 1100u);
  }
}

TEST_F(VideoSendStreamImplTest, AlrTrialsShapeProbingOnlyWithTransportFeedback) {
  // No transport-wide numbers: the controller's probing and pacing are left
  // alone.
  Build();
  EXPECT_TRUE(controller_.alr_calls.empty());
  EXPECT_TRUE(controller_.pacing_factors.empty());
  OnWorker([this] { impl_.reset(); });

  config_.rtp.extensions.emplace_back(
      "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
  Build();
  EXPECT_EQ(controller_.alr_calls, (std::vector<bool>{false}));
  EXPECT_DOUBLE_EQ(impl_->configured_pacing_factor(), 2.5);
  EXPECT_EQ(controller_.pacing_factors, (std::vector<float>{2.5f}));
  EXPECT_EQ(controller_.queue_limits, (std::vector<int64_t>{2000}));
  OnWorker([this] { impl_.reset(); });

  // Both trials at once: logged, the real-time stream's own trial used.
  ScopedFieldTrials trials(
      "WebRTC-StrictPacingAndProbing/1.5,2875,80,40,-60,3/"
      "WebRTC-ProbingScreenshareBwe/1.0,2875,80,40,-60,3/");
  RtcLogLines lines;
  controller_.alr_calls.clear();
  Build();
  EXPECT_EQ(lines.count("More than one ALR experiment field trial is enabled", rtc::LS_ERROR), 1);
  EXPECT_EQ(controller_.alr_calls, (std::vector<bool>{true}));
  EXPECT_FLOAT_EQ(static_cast<float>(impl_->configured_pacing_factor()), 1.5f);
  ASSERT_EQ(controller_.pacing_factors.size(), 2u);
  EXPECT_FLOAT_EQ(controller_.pacing_factors[1], 1.5f);
  EXPECT_EQ(controller_.queue_limits, (std::vector<int64_t>{2000, 2875}));
}

TEST_F(VideoSendStreamImplTest, MajorStreamGoesThroughTheGuardWithZeroRtt) {
  config_.track_id = "video_major_stream_track_id ";  // a trailing blank: not major
  Build();
  EXPECT_FALSE(impl_->has_bandwidth_guard());
  OnWorker([this] { impl_.reset(); });

  config_.track_id = "video_major_stream_track_id";
  Build();
  ASSERT_TRUE(impl_->has_bandwidth_guard());
  OnWorker([this] {
    impl_->Start();
    impl_->OnBitrateUpdated(50000, 0, 120, 0);
  });
  EXPECT_EQ(fec_->last_rtt, 0);
  EXPECT_GT(fec_->last_bitrate, 90000u);  // raised to the 100 kbps floor, minus overhead
  BandwidthFeedbackRecord record;
  record.count = 1;
  record.total = 400;
  record.duration = 2;  // 200 - 16 = 184 kbps
  OnWorker([this] { impl_->OnBitrateUpdated(2000000, 0, 120, 0); });
  OnWorker([this, &record] { impl_->OnBandwidthFeedback(5, record); });
  EXPECT_EQ(fec_->last_bitrate, 184000u);  // no overhead reported yet
  EXPECT_EQ(fec_->last_rtt, 0);
}

// One H.264 IDR slice of a few bytes, as one fragment.
class TinyImage {
 public:
  TinyImage() : image_(bytes_, sizeof(bytes_), sizeof(bytes_)) {
    image_.frame_type = kVideoFrameKey;
    image_.rtp_timestamp = 9000;
    fragmentation_.allocate(1);
    fragmentation_.fragmentationOffset[0] = 4;
    fragmentation_.fragmentationLength[0] = sizeof(bytes_) - 4;
  }
  const EncodedImage& image() const { return image_; }
  const RtpFragmentationHeader* fragmentation() const { return &fragmentation_; }

 private:
  uint8_t bytes_[12] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43, 0x10, 0x20, 0x30};
  EncodedImage image_;
  RtpFragmentationHeader fragmentation_;
};

// The layer split the encoder hands over reaches the RTP modules (their next
// RTCP report carries it) only while the encoder has a target rate.
TEST_F(VideoSendStreamImplTest, LayerSplitReachesTheRtpSenderOnlyWithAnEncoderTarget) {
  Build();
  const TinyImage image;
  OnWorker([this, &image] {
    impl_->Start();
    // A sent frame: the report needs its RTP time.
    impl_->OnEncodedFrame(image.image(), nullptr, image.fragmentation());
  });
  VideoBitrateAllocation allocation;
  allocation.SetLayerBitrate(0, 0, 200000);
  allocation.SetLayerBitrate(0, 1, 100000);
  // The kbps of every target-bitrate item in the next report.
  auto reported = [this] {
    std::vector<uint32_t> kbps;
    EXPECT_EQ(impl_->rtp_video_sender()->rtp_modules()[0]->SendRtcp(kRtcpReport), 0);
    const std::vector<std::vector<uint8_t>> packets = transport_.RtcpPackets();
    if (packets.empty()) return kbps;
    for (const std::vector<uint32_t>& item : TargetBitrateItems(packets.back())) {
      kbps.push_back(item[2]);
    }
    return kbps;
  };
  impl_->OnLayerAllocation(allocation);  // no target yet: dropped
  EXPECT_TRUE(reported().empty());
  OnWorker([this] { impl_->OnBitrateUpdated(800000, 0, 20, 0); });
  impl_->OnLayerAllocation(allocation);
  EXPECT_EQ(reported(), (std::vector<uint32_t>{200, 100}));
}

// A started stream checks its encoder every two seconds: silent through one
// whole check, it leaves the allocator once; the first check after it
// produces again brings it back. Stopping ends the checks.
TEST_F(VideoSendStreamImplTest, SilentEncoderLeavesTheAllocatorUntilItProducesAgain) {
  Build();
  std::vector<std::function<void()>> checks;  // touched on the worker queue only
  std::vector<uint32_t> delays;
  OnWorker([this, &checks, &delays] {
    impl_->SetDelayedPosterForTest(
        [&checks, &delays](std::function<void()> task, uint32_t delay_ms) {
          checks.push_back(std::move(task));
          delays.push_back(delay_ms);
        });
    impl_->Start();
    impl_->OnEncoderConfigurationChanged({Stream(50000, 800000, 2000000)}, 0);
    impl_->OnBitrateUpdated(1000000, 0, 10, 0);
  });
  // Runs the one scheduled check; false when none was scheduled.
  auto run_check = [this, &checks]() {
    bool ran = false;
    OnWorker([&checks, &ran] {
      if (checks.empty()) return;
      std::function<void()> task = std::move(checks.front());
      checks.erase(checks.begin());
      task();
      ran = true;
    });
    return ran;
  };
  const TinyImage image;
  const size_t registrations = allocator_.configs.size();
  RtcLogLines lines;
  struct Step {
    const char* name;
    bool frame_before;
    int removed;
    size_t added;
  };
  const Step steps[] = {
      {"frames: nothing changes", true, 0, 0},          {"silent: removed", false, 1, 0},
      {"still silent: removed only once", false, 1, 0}, {"frames again: added back", true, 1, 1},
      {"frames go on: nothing more", true, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.frame_before) impl_->OnEncodedFrame(image.image(), nullptr, image.fragmentation());
    ASSERT_TRUE(run_check());
    EXPECT_EQ(allocator_.removed, step.removed);
    EXPECT_EQ(allocator_.configs.size() - registrations, step.added);
  }
  EXPECT_EQ(lines.count("SignalEncoderTimedOut, Encoder timed out."), 1);
  EXPECT_EQ(lines.count("SignalEncoderActive, Encoder is active."), 1);
  OnWorker([&delays] {
    for (uint32_t delay : delays) EXPECT_EQ(delay, VideoSendStreamImpl::kEncoderTimeoutMs);
  });

  OnWorker([this] { impl_->Stop(); });
  EXPECT_EQ(allocator_.removed, 2);
  ASSERT_TRUE(run_check());   // the check scheduled before the stop ends
  EXPECT_FALSE(run_check());  // without scheduling another
  EXPECT_EQ(allocator_.removed, 2);
}

// A stopped stream never left the allocator for a silent encoder it had no
// rate for; a check left over after destruction does nothing.
TEST_F(VideoSendStreamImplTest, EncoderActivityCheckWithoutRateOrStream) {
  Build();
  std::vector<std::function<void()>> checks;
  OnWorker([this, &checks] {
    impl_->SetDelayedPosterForTest(
        [&checks](std::function<void()> task, uint32_t) { checks.push_back(std::move(task)); });
    impl_->Start();
  });
  RtcLogLines lines;
  OnWorker([&checks] {
    std::function<void()> task = std::move(checks.front());
    checks.clear();
    task();  // silent, but no rate yet: stays registered
  });
  EXPECT_EQ(allocator_.removed, 0);
  EXPECT_EQ(lines.count("SignalEncoderTimedOut"), 0);
  OnWorker([this, &checks] {
    impl_.reset();
    ASSERT_EQ(checks.size(), 1u);
    checks.front()();  // the stream is gone
  });
  EXPECT_EQ(lines.count("SignalEncoder"), 0);
}

class RecordingPostEncode : public EncodedFrameObserver {
 public:
  void EncodedFrameCallback(const Frame& frame) override {
    frames.push_back(frame);
    first_bytes.push_back(frame.length > 4 ? frame.data[4] : 0);
  }
  std::vector<Frame> frames;
  std::vector<uint8_t> first_bytes;
};

// The post-encode callback sees every image with its simulcast index (from
// VP8's information only), whether or not the RTP side takes it.
TEST_F(VideoSendStreamImplTest, PostEncodeCallbackSeesEveryImage) {
  RecordingPostEncode post_encode;
  config_.post_encode_callback = &post_encode;
  Build();
  struct Case {
    const char* name;
    VideoCodecType codec;
    bool has_info;
    uint8_t vp8_index;
    size_t expected_index;
  };
  const Case cases[] = {
      {"no information", kVideoCodecGeneric, false, 0, 0},
      {"H.264", kVideoCodecH264, true, 0, 0},
      {"VP8 stream 2", kVideoCodecVP8, true, 2, 2},
  };
  const TinyImage image;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecSpecificInfo info;
    info.codecType = c.codec;
    if (c.codec == kVideoCodecVP8) info.codecSpecific.VP8.simulcastIdx = c.vp8_index;
    post_encode.frames.clear();
    impl_->OnEncodedFrame(image.image(), c.has_info ? &info : nullptr, image.fragmentation());
    ASSERT_EQ(post_encode.frames.size(), 1u);
    const EncodedFrameObserver::Frame& frame = post_encode.frames[0];
    EXPECT_EQ(frame.length, 12u);
    EXPECT_EQ(post_encode.first_bytes.back(), 0x65);
    EXPECT_EQ(frame.frame_type, kVideoFrameKey);
    EXPECT_EQ(frame.rtp_timestamp, 9000u);
    EXPECT_EQ(frame.simulcast_index, c.expected_index);
  }
}

}  // namespace
}  // namespace webrtc
