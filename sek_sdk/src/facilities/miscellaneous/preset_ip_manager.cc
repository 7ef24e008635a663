#include "sek_sdk/src/facilities/miscellaneous/preset_ip_manager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bitset>
#include <utility>

#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace rtc {

const std::vector<uint32_t> kPresetAreaOrder = {1, 8, 2, 4};
const std::vector<int32_t> kPresetIpTypes = {kIpTypeAp, kIpTypeApTls, kIpTypeProxy,
                                             kIpTypeProxyTls};
const std::vector<int32_t> kPresetDomainTypes = {kDomainTypeAp, kDomainTypeApIpv6, kDomainTypeApTls,
                                                 kDomainTypeProxy, kDomainTypeProxyTls};
const std::map<int32_t, std::map<uint32_t, std::string>> kPresetIpConfigKeys = {
    {kIpTypeAp,
     {{1, "rtc.ip_cn_area"}, {2, "rtc.ip_na_area"}, {4, "rtc.ip_eur_area"}, {8, "rtc.ip_as_area"}}},
    {kIpTypeApTls,
     {{1, "rtc.ip_tls_cn_area"},
      {2, "rtc.ip_tls_na_area"},
      {4, "rtc.ip_tls_eur_area"},
      {8, "rtc.ip_tls_as_area"}}},
    {kIpTypeProxy,
     {{1, "rtc.proxy.ip_cn_area"},
      {2, "rtc.proxy.ip_na_area"},
      {4, "rtc.proxy.ip_eur_area"},
      {8, "rtc.proxy.ip_as_area"}}},
    {kIpTypeProxyTls,
     {{1, "rtc.proxy.ip_tls_cn_area"},
      {2, "rtc.proxy.ip_tls_na_area"},
      {4, "rtc.proxy.ip_tls_eur_area"},
      {8, "rtc.proxy.ip_tls_as_area"}}},
};

namespace {

constexpr char kTag[] = "[PIP]";
constexpr char kDefaultIpPlan[] = "tag.default_ip";
constexpr char kAreaCodeKey[] = "rtc.ip_area_code";

void shuffle(std::vector<std::string>* list) {
  const size_t n = list->size();
  for (size_t i = 0; i + 1 < n; ++i) {
    const auto j =
        static_cast<size_t>(commons::uniformIntFromEngine(0, static_cast<int64_t>(n - 1 - i)));
    if (j != 0) std::swap((*list)[i], (*list)[i + j]);
  }
}

std::vector<std::string> presetIpv6Ips() {
  std::vector<std::string> list;
  for (const std::string& text : commons::DeploymentSettings::current().presetIpv6Ips) {
    list.push_back(commons::stripZoneSuffix(text));
  }
  return list;
}

// Configured lists come from unauthenticated documents: only IPv4 and IPv6
// address literals are taken, never host names or other text.
bool isAddressLiteral(const std::string& text) {
  unsigned char buffer[16];
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return true;
  return inet_pton(AF_INET6, commons::stripZoneSuffix(text).c_str(), buffer) == 1;
}

std::string valueOf(IConfigService* config, const char* key) {
  return config->getTdsValue(kDefaultIpPlan, 0, key);
}

}  // namespace

std::string areaCodeToName(uint32_t area_code) {
  if (area_code == kAreaCodeGlobal) return "GLOBAL";
  static const std::pair<uint32_t, const char*> kNames[] = {
      {1, "CN"}, {2, "US"}, {4, "EU"}, {8, "AS"}};
  std::string name;
  for (const auto& area : kNames) {
    if ((area_code & area.first) == 0) continue;
    if (!name.empty()) name += ",";
    name += area.second;
  }
  return name;
}

std::vector<std::string> mergeAreaIpLists(const AreaTextLists& lists, uint32_t area_code) {
  const size_t stride = kPresetAreaOrder.size();
  std::map<size_t, std::string> ranked;
  for (size_t index = 0; index < stride; ++index) {
    const uint32_t area = kPresetAreaOrder[index];
    if ((area_code & area) == 0) continue;
    auto it = lists.find(area);
    if (it == lists.end()) continue;
    for (size_t k = 0; k < it->second.size(); ++k) ranked[index + k * stride] = it->second[k];
  }
  std::vector<std::string> merged;
  merged.reserve(ranked.size() + 2);
  for (auto& entry : ranked) merged.push_back(std::move(entry.second));
  for (std::string& ip : presetIpv6Ips()) merged.push_back(std::move(ip));
  return merged;
}

std::string pickAreaDomain(const AreaTextLists& lists, uint32_t area_code) {
  const size_t bits = std::bitset<32>(area_code).count();
  if (bits == 0) return std::string();
  auto it = lists.find(bits == 1 ? area_code : kAreaCodeGlobal);
  if (it == lists.end() || it->second.empty()) return std::string();
  std::vector<std::string> copy = it->second;
  shuffle(&copy);
  return copy.front();
}

PresetIpManager::PresetIpManager(IConfigService* config_service, uint32_t area_code)
    : config_service_(config_service) {
  setAreaCode(area_code);
  buildIpLists();
  buildDomains();
  if (config_service_ == nullptr) {
    commons::log(commons::kLogError, "%s: Config Servcie not created yet", kTag);
    return;
  }
  applyConfig();
  observer_id_ = config_service_->registerObserver([this] { applyConfig(); });
}

