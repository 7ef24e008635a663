#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

namespace {

// Constant-initialised, so usable from any static initialiser.
Mutex g_settings_mutex;
// Bumped after each change of the installed reportIdKey.
std::atomic<uint64_t> g_report_id_key_generation{0};

DeploymentSettings& installed() REQUIRES(g_settings_mutex) {
  static DeploymentSettings settings;
  return settings;
}

}  // namespace

namespace {

using AreaLists = std::map<uint32_t, std::vector<std::string>>;

// `count` numbered texts: prefix + n + suffix.
std::vector<std::string> numbered(const std::string& prefix, int first, int count,
                                  const std::string& suffix) {
  std::vector<std::string> list;
  for (int n = first; n < first + count; ++n) {
    std::string text = prefix;
    text += std::to_string(n);
    text += suffix;
    list.push_back(std::move(text));
  }
  return list;
}

// One domain kind's lists: `counts` per area CN, AS, US, EU and global.
AreaLists domainLists(const std::string& kind, const std::array<int, 5>& counts) {
  static const std::array<std::pair<uint32_t, const char*>, 5> kAreas = {
      {{1, "cn"}, {8, "as"}, {2, "na"}, {4, "eu"}, {0xFFFFFFFFu, "gl"}}};
  AreaLists lists;
  for (size_t i = 0; i < kAreas.size(); ++i) {
    lists[kAreas[i].first] =
        numbered(kind + "-" + kAreas[i].second, 1, counts[i], ".qovix.invalid");
  }
  return lists;
}

}  // namespace

std::map<int32_t, AreaLists> DeploymentSettings::builtInPresetIpLists() {
  // Documentation ranges: 192.0.2.0/24 access points, 198.51.100.0/24 the
  // TLS lists (shared by access points and cloud proxies), 203.0.113.0/24
  // cloud proxies.
  AreaLists ap = {{1, numbered("192.0.2.", 1, 4, "")},
                  {8, numbered("192.0.2.", 11, 2, "")},
                  {2, numbered("192.0.2.", 21, 2, "")},
                  {4, numbered("192.0.2.", 31, 2, "")}};
  AreaLists tls = {{1, numbered("198.51.100.", 1, 2, "")},
                   {8, numbered("198.51.100.", 11, 2, "")},
                   {2, numbered("198.51.100.", 21, 2, "")},
                   {4, numbered("198.51.100.", 31, 2, "")}};
  AreaLists proxy = {{1, numbered("203.0.113.", 1, 2, "")},
                     {8, numbered("203.0.113.", 11, 2, "")},
                     {2, numbered("203.0.113.", 21, 2, "")},
                     {4, numbered("203.0.113.", 31, 2, "")}};
  return {{0, ap}, {1, tls}, {2, proxy}, {3, tls}};
}

std::map<int32_t, AreaLists> DeploymentSettings::builtInPresetDomainLists() {
  return {{0, domainLists("ap", {1, 4, 4, 4, 5})},
          {1, domainLists("ap6", {1, 2, 2, 2, 1})},
          {2, domainLists("aptls", {1, 2, 2, 2, 5})},
          {3, domainLists("proxy", {1, 1, 1, 1, 1})},
          {4, domainLists("proxytls", {1, 1, 1, 1, 1})}};
}

DeploymentSettings DeploymentSettings::current() {
  MutexLock lock(&g_settings_mutex);
  return installed();
}

std::string DeploymentSettings::currentReportIdKey() {
  MutexLock lock(&g_settings_mutex);
  return installed().reportIdKey;
}

uint64_t DeploymentSettings::reportIdKeyGeneration() {
  return g_report_id_key_generation.load(std::memory_order_acquire);
}

void DeploymentSettings::install(const DeploymentSettings& settings) {
  MutexLock lock(&g_settings_mutex);
  // The link layer keeps its own copies; only a changed value is passed on,
  // so a record installed unchanged leaves what the links were told alone.
  if (settings.tlsServerName != installed().tlsServerName)
    setDefaultTlsServerName(settings.tlsServerName);
  if (settings.tlsRootCertificates != installed().tlsRootCertificates)
    setTlsAdditionalTrustAnchors(settings.tlsRootCertificates);
  const bool key_changed = settings.reportIdKey != installed().reportIdKey;
  installed() = settings;
  if (key_changed) g_report_id_key_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace commons
}  // namespace qovix
