#include "sek_sdk/src/utils/net/server_list/pending_request_list.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using commons::makeSocketAddress;
using commons::SocketAddress;

class FakeOwner : public IServerListOwner {
 public:
  std::vector<std::string> getIpList(int32_t server_kind) override { return lists[server_kind]; }
  int32_t getAreaCount() override { return areaCount; }
  bool secureFlag() override { return secure; }

  std::map<int32_t, std::vector<std::string>> lists;
  int32_t areaCount = 2;  // picks in order
  bool secure = true;
};

class PendingRequestListTest : public ::testing::Test {
 protected:
  // The IP texts of a state list, front first.
  static std::vector<std::string> texts(const PendingRequestList::StateList& list) {
    std::vector<std::string> out;
    for (const ServerRecord* record : list)
      out.push_back(commons::formatSocketAddress(record->address));
    return out;
  }

  ServerRecord* recordAt(const SocketAddress& address) {
    for (ServerRecord& record : list_.records()) {
      if (PendingRequestList::sameAddress(record.address, address)) return &record;
    }
    return nullptr;
  }

  testing::FakeClock clock_;
  FakeOwner owner_;
  PendingRequestList list_{&owner_, clock_.source()};
};

TEST_F(PendingRequestListTest, FailuresDisableForAGrowingPeriodUntilTheServerAnswers) {
  testing::LogCapture log;
  list_.update({"10.1.2.4"}, 0);
  const SocketAddress server = makeSocketAddress("10.1.2.4", 9700);
  SocketAddress selected;
  for (uint32_t expected : {4000u, 8000u, 16000u, 30000u, 30000u}) {
    ASSERT_TRUE(list_.selectCandidate(selected, kIpv4, 0));
    EXPECT_EQ(selected, server);
    list_.reportFailure(server, 5);
    EXPECT_EQ(recordAt(server)->backoffMs, expected);
    EXPECT_FALSE(list_.selectCandidate(selected, kIpv4, 0));  // disabled
    clock_.advance(expected);
    EXPECT_FALSE(list_.selectCandidate(selected, kIpv4, 0));  // until after the period
    clock_.advance(1);
  }
  EXPECT_EQ(log.count("[rlbs] 10.******.4:9700 is reported failure, and will be disabled for "
                      "4000 ms"),
            1);
  EXPECT_EQ(log.count("[rlbs] selected: 10.******.4:9700"), 5);
  EXPECT_EQ(log.count("[rlbs] No available RLBS can be selected. 2 in list"), 10);

  // Once it has answered, every failure costs 4000 ms.
  ASSERT_TRUE(list_.selectCandidate(selected, kIpv4, 0));
  list_.removeByAddress(server);
  EXPECT_EQ(recordAt(server)->answered, 1);
  EXPECT_EQ(list_.candidates().front()->address, server);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(list_.selectCandidate(selected, kIpv4, 0));
    list_.reportFailure(server, 5);
    EXPECT_EQ(recordAt(server)->backoffMs, 4000u);
    clock_.advance(4001);
  }
}

TEST_F(PendingRequestListTest, CodeZeroReturnsTheServerLastWithoutDisablingIt) {
  list_.update({"10.0.0.1", "10.0.0.2"}, 0);
  SocketAddress selected;
  ASSERT_TRUE(list_.selectCandidate(selected, kIpv4, 0));
  EXPECT_EQ(commons::formatSocketAddress(selected), "10.0.0.2:9700");  // the last created first
  list_.reportFailure(selected, 0);
  EXPECT_EQ(list_.candidates().back()->address, selected);
  EXPECT_EQ(list_.candidates().back()->stamp, 0u);
  EXPECT_TRUE(list_.inFlight().empty());
  // Addresses that are not in flight are ignored.
  list_.reportFailure(makeSocketAddress("10.9.9.9", 9700), 5);
  list_.removeByAddress(makeSocketAddress("10.9.9.9", 9700));
  EXPECT_EQ(list_.candidates().size(), 4u);
}

