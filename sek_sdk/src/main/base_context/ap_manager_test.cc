#include "sek_sdk/src/main/base_context/ap_manager.h"

#include <algorithm>
#include <set>

#include "sek_sdk/src/main/base_context/ap_test_support.h"

namespace qovix {
namespace base {
namespace {

using Texts = std::vector<std::string>;

// The IPv4 entries of a published list (each is followed by its NAT64 form).
Texts ipv4Only(const Texts& texts) {
  Texts result;
  for (const std::string& text : texts) {
    if (std::count(text.begin(), text.end(), ':') == 1) result.push_back(text);
  }
  return result;
}

TEST_F(ApTest, StaticAddressesAreFilteredAndNeedNoDns) {
  makeContext(true);
  LogLines lines;
  ApConfig config;
  config.staticAddresses = {"192.0.2.7", "0.0.0.0", "ap.example.com"};
  preset_->domains[0] = "ap.example.com";
  makeManager(config);
  const Texts expected = {"192.0.2.7:8443", "64:ff9b::c000:207:8443"};
  EXPECT_EQ(addressTexts(1), expected);
  EXPECT_EQ(addressTexts(2), expected);
  EXPECT_TRUE(addressTexts(0).empty());
  EXPECT_EQ(lines.count("queryDns domain is"), 0);

  // A static port pairs every address with it; crypto access off: kind 0.
  testing::runOnMajorWorker([this] {
    context_->setCryptoAccess(false);
    manager_->setStaticAddresses({"192.0.2.8", "2001:db8::1"}, 4000);
  });
  EXPECT_EQ(addressTexts(0),
            (Texts{"192.0.2.8:4000", "64:ff9b::c000:208:4000", "2001:db8::1:4000"}));
  EXPECT_TRUE(addressTexts(1).empty());
}

TEST_F(ApTest, ChoosesThreePerFamilyAndPairsEveryPort) {
  makeContext(false);
  ApConfig config;
  config.ipv4Addresses = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"};
  makeManager(config);
  // 32 areas: the first three in order, each at every kind-0 port.
  const Texts kept = ipv4Only(addressTexts(0));
  ASSERT_EQ(kept.size(), 9u);
  EXPECT_EQ(Texts(kept.begin(), kept.begin() + 3),
            (Texts{"192.0.2.1:8000", "192.0.2.2:1080", "192.0.2.3:25000"}));

  // One area: a random three of the four.
  preset_->areaCount = 1;
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    testing::runOnMajorWorker([this] { manager_->refresh(); });
    std::set<std::string> hosts;
    for (const std::string& text : ipv4Only(addressTexts(0))) {
      hosts.insert(text.substr(0, text.find(':')));
    }
    EXPECT_EQ(hosts.size(), 3u);
    seen.insert(hosts.begin(), hosts.end());
  }
  EXPECT_EQ(seen.size(), 4u);

  // Two texts: (a, 8000), (b, 1080), (a, 1080), (b, 25000), (a, 25000), (b, 8000).
  preset_->areaCount = 32;
  ApConfig two;
  two.ipv4Addresses = {"192.0.2.1", "192.0.2.2"};
  makeManager(two);
  EXPECT_EQ(ipv4Only(addressTexts(0)),
            (Texts{"192.0.2.1:8000", "192.0.2.2:1080", "192.0.2.1:1080", "192.0.2.2:25000",
                   "192.0.2.1:25000", "192.0.2.2:8000"}));
}

TEST_F(ApTest, DnsAnswersArePublishedAndFailuresRetriedFourTimes) {
  Dnsmasq dnsmasq;
  ASSERT_TRUE(
      dnsmasq.start({"--host-record=mapped.ap.test,::ffff:1.2.3.4", "--address=/missing.ap.test/"}))
      << dnsmasq.errorOutput();
  // An IPv6-only network: the queries ask for AAAA records.
  network_.localIp4.clear();
  network_.gatewayIp4.clear();
  network_.localIp6 = "2001:db8::10";
  network_.gatewayIp6 = "fe80::1";
  network_.dnsList = {dnsmasq.address()};
  makeContext(true);
  LogLines lines;
  ApConfig config;
  config.domains = {"mapped.ap.test"};
  config.dnsRetryIntervalMs = 20;
  makeManager(config, 1);
  ASSERT_TRUE(pollOnMajorWorker([this] { return !manager_->getAddresses(1).empty(); }))
      << lines.all();
  EXPECT_EQ(addressTexts(1), (Texts{"1.2.3.4:8443", "64:ff9b::102:304:8443"}));
  // The client was handed the new list.
  testing::runOnMajorWorker(
      [this] { EXPECT_EQ(clients_[0]->serverTable().countAvailable(2, 0, 1), 1); });
  // A slow answer has the first manager retry too: its retries end before the
  // second manager's lines are counted.
  ASSERT_TRUE(pollOnMajorWorker([this] { return !manager_->retryTimerRunning(); })) << lines.all();
  lines.clear();

  ApConfig missing;
  missing.domains = {"missing.ap.test"};
  missing.dnsRetryIntervalMs = 20;
  makeManager(missing);
  EXPECT_TRUE(pollOnMajorWorker([this] { return !manager_->retryTimerRunning(); })) << lines.all();
  EXPECT_EQ(lines.count("queryDns domain is missing.ap.test"), 4);
  EXPECT_EQ(lines.count("[APM]: dns parse retry time: 3"), 1);
}

TEST_F(ApTest, ProxyChangeRebuildsTheListsOfManagerAndClients) {
  makeContext(false);
  ApConfig config;
  config.ipv4Addresses = {"192.0.2.1"};
  makeManager(config, 1);
  EXPECT_EQ(addressTexts(0).size(), 6u);
  testing::runOnMajorWorker([this] {
    context_->setCryptoAccess(true);
    context_->linkFactory()->setUdpProxyRecord(nullptr);  // tells the observers
    EXPECT_TRUE(manager_->cryptoAccess());
    ApServerTable& table = clients_[0]->serverTable();
    EXPECT_EQ(table.countAvailable(kApKindStun, 0, 0), 0);
    EXPECT_EQ(table.countAvailable(kApKindStun, 0, 1), 1);
    EXPECT_EQ(table.size(), 2u);
  });
  EXPECT_TRUE(addressTexts(0).empty());
  EXPECT_EQ(addressTexts(1), (Texts{"192.0.2.1:8443", "64:ff9b::c000:201:8443"}));
}

TEST_F(ApTest, ReportedAddressesKeepTheLastThreePerKey) {
  makeContext(true);
  makeManager(ApConfig());
  testing::runOnMajorWorker([this] {
    manager_->addReportedAddress("a", 0);
    EXPECT_FALSE(manager_->hasMultipleReportedAddresses());
    for (const char* text : {"b", "c", "d"}) manager_->addReportedAddress(text, 0);
    manager_->addReportedAddress("b", 0);
    EXPECT_EQ(manager_->reportedAddresses(0), (Texts{"c", "d", "b"}));
    manager_->addReportedAddress("a", 1);
    EXPECT_TRUE(manager_->hasMultipleReportedAddresses());
  });
}

}  // namespace
}  // namespace base
}  // namespace qovix
