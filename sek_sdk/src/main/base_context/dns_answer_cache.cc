// The DNS answers of the cache manager: per network, answered at once and
// refreshed in the background. Answers on a network named by a local address
// or by the Wi-Fi access point live one day and go to the normal cache
// file; on a network without such a name they stay in memory under the
// network's uuid.

#include <algorithm>
#include <utility>

#include "sek_sdk/src/main/base_context/cache_manager.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {

namespace {

constexpr char kTag[] = "[CM]";

std::string masked(const std::string& text) { return commons::maskAddressForLog(text); }

}  // namespace

std::string CacheManager::currentNetworkCacheKey() {
  std::string key;
  onWorker([this, &key] {
    std::shared_ptr<NetworkMonitor> monitor =
        sources_.networkMonitor ? sources_.networkMonitor() : nullptr;
    if (!monitor) {
      commons::log(commons::kLogError,
                   "%s: failed to get network monitor in _getCurrentNetworkCacheKey()", kTag);
      return;
    }
    const NetworkInfo& info = monitor->networkInfo();
    switch (info.networkType) {
      case kNetworkLan:
      case kNetwork2G:
      case kNetwork3G:
      case kNetwork4G: {
        std::vector<std::string> hosts = localAddresses();
        if (!hosts.empty()) key = hosts.front();
        break;
      }
      case kNetworkWifi:
        key = info.bssid;
        break;
      default:
        commons::log(commons::kLogWarning, "%s: failed to get network cache key", kTag);
        break;
    }
  });
  return key;
}

std::string CacheManager::currentNetworkUuid() {
  std::string uuid;
  onWorker([this, &uuid] {
    std::shared_ptr<NetworkMonitor> monitor =
        sources_.networkMonitor ? sources_.networkMonitor() : nullptr;
    if (!monitor) {
      commons::log(commons::kLogError,
                   "%s: failed to get network monitor in _getCurrentNetworkUuid()", kTag);
      return;
    }
    uuid = monitor->networkInfo().uuid;
  });
  return uuid;
}

bool CacheManager::getCachedDnsIpList(const std::string& key, const std::string& domain,
                                      std::vector<std::string>* addresses, bool* refresh) {
  *refresh = false;
  if (key.empty() || domain.empty()) {
    commons::log(commons::kLogInfo, "%s: invalid arguments in _getCachedDnsIpList()", kTag);
    return false;
  }
  bool hit = false;
  onWorker([&] {
    auto network = dns_cache_->find(key);
    if (network == dns_cache_->end()) return;
    auto entry = network->second.find(domain);
    if (entry == network->second.end()) return;
    const uint64_t now = nowSeconds();
    const uint64_t expiry = entry->second.expiry;
    if (expiry != 0 && expiry < now) return;
    for (const std::string& address : entry->second.addresses) {
      if (!isUsableDnsAddress(address)) continue;
      commons::log(commons::kLogDebug,
                   "%s: load key '%s' dns '%s' ip '%s' in _getCachedDnsIpList()", kTag,
                   masked(key).c_str(), domain.c_str(), masked(address).c_str());
      addresses->push_back(address);
    }
    hit = !addresses->empty();
    *refresh = hit && expiry != 0 && expiry < now + kDnsCacheRefreshSeconds;
  });
  return hit;
}

bool CacheManager::getCachedDnsIpListByUuid(const std::string& domain,
                                            std::vector<std::string>* addresses) {
  if (domain.empty()) {
    commons::log(commons::kLogError, "%s: invalid arguments in _getCachedDnsIpListByUuid()", kTag);
    return false;
  }
  bool hit = false;
  onWorker([&] {
    if (currentNetworkUuid() != network_uuid_) return;
    auto entry = dns_by_uuid_.find(domain);
    if (entry == dns_by_uuid_.end()) return;
    for (const std::string& address : entry->second.addresses) {
      if (!isUsableDnsAddress(address)) continue;
      commons::log(commons::kLogDebug,
                   "%s: load uuid dns '%s' ip '%s' in _getCachedDnsIpListByUuid()", kTag,
                   domain.c_str(), masked(address).c_str());
      addresses->push_back(address);
    }
    hit = !addresses->empty();
  });
  return hit;
}

