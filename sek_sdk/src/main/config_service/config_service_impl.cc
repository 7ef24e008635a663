#include "sek_sdk/src/main/config_service/config_service_impl.h"

#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/miscellaneous/preset_ip_manager.h"
#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/cache_manager.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/random.h"
#include "sek_sdk/src/utils/system/uuid.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_types/ap_event.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[CS]";
constexpr char kDefaultIpPlan[] = "tag.default_ip";
constexpr char kAreaCodeKey[] = "rtc.ip_area_code";
constexpr char kStorePrefix[] = "_store ";

void addIfSet(std::vector<std::string>* list, const std::string& text) {
  if (!text.empty()) list->push_back(text);
}

}  // namespace

ConfigService::ConfigService(base::BaseContext* context, int32_t area_code,
                             ConfigServiceOptions options)
    : context_(context), options_(std::move(options)) {
  worker_ = context_->getWorker();
  storage_ = context_->cacheStorage();
  table_prefix_ = configTablePrefix(context_->appId());
  cds_cache_ =
      std::make_unique<ConfigCache<std::string>>(table_prefix_ + "/cds", storage_, options_.clock);
  tds_cache_ =
      std::make_unique<ConfigCache<TdsPlan>>(table_prefix_ + "/tds", storage_, options_.clock);
  if (storage_ && context_->cacheManager() != nullptr) {
    // Written for the servers' tooling; nothing here reads it back.
    commons::writeString(storage_.get(), table_prefix_ + "/general", "install_id",
                         context_->cacheManager()->getInstallId(),
                         static_cast<int64_t>(kConfigRefreshMs));
  }

  base::ApConfig ap_config;
  if (area_code == -1) {
    const std::string stored = getTdsValue(kDefaultIpPlan, 0, kAreaCodeKey);
    uint32_t area = 0;
    if (!stored.empty() && scanConfigUnsigned(stored, &area)) {
      commons::log(commons::kLogInfo, "%s: AreaCode load from last config: %d", kTag,
                   static_cast<int>(area));
      fillApConfig(&ap_config, area);
    }
  } else {
    commons::log(commons::kLogInfo, "%s: AreaCode set by parameter: %d", kTag, area_code);
    fillApConfig(&ap_config, static_cast<uint32_t>(area_code));
  }

  if (options_.makeApClient) {
    ap_client_ = options_.makeApClient(ap_config);
  } else {
    ap_manager_ = std::make_unique<base::ApManager>(context_, &ap_config);
    ap_client_ = ap_manager_->createApClient();
  }
  if (!ap_client_) {
    commons::log(commons::kLogError, "%s: AP Client not started", kTag);
    return;
  }
  ap_client_->eventSignal.connect(this, [this](const ApEvent& event) { onApEvent(event); });
  if (const std::shared_ptr<base::NetworkMonitor>& monitor = context_->networkMonitor()) {
    monitor->typeChanged.connect(this, [this](bool, int32_t, int32_t) { onNetworkChanged(); });
  }

  ConfigRequestInfo info;
  info.device = context_->deviceInfo();
  info.system = context_->systemInfo();
  info.version = options_.version;
  info.vendor = context_->appId();
  info.detail = context_->device();
  if (!sendRequest(info, base::kApKindCds | base::kApKindTds)) {
    commons::log(commons::kLogInfo, "%s: failed to send req in ctor", kTag);
  }
  if (worker_) {
    refresh_timer_ = worker_->createTimer([this] { onCdsExpired(); }, kConfigRefreshMs, true);
  }
}

ConfigService::~ConfigService() {
  cds_cache_.reset();
  tds_cache_.reset();
  storage_.reset();
  refresh_timer_.reset();
  disconnectAllSignals();
  ap_client_.reset();
  ap_manager_.reset();
}

void ConfigService::fillApConfig(base::ApConfig* config, uint32_t area) {
  const int area_value = static_cast<int>(area);
  config->ipv4Addresses = context_->getIpList(kIpTypeAp, area_value);
  config->ipv6Addresses = context_->getIpList(kIpTypeApTls, area_value);
  // The manager's three domain lists by what they resolve: plain access
  // points, those for IPv6-only networks, those over TLS.
  addIfSet(&config->domains, context_->getDomain(kDomainTypeAp, area_value));
  addIfSet(&config->ipv6OnlyDomains, context_->getDomain(kDomainTypeApIpv6, area_value));
  addIfSet(&config->ipv6Domains, context_->getDomain(kDomainTypeApTls, area_value));
}

bool ConfigService::sendRequest(const ConfigRequestInfo& info, uint16_t kinds) {
  if (info.vendor.empty() || !ap_client_) return false;
  if (session_id_.empty()) {
    session_id_ = commons::generateUuid();
    context_->setConfigSessionId(session_id_);
  }
  std::map<std::string, std::string> details;
  details["device"] = info.device;
  details["system"] = info.system;
  details["version"] = info.version;
  details["detail"] = info.detail;
  details["vendor"] = info.vendor;
  details["install_id"] =
      context_->cacheManager() != nullptr ? context_->cacheManager()->getInstallId() : "";
  details["session_id"] = session_id_;
  last_info_ = info;
  ap_client_->requestConfig(std::move(details), kinds);
  return true;
}

