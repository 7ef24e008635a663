#include "sek_sdk/src/engine_adapter/engine/rtp_video_sender_wrapper.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "sek_sdk/src/engine_adapter/engine/call_loop_test_support.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/engine_adapter/engine/transport_controller_send_wrapper.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"

namespace qovix {
namespace rtc {
namespace {

// Senders register from the thread that makes them (a send stream's worker
// queue in the live case).
class RecordingCollector : public InertStatsCollector {
 public:
  void addRtpVideoSender(RtpVideoSenderWrapper* sender) override {
    std::lock_guard<std::mutex> lock(mutex_);
    senders_.push_back(sender);
  }
  void removeRtpVideoSender(RtpVideoSenderWrapper* sender) override {
    std::lock_guard<std::mutex> lock(mutex_);
    senders_.erase(std::remove(senders_.begin(), senders_.end(), sender), senders_.end());
  }
  std::vector<RtpVideoSenderWrapper*> senders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return senders_;
  }

 private:
  std::mutex mutex_;
  std::vector<RtpVideoSenderWrapper*> senders_;
};

class RtpVideoSenderWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto collector = collector_;
    setProcessReportSinks(
        {[collector]() -> std::shared_ptr<StatsCollector> { return collector; }, nullptr});
    webrtc::Call::Config config;
    controller_ =
        std::make_unique<TransportControllerSendWrapper>(&clock_, nullptr, nullptr, config);
  }
  void TearDown() override {
    controller_.reset();
    EXPECT_TRUE(collector_->senders().empty());
    setProcessReportSinks(ProcessReportSinks());
  }

  RtpVideoSenderWrapper* create(const std::vector<uint32_t>& ssrcs,
                                const std::map<uint32_t, webrtc::RtpState>& suspended = {}) {
    webrtc::VideoSendStream::Config::Rtp rtp;
    rtp.ssrcs = ssrcs;
    rtp.payload_name = "H264";
    rtp.payload_type = 127;
    rtp.c_name = "cname";
    return controller_->createVideoSenderWrapper(
        ssrcs, suspended, {}, rtp, webrtc::VideoSendStream::Config::Rtcp(), &transport_,
        webrtc::RtpSenderObservers(), nullptr);
  }

  webrtc::SimulatedClock clock_{50000 * 1000};
  std::shared_ptr<RecordingCollector> collector_ = std::make_shared<RecordingCollector>();
  testing::FakeTransport transport_;
  std::unique_ptr<TransportControllerSendWrapper> controller_;
};

TEST_F(RtpVideoSenderWrapperTest, OneSsrcPerSenderKeptByItsSsrc) {
  EXPECT_EQ(create({}), nullptr);
  EXPECT_EQ(create({11, 22}), nullptr);
  EXPECT_EQ(controller_->videoSenderWrapperCount(), 0u);
  EXPECT_TRUE(collector_->senders().empty());

  std::map<uint32_t, webrtc::RtpState> suspended;
  suspended[11].sequence_number = 700;
  RtpVideoSenderWrapper* a = create({11}, suspended);
  RtpVideoSenderWrapper* b = create({22});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(controller_->videoSenderWrapperCount(), 2u);
  EXPECT_EQ(controller_->videoSenderWrapper(11), a);
  EXPECT_EQ(controller_->videoSenderWrapper(22), b);
  EXPECT_EQ(collector_->senders(), (std::vector<RtpVideoSenderWrapper*>{a, b}));
  // The engine's sender is behind each wrapper, with the state it was given.
  ASSERT_EQ(a->GetRtpStates().count(11), 1u);
  EXPECT_EQ(a->GetRtpStates().at(11).sequence_number, 700);
  EXPECT_FALSE(a->IsActive());
  a->SetActive(true);
  EXPECT_TRUE(a->IsActive());
  EXPECT_TRUE(a->inner()->IsActive());

  controller_->destroyVideoSenderWrapper(a);
  EXPECT_EQ(controller_->videoSenderWrapper(11), nullptr);
  EXPECT_EQ(controller_->videoSenderWrapper(22), b);
  EXPECT_EQ(collector_->senders(), (std::vector<RtpVideoSenderWrapper*>{b}));
  controller_->destroyVideoSenderWrapper(a);  // gone already: ignored
  EXPECT_EQ(controller_->videoSenderWrapperCount(), 1u);
  // b is left for the controller's destructor (TearDown checks it unregistered).
}

