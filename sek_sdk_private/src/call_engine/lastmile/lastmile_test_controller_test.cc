#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_support.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using lastmile_test::lastmileAnswer;
using lastmile_test::ManualLastmileClock;
using lastmile_test::read;
using lastmile_test::RecordingLink;
using lastmile_test::wire;

// Drives one controller on a hand-moved clock and plays the probe server
// through its recording link.
class LastmileControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<LastmileTestController> make(bool up, bool down, uint32_t up_bps,
                                               uint32_t down_bps) {
    LastmileProbeHost host;
    host.transport.clock = clock_.clock();
    host.transport.makeLink = [this](commons::ILinkListener* listener) -> commons::ILink* {
      return new RecordingLink(&link_, listener);
    };
    host.transport.requestServer = [this](const std::string&) { ++server_requests_; };
    host.networkType = [this] { return network_type_; };
    host.onQuality = [this](int grade) {
      grades_.push_back(grade);
      if (destroy_on_quality_) probe_.reset();
    };
    host.onResult = [this](const LastmileReport& report) {
      results_.push_back(report);
      if (destroy_on_result_) probe_.reset();
    };
    LastmileProbeConfig config;
    config.probeUplink = up;
    config.probeDownlink = down;
    config.expectedUplinkBitrate = up_bps;
    config.expectedDownlinkBitrate = down_bps;
    return std::make_unique<LastmileTestController>(std::move(host), config);
  }

  // The access point names the server and the link comes up.
  void connect() {
    probe_->transport().onApAnswer(lastmileAnswer({{"127.0.0.1", 5000, "t"}}));
    link_.listener->onLinkConnected(link_.current, true);
  }

  // Answers every ping `rtt` ms after it was sent, moving the clock in
  // 10 ms steps for `ms`.
  void answerPings(uint64_t ms, uint64_t rtt) {
    for (uint64_t spent = 0; spent < ms && probe_; spent += 10) {
      clock_.advance(10);
      const std::vector<std::string> pings = link_.sentOf(kLastmilePingUri);
      while (answered_ < pings.size() && probe_) {
        DetectionPing ping;
        ASSERT_TRUE(read(pings[answered_], &ping));
        if (ping.sendTimeMs + rtt > clock_.now) break;
        DetectionPong pong;
        pong.seq = ping.seq;
        pong.echoTimeMs = ping.sendTimeMs;
        pong.serverTimeMs = 70000 + ping.sendTimeMs;
        ++answered_;
        link_.receive(wire(pong));
      }
    }
  }

  DetectionRequest lastRequest() {
    DetectionRequest request;
    const std::vector<std::string> sent = link_.sentOf(kLastmileRequestUri);
    EXPECT_FALSE(sent.empty());
    if (!sent.empty()) {
      EXPECT_TRUE(read(sent.back(), &request));
    }
    return request;
  }

  // Downlink data of the current test: seqs in order, `bytes` of padding each.
  void sendDownlink(const std::vector<uint32_t>& seqs, size_t bytes = 100) {
    for (uint32_t seq : seqs) {
      DetectionData data;
      data.seq = seq;
      data.version = probe_->transport().version();
      data.padding.assign(bytes, 'd');
      link_.receive(wire(data));
    }
  }

  void sendStat(uint32_t kbps) {
    DetectionStat stat;
    stat.version = probe_->transport().version();
    stat.stats = {{2, kbps}};
    link_.receive(wire(stat));
  }

  void respond(uint32_t code) {
    DetectionResponse response;
    response.version = probe_->transport().version();
    response.code = code;
    link_.receive(wire(response));
  }

  // Ping-pong of 2 s with a 30 ms round trip, then the downlink loss test
  // is asked for.
  void pingPong() {
    connect();
    answerPings(2100, 30);
    if (!probe_) return;  // the application ended it
    ASSERT_EQ(probe_->transport().state(), LastmileProbeTransport::kDownlinkDetecting);
  }

  ManualLastmileClock clock_;
  RecordingLink::Record link_;
  int server_requests_ = 0;
  int32_t network_type_ = 1;
  size_t answered_ = 0;
  std::vector<int> grades_;
  std::vector<LastmileReport> results_;
  bool destroy_on_quality_ = false;
  bool destroy_on_result_ = false;
  std::unique_ptr<LastmileTestController> probe_;
};

TEST_F(LastmileControllerTest, NoServerWithinTwoSecondsFails) {
  for (int32_t network : {1, 0}) {
    grades_.clear();
    results_.clear();
    network_type_ = network;
    probe_ = make(true, true, 500000, 500000);
    EXPECT_EQ(server_requests_, network == 1 ? 1 : 2);
    clock_.advance(1999);
    EXPECT_TRUE(results_.empty());
    clock_.advance(1);
    // Not measured (or no network), then the failed result.
    EXPECT_EQ(grades_, std::vector<int>({network == 1 ? 0 : 6}));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].state, 3);
    EXPECT_EQ(probe_->phase(), LastmileTestController::kDetectNone);
    EXPECT_EQ(clock_.armed(), 0u);
  }
}

