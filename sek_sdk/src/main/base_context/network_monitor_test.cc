#include "sek_sdk/src/main/base_context/network_monitor.h"

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace base {
namespace {

NetworkInfo wifiWithIpv4() {
  NetworkInfo info;
  info.networkType = kNetworkWifi;
  info.localIp4 = "203.0.113.5";
  info.gatewayIp4 = "203.0.113.1";
  info.localIp6 = "2001:db8::5";
  info.dnsList = {"203.0.113.53"};
  info.ssid = "home-network";
  info.bssid = "aa:bb:cc:dd:ee:ff";
  return info;
}

NetworkInfo wifiIpv6Only() {
  NetworkInfo info = wifiWithIpv4();
  info.localIp4 = "";
  info.gatewayIp4 = "";
  info.gatewayIp6 = "fe80::1";
  info.dnsList = {"2001:db8::53"};
  return info;
}

// Subscribes to both signals on the monitor's thread.
class Recorder : public rtc::SignalSubscriber {
 public:
  explicit Recorder(NetworkMonitor* monitor) {
    monitor->typeChanged.connect(this, [this](bool v6, int32_t from, int32_t to) {
      types.push_back({v6, from, to});
    });
    monitor->dnsListChanged.connect(this, [this](const std::vector<std::string>& list, bool v6) {
      dns.push_back({list, v6});
    });
  }
  struct Type {
    bool v6;
    int32_t from;
    int32_t to;
  };
  std::vector<Type> types;
  std::vector<std::pair<std::vector<std::string>, bool>> dns;
};

class NetworkMonitorTest : public ::testing::Test {
 protected:
  NetworkMonitorTest() {
    worker_.run([this] {
      NetworkMonitor::Sources sources;
      sources.majorWorker = [this] { return worker_.shared(); };
      monitor_ = NetworkMonitor::create(sources);
      recorder_ = std::make_unique<Recorder>(monitor_.get());
    });
  }
  ~NetworkMonitorTest() override {
    worker_.run([this] {
      recorder_.reset();
      monitor_.reset();
    });
  }
  void apply(const NetworkInfo& info) {
    worker_.run([&] { monitor_->apply(info); });
  }

  testing::TestWorker worker_{"QovixMajorWorker"};
  std::shared_ptr<NetworkMonitor> monitor_;
  std::unique_ptr<Recorder> recorder_;
};

TEST_F(NetworkMonitorTest, FirstReportLogsUnknownTypeAndMasksRadioNames) {
  LogLines lines;
  NetworkInfo info = wifiWithIpv4();
  info.ssid = "ab";
  apply(info);
  ASSERT_EQ(recorder_->types.size(), 1u);
  EXPECT_FALSE(recorder_->types[0].v6);
  EXPECT_EQ(recorder_->types[0].from, kNetworkUnknown);
  EXPECT_EQ(recorder_->types[0].to, kNetworkWifi);
  ASSERT_EQ(recorder_->dns.size(), 1u);
  EXPECT_EQ(recorder_->dns[0].first, std::vector<std::string>{"203.0.113.53"});
  EXPECT_EQ(lines.count("network: 'NETWORK_UNKOWN' -> 'WIFI'", commons::kLogInfo), 1)
      << lines.all();
  EXPECT_EQ(lines.count("ssid '****' bssid 'a****f'"), 1) << lines.all();
  EXPECT_EQ(lines.all().find("203.0.113.5"), std::string::npos) << lines.all();
}

TEST_F(NetworkMonitorTest, RepeatedReportEmitsNothingButClearsThePrefix) {
  apply(wifiWithIpv4());
  worker_.run([this] { EXPECT_TRUE(monitor_->learnIpv6Prefix("2001:db8:1:2:3:4:5:6")); });
  worker_.run([this] {
    EXPECT_EQ(monitor_->ipv6Prefix().size(), 12u);
    EXPECT_FALSE(monitor_->learnIpv6Prefix("2001:db8::9")) << "once per report";
  });
  LogLines lines;
  apply(wifiWithIpv4());
  EXPECT_EQ(recorder_->types.size(), 1u);
  EXPECT_EQ(recorder_->dns.size(), 1u);
  EXPECT_EQ(lines.count("network:"), 0);
  worker_.run([this] {
    EXPECT_TRUE(monitor_->ipv6Prefix().empty());
    EXPECT_FALSE(monitor_->learnIpv6Prefix("10.1.2.3"));
    EXPECT_FALSE(monitor_->learnIpv6Prefix(""));
  });
}

TEST_F(NetworkMonitorTest, Ipv6OnlySwitchAndIpTypeDecision) {
  apply(wifiWithIpv4());
  LogLines lines;
  worker_.run([this] { monitor_->decideIpType("203.0.113.9"); });
  EXPECT_EQ(lines.count("network: no need to decideIpType: currently is Ipv4", commons::kLogInfo),
            1);

  apply(wifiIpv6Only());
  ASSERT_EQ(recorder_->types.size(), 2u);
  EXPECT_TRUE(recorder_->types[1].v6);
  EXPECT_EQ(recorder_->types[1].from, kNetworkWifi);
  EXPECT_EQ(recorder_->types[1].to, kNetworkWifi);
  EXPECT_TRUE(recorder_->dns[1].second);
  worker_.run([this] { EXPECT_EQ(monitor_->ipType(), kIpTypeUndecided); });

  struct Case {
    const char* seen;
    int32_t type;
  } cases[] = {{"203.0.113.9", kIpTypeIpv6Nat64},
               {"64:ff9b::cb00:7109", kIpTypeIpv6Nat64},
               {"::ffff:203.0.113.9", kIpTypeIpv6Nat64},
               {"2001:db8::9", kIpTypeIpv6Pure}};
  for (const Case& c : cases) {
    apply(wifiWithIpv4());
    apply(wifiIpv6Only());
    worker_.run([this, &c] {
      monitor_->decideIpType(c.seen);
      EXPECT_EQ(monitor_->ipType(), c.type) << c.seen;
    });
  }
  EXPECT_EQ(lines.count("network: decideIpType Ipv6-Pure", commons::kLogInfo), 1);
  apply(wifiWithIpv4());
  worker_.run([this] { EXPECT_EQ(monitor_->ipType(), kIpTypeIpv4); });
}

TEST(NetworkMonitorRulesTest, Ipv6OnlyTest) {
  EXPECT_TRUE(isIpv6OnlyNetwork(wifiIpv6Only()));
  EXPECT_FALSE(isIpv6OnlyNetwork(wifiWithIpv4()));
  NetworkInfo mobile = wifiIpv6Only();
  mobile.networkType = kNetwork4G;
  EXPECT_FALSE(isIpv6OnlyNetwork(mobile));
  NetworkInfo link_local = wifiIpv6Only();
  link_local.localIp6 = "fe80::5";
  EXPECT_FALSE(isIpv6OnlyNetwork(link_local));
  NetworkInfo private_v4 = wifiIpv6Only();
  private_v4.localIp4 = "127.0.0.1";  // not usable, but present: needs an IPv6 gateway
  EXPECT_TRUE(isIpv6OnlyNetwork(private_v4));
  private_v4.gatewayIp6 = "";
  EXPECT_FALSE(isIpv6OnlyNetwork(private_v4));
  EXPECT_STREQ(networkTypeName(9), "NETWORK_UNKOWN");
  EXPECT_STREQ(ipTypeName(1), "IpType Unknown");
  EXPECT_EQ(maskRadioNameForLog("abc"), "a****c");
}

TEST_F(NetworkMonitorTest, StartReadsTheProviderAndFallsBackToTheLocalAddress) {
  std::shared_ptr<NetworkMonitor> started;
  worker_.run([&] {
    NetworkMonitor::Sources sources;
    sources.networkInfo = [](NetworkInfo* info) {
      info->networkType = kNetworkLan;
      return true;
    };
    sources.localAddresses = [] { return std::vector<std::string>{"192.0.2.44"}; };
    started = NetworkMonitor::create(sources);
    started->start();
    EXPECT_EQ(started->networkInfo().networkType, kNetworkLan);
    EXPECT_EQ(started->networkInfo().localIp4, "192.0.2.44");
    started.reset();
  });
}

// Reports posted from several threads while the monitor goes away: the
// queued ones find no monitor and do nothing.
TEST_F(NetworkMonitorTest, ReportsFromThreadsWhileTheMonitorDies) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::shared_ptr<NetworkMonitor> monitor = monitor_;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&go, monitor, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        NetworkInfo info = (i + t) % 2 == 0 ? wifiWithIpv4() : wifiIpv6Only();
        monitor->onNetworkChanged(info);
      }
    });
  }
  monitor.reset();
  go.store(true);
  worker_.run([this] {
    recorder_.reset();
    monitor_.reset();
  });
  for (std::thread& thread : threads) thread.join();
  worker_.drain();
  EXPECT_EQ(monitor_, nullptr);
}

}  // namespace
}  // namespace base
}  // namespace qovix