TEST_F(RtpVideoSenderWrapperTest, ASecondSenderOfAnSsrcKeepsItsEntryWhenTheFirstGoes) {
  RtpVideoSenderWrapper* first = create({33});
  RtpVideoSenderWrapper* second = create({33});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(controller_->videoSenderWrapper(33), second);
  controller_->destroyVideoSenderWrapper(first);
  EXPECT_EQ(controller_->videoSenderWrapper(33), second);
  controller_->destroyVideoSenderWrapper(second);
  EXPECT_EQ(controller_->videoSenderWrapper(33), nullptr);
}

webrtc::EncodedImage imageWith(int64_t encode_begin, int64_t encode_end, int64_t captured,
                               std::vector<webrtc::FrameInterval> processing) {
  webrtc::EncodedImage image;
  image.encode_start_ms = encode_begin;
  image.encode_finish_ms = encode_end;
  image.frame_path_times[0] = captured;
  image.processing_intervals = std::move(processing);
  return image;
}

TEST_F(RtpVideoSenderWrapperTest, TimingsAccumulateAndAListOfOtherLengthStartsOver) {
  RtpVideoSenderWrapper* sender = create({44});
  ASSERT_NE(sender, nullptr);
  // Inactive engine sender: the image is refused, but its timings count.
  EXPECT_EQ(
      sender
          ->OnEncodedFrame(imageWith(1000, 1012, 990, {{995, 997}, {997, 1000}}), nullptr, nullptr)
          .error,
      webrtc::VideoEncoder::Callback::Result::ERROR_SEND_FAILED);
  sender->OnEncodedFrame(imageWith(2000, 2020, 1960, {{1970, 1980}, {1980, 1981}}), nullptr,
                         nullptr);
  // Unstamped fields add nothing.
  sender->OnEncodedFrame(imageWith(0, 0, 0, {{0, 0}, {0, 0}}), nullptr, nullptr);

  RtpVideoSenderWrapper::Record r = sender->snapshot();
  EXPECT_EQ(r.ssrc, 44);
  EXPECT_EQ(r.encode.count(), 2);
  EXPECT_EQ(r.encode.minimum(), 12);
  EXPECT_EQ(r.encode.maximum(), 20);
  EXPECT_EQ(r.encode.sum(), 32);
  EXPECT_EQ(r.captureToEncoded.count(), 2);
  EXPECT_EQ(r.captureToEncoded.sum(), 22 + 60);
  ASSERT_EQ(r.processing.size(), 2u);
  EXPECT_EQ(r.processing[0].sum(), 2 + 10);
  EXPECT_EQ(r.processing[1].sum(), 3 + 1);
  for (const util::AtomicStats& reserved : r.reserved) {
    EXPECT_EQ(reserved.count(), 0);
    EXPECT_EQ(reserved.minimum(), util::AtomicStats::kEmptyMinimum);
  }

  // The first snapshot (more than a period after construction) started a
  // new period; a third filter restarts the list with three fresh entries.
  sender->OnEncodedFrame(imageWith(3000, 3005, 2990, {{1, 2}, {1, 3}, {1, 5}}), nullptr, nullptr);
  r = sender->snapshot();
  EXPECT_EQ(r.encode.count(), 1);
  ASSERT_EQ(r.processing.size(), 3u);
  EXPECT_EQ(r.processing[0].count(), 1);
  EXPECT_EQ(r.processing[2].sum(), 4);
  // An empty list empties the statistics list.
  sender->OnEncodedFrame(imageWith(3000, 3005, 2990, {}), nullptr, nullptr);
  EXPECT_TRUE(sender->snapshot().processing.empty());
}

