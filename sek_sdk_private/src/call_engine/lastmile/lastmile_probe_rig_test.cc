// The probe on a shaped path, measured against iperf3 on the same path: a
// veth link between two network namespaces, the probe-server stand-in and
// iperf3's server on the far side, the probe and iperf3's client on the
// near side. A case caps one direction's rate (tc tbf) or loses a share of
// each direction's datagrams (nft numgen), runs the probe, then iperf3 over
// UDP each way, and the probe must come within 20 % of iperf3's bandwidth
// and 3 points of its loss. The kernel has no delay queue, so the round
// trip case puts the impairment proxy's delay in front of the stand-in and
// the probe must come within 5 ms of what the proxy adds (plus what the
// probe's own jitter figures show of a loaded machine's hold-ups).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_controller.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/impairment_proxy/network_namespace.h"
#include "testing/impairment_proxy/veth_link.h"
#include "testing/lastmile_server/lastmile_server.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::ImpairmentProxy;
using qovix::testing::LastmileServer;
using qovix::testing::PeerProcess;
using qovix::testing::PeerRun;
using qovix::testing::TestWorker;
using qovix::testing::VethLink;

// Bound broken runs only: a probe ends by itself within about 12 s.
constexpr auto kProbeLimit = std::chrono::seconds(60);
constexpr auto kPeerLimit = std::chrono::seconds(30);
// The namespaces are the test's own, so a fixed port is free.
constexpr int kIperfPort = 5201;
constexpr uint32_t kCapKbps = 2000;

// Runs one probe against a server address and waits for its result.
// Thread: the test's; the controller lives on its own worker.
class Probe {
 public:
  Probe() {
    worker_.run([&] { factory_ = std::make_unique<commons::LinkFactory>(worker_.get()); });
  }
  ~Probe() {
    worker_.run([&] {
      probe_.reset();
      factory_.reset();
    });
  }

  bool run(const std::string& ip, uint16_t port, const LastmileProbeConfig& config,
           LastmileReport* out) {
    worker_.run([&] {
      LastmileProbeHost host;
      host.transport.clock = lastmileClockOn(worker_.get());
      host.transport.makeLink = [this](commons::ILinkListener* listener) {
        return factory_->createDatagramLink(listener, 0, nullptr);
      };
      // The access point's answer names the server, later, on the worker.
      host.transport.requestServer = [this, ip, port](const std::string&) {
        worker_.get()->asyncCall(QOVIX_FROM_HERE, [this, ip, port] {
          ApEvent answer;
          answer.kindBits = base::kApKindLastmile;
          answer.addresses = {{ip, port, "rig"}};
          if (probe_) probe_->transport().onApAnswer(answer);
        });
      };
      host.onResult = [this](const LastmileReport& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(report);
        changed_.notify_all();
      };
      probe_ = std::make_unique<LastmileTestController>(std::move(host), config);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kProbeLimit, [&] { return !results_.empty(); })) return false;
    *out = results_.front();
    return true;
  }

 private:
  TestWorker worker_{"LastmileRig"};
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<LastmileTestController> probe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LastmileReport> results_;
};

// What iperf3's receiving end measured of a 2 s UDP flood.
struct IperfFigures {
  double bps = -1;
  double lostPercent = -1;
  std::string error;
};

// The number after `"key":` from `from` on in iperf3's JSON, or -1.
double numberAfter(const std::string& json, size_t from, const std::string& key) {
  const size_t at = json.find("\"" + key + "\"", from);
  if (at == std::string::npos) return -1;
  const size_t colon = json.find(':', at);
  if (colon == std::string::npos) return -1;
  return std::strtod(json.c_str() + colon + 1, nullptr);
}