PresetIpManager::~PresetIpManager() {
  if (config_service_ != nullptr && observer_id_ != 0) {
    config_service_->unregisterObserver(observer_id_);
  }
}

std::vector<std::string> PresetIpManager::getIpList(int kind) {
  auto it = ip_lists_.find(kind);
  return it != ip_lists_.end() ? it->second : std::vector<std::string>();
}

std::string PresetIpManager::getDomain(int kind) {
  auto it = domains_.find(kind);
  return it != domains_.end() ? it->second : std::string();
}

void PresetIpManager::setAreaCode(uint32_t area_code) {
  area_code_ = area_code;
  area_name_ = areaCodeToName(area_code);
  area_count_ = static_cast<uint32_t>(std::bitset<32>(area_code).count());
}

void PresetIpManager::buildIpLists() {
  area_ip_lists_ = commons::DeploymentSettings::current().presetIpLists;
  for (int32_t kind : kPresetIpTypes) {
    AreaTextLists& lists = area_ip_lists_[kind];
    for (auto& area : lists) shuffle(&area.second);
    ip_lists_[kind] = mergeAreaIpLists(lists, area_code_);
  }
}

void PresetIpManager::buildDomains() {
  area_domain_lists_ = commons::DeploymentSettings::current().presetDomainLists;
  for (int32_t kind : kPresetDomainTypes) {
    domains_[kind] = pickAreaDomain(area_domain_lists_[kind], area_code_);
  }
}

void PresetIpManager::applyConfig() {
  if (config_service_ == nullptr) return;
  updateAreaCode();
  for (int32_t kind : kPresetIpTypes) {
    for (uint32_t area : kPresetAreaOrder) loadConfigIpList(kind, area);
    ip_lists_[kind] = mergeAreaIpLists(area_ip_lists_[kind], area_code_);
  }
  for (int32_t kind : kPresetDomainTypes) {
    domains_[kind] = pickAreaDomain(area_domain_lists_[kind], area_code_);
  }
}

void PresetIpManager::updateAreaCode() {
  const std::string value = valueOf(config_service_, kAreaCodeKey);
  if (value.empty()) return;
  uint32_t area_code = 0;
  if (scanConfigUnsigned(value, &area_code) && area_code != 0) {
    setAreaCode(area_code);
    commons::log(commons::kLogInfo, "%s: area code update to:%u", kTag, area_code);
    return;
  }
  commons::log(commons::kLogWarning, "%s: invalid area code:%s", kTag, value.c_str());
}

void PresetIpManager::loadConfigIpList(int32_t kind, uint32_t area) {
  auto keys = kPresetIpConfigKeys.find(kind);
  if (keys == kPresetIpConfigKeys.end()) return;
  auto key = keys->second.find(area);
  if (key == keys->second.end()) return;
  const std::string value = valueOf(config_service_, key->second.c_str());
  if (value.empty()) return;
  commons::JsonDocument document(value);
  if (!document.isValid()) {
    commons::log(commons::kLogError, "%s: invalid json format for ip list:%s", kTag, value.c_str());
    return;
  }
  const int area_number = static_cast<int>(area);
  std::vector<std::string> list;
  const int count = document.arraySize();
  for (int i = 0; i < count; ++i) {
    const std::string ip = document.stringAt(i, "");
    if (ip.empty()) {
      commons::log(commons::kLogError, "%s: empty ip found for area code:%d with type:%d", kTag,
                   area_number, kind);
      continue;
    }
    const std::string masked = commons::maskAddressForLog(ip);
    commons::log(commons::kLogInfo, "%s: found config ip %s for area:%d with type:%d", kTag,
                 masked.c_str(), area_number, kind);
    if (!isAddressLiteral(ip)) {
      commons::log(commons::kLogWarning, "%s: not an address literal %s for area:%d with type:%d",
                   kTag, masked.c_str(), area_number, kind);
      continue;
    }
    if (std::find(list.begin(), list.end(), ip) != list.end()) {
      commons::log(commons::kLogInfo, "%s: duplicate ip %s found for area:%d with type:%d", kTag,
                   masked.c_str(), area_number, kind);
      continue;
    }
    list.push_back(ip);
  }
  if (list.empty()) {
    commons::log(commons::kLogWarning, "%s: ip list empty for area:%d with type:%d", kTag,
                 area_number, kind);
    return;
  }
  shuffle(&list);
  area_ip_lists_[kind][area] = std::move(list);
}

std::vector<std::string> PresetIpManager::getDefaultIpList(int kind, uint32_t area_code) {
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  auto it = settings.presetIpLists.find(kind);
  if (it == settings.presetIpLists.end()) return {};
  for (auto& area : it->second) shuffle(&area.second);
  return mergeAreaIpLists(it->second, area_code);
}

std::string PresetIpManager::getDefaultDomain(int kind, uint32_t area_code) {
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  auto it = settings.presetDomainLists.find(kind);
  if (it == settings.presetDomainLists.end()) return std::string();
  return pickAreaDomain(it->second, area_code);
}

}  // namespace rtc
}  // namespace qovix