TEST_F(PendingRequestListTest, CountsMatchKindsAndIpTypes) {
  list_.update({"1.1.1.1", "2001:db8::1"}, 0);  // 1.1.1.1, its twin and 2001:db8::1
  EXPECT_EQ(list_.countByState2(kIpTypeUndecided, PendingRequestList::kAnyKind), 2);
  EXPECT_EQ(list_.countByState2(kIpv4, PendingRequestList::kAnyKind), 1);
  EXPECT_EQ(list_.countByState2(kIpv6Nat64, 0), 1);
  EXPECT_EQ(list_.countByState2(kIpv6, 1), 0);
  SocketAddress selected;
  ASSERT_TRUE(list_.selectCandidate(selected, kIpv6, 0));
  EXPECT_EQ(list_.countByState(kIpTypeUndecided, 0), 1);
  EXPECT_EQ(list_.countByState(kIpv4, PendingRequestList::kAnyKind), 0);
  EXPECT_EQ(list_.countByState2(kIpTypeUndecided, PendingRequestList::kAnyKind), 1);
}

TEST_F(PendingRequestListTest, OnlyRequestsOldEnoughTimeOut) {
  list_.update({"10.0.0.1", "10.0.0.2"}, 0);
  SocketAddress older;
  SocketAddress younger;
  ASSERT_TRUE(list_.selectCandidate(older, kIpv4, 0));
  clock_.advance(1000);
  ASSERT_TRUE(list_.selectCandidate(younger, kIpv4, 0));
  clock_.advance(1500);  // sent 2500 and 1500 ms ago
  std::vector<SocketAddress> timed_out;
  EXPECT_EQ(list_.takeTimedOut(2000, &timed_out), 1);
  EXPECT_EQ(timed_out, std::vector<SocketAddress>{older});
  EXPECT_EQ(list_.candidates().back()->address, older);
  EXPECT_EQ(list_.candidates().back()->stamp, 0u);
  EXPECT_EQ(list_.inFlight().size(), 1u);
  EXPECT_EQ(list_.takeTimedOut(1500, nullptr), 1);
  EXPECT_TRUE(list_.inFlight().empty());
}

TEST_F(PendingRequestListTest, UpdateKeepsRealAddressesAndTopsUpFromKnownOnes) {
  list_.update({"0.0.0.0", "", "1.2.3.4", "1.2.3.4", "host.example"}, 0);
  EXPECT_EQ(texts(list_.candidates()),
            (std::vector<std::string>{"64:ff9b::102:304:9700", "1.2.3.4:9700"}));

  // Five known IPv4 addresses (kind 1), then one new text for kind 0: the
  // new one plus two known ones.
  list_.clearAll();
  list_.update({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 1);
  list_.update({"10.0.0.4", "10.0.0.5", "10.0.0.1"}, 2);
  list_.update({"10.0.0.9"}, 0);
  std::set<std::string> kind_zero;
  for (const ServerRecord& record : list_.records()) {
    if (record.kind == 0 && record.ipType == kIpv4)
      kind_zero.insert(commons::sockaddrToIpText(record.address));
  }
  EXPECT_EQ(kind_zero.size(), 3u);
  EXPECT_EQ(kind_zero.count("10.0.0.9"), 1u);

  // A kind without a port keeps nothing.
  list_.update({"10.0.0.7"}, 4);
  for (const ServerRecord& record : list_.records()) EXPECT_NE(record.kind, 4);
}

TEST_F(PendingRequestListTest, EveryAddressComesWithItsOtherFamilyTwin) {
  struct Case {
    const char* text;
    std::vector<std::string> records;  // front first
    std::vector<int32_t> ipTypes;
  };
  const Case cases[] = {
      {"1.2.3.4", {"64:ff9b::102:304:8443", "1.2.3.4:8443"}, {kIpv6Nat64, kIpv4}},
      {"64:ff9b::506:708", {"5.6.7.8:8443", "64:ff9b::506:708:8443"}, {kIpv4, kIpv6Nat64}},
      {"::ffff:9.9.9.9", {"9.9.9.9:8443", "::ffff:9.9.9.9:8443"}, {kIpv4, kIpv6Nat64}},
      {"2001:db8::7", {"2001:db8::7:8443"}, {kIpv6}},
  };
  for (const Case& c : cases) {
    list_.clearAll();
    list_.update({c.text}, 1);
    EXPECT_EQ(texts(list_.candidates()), c.records) << c.text;
    std::vector<int32_t> types;
    for (const ServerRecord* record : list_.candidates()) types.push_back(record->ipType);
    EXPECT_EQ(types, c.ipTypes) << c.text;
  }

  // An address and its own twin among the texts make one pair, not two.
  list_.clearAll();
  list_.update({"1.2.3.4", "64:ff9b::102:304"}, 0);
  EXPECT_EQ(list_.records().size(), 2u);
}

TEST_F(PendingRequestListTest, PicksAreShuffledOnlyWithFewerThanTwoAreas) {
  const std::vector<std::string> five = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                         "10.0.0.5"};
  auto picked = [&] {
    list_.update(five, 0);
    std::set<std::string> ipv4;
    for (const ServerRecord& record : list_.records()) {
      if (record.ipType == kIpv4) ipv4.insert(commons::sockaddrToIpText(record.address));
    }
    return ipv4;
  };
  owner_.areaCount = 2;
  const std::set<std::string> inOrder = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(picked(), inOrder);

  owner_.areaCount = 1;
  std::set<std::set<std::string>> seen;
  for (int i = 0; i < 200 && seen.size() < 2; ++i) {
    std::set<std::string> pick = picked();
    EXPECT_EQ(pick.size(), 3u);
    seen.insert(pick);
  }
  EXPECT_GE(seen.size(), 2u);
}