void ConfigService::onApEvent(const ApEvent& event) {
  if (event.result != 0) {
    commons::log(commons::kLogError, "%s: AP event data error in _onAPEvent()", kTag);
  } else {
    bool changed = false;
    const ConfigSource source =
        event.verifiedLink ? ConfigSource::kVerified : ConfigSource::kUnverified;
    if ((event.kindBits & base::kApKindCds) != 0) {
      for (const auto& value : ParseCds(event.configText, source)) {
        changed = cds_cache_->set(value.first, value.second, kCdsLifetimeMs) || changed;
      }
    } else if ((event.kindBits & base::kApKindTds) != 0) {
      for (auto& plan : ParseTds(event.configText, source)) {
        TdsPlan earlier;
        if (source == ConfigSource::kUnverified && tds_cache_->get(plan.first, &earlier)) {
          keepRemoteDebugKeys(earlier, &plan.second);
        }
        changed = tds_cache_->set(plan.first, plan.second, 0) || changed;
      }
    } else {
      return;
    }
    if (!changed) return;
    // An observer may remove another (or itself) while they run.
    std::vector<uint64_t> ids;
    ids.reserve(observers_.size());
    for (const auto& observer : observers_) ids.push_back(observer.first);
    for (uint64_t id : ids) {
      auto it = observers_.find(id);
      if (it == observers_.end() || !it->second) continue;
      std::function<void()> callback = it->second;
      callback();
    }
  }
  if (options_.reportApEvent && !session_id_.empty()) options_.reportApEvent(session_id_, event);
}

void ConfigService::onNetworkChanged() {
  if (!sendRequest(last_info_, base::kApKindCds)) {
    commons::log(commons::kLogError, "%s: failed to send req in OnNetworkChanged()", kTag);
  }
}

void ConfigService::onCdsExpired() {
  if (!sendRequest(last_info_, base::kApKindCds)) {
    commons::log(commons::kLogError, "%s: failed to send req in OnCdsExpired()", kTag);
  }
}

void ConfigService::onMajorWorker(const commons::Location& location,
                                  const std::function<void()>& task) {
  if (!worker_ || worker_->onOwnThread()) {
    task();
    return;
  }
  if (worker_
          ->syncCall(location,
                     [&task] {
                       task();
                       return 0;
                     })
          .status == commons::SyncCallStatus::kNotRunning) {
    task();
  }
}

std::string ConfigService::getCdsValue(const std::string& key) {
  std::string value;
  onMajorWorker(QOVIX_FROM_HERE, [&] {
    if (cds_cache_ && cds_cache_->get(key, &value)) return;
    value.clear();
    commons::log(commons::kLogInfo, "%s: unable to get value from CDS cache for key: %s", kTag,
                 key.c_str());
  });
  return value;
}

std::string ConfigService::getTdsValue(const std::string& plan_key, int group,
                                       const std::string& key) {
  std::string value;
  onMajorWorker(QOVIX_FROM_HERE, [&] {
    if (!tds_cache_) return;
    TdsPlan plan;
    if (!tds_cache_->get(plan_key, &plan) && !tds_cache_->get(kStorePrefix + plan_key, &plan)) {
      return;
    }
    const ConfigValues& configs = group == 0 ? plan.configsA : plan.configsB;
    auto it = configs.find(key);
    if (it != configs.end()) {
      value = it->second;
      return;
    }
    commons::log(commons::kLogInfo, "%s: failed to find key %s from TDS cache item plan's configs",
                 kTag, key.c_str());
  });
  return value;
}

uint64_t ConfigService::registerObserver(std::function<void()> observer) {
  uint64_t id = 0;
  // Observers are called on the major worker; one added from another thread
  // is added there too, never while an event is being handled.
  onMajorWorker(QOVIX_FROM_HERE, [&] {
    do {
      id = static_cast<uint64_t>(
          commons::uniformIntFromEngine(1, std::numeric_limits<int64_t>::max()));
    } while (observers_.count(id) != 0);
    observers_[id] = std::move(observer);
  });
  return id;
}

int ConfigService::unregisterObserver(uint64_t id) {
  int removed = 0;
  onMajorWorker(QOVIX_FROM_HERE, [&] { removed = observers_.erase(id) != 0 ? 1 : 0; });
  return removed;
}

std::unique_ptr<IConfigService> createConfigService(base::BaseContext* context, int32_t area_code,
                                                    const std::string& version) {
  if (context == nullptr) return nullptr;
  ConfigServiceOptions options;
  options.version = version;
  return std::make_unique<ConfigService>(context, area_code, std::move(options));
}

}  // namespace rtc
}  // namespace qovix
