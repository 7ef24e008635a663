// A connection's last-mile probe through the process's own services: its
// access-point client asks the access-point stand-in for a probe server
// (uri 67, answered by 68 naming the probe-server stand-in), the probe runs
// over loopback UDP, and the connection's observers hear the grade and the
// result.
#include "sek_sdk/src/main/core/connection_lastmile_probe.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/connection_call_services.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/ap_server/ap_server.h"
#include "testing/lastmile_server/lastmile_server.h"

namespace qovix {
namespace rtc {
namespace {

using testing_support::ConnectionFixture;
using testing_support::RecordingObserver;

class ConnectionLastmileProbeTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    ASSERT_TRUE(ap_.start());
    ASSERT_TRUE(probe_server_.start());
    commons::ApAddressEntry entry;
    entry.ip = {127, 0, 0, 1};
    entry.port = probe_server_.port();
    entry.ticket = "probe-ticket";
    ap_.setServers({entry});
    // The base context's links and network monitor come with its worker.
    ASSERT_NE(base_context_->getWorker(), nullptr);
    flushMajor();
    onMajor([&] {
      base_context_->setCryptoAccess(false);
      base_context_->setSecureLinks(false);
    });
  }
  void TearDown() override {
    ConnectionFixture::TearDown();
    probe_server_.stop();
    ap_.stop();
  }

  // A connection whose call takes the process's services, with the access
  // points at the stand-in.
  void makeProcessConnection() {
    dropConnection();
    ConnectionServices s = services();
    s.callServices = [this] {
      CallServices call = makeProcessCallServices(base_context_.get(), nullptr);
      call.setApStaticAddresses({"127.0.0.1"}, ap_.port());
      return call;
    };
    connection_ =
        std::make_unique<RtcConnectionImpl>(base_context_.get(), kConnId, 1, std::move(s));
    ASSERT_EQ(connection_->initializeEx(base::QovixServiceConfiguration(),
                                        RtcConnectionConfigurationEx()),
              0);
    ASSERT_EQ(connection_->registerObserver(&observer_), 0);
  }

  // The probe takes seconds by design; each wait below is bounded.
  bool waitForResult() {
    for (int round = 0; round < 24; ++round) {
      if (!observer_.linesStarting("onLastmileProbeResult").empty()) return true;
      observer_.waitForCount(observer_.lines().size() + 1);
    }
    return !observer_.linesStarting("onLastmileProbeResult").empty();
  }

  testing::ApServer ap_;
  testing::LastmileServer probe_server_;
};

TEST_F(ConnectionLastmileProbeTest, AProbeRunReachesTheApplication) {
  makeProcessConnection();
  // The device is on Wi-Fi (the call itself has not learnt its network).
  onMajor([&] {
    base::NetworkInfo wifi;
    wifi.networkType = kNetworkWifi;
    ASSERT_NE(base_context_->networkMonitor(), nullptr);
    base_context_->networkMonitor()->apply(wifi);
  });
  LastmileProbeConfig config;
  config.expectedUplinkBitrate = 200000;
  config.expectedDownlinkBitrate = 200000;
  ASSERT_EQ(connection_->startLastmileProbeTest(config), 0);
  ASSERT_TRUE(waitForResult()) << ::testing::PrintToString(observer_.lines());

  // The access point was asked, and named the server the probe then used
  // with its ticket.
  EXPECT_GE(ap_.count(base::kApLastmileTestReqUri), 1);
  ASSERT_FALSE(probe_server_.requests().empty());
  EXPECT_EQ(probe_server_.requests()[0].ticket, "probe-ticket");
  EXPECT_EQ(probe_server_.requests()[0].downlinkKbps, 200u);
  EXPECT_GT(probe_server_.pings(), 0);

  // A grade from the ping-pong, then the result of a probe without
  // bandwidth stages: every stage ended normally, no bandwidth measured.
  const std::vector<std::string> lines = observer_.linesStarting("onLastmile");
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0] == "onLastmileQuality 1" || lines[0] == "onLastmileQuality 2" ||
              lines[0] == "onLastmileQuality 3")
      << lines[0];
  EXPECT_EQ(lines[1].rfind("onLastmileProbeResult state 1 rtt ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("/0 down "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "/0") << lines[1];
  EXPECT_EQ(connection_->stopLastmileProbeTest(), 0);
}

TEST_F(ConnectionLastmileProbeTest, ARefusedProbeEndsWithItsStateAndStopsCleanly) {
  probe_server_.setCode(testing::LastmileServer::kDownlink, 1);
  makeProcessConnection();
  onMajor([&] {
    base::NetworkInfo offline;
    offline.networkType = kNetworkDisconnected;
    ASSERT_NE(base_context_->networkMonitor(), nullptr);
    base_context_->networkMonitor()->apply(offline);
  });
  LastmileProbeConfig config;
  config.probeUplink = true;
  config.probeDownlink = true;
  config.expectedUplinkBitrate = 200000;
  config.expectedDownlinkBitrate = 200000;
  ASSERT_EQ(connection_->startLastmileProbeTest(config), 0);
  ASSERT_TRUE(waitForResult()) << ::testing::PrintToString(observer_.lines());
  const std::vector<std::string> results = observer_.linesStarting("onLastmileProbeResult");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind("onLastmileProbeResult state 3 ", 0), 0u) << results[0];
  // The device reports no network: the ping-pong's grade says so.
  EXPECT_EQ(observer_.linesStarting("onLastmileQuality"),
            std::vector<std::string>({"onLastmileQuality 6"}));
  // Stopped, and started again from disconnected.
  EXPECT_EQ(connection_->stopLastmileProbeTest(), 0);
  EXPECT_EQ(connection_->startLastmileProbeTest(config), 0);
  EXPECT_EQ(connection_->stopLastmileProbeTest(), 0);
}

// While the call's link has failed the probe's access-point client queues
// nothing: the probe ends on its own time-out without asking.
TEST_F(ConnectionLastmileProbeTest, AFailedCallLinkKeepsTheProbeFromTheAccessPoint) {
  makeProcessConnection();
  onMajor([&] { connection_->getCallContext()->setLinkState(kLinkFailed); });
  LastmileProbeConfig config;
  config.expectedUplinkBitrate = 200000;
  config.expectedDownlinkBitrate = 200000;
  ASSERT_EQ(connection_->startLastmileProbeTest(config), 0);
  ASSERT_TRUE(waitForResult()) << ::testing::PrintToString(observer_.lines());
  EXPECT_EQ(ap_.count(base::kApLastmileTestReqUri), 0);
  EXPECT_TRUE(probe_server_.requests().empty());
  EXPECT_EQ(connection_->stopLastmileProbeTest(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