TEST_F(PendingRequestListTest, DefaultsByModeAndClearOrder) {
  owner_.lists[0] = {"10.0.0.1"};
  owner_.lists[1] = {"10.0.0.2"};
  list_.loadDefaults(1);
  EXPECT_EQ(list_.secureMode(), 1);
  // Kind 1 is topped up with the address kind 2 already knows.
  std::set<std::string> kinds;
  for (const ServerRecord& record : list_.records()) {
    kinds.insert(std::to_string(record.kind) + " " + commons::formatSocketAddress(record.address));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"1 10.0.0.1:8443", "1 64:ff9b::a00:1:8443",
                                          "1 10.0.0.2:8443", "1 64:ff9b::a00:2:8443",
                                          "2 10.0.0.2:8443", "2 64:ff9b::a00:2:8443"}));
  // clear(): candidates in reverse order of the records.
  std::vector<std::string> records;
  for (const ServerRecord& record : list_.records()) {
    records.insert(records.begin(), commons::formatSocketAddress(record.address));
  }
  EXPECT_EQ(texts(list_.candidates()), records);

  list_.loadDefaults(0);
  EXPECT_EQ(list_.records().size(), 2u);
  EXPECT_EQ(texts(list_.candidates()),
            (std::vector<std::string>{"10.0.0.1:9700", "64:ff9b::a00:1:9700"}));

  // Records keep their stamps and periods through clear().
  SocketAddress selected;
  ASSERT_TRUE(list_.selectCandidate(selected, kIpv4, 0));
  list_.reportFailure(selected, 3);
  list_.clear();
  EXPECT_EQ(list_.candidates().size(), 2u);
  EXPECT_EQ(recordAt(selected)->backoffMs, 4000u);
  EXPECT_FALSE(list_.selectCandidate(selected, kIpv4, 0));
}