// A flood at 10 Mbit/s fills a capped link. `loss_only`: 2 Mbit/s into a
// 1 MB socket buffer, which counts only the link's losses: at 10 Mbit/s the
// receiver's default buffer overflows when a loaded machine holds iperf3
// back for a tenth of a second (20 % lost where the link dropped 10 %).
IperfFigures iperf(const VethLink& link, bool towards_near, bool loss_only = false) {
  IperfFigures figures;
  PeerProcess server;
  if (!server.start(link.inFar({"iperf3", "-s", "-1", "-p", std::to_string(kIperfPort)}))) {
    figures.error = "iperf3 is not installed (scripts/install-deps.sh)";
    return figures;
  }
  // Ready once it listens (its control connection is TCP).
  const auto limit = std::chrono::steady_clock::now() + kPeerLimit;
  while (!link.farTcpListening(kIperfPort) && !server.exited() &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> client = {"iperf3",
                                     "-c",
                                     VethLink::kFarAddress,
                                     "-p",
                                     std::to_string(kIperfPort),
                                     "-u",
                                     "-b",
                                     loss_only ? "2M" : "10M",
                                     "-l",
                                     "1400",
                                     "-t",
                                     "2",
                                     "--json"};
  if (loss_only) client.insert(client.end(), {"-w", "1M"});
  if (towards_near) client.push_back("-R");
  const PeerRun run = testing::runPeer(client, kPeerLimit);
  server.wait(kPeerLimit);
  const size_t received = run.output.find("\"sum_received\"");
  if (run.exit_code != 0 || received == std::string::npos) {
    figures.error = "iperf3: " + run.output + run.error_output;
    return figures;
  }
  figures.bps = numberAfter(run.output, received, "bits_per_second");
  figures.lostPercent = numberAfter(run.output, received, "lost_percent");
  return figures;
}

class LastmileRigTest : public ::testing::Test {
 protected:
  // In the namespace run: the link, the stand-in on its far side.
  void startRig() {
    std::string error;
    ASSERT_TRUE(link_.start(&error)) << error;
    bool started = false;
    ASSERT_TRUE(link_.runInFar([&] { started = server_.start(VethLink::kFarAddress); }));
    ASSERT_TRUE(started);
  }

  VethLink link_;
  LastmileServer server_;
};

TEST_F(LastmileRigTest, BandwidthOfACappedDirectionComesWithinAFifthOfIperf) {
  QOVIX_RUN_IN_NETWORK_NAMESPACE();
  struct Case {
    const char* name;
    VethLink::Direction capped;
  };
  // Expected rates above the cap, so that the stage rises to its last
  // option and reports what got through.
  const Case cases[] = {{"uplink", VethLink::kToFar}, {"downlink", VethLink::kToNear}};
  startRig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const VethLink::Direction free_direction =
        c.capped == VethLink::kToFar ? VethLink::kToNear : VethLink::kToFar;
    ASSERT_TRUE(link_.uncap(free_direction, &error)) << error;
    ASSERT_TRUE(link_.capRate(c.capped, kCapKbps, &error)) << error;
    const bool up = c.capped == VethLink::kToFar;
    LastmileProbeConfig config;
    config.probeUplink = up;
    config.probeDownlink = !up;
    config.expectedUplinkBitrate = up ? 4000000 : 300000;
    config.expectedDownlinkBitrate = up ? 300000 : 4000000;
    const auto started = std::chrono::steady_clock::now();
    LastmileReport report;
    {
      Probe probe;
      ASSERT_TRUE(probe.run(VethLink::kFarAddress, server_.port(), config, &report));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(report.state, 1);
    const IperfFigures reference = iperf(link_, !up);
    ASSERT_TRUE(reference.error.empty()) << reference.error;
    const double probed =
        up ? report.uplink.availableBandwidth : report.downlink.availableBandwidth;
    EXPECT_EQ(up ? report.downlink.availableBandwidth : report.uplink.availableBandwidth, 0u);
    // iperf3 itself must have met the cap, or the comparison means nothing.
    EXPECT_GT(reference.bps, kCapKbps * 1000.0 * 0.7);
    EXPECT_LT(reference.bps, kCapKbps * 1000.0 * 1.05);
    EXPECT_NEAR(probed, reference.bps, reference.bps * 0.2);
    std::printf("%s capped at %u kbit/s: probe %.0f bps, iperf3 %.0f bps, probe took %lld ms\n",
                c.name, kCapKbps, probed, reference.bps,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
}

TEST_F(LastmileRigTest, LossOfEachDirectionComesWithinThreePointsOfIperf) {
  QOVIX_RUN_IN_NETWORK_NAMESPACE();
  startRig();
  std::string error;
  // 10 % each way: the round trip loses 19 %.
  ASSERT_TRUE(link_.dropEveryNth(VethLink::kToFar, 10, &error)) << error;
  ASSERT_TRUE(link_.dropEveryNth(VethLink::kToNear, 10, &error)) << error;
  // Pings every 5 ms (about 400 in the test) and two datagrams per 10 ms in
  // the downlink loss test, so that where the drop pattern starts shifts a
  // loss figure by well under a point.
  LastmileProbeConfig config;
  config.expectedUplinkBitrate = 1600000;
  config.expectedDownlinkBitrate = 2000000;
  const auto started = std::chrono::steady_clock::now();
  LastmileReport report;
  {
    Probe probe;
    ASSERT_TRUE(probe.run(VethLink::kFarAddress, server_.port(), config, &report));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(report.state, 1);
  const IperfFigures up = iperf(link_, false, true);
  ASSERT_TRUE(up.error.empty()) << up.error;
  const IperfFigures down = iperf(link_, true, true);
  ASSERT_TRUE(down.error.empty()) << down.error;
  EXPECT_NEAR(up.lostPercent, 10.0, 1.0);
  EXPECT_NEAR(down.lostPercent, 10.0, 1.0);
  EXPECT_NEAR(report.uplink.packetLossRate, up.lostPercent, 3.0);
  EXPECT_NEAR(report.downlink.packetLossRate, down.lostPercent, 3.0);
  std::printf("loss: probe %u %% up, %u %% down; iperf3 %.1f %% up, %.1f %% down\n",
              report.uplink.packetLossRate, report.downlink.packetLossRate, up.lostPercent,
              down.lostPercent);
}

TEST_F(LastmileRigTest, RoundTripComesWithinFiveMillisecondsOfTheAddedDelay) {
  // 40 ms each way in front of a stand-in on loopback.
  constexpr uint32_t kOneWayMs = 40;
  LastmileServer server;
  ASSERT_TRUE(server.start());
  ImpairmentProxy proxy(server.port());
  ASSERT_TRUE(proxy.start());
  ImpairmentProxy::Impairment delay;
  delay.delayMs = static_cast<int>(kOneWayMs);
  proxy.setImpairment(ImpairmentProxy::kUp, delay);
  proxy.setImpairment(ImpairmentProxy::kDown, delay);
  LastmileProbeConfig config;
  config.expectedUplinkBitrate = 300000;
  config.expectedDownlinkBitrate = 300000;
  const auto started = std::chrono::steady_clock::now();
  LastmileReport report;
  {
    Probe probe;
    ASSERT_TRUE(probe.run("127.0.0.1", proxy.port(), config, &report));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(report.state, 1);
  // Within 5 ms of the delay; a loaded machine may hold some pongs up (in
  // the proxy's thread or the probe's worker), which the probe's own
  // jitter figures show: the mean may exceed the delay by that spread.
  std::printf("round trip: probe %u ms, jitter %u/%u ms, added %u ms\n", report.rtt,
              report.uplink.jitter, report.downlink.jitter, 2 * kOneWayMs);
  EXPECT_GE(report.rtt, 2u * kOneWayMs - 5);
  EXPECT_LE(report.rtt, 2u * kOneWayMs + 5 + report.uplink.jitter + report.downlink.jitter);
  // Nothing is lost; a ping beyond the allowance for those in flight at the
  // end may count as one.
  EXPECT_LE(report.uplink.packetLossRate, 2u);
  EXPECT_LE(report.downlink.packetLossRate, 2u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
