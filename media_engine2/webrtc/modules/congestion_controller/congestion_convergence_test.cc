// Closed loops over the simulated bottleneck: a source producing media at the
// controller's target rate, the pacer (pacing rate, probe clusters, padding,
// congestion window from the controller) sending through the packet router
// and an RTP module onto the link, the receive side (the receive-side
// congestion controller with its transport-wide feedback generator, sending
// through the receiver's packet router, for GoogCc; a receiver model writing
// back-channel reports and packet maps for the own controller), the return
// path with the link's delay, and the controller. The capacity steps from
// 300 kbps to 1 Mbps and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/congestion_controller/fixed_rate_network_controller.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "media_engine2/webrtc/modules/congestion_controller/qovix_cc_network_controller.h"
#include "media_engine2/webrtc/modules/congestion_controller/receive_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "media_engine2/webrtc/modules/pacing/paced_sender.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_module.h"
#include "testing/network_sim/back_channel_writer.h"
#include "testing/network_sim/simulated_link.h"

namespace webrtc {
namespace {

constexpr size_t kPacketSize = 1200;
constexpr uint32_t kSsrc = 1234;
// Fine enough for the pacer's probe bursts.
constexpr int64_t kTickMs = 1;
constexpr size_t kMinPaddingSize = 224;
constexpr int64_t kFeedbackIntervalMs = 100;

enum class Receiver { kTransportFeedback, kBackChannel, kNone };

class ClosedLoop {
 public:
  ~ClosedLoop() {
    send_router_.RemoveSendRtpModule(&send_module_);
    receive_router_.RemoveReceiveRtpModule(&feedback_module_);
  }
  ClosedLoop(NetworkControllerFactory* factory, Receiver receiver, int64_t max_bps,
             const qovix::testing::LinkConfig& link_config)
      : receiver_(receiver),
        link_(link_config),
        return_delay_ms_(link_config.delay_ms),
        process_interval_us_(factory->GetProcessInterval()) {
    NetworkControllerConfig config;
    config.starting_bandwidth = 300000;
    config.constraints.at_time = clock_.TimeInMicroseconds();
    config.constraints.min_data_rate = 30000;
    config.constraints.max_data_rate = max_bps;
    config.constraints.starting_rate = 300000;
    send_router_.AddSendRtpModule(&send_module_, true);
    receive_router_.AddReceiveRtpModule(&feedback_module_, true);
    controller_ = factory->Create(config);
    target_bps_ = 0;
    Apply(controller_->OnTargetRateConstraints(config.constraints));
    Apply(controller_->OnNetworkRouteChange({clock_.TimeInMicroseconds(), config.constraints}));
  }

  // Runs until `end_ms` of simulated time; the link capacity becomes
  // `capacity_bps` at the start.
  void RunUntil(int64_t end_ms, int64_t capacity_bps) {
    link_.setRate(capacity_bps);
    while (clock_.TimeInMilliseconds() < end_ms) Tick();
  }

  int64_t now_ms() const { return clock_.TimeInMilliseconds(); }
  int64_t target_bps() const { return target_bps_; }
  int64_t queue_delay_ms() const { return link_.queueDelayUs(clock_.TimeInMicroseconds()) / 1000; }

 private:
  // The sending RTP module: what the pacer sends through the router goes
  // onto the link.
  class SendModule : public qovix::testing::FakeRtpRtcpModule {
   public:
    explicit SendModule(ClosedLoop* loop) : FakeRtpRtcpModule(kSsrc), loop_(loop) {}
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
    ClosedLoop* const loop_;
  };

  // The receiver's RTCP module: transport feedback goes back with the
  // link's delay.
  class FeedbackModule : public qovix::testing::FakeRtcpFeedbackSender {
   public:
    explicit FeedbackModule(ClosedLoop* loop) : FakeFeedbackSenderOf(kSsrc + 1), loop_(loop) {}
    bool SendFeedbackPacket(const rtcp::TransportFeedback& packet) override {
      loop_->pending_transport_feedback_.push_back(
          {loop_->now_ms() + loop_->return_delay_ms_, packet});
      return true;
    }

   private:
    ClosedLoop* const loop_;
  };

