#include "sek_sdk/src/facilities/miscellaneous/preset_ip_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtc {
namespace {

using testing::LogLines;

// TDS values of the plan "tag.default_ip", group A, set by the test, and a
// change-observer registry.
class PlanConfigService : public IConfigService {
 public:
  std::string getCdsValue(const std::string&) override { return ""; }
  std::string getTdsValue(const std::string& plan, int group, const std::string& key) override {
    if (plan != "tag.default_ip" || group != 0) return "";
    auto it = values.find(key);
    return it != values.end() ? it->second : "";
  }
  uint64_t registerObserver(std::function<void()> observer) override {
    observers[++last_id] = std::move(observer);
    return last_id;
  }
  int unregisterObserver(uint64_t id) override {
    unregistered.push_back(id);
    return observers.erase(id) != 0 ? 1 : 0;
  }
  void notify() {
    for (auto& observer : observers) observer.second();
  }

  std::map<std::string, std::string> values;
  std::map<uint64_t, std::function<void()>> observers;
  std::vector<uint64_t> unregistered;
  uint64_t last_id = 40;
};

std::vector<std::string> preset(int32_t kind, uint32_t area) {
  return commons::DeploymentSettings::current().presetIpLists.at(kind).at(area);
}

std::vector<std::string> ipv6Defaults() {
  return commons::DeploymentSettings::current().presetIpv6Ips;
}

bool sameSet(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(PresetTablesTest, BuiltInListsHaveTheirShape) {
  commons::DeploymentSettings settings;
  std::multiset<std::string> addresses;
  std::set<std::string> distinct;
  const std::map<int32_t, std::vector<size_t>> ip_counts = {
      {0, {4, 2, 2, 2}}, {1, {2, 2, 2, 2}}, {2, {2, 2, 2, 2}}, {3, {2, 2, 2, 2}}};
  for (const auto& kind : ip_counts) {
    for (size_t i = 0; i < kPresetAreaOrder.size(); ++i) {
      const auto& list = settings.presetIpLists.at(kind.first).at(kPresetAreaOrder[i]);
      EXPECT_EQ(list.size(), kind.second[i]) << kind.first << " " << kPresetAreaOrder[i];
      distinct.insert(list.begin(), list.end());
      addresses.insert(list.begin(), list.end());
    }
  }
  EXPECT_EQ(addresses.size(), 34u);
  EXPECT_EQ(distinct.size(), 26u);
  EXPECT_EQ(settings.presetIpLists.at(1), settings.presetIpLists.at(3));
  std::set<std::string> domains;
  size_t domain_entries = 0;
  for (const auto& kind : settings.presetDomainLists) {
    for (const auto& area : kind.second) {
      domain_entries += area.second.size();
      domains.insert(area.second.begin(), area.second.end());
    }
  }
  EXPECT_EQ(domain_entries, 48u);
  EXPECT_EQ(domains.size(), 48u);
  EXPECT_EQ(settings.presetDomainLists.at(0).at(kAreaCodeGlobal).size(), 5u);
  EXPECT_EQ(settings.presetIpv6Ips.size(), 2u);
}

TEST(PresetIpManagerTest, AreaCodesResolveNamesCountsListsAndDomains) {
  struct Case {
    uint32_t area;
    const char* name;
    uint32_t count;
    size_t ap_entries;  // before the two IPv6 addresses
    bool domains;
  } cases[] = {
      {kAreaCodeGlobal, "GLOBAL", 32, 10, true},
      {2, "US", 1, 2, true},
      {9, "CN,AS", 2, 6, true},
      {5, "CN,EU", 2, 6, true},
      {0, "", 0, 0, false},
      {16, "", 1, 0, false},
  };
  for (const Case& c : cases) {
    PresetIpManager manager(nullptr, c.area);
    EXPECT_EQ(manager.getAreaName(), c.name) << c.area;
    EXPECT_EQ(manager.getAreaCount(), c.count) << c.area;
    std::vector<std::string> list = manager.getIpList(kIpTypeAp);
    ASSERT_EQ(list.size(), c.ap_entries + 2) << c.area;
    EXPECT_EQ(std::vector<std::string>(list.end() - 2, list.end()), ipv6Defaults());
    for (int kind : kPresetDomainTypes) {
      EXPECT_EQ(manager.getDomain(kind).empty(), !c.domains) << c.area << " kind " << kind;
    }
  }
}

TEST(PresetIpManagerTest, GlobalListInterleavesAreasInResolutionOrder) {
  PresetIpManager manager(nullptr, kAreaCodeGlobal);
  std::vector<std::string> list = manager.getIpList(kIpTypeAp);
  ASSERT_EQ(list.size(), 12u);
  // Two rounds of CN, AS, US, EU, then the rest of CN.
  const uint32_t expected_area[10] = {1, 8, 2, 4, 1, 8, 2, 4, 1, 1};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_TRUE(contains(preset(0, expected_area[i]), list[i])) << i << " " << list[i];
  }
  EXPECT_TRUE(sameSet({list.begin(), list.begin() + 10}, [] {
    std::vector<std::string> all;
    for (uint32_t area : kPresetAreaOrder) {
      for (const std::string& ip : preset(0, area)) all.push_back(ip);
    }
    return all;
  }()));
  // The domain of a global manager comes from the global list.
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  const auto& global = settings.presetDomainLists.at(0).at(kAreaCodeGlobal);
  EXPECT_TRUE(contains(global, manager.getDomain(kDomainTypeAp)));
}

TEST(PresetIpManagerTest, CnAndAsAlternateWhileBothLast) {
  PresetIpManager manager(nullptr, 9);
  std::vector<std::string> list = manager.getIpList(kIpTypeAp);
  const uint32_t expected_area[6] = {1, 8, 1, 8, 1, 1};
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(contains(preset(0, expected_area[i]), list[i])) << i;
}

TEST(PresetIpManagerTest, TlsKindsOfAccessPointsAndProxiesShareAddresses) {
  PresetIpManager manager(nullptr, 4);
  EXPECT_TRUE(sameSet(manager.getIpList(kIpTypeApTls), manager.getIpList(kIpTypeProxyTls)));
  std::vector<std::string> proxy = manager.getIpList(kIpTypeProxy);
  ASSERT_EQ(proxy.size(), 4u);
  EXPECT_TRUE(sameSet({proxy.begin(), proxy.begin() + 2}, preset(2, 4)));
}

TEST(PresetIpManagerTest, UnknownKindsAreEmpty) {
  PresetIpManager manager(nullptr, kAreaCodeGlobal);
  EXPECT_TRUE(manager.getIpList(4).empty());
  EXPECT_TRUE(manager.getDomain(5).empty());
  EXPECT_TRUE(PresetIpManager::getDefaultIpList(9, kAreaCodeGlobal).empty());
  EXPECT_TRUE(PresetIpManager::getDefaultDomain(5, 1).empty());
  EXPECT_EQ(PresetIpManager::getDefaultIpList(kIpTypeAp, kAreaCodeGlobal).size(), 12u);
  EXPECT_EQ(PresetIpManager::getDefaultAreaName(), "GLOBAL");
  EXPECT_EQ(PresetIpManager::getDefaultAreaCount(), 32u);
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  const auto& cn = settings.presetDomainLists.at(0).at(1);
  EXPECT_EQ(PresetIpManager::getDefaultDomain(kDomainTypeAp, 1), cn.front());
}

TEST(PresetIpManagerTest, WithoutConfigServiceOneErrorAndNoObserver) {
  LogLines lines;
  {
    PresetIpManager manager(nullptr, 1);
    EXPECT_EQ(manager.observerId(), 0u);
  }
  EXPECT_EQ(lines.count("[PIP]: Config Servcie not created yet", commons::kLogError), 1);
}

TEST(PresetIpManagerTest, ObserverIsRegisteredAndRemovedWithTheManager) {
  PlanConfigService config;
  {
    PresetIpManager manager(&config, 1);
    EXPECT_EQ(manager.observerId(), 41u);
    EXPECT_EQ(config.observers.size(), 1u);
  }
  EXPECT_EQ(config.unregistered, std::vector<uint64_t>{41});
  EXPECT_TRUE(config.observers.empty());
}

TEST(PresetIpManagerTest, ConfiguredAreaCode) {
  struct Case {
    const char* value;
    uint32_t area;
    const char* line;
    uint32_t level;
  } cases[] = {
      {"2", 2, "[PIP]: area code update to:2", commons::kLogInfo},
      {"9xyz", 9, "[PIP]: area code update to:9", commons::kLogInfo},
      {"0", 1, "[PIP]: invalid area code:0", commons::kLogWarning},
      {"abc", 1, "[PIP]: invalid area code:abc", commons::kLogWarning},
      {"", 1, nullptr, 0},
  };
  for (const Case& c : cases) {
    PlanConfigService config;
    if (c.value[0] != '\0') config.values["rtc.ip_area_code"] = c.value;
    LogLines lines;
    PresetIpManager manager(&config, 1);
    EXPECT_EQ(manager.areaCode(), c.area) << c.value;
    if (c.line != nullptr) {
      EXPECT_EQ(lines.count(c.line, c.level), 1) << c.value;
    } else {
      EXPECT_EQ(lines.count("area code"), 0) << c.value;
    }
  }
}

TEST(PresetIpManagerTest, ConfiguredListReplacesOnlyItsKindAndArea) {
  PlanConfigService config;
  config.values["rtc.ip_na_area"] = R"(["192.0.2.200","192.0.2.201","192.0.2.200",""])";
  LogLines lines;
  PresetIpManager manager(&config, 2);
  std::vector<std::string> list = manager.getIpList(kIpTypeAp);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(sameSet({list.begin(), list.begin() + 2}, {"192.0.2.200", "192.0.2.201"}));
  EXPECT_EQ(lines.count("[PIP]: found config ip 192.******.200 for area:2 with type:0",
                        commons::kLogInfo),
            2);
  EXPECT_EQ(lines.count("[PIP]: found config ip 192.******.201 for area:2 with type:0"), 1);
  EXPECT_EQ(lines.count("[PIP]: duplicate ip 192.******.200 found for area:2 with type:0",
                        commons::kLogInfo),
            1);
  EXPECT_EQ(lines.count("[PIP]: empty ip found for area code:2 with type:0", commons::kLogError),
            1);
  // The TLS kind of the same area keeps its defaults.
  std::vector<std::string> tls = manager.getIpList(kIpTypeApTls);
  EXPECT_TRUE(sameSet({tls.begin(), tls.begin() + 2}, preset(1, 2)));
}

TEST(PresetIpManagerTest, UnusableConfiguredListsKeepThePreviousOne) {
  struct Case {
    const char* value;
    const char* line;
    uint32_t level;
  } cases[] = {
      {"not json", "[PIP]: invalid json format for ip list:not json", commons::kLogError},
      {"[]", "[PIP]: ip list empty for area:4 with type:2", commons::kLogWarning},
      {R"(["ap.example.com","192.0.2.1; rm"])", "[PIP]: ip list empty for area:4 with type:2",
       commons::kLogWarning},
  };
  for (const Case& c : cases) {
    PlanConfigService config;
    config.values["rtc.proxy.ip_eur_area"] = c.value;
    LogLines lines;
    PresetIpManager manager(&config, 4);
    std::vector<std::string> list = manager.getIpList(kIpTypeProxy);
    ASSERT_EQ(list.size(), 4u) << c.value;
    EXPECT_TRUE(sameSet({list.begin(), list.begin() + 2}, preset(2, 4))) << c.value;
    EXPECT_EQ(lines.count(c.line, c.level), 1) << c.value;
  }
}

TEST(PresetIpManagerTest, ChangeNotificationRereadsAreaCodeAndLists) {
  PlanConfigService config;
  PresetIpManager manager(&config, 1);
  std::vector<std::string> before = manager.getIpList(kIpTypeAp);
  config.notify();
  EXPECT_EQ(manager.getIpList(kIpTypeAp), before) << "nothing relevant: same order";
  config.values["rtc.ip_area_code"] = "8";
  config.values["rtc.ip_as_area"] = R"(["2001:db8::77"])";
  config.notify();
  EXPECT_EQ(manager.getAreaName(), "AS");
  EXPECT_EQ(manager.getIpList(kIpTypeAp),
            (std::vector<std::string>{"2001:db8::77", ipv6Defaults()[0], ipv6Defaults()[1]}));
  // A configured list that disappears from the configuration stays.
  config.values.erase("rtc.ip_as_area");
  config.notify();
  EXPECT_EQ(manager.getIpList(kIpTypeAp).front(), "2001:db8::77");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
