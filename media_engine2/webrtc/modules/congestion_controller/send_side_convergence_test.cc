// The send-side congestion controller object in a closed loop over the
// simulated bottleneck, with its built-in GoogCc controller: media at the
// rate the controller reports, the pacer driven only through the
// controller's pacer controller, packets sent through the packet router onto
// the link, the receive side's transport-wide feedback coming back with the
// link's delay into the controller's feedback face. The capacity steps from
// 300 kbps to 1 Mbps and back; the reported rate must follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <utility>

#include "media_engine2/webrtc/modules/congestion_controller/receive_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/congestion_controller/send_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/pacing/paced_sender.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_module.h"
#include "testing/network_sim/simulated_link.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

constexpr size_t kPacketSize = 1200;
constexpr size_t kMinPaddingSize = 224;
constexpr uint32_t kSsrc = 777;
constexpr int64_t kFeedbackIntervalMs = 100;

class SendSideLoop : public NetworkChangedObserver {
 public:
  explicit SendSideLoop(const qovix::testing::LinkConfig& link_config)
      : link_(link_config), return_delay_ms_(link_config.delay_ms) {
    send_router_.AddSendRtpModule(&send_module_, true);
    receive_router_.AddReceiveRtpModule(&feedback_module_, true);
    controller_ = std::make_unique<SendSideCongestionController>(
        &clock_, queue_.get(), nullptr, &pacer_adapter_, 300000, 30000, 2500000, nullptr);
    // Time is the simulation's: the loop runs the periodic work itself.
    controller_->DisablePeriodicTasks();
    controller_->RegisterNetworkObserver(this);
    controller_->SignalNetworkState(0);
    Flush();
  }
  ~SendSideLoop() override {
    queue_.reset();
    controller_.reset();
    send_router_.RemoveSendRtpModule(&send_module_);
    receive_router_.RemoveReceiveRtpModule(&feedback_module_);
  }

  void RunUntil(int64_t end_ms, int64_t capacity_bps) {
    link_.setRate(capacity_bps);
    while (clock_.TimeInMilliseconds() < end_ms) Tick();
  }
  int64_t now_ms() const { return clock_.TimeInMilliseconds(); }
  int64_t target_bps() const { return reported_bps_; }
  int64_t queue_delay_ms() const { return link_.queueDelayUs(clock_.TimeInMicroseconds()) / 1000; }

  // On the controller's queue; read by the loop after a flush.
  void OnNetworkChanged(uint32_t target_bps, uint8_t, int64_t, int64_t) override {
    reported_bps_ = target_bps;
  }

 private:
  class PacerAdapter : public CongestionPacer {
   public:
    explicit PacerAdapter(PacedSender* pacer) : pacer_(pacer) {}
    void SetPacingRates(uint32_t pacing, uint32_t padding) override {
      pacer_->SetPacingRates(pacing, padding);
    }
    void CreateProbeCluster(int bps) override { pacer_->CreateProbeCluster(bps); }
    void Pause() override { pacer_->Pause(); }
    void Resume() override { pacer_->Resume(); }
    void SetCongestionWindow(int64_t bytes) override { pacer_->SetCongestionWindow(bytes); }
    void UpdateOutstandingData(int64_t bytes) override { pacer_->UpdateOutstandingData(bytes); }
    int64_t ExpectedQueueTimeMs() const override { return pacer_->ExpectedQueueTimeMs(); }

   private:
    PacedSender* const pacer_;
  };

  class SendModule : public qovix::testing::FakeRtpRtcpModule {
   public:
    explicit SendModule(SendSideLoop* loop) : FakeRtpRtcpModule(kSsrc), loop_(loop) {}
    bool TimeToSendPacket(uint32_t, uint16_t, int64_t, bool,
                          const PacedPacketInfo& pacing_info) override {
      loop_->SendPacket(pacing_info, kPacketSize);
      return true;
    }
    size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) override {
      size_t sent = 0;
      while (sent < bytes) {
        const size_t size = std::max(kMinPaddingSize, std::min(bytes - sent, kPacketSize));
        loop_->SendPacket(pacing_info, size);
        sent += size;
      }
      return sent;
    }