  void Tick() {
    const int64_t now = now_ms();
    if (process_interval_us_ != kNotSet && now - last_process_ms_ >= process_interval_us_ / 1000) {
      Apply(controller_->OnProcessInterval({clock_.TimeInMicroseconds()}));
      last_process_ms_ = now;
    }
    SendMedia();
    Receive();
    if (now - last_feedback_ms_ >= kFeedbackIntervalMs) {
      BuildFeedback();
      last_feedback_ms_ = now;
    }
    DeliverFeedback();
    clock_.AdvanceTimeMilliseconds(kTickMs);
  }

  // The source: media at the target rate, queued in the pacer, which sends
  // when its process step is due.
  void SendMedia() {
    budget_bits_ += target_bps_ * kTickMs / 1000;
    while (budget_bits_ >= static_cast<int64_t>(kPacketSize) * 8) {
      pacer_.InsertPacket(RtpPacketSender::kLowPriority, kSsrc, rtp_sequence_number_++, now_ms(),
                          kPacketSize, false);
      budget_bits_ -= kPacketSize * 8;
    }
    budget_bits_ = std::min<int64_t>(budget_bits_, kPacketSize * 8);
    if (pacer_.TimeUntilNextProcess() <= 0) pacer_.Process();
  }

  void SendPacket(const PacedPacketInfo& info, size_t size) {
    const int64_t send_us = clock_.TimeInMicroseconds();
    ++sequence_number_;
    const uint16_t seq = send_router_.AllocateSequenceNumber();
    adapter_.AddPacket(kSsrc, seq, size, info);
    adapter_.OnSentPacket(seq, send_us / 1000);
    SentPacket sent;
    sent.send_time = send_us;
    sent.size = static_cast<int64_t>(size);
    sent.pacing_info = info;
    sent.sequence_number = sequence_number_;
    Apply(controller_->OnSentPacket(sent));
    link_.send(sequence_number_, size, send_us);
    pacer_.UpdateOutstandingData(static_cast<int64_t>(adapter_.GetOutstandingData()));
  }

  void Receive() {
    for (const qovix::testing::SimulatedPacket& packet :
         link_.deliver(clock_.TimeInMicroseconds())) {
      const int64_t arrival_ms = packet.arrival_us / 1000;
      if (receiver_ == Receiver::kTransportFeedback) {
        ReceivedPacketHeader header;
        header.ssrc = kSsrc;
        header.extension.has_transport_sequence_number = true;
        header.extension.transport_sequence_number = static_cast<uint16_t>(packet.id);
        receive_side_.OnReceivedPacket(arrival_ms, packet.size, header);
      } else {
        received_[packet.id] = arrival_ms;
        received_bytes_.push_back({arrival_ms, packet.size});
        last_one_way_ms_ = (packet.arrival_us - packet.send_us) / 1000;
      }
    }
  }

  void BuildFeedback() {
    if (receiver_ == Receiver::kTransportFeedback) {
      receive_side_.GetRemoteBitrateEstimator(true)->Process();
      return;
    }
    if (receiver_ != Receiver::kBackChannel || received_.empty()) return;
    // The receiver model: a packet map of what arrived since the last map
    // and a bandwidth report of the rate received over the last 500 ms
    // and the loss of the mapped span.
    const uint64_t first = next_map_frn_ == 0 ? received_.begin()->first : next_map_frn_;
    const uint64_t last = received_.rbegin()->first;
    int lost = 0;
    int expected = 0;
    for (uint64_t start = first; start <= last; start += 255) {
      std::vector<bool> bits;
      for (uint64_t seq = start; seq <= last && bits.size() < 255; ++seq) {
        const bool arrived = received_.count(seq) != 0;
        bits.push_back(arrived);
        lost += arrived ? 0 : 1;
        ++expected;
      }
      Queue(qovix::testing::backChannelPacketMap(static_cast<uint32_t>(start), bits));
    }
    next_map_frn_ = last + 1;
    received_.erase(received_.begin(), received_.upper_bound(last));
    const int64_t now = now_ms();
    while (!received_bytes_.empty() && received_bytes_.front().first < now - 500) {
      received_bytes_.pop_front();
    }
    int64_t bytes = 0;
    for (const auto& entry : received_bytes_) bytes += static_cast<int64_t>(entry.second);
    const uint16_t kbps = static_cast<uint16_t>(std::min<int64_t>(bytes * 8 / 500, 65535));
    const uint16_t loss_q15 =
        static_cast<uint16_t>(expected > 0 ? int64_t{lost} * 32768 / expected : 0);
    // The delay value: the one-way delay of the newest packet (the core
    // judges its rise over the smallest one reported).
    Queue(qovix::testing::backChannelBandwidthReport(
        kbps, {qovix::testing::lossItem(loss_q15),
               qovix::testing::delayItem(0, static_cast<int32_t>(last_one_way_ms_))}));
  }