TEST_F(LastmileControllerTest, PongsButNoDownlinkDataGradesThenFailsAfterSevenSeconds) {
  probe_ = make(true, true, 400000, 800000);
  pingPong();
  // The grade of the ping-pong, and the downlink loss test at the expected
  // downlink rate for 2 s.
  EXPECT_EQ(grades_, std::vector<int>({1}));
  EXPECT_EQ(lastRequest().downlinkKbps, 800u);
  EXPECT_EQ(lastRequest().downlinkDurationMs, 2000u);
  EXPECT_EQ(probe_->measurements().rtt(), 30);
  DetectionRequest first;
  ASSERT_TRUE(read(link_.sentOf(kLastmileRequestUri).front(), &first));
  clock_.advance(first.sendTimeMs + 6999 - clock_.now);
  EXPECT_TRUE(results_.empty());
  clock_.advance(1);
  EXPECT_EQ(grades_, std::vector<int>({1, 0}));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].state, 3);
  EXPECT_EQ(results_[0].rtt, 30u);
  EXPECT_EQ(results_[0].uplink.packetLossRate, 0u);
  EXPECT_EQ(results_[0].downlink.packetLossRate, 0u);
  EXPECT_EQ(results_[0].uplink.availableBandwidth, 0u);
}

TEST_F(LastmileControllerTest, WithoutBandwidthStagesEndsAfterTheDownlinkLossTest) {
  probe_ = make(false, false, 400000, 500);
  pingPong();
  // Below 1000 bps the loss test asks for 50 kbps.
  EXPECT_EQ(lastRequest().downlinkKbps, 50u);
  sendDownlink({0, 1, 2, 4});
  clock_.advance(2000);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].state, 1);
  // One of five lost: 1 * 100 / 4; the round trip lost nothing, so the
  // downlink is charged with no more than that.
  EXPECT_EQ(results_[0].downlink.packetLossRate, 0u);
  EXPECT_EQ(results_[0].uplink.packetLossRate, 0u);
  EXPECT_EQ(results_[0].uplink.availableBandwidth, 0u);
  EXPECT_EQ(results_[0].downlink.availableBandwidth, 0u);
  // The transport stays linked and idle.
  EXPECT_EQ(probe_->transport().state(), LastmileProbeTransport::kReady);
}

TEST_F(LastmileControllerTest, PingSizeFollowsTheExpectedUplinkRate) {
  struct Case {
    uint32_t bps;
    uint16_t period;
    size_t padding;
  };
  const std::vector<Case> cases = {
      {100000, 20, 250}, {800000, 10, 1000}, {3200000, 3, 1201}, {6000000, 2, 1250}};
  for (const Case& c : cases) {
    link_ = RecordingLink::Record();
    answered_ = 0;
    testing::LogCapture log;
    probe_ = make(false, false, c.bps, 0);
    connect();
    EXPECT_EQ(probe_->pingIntervalMs(), c.period) << c.bps;
    ASSERT_FALSE(link_.sentOf(kLastmilePingUri).empty());
    EXPECT_EQ(link_.sentOf(kLastmilePingUri)[0].size(), 20 + c.padding) << c.bps;
    EXPECT_EQ(log.count("Lastmile test getTxOptionsByBps bps(6000000) out of range"),
              c.bps > 5000000 ? 1 : 0);
  }
}

TEST_F(LastmileControllerTest, UplinkStageEndsAtTheExpectedRate) {
  probe_ = make(true, false, 300000, 400000);
  pingPong();
  sendDownlink({0, 1, 2, 3});
  clock_.advance(2000);
  ASSERT_EQ(probe_->phase(), LastmileTestController::kDetectUplinkBwe);
  DetectionRequest request = lastRequest();
  EXPECT_EQ(request.uplinkValue, 50u);
  EXPECT_EQ(request.downlinkKbps, 0u);
  // The server measured 400 kbps: above the expected 300,000 at once.
  sendStat(400);
  EXPECT_FALSE(link_.sentOf(kLastmileDataUri).empty());
  clock_.advance(500);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].state, 1);
  EXPECT_EQ(results_[0].uplink.availableBandwidth, 300000u);
  EXPECT_EQ(results_[0].downlink.availableBandwidth, 0u);
}