void CacheManager::cacheDnsIpList(const std::string& key, const std::string& domain,
                                  const std::vector<std::string>& addresses) {
  onWorker([&] {
    DnsCacheEntry& entry = (*dns_cache_)[key][domain];
    entry.addresses.clear();
    for (const std::string& address : addresses) {
      if (!isUsableDnsAddress(address) || entry.addresses.size() >= kDnsCacheMaxAddresses) {
        continue;
      }
      commons::log(commons::kLogDebug, "%s: save network_cache_key '%s' dns '%s' ip '%s'", kTag,
                   masked(key).c_str(), domain.c_str(), masked(address).c_str());
      entry.addresses.push_back(address);
    }
    entry.expiry = nowSeconds() + kDnsCacheLifeSeconds;
    trimDnsCache(dns_cache_);
    normal_changed_ = true;
    flushNormalCache();
  });
  waitForWrites();
}

void CacheManager::cacheDnsIpListByUuid(const std::string& domain,
                                        const std::vector<std::string>& addresses) {
  if (domain.empty() || addresses.empty()) {
    commons::log(commons::kLogError, "%s: invalid arguments in _cacheDnsIpListByUuid()", kTag);
    return;
  }
  onWorker([&] {
    const std::string uuid = currentNetworkUuid();
    if (uuid != network_uuid_) {
      network_uuid_ = uuid;
      dns_by_uuid_.clear();
    }
    UuidEntry& entry = dns_by_uuid_[domain];
    entry.addresses.clear();
    entry.stored = ++uuid_store_count_;
    for (const std::string& address : addresses) {
      if (!isUsableDnsAddress(address) || entry.addresses.size() >= kDnsCacheMaxAddresses) {
        continue;
      }
      commons::log(commons::kLogDebug, "%s: store uuid dns '%s' ip '%s' in _cacheDnsIpListByUuid()",
                   kTag, domain.c_str(), masked(address).c_str());
      entry.addresses.push_back(address);
    }
    while (dns_by_uuid_.size() > kDnsCacheMaxUuidDomains) {
      auto oldest = std::min_element(
          dns_by_uuid_.begin(), dns_by_uuid_.end(),
          [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
      dns_by_uuid_.erase(oldest);
    }
  });
}

std::unique_ptr<commons::DnsQueryHandle> CacheManager::queryDnsWithCache(
    commons::BaseWorker* worker, const std::string& domain, DnsCallback callback) {
  const std::string key = currentNetworkCacheKey();
  std::vector<std::string> cached;
  bool refresh = false;
  const bool hit = getCachedDnsIpList(key, domain, &cached, &refresh);
  if (hit) {
    if (callback) callback(0, cached);
    if (!refresh) return nullptr;
  } else if (key.empty()) {
    if (getCachedDnsIpListByUuid(domain, &cached)) {
      if (callback) callback(0, cached);
      return nullptr;
    }
  }
  if (!sources_.resolveDns) return nullptr;
  std::weak_ptr<CacheManager*> weak = self_;
  std::shared_ptr<commons::BaseWorker> major = worker_;
  if (!major && sources_.majorWorker) major = sources_.majorWorker();
  auto completion = [weak, major, key, domain, callback = std::move(callback), hit](
                        int error, const std::vector<std::string>& addresses) {
    if (!hit && callback) callback(error, addresses);
    if (key.empty() && addresses.empty()) {
      commons::log(commons::kLogError, "%s: invalid arguments in _cacheDnsIpListByUuid()", kTag);
      return;
    }
    if (!key.empty() && addresses.empty()) return;
    // The manager lives on the major worker: it is looked up there.
    auto store = [weak, key, domain, addresses] {
      std::shared_ptr<CacheManager*> alive = weak.lock();
      if (!alive) return;
      if (key.empty()) {
        (*alive)->cacheDnsIpListByUuid(domain, addresses);
      } else {
        (*alive)->cacheDnsIpList(key, domain, addresses);
      }
    };
    if (major) {
      major->asyncCallOrRun(QOVIX_FROM_HERE, store);
    } else {
      store();
    }
  };
  return sources_.resolveDns(worker, domain, completion);
}

}  // namespace base
}  // namespace qovix
