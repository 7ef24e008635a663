#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "sek_sdk/src/utils/file/city_hash.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[CP]";

const std::unordered_set<std::string_view>& knownKeys() {
  static const std::unordered_set<std::string_view> kKeys = {
      "rtc.upload_log_request",
      "rtc.video.playout_delay_max",
      "rtc.video.playout_delay_min",
      "rtc.win_allow_magnification",
      "rtc.win_allow_directx",
      "rtc.debug.enable",
      "rtc.aec3.enable",
      "rtc.audio.admlayer",
      "rtc.report_config",
      "rtc.ip_area_code",
      "rtc.ip_cn_area",
      "rtc.ip_na_area",
      "rtc.ip_eur_area",
      "rtc.ip_as_area",
      "rtc.ip_tls_cn_area",
      "rtc.ip_tls_na_area",
      "rtc.ip_tls_eur_area",
      "rtc.ip_tls_as_area",
      "rtc.proxy.ip_cn_area",
      "rtc.proxy.ip_na_area",
      "rtc.proxy.ip_eur_area",
      "rtc.proxy.ip_as_area",
      "rtc.proxy.ip_tls_cn_area",
      "rtc.proxy.ip_tls_na_area",
      "rtc.proxy.ip_tls_eur_area",
      "rtc.proxy.ip_tls_as_area",
      "rtc.enable_dns",
      "rtc.first_frame_decoded_timeout",
      "rtc.join_to_first_decoded_timeout",
      "engine.video.enable_hw_encoder",
      "rtc.enable_p2p",
      "engine.video.enable_hw_decoder",
      "rtc.enable_xdump",
      "rtc.enable_xdump_file",
      "rtc.enable_xdump_upload",
      "rtc.video.degradation_preference",
      "rtc.enable_camera_capture_yuv",
  };
  return kKeys;
}

// Keys that switch debugging and uploads of logs and dumps: taken only from
// documents that came from the operator's servers over a verified link.
bool isRemoteDebugKey(std::string_view key) {
  return key == "rtc.debug.enable" || key == "rtc.upload_log_request" ||
         key == "rtc.enable_xdump_upload";
}

struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonTree = std::unique_ptr<cJSON, JsonDeleter>;

JsonTree parse(const std::string& text) {
  return JsonTree(cJSON_ParseWithLength(text.data(), text.size()));
}

std::string valueText(const cJSON* item) {
  if (cJSON_IsString(item)) return item->valuestring != nullptr ? item->valuestring : "";
  char* printed = cJSON_PrintUnformatted(item);
  if (printed == nullptr) return std::string();
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

// The known members of `object` into `values`; a later duplicate replaces an
// earlier one.
void takeKnownMembers(const cJSON* object, ConfigSource source, ConfigValues* values) {
  if (!cJSON_IsObject(object)) return;
  for (const cJSON* member = object->child; member != nullptr; member = member->next) {
    if (member->string == nullptr || !isKnownConfigKey(member->string)) continue;
    if (source == ConfigSource::kUnverified && isRemoteDebugKey(member->string)) {
      commons::log(commons::kLogInfo, "%s: remote debug key %s dropped", kTag, member->string);
      continue;
    }
    (*values)[member->string] = valueText(member);
  }
}

TdsPlan planFromItem(const cJSON* item, ConfigSource source) {
  TdsPlan plan;
  if (!cJSON_IsObject(item)) return plan;
  for (const cJSON* member = item->child; member != nullptr; member = member->next) {
    const char* name = member->string;
    if (name == nullptr || name[0] == '\0' || name[1] != '\0') continue;
    if (name[0] == 'A' || name[0] == 'a') takeKnownMembers(member, source, &plan.configsA);
    if (name[0] == 'B' || name[0] == 'b') takeKnownMembers(member, source, &plan.configsB);
  }
  return plan;
}

void addGroup(cJSON* root, const char* name, const ConfigValues& values) {
  cJSON* group = cJSON_AddObjectToObject(root, name);
  if (group == nullptr) return;
  for (const auto& entry : values)
    cJSON_AddStringToObject(group, entry.first.c_str(), entry.second.c_str());
}

}  // namespace