TEST_F(RtpVideoSenderWrapperTest, SnapshotsAccumulateWithinAPeriod) {
  RtpVideoSenderWrapper* sender = create({55});
  ASSERT_NE(sender, nullptr);
  sender->snapshot();  // starts a period now
  struct Step {
    int64_t advance_ms;
    int64_t expected_count;  // after adding one image
  };
  const Step steps[] = {
      {500, 1},  // 500 ms into the period
      {500, 2},  // 1000 ms: still the same period (only a longer one ends)
      {1, 3},    // 1001 ms: returns everything, then starts over
      {100, 1},  // the new period
  };
  for (const Step& step : steps) {
    clock_.AdvanceTimeMilliseconds(step.advance_ms);
    sender->OnEncodedFrame(imageWith(10, 15, 0, {}), nullptr, nullptr);
    EXPECT_EQ(sender->snapshot().encode.count(), step.expected_count) << step.advance_ms;
  }
}

// The SSRCs of the RTP packets that reach the wire (the pacer's thread).
class SsrcWire : public VideoPacketTransport {
 public:
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions&) override {
    if (length < 12) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    ssrcs_.insert(webrtc::ReadBigEndian32(data + 8));
    changed_.notify_all();
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  // Waits up to `limit` for a first packet; the SSRCs seen so far.
  std::set<uint32_t> waitForPacket(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return !ssrcs_.empty(); });
    return ssrcs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<uint32_t> ssrcs_;
};

// A call's video send stream of one SSRC sends through the controller's
// wrapper of that SSRC: the wrapper lives as long as the stream, the
// collector sees it, and the stream's encoded images pass it (their encode
// times are recorded) before their packets reach the wire.
TEST_F(RtpVideoSenderWrapperTest, ACallsSendStreamSendsThroughItsSsrcsWrapper) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  constexpr int kFps = 15;
  VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  MediaEngineManagerImpl manager;
  ::qovix::testing::LoopCall call(&manager, 300000, 1000000, 1);
  ASSERT_NE(call.builder, nullptr);
  auto* controller =
      dynamic_cast<TransportControllerSendWrapper*>(call.call->GetSendTransportController());
  ASSERT_NE(controller, nullptr);

  SsrcWire wire;
  auto source = std::make_shared<::qovix::testing::CountingNode>(nullptr, nullptr);
  source->start();
  auto encoder = std::make_shared<VideoEncoderNode>(nullptr, 0);
  encoder->setSources({source});
  encoder->setTransport(&wire);
  EncoderNodeConfiguration config;
  config.width = kWidth;
  config.height = kHeight;
  config.frameRate = kFps;
  config.bitrate = 800000;
  ASSERT_EQ(encoder->feedEncoderConfig(config), 0);
  SendPipelineParams send;
  send.builder = call.builder;
  send.ccType = 3;
  ASSERT_EQ(encoder->createSendPipeline(send), 0);
  ASSERT_NE(encoder->sendStream(0), nullptr);
  const uint32_t ssrc = encoder->ssrc(0);

  RtpVideoSenderWrapper* sender = controller->videoSenderWrapper(ssrc);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(controller->videoSenderWrapperCount(), 1u);
  EXPECT_EQ(collector_->senders(), (std::vector<RtpVideoSenderWrapper*>{sender}));

  // Frames at the source's rate until the first packet is out (the encoder
  // may drop the first ones while it is set up).
  std::set<uint32_t> sent;
  for (int i = 0; i < 10 * kFps && sent.empty(); ++i) {
    source->OnFrame(::qovix::testing::movingPicture(i, kWidth, kHeight, kFps));
    sent = wire.waitForPacket(std::chrono::milliseconds(1000 / kFps));
  }
  ASSERT_EQ(sent, std::set<uint32_t>{ssrc});
  // The image passed the wrapper before the sender made its packets.
  const RtpVideoSenderWrapper::Record record = sender->snapshot();
  EXPECT_EQ(record.ssrc, static_cast<int32_t>(ssrc));
  EXPECT_GE(record.encode.count(), 1);

  encoder->destroySendPipeline();
  EXPECT_EQ(controller->videoSenderWrapperCount(), 0u);
  EXPECT_TRUE(collector_->senders().empty());
  encoder->setTransport(nullptr);
  VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
