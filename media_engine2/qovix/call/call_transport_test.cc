// The call on the real send-side transport controller: transport-wide
// feedback built from delivered packets leaves through the controller's
// packet router, round-trip times reach the network controller through the
// call statistics, and target rates come back to the call.
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/call/call_stats.h"
#include "media_engine2/webrtc/call/rtp_transport_controller_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "testing/media_engine_fakes/fake_call_streams.h"
#include "testing/media_engine_fakes/fake_network_controller.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_module.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

constexpr char kTwccUri[] = "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr uint32_t kRemoteSsrc = 4321;

std::vector<uint8_t> RtpBytes(uint16_t seq) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(5);
  RtpPacket packet(map);
  packet.SetSsrc(kRemoteSsrc);
  packet.SetSequenceNumber(seq);
  packet.SetPayloadType(96);
  packet.SetTimestamp(seq * 3000u);
  packet.SetExtension<TransportSequenceNumber>(seq);
  packet.AllocatePayload(200);
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.size());
}

// The receive module the feedback goes out through.
class FeedbackSink : public qovix::testing::FakeRtcpFeedbackSender {
 public:
  FeedbackSink() : FakeFeedbackSenderOf(99) {}
  bool SendFeedbackPacket(const rtcp::TransportFeedback& packet) override {
    notifier.update([&]() {
      for (const rtcp::TransportFeedback::ReceivedPacket& p : packet.GetReceivedPackets()) {
        acknowledged.push_back(p.sequence_number());
      }
    });
    return true;
  }
  qovix::testing::Notifier notifier;
  std::vector<uint16_t> acknowledged;  // under the notifier's lock
};

// A scripted controller that wakes the test on round-trip times.
class RttController : public qovix::testing::FakeNetworkController {
 public:
  RttController(const NetworkControlUpdate& update, qovix::testing::Notifier* notifier)
      : FakeNetworkController(update), notifier_(notifier) {}
  NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override {
    NetworkControlUpdate answer = FakeNetworkController::OnRoundTripTimeUpdate(msg);
    if (msg.smoothed) notifier_->update([&]() { smoothed_rtts.push_back(msg.round_trip_time); });
    return answer;
  }
  std::vector<int64_t> smoothed_rtts;  // under the notifier's lock

 private:
  qovix::testing::Notifier* const notifier_;
};

class RttControllerFactory : public NetworkControllerFactory {
 public:
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig) override {
    auto controller = std::make_unique<RttController>(update, &notifier);
    notifier.update([&]() { created = controller.get(); });
    return controller;
  }
  int64_t GetProcessInterval() const override { return kNotSet; }
  NetworkControlUpdate update;
  qovix::testing::Notifier notifier;
  RttController* created = nullptr;  // under the notifier's lock
};

class CallTransportTest : public ::testing::Test {
 protected:
  CallTransportTest() {
    TargetTransferRate target;
    target.target_rate = 450000;
    target.network_estimate.bandwidth = 800000;
    target.network_estimate.round_trip_time = 30000;
    factory_.update.target_rate = target;
    BitrateConstraints constraints;
    constraints.start_bitrate_bps = 300000;
    auto controller = std::make_unique<RtpTransportControllerSend>(RealTimeClock(), nullptr,
                                                                   &factory_, constraints);
    controller_ = controller.get();
    controller_->Router()->AddReceiveRtpModule(&feedback_sink_, false);
    call_ = Call::Create(Call::Config(), std::move(controller), &streams_);
  }
  ~CallTransportTest() override {
    if (stream_ != nullptr) call_->DestroyVideoReceiveStream(stream_);
    controller_->Router()->RemoveReceiveRtpModule(&feedback_sink_);
    call_.reset();
  }

  RttControllerFactory factory_;
  FeedbackSink feedback_sink_;
  qovix::testing::FakeCallStreamFactory streams_;
  RtpTransportControllerSend* controller_ = nullptr;
  std::unique_ptr<Call> call_;
  CallVideoReceiveStream* stream_ = nullptr;
};

TEST_F(CallTransportTest, DeliveredPacketsAreAcknowledgedThroughTheRouter) {
  VideoReceiveStream::Config config(nullptr);
  config.rtp.remote_ssrc = kRemoteSsrc;
  config.rtp.transport_cc = true;
  config.rtp.extensions.emplace_back(kTwccUri, 5);
  stream_ = call_->CreateVideoReceiveStream(config);
  const std::vector<uint16_t> sent = {10, 11, 12, 14};
  for (uint16_t seq : sent) {
    const std::vector<uint8_t> bytes = RtpBytes(seq);
    ASSERT_EQ(call_->DeliverIncomingPacket(MediaKind::kVideo, bytes.data(), bytes.size(), -1,
                                           PacketSideInfo()),
              DeliveryResult::kDelivered);
  }
  // The module process thread builds and sends the feedback on its own.
  ASSERT_TRUE(feedback_sink_.notifier.waitUntil(
      [this]() { return feedback_sink_.acknowledged.size() >= 4; }));
  std::unique_lock<std::mutex> lock = feedback_sink_.notifier.lock();
  EXPECT_EQ(feedback_sink_.acknowledged, sent);
}

TEST_F(CallTransportTest, RoundTripTimesAndTargetRatesTravelTheWholeLoop) {
  call_->SetMediaNetworkState(MediaKind::kVideo, NetworkState::kUp);
  VideoReceiveStream::Config config(nullptr);
  config.rtp.remote_ssrc = kRemoteSsrc;
  stream_ = call_->CreateVideoReceiveStream(config);  // video present: aggregate up
  call_->call_stats()->ReportRtt(70);
  // Call statistics smooth the reports once a second on the module thread.
  ASSERT_TRUE(factory_.notifier.waitUntil([this]() {
    return factory_.created != nullptr && !factory_.created->smoothed_rtts.empty();
  }));
  {
    std::unique_lock<std::mutex> lock = factory_.notifier.lock();
    EXPECT_EQ(factory_.created->smoothed_rtts.front(), 70000);
  }
  // The controller's target reached the call on the controller's queue.
  rtc::Event done(false, false);
  controller_->WorkerQueue()->Post([&done]() { done.Set(); });
  ASSERT_TRUE(done.Wait(qovix::testing::kWaitLimitMs));
  const Call::Stats stats = call_->CollectStats();
  EXPECT_EQ(stats.send_bandwidth_bps, 800000);
  EXPECT_EQ(stats.rtt_ms, 30);
}

}  // namespace
}  // namespace webrtc