TEST_F(PendingRequestListTest, RemovingKindsAndParkedRecords) {
  list_.update({"10.0.0.1"}, 0);
  list_.update({"10.0.0.2"}, 1);  // topped up with 10.0.0.1: four records of kind 1
  EXPECT_EQ(list_.records().size(), 6u);
  // Park a record of kind 1 as the gateway client does.
  ServerRecord* parked = list_.candidates().front();
  ASSERT_EQ(parked->kind, 1);
  list_.candidates().pop_front();
  list_.parked().push_back(parked);
  list_.removeKind(1);
  EXPECT_EQ(list_.records().size(), 2u);
  EXPECT_EQ(list_.candidates().size(), 2u);
  EXPECT_TRUE(list_.parked().empty());
  list_.removeKind(7);  // not a kind
  EXPECT_EQ(list_.records().size(), 2u);
  EXPECT_NE(list_.findByKey(list_.candidates(), makeSocketAddress("10.0.0.1", 9700),
                            PendingRequestList::kAnyKind),
            list_.candidates().end());
  EXPECT_EQ(list_.findByKey(list_.candidates(), makeSocketAddress("10.0.0.1", 9700), 1),
            list_.candidates().end());
  list_.removeKind(PendingRequestList::kAnyKind);
  EXPECT_TRUE(list_.records().empty());
  EXPECT_TRUE(list_.candidates().empty());
}