TEST_F(LastmileControllerTest, UplinkStageRisesThenStopsWhenTheRateNoLongerFollows) {
  probe_ = make(true, false, 5000000, 400000);
  pingPong();
  sendDownlink({0, 1, 2, 3});
  clock_.advance(2000);
  // First evaluation: records the figures and rises.
  sendStat(100);
  clock_.advance(500);
  EXPECT_EQ(probe_->rampupPhase(), 1);
  EXPECT_EQ(lastRequest().uplinkValue, 50u);
  // Sent at 200,000, received 110,000: factor 0.55 > 0.3, rises again.
  sendStat(110);
  clock_.advance(500);
  EXPECT_EQ(probe_->rampupPhase(), 2);
  // Sent at 400,000, received 30,000: factor 0.136; keeps once (limit 1),
  // then stops with that mean.
  sendStat(30);
  clock_.advance(500);
  EXPECT_TRUE(results_.empty());
  sendStat(30);
  clock_.advance(500);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].state, 1);
  EXPECT_EQ(results_[0].uplink.availableBandwidth, 30000u);
}

TEST_F(LastmileControllerTest, DownlinkStageMeasuresWindowsOfItsOwnData) {
  probe_ = make(false, true, 400000, 1000000);
  pingPong();
  sendDownlink({0, 1, 2, 3});
  clock_.advance(2000);
  ASSERT_EQ(probe_->phase(), LastmileTestController::kDetectDownlinkBwe);
  EXPECT_EQ(lastRequest().downlinkKbps, 100u);
  EXPECT_EQ(lastRequest().downlinkDurationMs, 1000u);
  // 12,500 bytes over 100 ms: 1,000,000 bps, the expected rate.
  sendDownlink({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1250);
  clock_.advance(100);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].state, 1);
  EXPECT_EQ(results_[0].downlink.availableBandwidth, 1000000u);
}

TEST_F(LastmileControllerTest, DownlinkStageRisesAfterItsFirstWindow) {
  probe_ = make(false, true, 400000, 3000000);
  pingPong();
  sendDownlink({0, 1, 2, 3});
  clock_.advance(2000);
  const uint32_t version = probe_->transport().version();
  sendDownlink({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 125);
  clock_.advance(100);
  EXPECT_EQ(probe_->rampupPhase(), 1);
  EXPECT_EQ(probe_->transport().version(), version + 1);
  EXPECT_EQ(lastRequest().downlinkKbps, 200u);
  // No data of the new test within 7 s: a bandwidth stage without reply.
  clock_.advance(7000);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].state, 2);
}

TEST_F(LastmileControllerTest, RefusalsEndTheProbe) {
  struct Case {
    uint32_t code;
    int state;
  };
  for (const Case& c : std::vector<Case>{{1, 3}, {2, 2}, {4, 2}, {7, 3}}) {
    link_ = RecordingLink::Record();
    answered_ = 0;
    grades_.clear();
    results_.clear();
    probe_ = make(true, true, 400000, 400000);
    pingPong();
    respond(c.code);
    ASSERT_EQ(results_.size(), 1u) << c.code;
    EXPECT_EQ(results_[0].state, c.state) << c.code;
    // Only the ping-pong's grade: a refusal reports no grade of its own.
    EXPECT_EQ(grades_.size(), 1u) << c.code;
    EXPECT_EQ(clock_.armed(), 0u) << c.code;
  }
}

TEST_F(LastmileControllerTest, LongRoundTripRaisesTheKeepLimit) {
  probe_ = make(true, true, 400000, 400000);
  connect();
  answerPings(3300, 1200);
  EXPECT_EQ(probe_->measurements().rtt(), 1200);
  EXPECT_EQ(probe_->keepLimit(), 2);
}

TEST_F(LastmileControllerTest, NetworkChangeEndsTheProbeEvenAfterItEnded) {
  probe_ = make(true, true, 400000, 400000);
  pingPong();
  probe_->onNetworkChanged(false);
  EXPECT_TRUE(results_.empty());
  probe_->onNetworkChanged(true);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].state, 3);
  probe_->onNetworkChanged(true);
  EXPECT_EQ(results_.size(), 2u);
  // A connect report restarts at the ping-pong.
  link_.listener->onLinkConnected(link_.current, true);
  EXPECT_EQ(probe_->phase(), LastmileTestController::kDetectPingPong);
  EXPECT_EQ(probe_->transport().state(), LastmileProbeTransport::kPingPong);
}

TEST_F(LastmileControllerTest, TheApplicationMayEndTheProbeFromItsCallbacks) {
  destroy_on_quality_ = true;
  probe_ = make(true, true, 400000, 400000);
  pingPong();
  EXPECT_EQ(probe_, nullptr);
  EXPECT_TRUE(results_.empty());

  destroy_on_quality_ = false;
  destroy_on_result_ = true;
  link_ = RecordingLink::Record();
  answered_ = 0;
  probe_ = make(true, true, 400000, 400000);
  pingPong();
  respond(1);
  EXPECT_EQ(probe_, nullptr);
  EXPECT_EQ(results_.size(), 1u);
  clock_.advance(10000);
  EXPECT_EQ(clock_.armed(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