bool isKnownConfigKey(const std::string& key) { return knownKeys().count(key) != 0; }

void keepRemoteDebugKeys(const TdsPlan& earlier, TdsPlan* plan) {
  auto keep = [](const ConfigValues& from, ConfigValues* to) {
    for (const auto& entry : from) {
      if (isRemoteDebugKey(entry.first)) (*to)[entry.first] = entry.second;
    }
  };
  keep(earlier.configsA, &plan->configsA);
  keep(earlier.configsB, &plan->configsB);
}

std::string configTablePrefix(const std::string& app_id) {
  if (app_id.empty()) return "global/configs";
  constexpr uint64_t kTableSeed = 0x716f7669785f6366ULL;
  const uint64_t digest =
      commons::CityHash64WithSeed(app_id.data(), static_cast<uint32_t>(app_id.size()), kTableSeed);
  char text[32];
  snprintf(text, sizeof(text), "app-%016llx", static_cast<unsigned long long>(digest));
  return std::string(text) + "/configs";
}

bool scanConfigUnsigned(const std::string& text, uint32_t* value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i >= text.size() || std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  *value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

TdsPlan TdsPlan::fromText(const std::string& text, ConfigSource source) {
  JsonTree tree = parse(text);
  return planFromItem(tree.get(), source);
}

std::string TdsPlan::toText() const {
  JsonTree root(cJSON_CreateObject());
  if (!root) return std::string();
  addGroup(root.get(), "A", configsA);
  addGroup(root.get(), "B", configsB);
  char* printed = cJSON_PrintUnformatted(root.get());
  if (printed == nullptr) return std::string();
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

ConfigValues ParseCds(const std::string& text,  // NOLINT(readability-identifier-naming)
                      ConfigSource source) {
  ConfigValues values;
  if (text.empty()) {
    commons::log(commons::kLogWarning, "%s: empty CDS JSON string in ParseCds()", kTag);
    return values;
  }
  JsonTree tree = parse(text);
  if (!tree) {
    commons::log(commons::kLogError, "%s: failed to parse CDS JSON string in ParseCds()", kTag);
    return values;
  }
  const cJSON* configs = cJSON_GetObjectItemCaseSensitive(tree.get(), "configs");
  const cJSON* version = cJSON_GetObjectItemCaseSensitive(tree.get(), "version");
  if (!cJSON_IsObject(configs) || !cJSON_IsString(version)) {
    commons::log(commons::kLogInfo,
                 "%s: failed to find 'configs' as object or 'version' as string in ParseCds()",
                 kTag);
    return values;
  }
  if (version->valuestring == nullptr || version->valuestring[0] == '\0') {
    commons::log(commons::kLogInfo, "%s: value of 'version' is empty in ParseCds()", kTag);
    return values;
  }
  takeKnownMembers(configs, source, &values);
  return values;
}

std::map<std::string, TdsPlan> ParseTds(  // NOLINT(readability-identifier-naming)
    const std::string& text, ConfigSource source) {
  std::map<std::string, TdsPlan> plans;
  if (text.empty()) {
    commons::log(commons::kLogWarning, "%s: empty TDS JSON string in ParseTds()", kTag);
    return plans;
  }
  JsonTree tree = parse(text);
  if (!tree) {
    commons::log(commons::kLogError, "%s: failed to parse TDS JSON string in ParseTds()", kTag);
    return plans;
  }
  // A top level other than an object has no plan names: nothing to take.
  if (!cJSON_IsObject(tree.get())) return plans;
  for (const cJSON* member = tree->child; member != nullptr; member = member->next) {
    if (member->string == nullptr) continue;
    const std::string name = member->string;
    TdsPlan plan = planFromItem(member, source);
    plan.inCall = name.find("_in_call") != std::string::npos ? 1 : 0;
    plan.store = name.find("_store") != std::string::npos ? 1 : 0;
    plans[name] = std::move(plan);
  }
  return plans;
}

}  // namespace rtc
}  // namespace qovix