  void Queue(const std::string& message) {
    pending_messages_.push_back({now_ms() + return_delay_ms_, message});
  }

  void DeliverFeedback() {
    const int64_t now = now_ms();
    while (!pending_transport_feedback_.empty() &&
           pending_transport_feedback_.front().first <= now) {
      adapter_.OnTransportFeedback(pending_transport_feedback_.front().second);
      pending_transport_feedback_.pop_front();
      TransportPacketsFeedback report;
      report.feedback_time = clock_.TimeInMicroseconds();
      for (const PacketFeedback& packet : adapter_.GetTransportFeedbackVector()) {
        PacketResult result;
        if (packet.send_time_ms >= 0) {
          SentPacket sent;
          sent.send_time = MsToUs(packet.send_time_ms);
          sent.size = packet.payload_size;
          sent.pacing_info = packet.pacing_info;
          sent.sequence_number = packet.long_sequence_number;
          result.sent_packet = sent;
        }
        if (packet.arrival_time_ms != PacketFeedback::kNotReceived) {
          result.receive_time = MsToUs(packet.arrival_time_ms);
        }
        report.packet_feedbacks.push_back(result);
      }
      Apply(controller_->OnTransportPacketsFeedback(report));
      pacer_.UpdateOutstandingData(static_cast<int64_t>(adapter_.GetOutstandingData()));
    }
    while (!pending_messages_.empty() && pending_messages_.front().first <= now) {
      TransportPacketsFeedback report;
      report.feedback_time = clock_.TimeInMicroseconds();
      report.back_channel_message = pending_messages_.front().second;
      pending_messages_.pop_front();
      Apply(controller_->OnTransportPacketsFeedback(report));
    }
  }

  void Apply(const NetworkControlUpdate& update) {
    if (update.target_rate) target_bps_ = update.target_rate->target_rate;
    if (update.pacer_config && update.pacer_config->time_window > 0) {
      const PacerConfig& config = *update.pacer_config;
      pacer_.SetPacingRates(
          static_cast<uint32_t>(config.data_window * 8000000 / config.time_window),
          static_cast<uint32_t>(config.pad_window * 8000000 / config.time_window));
    }
    for (const ProbeClusterConfig& config : update.probe_cluster_configs) {
      pacer_.CreateProbeCluster(static_cast<int>(config.target_data_rate));
    }
    if (update.congestion_window) pacer_.SetCongestionWindow(*update.congestion_window);
  }

