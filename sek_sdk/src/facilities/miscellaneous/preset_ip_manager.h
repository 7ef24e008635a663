#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_PRESET_IP_MANAGER_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_PRESET_IP_MANAGER_H_

// Where the access points and cloud proxies are before any server has
// answered: the preset address lists and domains per server kind and area
// (from DeploymentSettings), address lists replaced by the ones the remote
// configuration carries (TDS plan "tag.default_ip"), resolved for the area
// code in force into one ordered address list and one domain per kind.
//
//   auto manager = std::make_shared<PresetIpManager>(config_service, 0xFFFFFFFF);
//   std::vector<std::string> aps = manager->getIpList(kIpTypeAp);
//   std::string domain = manager->getDomain(kDomainTypeApTls);
//
// An area code is a set of area bits: 1 CN, 2 US, 4 EU, 8 AS; all bits set
// is "GLOBAL".

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/miscellaneous/config_service.h"

namespace qovix {
namespace rtc {

// Address-list kinds.
constexpr int kIpTypeAp = 0;
constexpr int kIpTypeApTls = 1;
constexpr int kIpTypeProxy = 2;
constexpr int kIpTypeProxyTls = 3;
// Domain kinds (numbered apart from the address kinds).
constexpr int kDomainTypeAp = 0;
constexpr int kDomainTypeApIpv6 = 1;
constexpr int kDomainTypeApTls = 2;
constexpr int kDomainTypeProxy = 3;
constexpr int kDomainTypeProxyTls = 4;

constexpr uint32_t kAreaCodeGlobal = 0xFFFFFFFFu;

// The order areas are interleaved in (CN, AS, US, EU), the kinds in build
// order, and the TDS keys of the configured lists by kind and area bit.
extern const std::vector<uint32_t> kPresetAreaOrder;
extern const std::vector<int32_t> kPresetIpTypes;
extern const std::vector<int32_t> kPresetDomainTypes;
extern const std::map<int32_t, std::map<uint32_t, std::string>> kPresetIpConfigKeys;

using AreaTextLists = std::map<uint32_t, std::vector<std::string>>;

// "GLOBAL" for all bits; otherwise the names of the set bits among 1, 2, 4,
// 8 in that order, joined by ",".
std::string areaCodeToName(uint32_t area_code);
// The selected areas' lists interleaved in the order CN, AS, US, EU, then
// the preset IPv6 addresses.
std::vector<std::string> mergeAreaIpLists(const AreaTextLists& lists, uint32_t area_code);
// A random domain of the one selected area, or of the global list when
// several areas are selected; "" when none applies.
std::string pickAreaDomain(const AreaTextLists& lists, uint32_t area_code);

// Major worker only (its construction, reads and configuration changes);
// no lock.
class PresetIpManager : public IPresetIpManager {
 public:
  // `config_service` may be null; it must outlive the manager.
  PresetIpManager(IConfigService* config_service, uint32_t area_code);
  ~PresetIpManager() override;
  PresetIpManager(const PresetIpManager&) = delete;
  PresetIpManager& operator=(const PresetIpManager&) = delete;

  std::vector<std::string> getIpList(int kind) override;
  std::string getDomain(int kind) override;
  std::string getAreaName() override { return area_name_; }
  uint32_t getAreaCount() override { return area_count_; }

  // Re-reads the area code and the configured lists, re-resolves every list
  // and re-picks every domain.
  void applyConfig();

  uint32_t areaCode() const { return area_code_; }
  uint64_t observerId() const { return observer_id_; }

  // What the base context answers while the service has no manager; every
  // call shuffles and picks anew.
  static std::vector<std::string> getDefaultIpList(int kind, uint32_t area_code);
  static std::string getDefaultDomain(int kind, uint32_t area_code);
  static std::string getDefaultAreaName() { return "GLOBAL"; }
  static uint32_t getDefaultAreaCount() { return 32; }

 private:
  void setAreaCode(uint32_t area_code);
  void buildIpLists();
  void buildDomains();
  void updateAreaCode();
  void loadConfigIpList(int32_t kind, uint32_t area);

  IConfigService* const config_service_;
  uint64_t observer_id_ = 0;
  uint32_t area_code_ = 0;
  uint32_t area_count_ = 0;
  std::string area_name_;
  std::map<int32_t, AreaTextLists> area_ip_lists_;
  std::map<int32_t, AreaTextLists> area_domain_lists_;
  std::map<int32_t, std::vector<std::string>> ip_lists_;
  std::map<int32_t, std::string> domains_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_PRESET_IP_MANAGER_H_