   private:
    SendSideLoop* const loop_;
  };

  class FeedbackModule : public qovix::testing::FakeRtcpFeedbackSender {
   public:
    explicit FeedbackModule(SendSideLoop* loop) : FakeFeedbackSenderOf(kSsrc + 1), loop_(loop) {}
    bool SendFeedbackPacket(const rtcp::TransportFeedback& packet) override {
      loop_->pending_feedback_.emplace_back(loop_->now_ms() + loop_->return_delay_ms_, packet);
      return true;
    }

   private:
    SendSideLoop* const loop_;
  };

  void Flush() {
    rtc::Event done(false, false);
    queue_->Post([&done]() { done.Set(); });
    ASSERT_TRUE(done.Wait(qovix::testing::kWaitLimitMs));
  }

  void Tick() {
    const int64_t now = now_ms();
    if (now - last_periodic_ms_ >= SendSideCongestionController::kPacerQueueUpdateIntervalMs) {
      controller_->RunPeriodicTasksOnce();
      last_periodic_ms_ = now;
    }
    budget_bits_ += reported_bps_ / 1000;
    while (budget_bits_ >= static_cast<int64_t>(kPacketSize) * 8) {
      pacer_.InsertPacket(RtpPacketSender::kLowPriority, kSsrc, rtp_sequence_number_++, now,
                          kPacketSize, false);
      budget_bits_ -= kPacketSize * 8;
    }
    budget_bits_ = std::min<int64_t>(budget_bits_, kPacketSize * 8);
    if (pacer_.TimeUntilNextProcess() <= 0) pacer_.Process();
    for (const qovix::testing::SimulatedPacket& packet :
         link_.deliver(clock_.TimeInMicroseconds())) {
      ReceivedPacketHeader header;
      header.ssrc = kSsrc;
      header.extension.has_transport_sequence_number = true;
      header.extension.transport_sequence_number = static_cast<uint16_t>(packet.id);
      receive_side_.OnReceivedPacket(packet.arrival_us / 1000, packet.size, header);
    }
    if (now - last_feedback_ms_ >= kFeedbackIntervalMs) {
      receive_side_.GetRemoteBitrateEstimator(true)->Process();
      last_feedback_ms_ = now;
    }
    while (!pending_feedback_.empty() && pending_feedback_.front().first <= now) {
      controller_->OnTransportFeedback(pending_feedback_.front().second);
      pending_feedback_.pop_front();
    }
    Flush();
    clock_.AdvanceTimeMilliseconds(1);
  }

  void SendPacket(const PacedPacketInfo& info, size_t size) {
    const uint16_t seq = send_router_.AllocateSequenceNumber();
    controller_->AddPacket(kSsrc, seq, size, info);
    controller_->OnSentPacket(seq, now_ms());
    link_.send(seq, size, clock_.TimeInMicroseconds());
  }

  SimulatedClock clock_{1000000000};
  qovix::testing::SimulatedLink link_;
  const int64_t return_delay_ms_;
  PacketRouter send_router_;
  SendModule send_module_{this};
  PacedSender pacer_{&clock_, &send_router_, nullptr};
  PacerAdapter pacer_adapter_{&pacer_};
  PacketRouter receive_router_;
  FeedbackModule feedback_module_{this};
  ReceiveSideCongestionController receive_side_{&clock_, &receive_router_, &receive_router_};
  std::unique_ptr<rtc::TaskQueue> queue_ = std::make_unique<rtc::TaskQueue>("rtp_send_controller");
  std::unique_ptr<SendSideCongestionController> controller_;
  int64_t reported_bps_ = 0;
  int64_t budget_bits_ = 0;
  uint16_t rtp_sequence_number_ = 0;
  int64_t last_periodic_ms_ = -1000000;
  int64_t last_feedback_ms_ = 0;
  std::deque<std::pair<int64_t, rtcp::TransportFeedback>> pending_feedback_;
};

TEST(SendSideConvergenceTest, ReportedRateFollowsACapacityStepUpAndDown) {
  qovix::testing::LinkConfig link_config;
  link_config.rate_bps = 300000;
  link_config.delay_ms = 40;
  link_config.queue_bytes = 60000;
  SendSideLoop loop(link_config);
  const int64_t start = loop.now_ms();
  loop.RunUntil(start + 15000, 300000);
  const int64_t settled_low = loop.target_bps();

  const int64_t step_up = loop.now_ms();
  int64_t rampup_ms = -1;
  while (loop.now_ms() < step_up + 30000 && rampup_ms < 0) {
    loop.RunUntil(loop.now_ms() + 100, 1000000);
    if (loop.target_bps() >= 800000) rampup_ms = loop.now_ms() - step_up;
  }
  const int64_t step_down = loop.now_ms();
  int64_t max_queue_ms_late = 0;
  while (loop.now_ms() < step_down + 20000) {
    loop.RunUntil(loop.now_ms() + 100, 300000);
    if (loop.now_ms() >= step_down + 10000) {
      max_queue_ms_late = std::max(max_queue_ms_late, loop.queue_delay_ms());
    }
  }
  printf(
      "send side: %lld bps at 300 kbps; 80%% of 1 Mbps after %lld ms; queue 10-20 s after "
      "the drop at most %lld ms; final %lld bps\n",
      static_cast<long long>(settled_low), static_cast<long long>(rampup_ms),
      static_cast<long long>(max_queue_ms_late), static_cast<long long>(loop.target_bps()));
  // Before the step the rate sits near the capacity, not far above it.
  EXPECT_GE(settled_low, 150000);
  EXPECT_LE(settled_low, 450000);
  ASSERT_GE(rampup_ms, 0);
  EXPECT_LE(rampup_ms, 25000);
  EXPECT_LE(max_queue_ms_late, 500);
  EXPECT_GE(loop.target_bps(), 150000);
  EXPECT_LE(loop.target_bps(), 450000);
}

}  // namespace
}  // namespace webrtc