  SimulatedClock clock_{1000000000};
  const Receiver receiver_;
  qovix::testing::SimulatedLink link_;
  const int64_t return_delay_ms_;
  const int64_t process_interval_us_;
  std::unique_ptr<NetworkControllerInterface> controller_;
  TransportFeedbackAdapter adapter_{&clock_};
  PacketRouter send_router_;
  SendModule send_module_{this};
  PacedSender pacer_{&clock_, &send_router_, nullptr};
  PacketRouter receive_router_;
  FeedbackModule feedback_module_{this};
  ReceiveSideCongestionController receive_side_{&clock_, &receive_router_, &receive_router_};
  int64_t target_bps_ = 0;
  int64_t budget_bits_ = 0;
  int64_t sequence_number_ = 0;
  uint16_t rtp_sequence_number_ = 0;
  int64_t last_process_ms_ = -1000000;
  int64_t last_feedback_ms_ = 0;
  std::deque<std::pair<int64_t, rtcp::TransportFeedback>> pending_transport_feedback_;
  std::deque<std::pair<int64_t, std::string>> pending_messages_;
  std::map<uint64_t, int64_t> received_;
  std::deque<std::pair<int64_t, size_t>> received_bytes_;
  uint64_t next_map_frn_ = 0;
  int64_t last_one_way_ms_ = 0;
};

struct StepResult {
  int64_t rampup_ms = -1;         // to 80 % of 1 Mbps after the step up
  int64_t max_queue_ms_late = 0;  // queue delay 10-25 s after the step down
  int64_t final_target_bps = 0;
};

StepResult RunStep(NetworkControllerFactory* factory, Receiver receiver, int64_t max_bps) {
  qovix::testing::LinkConfig link_config;
  link_config.rate_bps = 300000;
  link_config.delay_ms = 40;
  link_config.queue_bytes = 60000;
  ClosedLoop loop(factory, receiver, max_bps, link_config);
  const int64_t start = loop.now_ms();
  loop.RunUntil(start + 20000, 300000);
  StepResult result;
  const int64_t step_up = loop.now_ms();
  while (loop.now_ms() < step_up + 30000) {
    loop.RunUntil(loop.now_ms() + 100, 1000000);
    if (result.rampup_ms < 0 && loop.target_bps() >= 800000) {
      result.rampup_ms = loop.now_ms() - step_up;
    }
  }
  const int64_t step_down = loop.now_ms();
  while (loop.now_ms() < step_down + 25000) {
    loop.RunUntil(loop.now_ms() + 100, 300000);
    if (loop.now_ms() >= step_down + 10000) {
      result.max_queue_ms_late = std::max(result.max_queue_ms_late, loop.queue_delay_ms());
    }
  }
  result.final_target_bps = loop.target_bps();
  return result;
}

TEST(CongestionConvergenceTest, GoogCcFollowsACapacityStep) {
  GoogCcNetworkControllerFactory factory(nullptr);
  const StepResult result = RunStep(&factory, Receiver::kTransportFeedback, 2500000);
  printf(
      "goog_cc: 80%% of 1 Mbps after %lld ms; queue 10-25 s after the drop at most %lld ms; "
      "final target %lld bps\n",
      static_cast<long long>(result.rampup_ms), static_cast<long long>(result.max_queue_ms_late),
      static_cast<long long>(result.final_target_bps));
  ASSERT_GE(result.rampup_ms, 0);
  // Measured (deterministic): 18.5 s without periodic probing (the
  // multiplicative increase), 253 ms, 293 kbps.
  EXPECT_LE(result.rampup_ms, 25000);
  EXPECT_LE(result.max_queue_ms_late, 500);
  EXPECT_LE(result.final_target_bps, 450000);
}

TEST(CongestionConvergenceTest, OwnControllerFollowsACapacityStep) {
  QovixCcNetworkControllerFactory factory(nullptr);
  // A maximum above the link, so the quiet path may probe upward.
  const StepResult result = RunStep(&factory, Receiver::kBackChannel, 2000000);
  printf(
      "qovix_cc: 80%% of 1 Mbps after %lld ms; queue 10-25 s after the drop at most %lld ms; "
      "final target %lld bps\n",
      static_cast<long long>(result.rampup_ms), static_cast<long long>(result.max_queue_ms_late),
      static_cast<long long>(result.final_target_bps));
  ASSERT_GE(result.rampup_ms, 0);
  // Measured (deterministic): 3.6 s, 310 ms, 273 kbps.
  EXPECT_LE(result.rampup_ms, 10000);
  EXPECT_LE(result.max_queue_ms_late, 600);
  EXPECT_LE(result.final_target_bps, 450000);
}

TEST(CongestionConvergenceTest, FixedRateControllerKeepsItsRate) {
  SimulatedClock clock(0);
  FixedRateNetworkControllerFactory factory(&clock);
  qovix::testing::LinkConfig link_config;
  link_config.rate_bps = 300000;
  ClosedLoop loop(&factory, Receiver::kNone, 2000000, link_config);
  loop.RunUntil(loop.now_ms() + 5000, 300000);
  EXPECT_EQ(loop.target_bps(), 300000);
  loop.RunUntil(loop.now_ms() + 5000, 1000000);
  EXPECT_EQ(loop.target_bps(), 300000);
}

}  // namespace
}  // namespace webrtc