TEST(ServerAddressTest, OrdersByKindThenHostThenPort) {
  ServerAddressSet set;
  EXPECT_TRUE(PendingRequestList::addEntry(set, "10.0.0.1", 8443, 1).second);
  EXPECT_FALSE(PendingRequestList::addEntry(set, "10.0.0.1", 8443, 1).second);
  PendingRequestList::addEntry(set, "10.0.0.1", 80, 1);
  PendingRequestList::addEntry(set, "10.0.0.10", 1, 1);
  PendingRequestList::addEntry(set, "9.0.0.1", 1, 0);
  std::vector<std::string> order;
  for (const ServerAddress& key : set) {
    order.push_back(std::to_string(key.kind) + " " + key.host + " " + std::to_string(key.port));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0 9.0.0.1 1", "1 10.0.0.1 80", "1 10.0.0.1 8443",
                                             "1 10.0.0.10 1"}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace qovix {
namespace rtc {
namespace {

// The channel-gateway client's operations on the list.
class GatewayListTest : public PendingRequestListTest {};

TEST_F(GatewayListTest, ExpandPortsRotatesThePortsPerHost) {
  std::vector<std::string> got;
  for (const ServerAddress& record : PendingRequestList::expandPorts({"A", "B"}, 0)) {
    EXPECT_EQ(record.kind, 0);
    got.push_back(record.host + " " + std::to_string(record.port));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A 8000", "B 1080", "A 1080", "B 25000", "A 25000",
                                           "B 8000"}));
  EXPECT_EQ(PendingRequestList::expandPorts({"A"}, 2).size(), 1u);
  EXPECT_TRUE(PendingRequestList::expandPorts({"A"}, 7).empty());
}

TEST_F(GatewayListTest, PortsFollowTheInstalledDeploymentSettings) {
  const commons::DeploymentSettings previous = commons::DeploymentSettings::current();
  commons::DeploymentSettings settings = previous;
  settings.gatewayUdpPorts = {4001, 4002};
  settings.gatewayTransportPorts = {4003};
  settings.gatewayStreamPorts = {4004};
  commons::DeploymentSettings::install(settings);
  std::vector<std::string> got;
  for (int32_t link_type : {0, 1, 2}) {
    for (const ServerAddress& record : PendingRequestList::expandPorts({"A"}, link_type))
      got.push_back(std::to_string(record.kind) + " " + std::to_string(record.port));
  }
  commons::DeploymentSettings::install(previous);
  EXPECT_EQ(got, (std::vector<std::string>{"0 4001", "0 4002", "1 4003", "2 4004"}));
}

TEST_F(GatewayListTest, AHostBecomesSixEntriesWithNat64Twins) {
  list_.addHosts({"192.0.2.7"}, 0);
  std::multiset<std::string> got;
  for (const ServerRecord& record : list_.records()) {
    got.insert(commons::formatSocketAddress(record.address) + " " + std::to_string(record.ipType));
  }
  EXPECT_EQ(got,
            (std::multiset<std::string>{"192.0.2.7:8000 0", "192.0.2.7:1080 0", "192.0.2.7:25000 0",
                                        "64:ff9b::c000:207:8000 2", "64:ff9b::c000:207:1080 2",
                                        "64:ff9b::c000:207:25000 2"}));
  // Kind 3 never takes a twin or an IPv4 entry; kind 2 takes the twins.
  SocketAddress out;
  EXPECT_FALSE(list_.select(out, kIpv6, 0));
  ASSERT_TRUE(list_.select(out, kIpv6Nat64, 0));
  EXPECT_TRUE(commons::hasEmbeddedIpv4(out));
  // The same host as a NAT64 text adds nothing new.
  list_.addHosts({"64:ff9b::c000:207"}, 0);
  EXPECT_EQ(list_.records().size(), 6u);
}

TEST_F(GatewayListTest, AreaCountDecidesOrderOrShuffle) {
  const std::vector<std::string> five = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4",
                                         "192.0.2.5"};
  owner_.areaCount = 2;
  list_.addHosts(five, 2);  // one port per host
  std::set<std::string> hosts;
  for (const ServerRecord& record : list_.records()) {
    if (record.address.isIpv4()) hosts.insert(commons::sockaddrToIpText(record.address));
  }
  EXPECT_EQ(hosts, (std::set<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));

  // Area count 1: three of the five, drawn at random; over many draws each
  // of the five is picked.
  owner_.areaCount = 1;
  std::set<std::string> ever;
  for (int i = 0; i < 200 && ever.size() < 5; ++i) {
    list_.addHosts(five, 2);
    int ipv4 = 0;
    for (const ServerRecord& record : list_.records()) {
      if (!record.address.isIpv4()) continue;
      ++ipv4;
      ever.insert(commons::sockaddrToIpText(record.address));
    }
    EXPECT_EQ(ipv4, 3);
  }
  EXPECT_EQ(ever.size(), 5u);
}

TEST_F(GatewayListTest, FewAnswersAreToppedUpWithKnownGateways) {
  list_.addHosts({"192.0.2.1", "192.0.2.2"}, 2);
  list_.addHosts({"192.0.2.9"}, 2);
  std::set<std::string> hosts;
  for (const ServerRecord& record : list_.records()) {
    if (record.address.isIpv4()) hosts.insert(commons::sockaddrToIpText(record.address));
  }
  EXPECT_EQ(hosts, (std::set<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.9"}));
}

TEST_F(GatewayListTest, ResetForTransportModeLoadsTheListsByLinkType) {
  owner_.lists[0] = {"192.0.2.1"};
  owner_.lists[1] = {"2001:db8::1"};
  list_.resetForTransportMode(true);
  EXPECT_EQ(list_.countByState2(kIpv4, 1), 1);
  EXPECT_EQ(list_.countByState2(kIpv6, 2), 1);
  EXPECT_EQ(list_.countByState2(kIpv4, 0), 0);
  list_.resetForTransportMode(false);
  EXPECT_EQ(list_.countByState2(kIpv4, 0), 3);
  EXPECT_EQ(list_.countByState2(kIpv4, PendingRequestList::kAnyKind), 3);
}

TEST_F(GatewayListTest, TimedOutGatewaysAreSelectableAtOnceBehindTheOthers) {
  list_.addHosts({"192.0.2.1", "192.0.2.2"}, 2);
  SocketAddress first;
  ASSERT_TRUE(list_.select(first, kIpv4, 2));
  clock_.advance(2000);
  std::vector<SocketAddress> timed_out;
  EXPECT_EQ(list_.takeTimedOut(2000, &timed_out), 1);
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0], first);
  SocketAddress next;
  ASSERT_TRUE(list_.select(next, kIpv4, 2));
  EXPECT_NE(next, first);
  ASSERT_TRUE(list_.select(next, kIpv4, 2));
  EXPECT_EQ(next, first);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
