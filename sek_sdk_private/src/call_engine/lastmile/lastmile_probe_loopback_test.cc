// A whole probe over real UDP against the loopback stand-in of the probe
// server: the access point's answer names the stand-in, the transport links
// to it, and the controller reports what it measured.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_controller.h"
#include "testing/lastmile_server/lastmile_server.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::LastmileServer;
using qovix::testing::TestWorker;

// A probe takes seconds by design (2 s of pings, 2 s of loss test, the
// bandwidth stages): the limit only ends a broken run.
constexpr auto kProbeLimit = std::chrono::seconds(120);

class LastmileLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    worker_.run([&] { factory_ = std::make_unique<commons::LinkFactory>(worker_.get()); });
  }
  void TearDown() override {
    worker_.run([&] {
      probe_.reset();
      factory_.reset();
    });
    server_.stop();
  }

  void startProbe(bool up, bool down, uint32_t up_bps, uint32_t down_bps) {
    worker_.run([&] {
      LastmileProbeHost host;
      host.transport.clock = lastmileClockOn(worker_.get());
      host.transport.makeLink = [this](commons::ILinkListener* listener) {
        return factory_->createDatagramLink(listener, 0, nullptr);
      };
      // The access point answers later, on the worker, naming the stand-in.
      host.transport.requestServer = [this](const std::string&) {
        worker_.get()->asyncCall(QOVIX_FROM_HERE, [this] {
          ApEvent answer;
          answer.kindBits = base::kApKindLastmile;
          answer.addresses = {{"127.0.0.1", server_.port(), "ticket-7"}};
          if (probe_) probe_->transport().onApAnswer(answer);
        });
      };
      host.onQuality = [this](int grade) {
        std::lock_guard<std::mutex> lock(mutex_);
        grades_.push_back(grade);
      };
      host.onResult = [this](const LastmileReport& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(report);
        changed_.notify_all();
      };
      LastmileProbeConfig config;
      config.probeUplink = up;
      config.probeDownlink = down;
      config.expectedUplinkBitrate = up_bps;
      config.expectedDownlinkBitrate = down_bps;
      probe_ = std::make_unique<LastmileTestController>(std::move(host), config);
    });
  }

  // The first result, once it came.
  bool waitForResult(LastmileReport* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kProbeLimit, [&] { return !results_.empty(); })) return false;
    *out = results_.front();
    return true;
  }
  std::vector<int> gradesSoFar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grades_;
  }

  LastmileServer server_;
  TestWorker worker_{"LastmileWorker"};
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<LastmileTestController> probe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> grades_;
  std::vector<LastmileReport> results_;
};

TEST_F(LastmileLoopbackTest, WholeProbeMeasuresTheLoopbackPath) {
  startProbe(true, true, 300000, 300000);
  LastmileReport report;
  ASSERT_TRUE(waitForResult(&report));
  EXPECT_EQ(report.state, 1);
  // Both bandwidth stages found a rate, none above the largest reported.
  EXPECT_GT(report.uplink.availableBandwidth, 0u);
  EXPECT_LE(report.uplink.availableBandwidth, LastmileTestController::kMaxBps);
  EXPECT_GT(report.downlink.availableBandwidth, 0u);
  EXPECT_LE(report.downlink.availableBandwidth, LastmileTestController::kMaxBps);
  EXPECT_LE(report.uplink.packetLossRate, 100u);
  EXPECT_LE(report.downlink.packetLossRate, 100u);
  // The ping-pong graded the path before the result.
  const std::vector<int> grades_seen = gradesSoFar();
  ASSERT_FALSE(grades_seen.empty());
  EXPECT_GE(grades_seen[0], 1);
  EXPECT_LE(grades_seen[0], 5);

  // What the stand-in saw: pings, the loss test at the expected rate, the
  // uplink and downlink stages, every request with the access point's ticket.
  EXPECT_GT(server_.pings(), 0);
  EXPECT_GT(server_.uplinkDatagrams(), 0);
  EXPECT_EQ(server_.malformed(), 0);
  const std::vector<LastmileServer::Request> requests = server_.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].downlinkKbps, 300u);
  EXPECT_EQ(requests[0].downlinkDurationMs, 2000u);
  bool uplink = false;
  for (const LastmileServer::Request& request : requests) {
    EXPECT_EQ(request.ticket, "ticket-7");
    uplink = uplink || request.uplinkValue == 50;
  }
  EXPECT_TRUE(uplink);
  EXPECT_GT(requests.back().downlinkKbps, 0u);
}

TEST_F(LastmileLoopbackTest, ServerRefusingTheLossTestForNowEndsWithState2) {
  server_.setCode(LastmileServer::kDownlink, 2);
  startProbe(true, true, 300000, 300000);
  LastmileReport report;
  ASSERT_TRUE(waitForResult(&report));
  EXPECT_EQ(report.state, 2);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(gradesSoFar().size(), 1u);
}

TEST_F(LastmileLoopbackTest, SilentServerFailsTheProbe) {
  LastmileServer::Silence silence;
  silence.pongs = true;
  server_.setSilence(silence);
  startProbe(false, false, 300000, 300000);
  LastmileReport report;
  ASSERT_TRUE(waitForResult(&report));
  EXPECT_EQ(report.state, 3);
  // Pings went out and none came back: not measured.
  EXPECT_GT(server_.pings(), 0);
  EXPECT_EQ(gradesSoFar(), std::vector<int>({0}));
}

TEST_F(LastmileLoopbackTest, LateRepliesShowInTheRoundTrip) {
  server_.setReplyDelay(std::chrono::milliseconds(300));
  startProbe(false, false, 300000, 300000);
  LastmileReport report;
  ASSERT_TRUE(waitForResult(&report));
  EXPECT_EQ(report.state, 1);
  // Every pong was held 300 ms by the server before it left.
  EXPECT_GE(report.rtt, 300u);
}

TEST_F(LastmileLoopbackTest, AnotherTestsVersionIsNoReply) {
  // Everything versioned comes back under the next test's number: the loss
  // test's data is never taken, and the probe fails after its wait.
  server_.setVersionOffset(1);
  startProbe(false, false, 300000, 300000);
  LastmileReport report;
  ASSERT_TRUE(waitForResult(&report));
  EXPECT_EQ(report.state, 3);
  const std::vector<int> grades_seen = gradesSoFar();
  ASSERT_EQ(grades_seen.size(), 2u);
  EXPECT_GE(grades_seen[0], 1);
  EXPECT_EQ(grades_seen[1], 0);
  EXPECT_GE(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
