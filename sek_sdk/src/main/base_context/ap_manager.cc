#include "sek_sdk/src/main/base_context/ap_manager.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/system/random.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {
namespace {

constexpr char kTag[] = "[APM]";

// IPv4 text for mapped and NAT64 IPv6 texts; other literals unchanged.
std::string normalizedText(const std::string& text) {
  commons::SocketAddress address = commons::makeSocketAddress(text, 0);
  commons::SocketAddress v4;
  if (address.isIpv6() && commons::hasEmbeddedIpv4(address) &&
      commons::convertSocketAddressFamily(address, true, v4)) {
    address = v4;
  }
  return commons::sockaddrToIpText(address);
}

void shuffle(std::vector<std::string>* texts) {
  if (texts->size() < 2) return;
  for (size_t i = 0; i + 1 < texts->size(); ++i) {
    const auto j = static_cast<size_t>(
        commons::uniformIntFromEngine(commons::getRandomEngine(), static_cast<int64_t>(i),
                                      static_cast<int64_t>(texts->size() - 1)));
    std::swap((*texts)[i], (*texts)[j]);
  }
}

std::string pickOne(const std::vector<std::string>& list) {
  if (list.empty()) return std::string();
  return list[static_cast<size_t>(commons::uniformIntFromEngine(
      commons::getRandomEngine(), 0, static_cast<int64_t>(list.size() - 1)))];
}

bool isIpv4Text(const std::string& text) { return text.find(':') == std::string::npos; }

}  // namespace

ApConfig::ApConfig() {
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  kind0Ports = settings.apKind0Ports;
  kind1Ports = settings.apKind1Ports;
  kind2Ports = settings.apKind2Ports;
}

ApManager::ApManager(BaseContext* context, const ApConfig* config)
    : context_(context), alive_(std::make_shared<ApManager*>(this)) {
  if (config != nullptr) config_ = *config;
  worker_ = config_.worker ? config_.worker : context_->getWorker();
  link_provider_ = config_.linkProvider != nullptr ? config_.linkProvider : context_->linkFactory();
  static_port_ = static_cast<uint16_t>(config_.staticPort);
  for (const std::string& text : config_.staticAddresses) {
    if (commons::isIpLiteral(text)) static_addresses_.push_back(text);
  }
  if (link_provider_ != nullptr) {
    reset_observer_ = link_provider_->addProxyChangedObserver([this] { refresh(); });
  }
  refresh();
}

ApManager::~ApManager() {
  *alive_ = nullptr;
  if (link_provider_ != nullptr && reset_observer_ != 0) {
    link_provider_->removeObserver(reset_observer_);
  }
  retry_timer_.reset();
  v4_queries_.clear();
  v6_queries_.clear();
}

bool ApManager::contextCryptoAccess() { return context_->cryptoAccess(); }

int32_t ApManager::ipType() {
  NetworkMonitor* monitor = context_->networkMonitor().get();
  return monitor != nullptr ? monitor->ipType() : kIpTypeIpv4;
}

void ApManager::decideIpType(const std::string& address) {
  NetworkMonitor* monitor = context_->networkMonitor().get();
  if (monitor != nullptr) monitor->decideIpType(address);
}

std::string ApManager::getAreaName() { return context_->getAreaName(); }

std::unique_ptr<ApClient> ApManager::createApClient() {
  auto client = std::make_unique<ApClient>(this);
  const auto link_option = static_cast<uint8_t>(config_.option & 0xFF);
  if (link_option != 0) client->setLinkOptions(link_option, false);
  return client;
}

void ApManager::addClient(ApClient* client) {
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
    clients_.push_back(client);
  }
}

void ApManager::removeClient(ApClient* client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

std::vector<commons::SocketAddress> ApManager::getAddresses(uint32_t kind) const {
  if (kind >= kKindCount) return {};
  return lists_[kind];
}

const std::vector<uint16_t>& ApManager::portsOf(uint32_t kind) const {
  return kind == 0 ? config_.kind0Ports : kind == 1 ? config_.kind1Ports : config_.kind2Ports;
}

void ApManager::setStaticAddresses(const std::vector<std::string>& addresses, int32_t port) {
  static_addresses_.clear();
  for (const std::string& text : addresses) {
    if (commons::isIpLiteral(text)) static_addresses_.push_back(text);
  }
  static_port_ = static_cast<uint16_t>(port);
  refresh();
}

void ApManager::addReportedAddress(const std::string& text, int key) {
  std::vector<std::string>& list = reported_[key];
  list.erase(std::remove(list.begin(), list.end(), text), list.end());
  if (list.size() > 2) list.erase(list.begin());
  list.push_back(text);
  reported_set_.clear();
  for (const auto& entry : reported_)
    reported_set_.insert(entry.second.begin(), entry.second.end());
}

void ApManager::dropClientsKind(uint32_t kind) {
  std::vector<ApClient*> clients = clients_;
  for (ApClient* client : clients) client->dropServerAddresses(kind);
}

void ApManager::refresh() {
  crypto_access_ = context_->cryptoAccess() || crypto_request_;
  dropClientsKind(3);
  for (auto& list : lists_) list.clear();
  retry_timer_.reset();
  v4_queries_.clear();
  if (!static_addresses_.empty()) {
    publishStatic();
    return;
  }
  if (crypto_access_) {
    std::vector<std::string> v6 =
        config_.ipv6Addresses.empty() ? context_->getIpList(1) : config_.ipv6Addresses;
    if (!v6.empty()) publishTexts(v6, 2);
  }
  std::vector<std::string> v4 =
      config_.ipv4Addresses.empty() ? context_->getIpList(0) : config_.ipv4Addresses;
  if (!v4.empty()) publishTexts(v4, crypto_access_ ? 1 : 0);
  chooseDomains();
  queryDomains();
}

void ApManager::publishTexts(const std::vector<std::string>& texts, uint32_t kind) {
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (const std::string& text : texts)
    commons::addAddressIfNew(seen, normalizedText(text), unique);

  const bool shuffled = context_->getAreaCount() < 2;
  std::vector<std::string> chosen;
  for (const bool v4 : {true, false}) {
    std::vector<std::string> family;
    for (const std::string& text : unique) {
      if (isIpv4Text(text) == v4) family.push_back(text);
    }
    if (family.size() >= kPerFamily) {
      if (shuffled) shuffle(&family);
      chosen.insert(chosen.end(), family.begin(), family.begin() + kPerFamily);
      continue;
    }
    chosen.insert(chosen.end(), family.begin(), family.end());
    // Top up from the plain list's addresses of this family.
    std::vector<std::string> extra;
    for (const commons::SocketAddress& address : lists_[0]) {
      if (address.isIpv4() != v4) continue;
      commons::addAddressIfNew(seen, normalizedText(commons::sockaddrToIpText(address)), extra);
    }
    if (shuffled) shuffle(&extra);
    const size_t missing = kPerFamily - family.size();
    for (size_t i = 0; i < extra.size() && i < missing; ++i) chosen.push_back(extra[i]);
  }

  lists_[kind].clear();
  const std::vector<uint16_t>& ports = portsOf(kind);
  std::vector<std::pair<std::string, uint16_t>> pairs;
  for (size_t r = 0; r < ports.size(); ++r) {
    for (size_t a = 0; a < chosen.size(); ++a) {
      pairs.emplace_back(chosen[a], ports[(r + a) % ports.size()]);
    }
  }
  setKind(pairs, kind);
}

void ApManager::setKind(const std::vector<std::pair<std::string, uint16_t>>& pairs, uint32_t kind) {
  dropClientsKind(kind);
  std::vector<commons::SocketAddress>& list = lists_[kind];
  list.clear();
  for (const auto& pair : pairs) {
    const commons::SocketAddress address = commons::makeSocketAddress(pair.first, pair.second);
    if (address.isEmpty()) continue;
    list.push_back(address);
    commons::SocketAddress other;
    if (address.isIpv6() && commons::hasEmbeddedIpv4(address)) {
      if (commons::convertSocketAddressFamily(address, true, other)) list.push_back(other);
    } else if (address.isIpv4()) {
      if (commons::convertSocketAddressFamily(address, false, other)) list.push_back(other);
    }
  }
  std::vector<ApClient*> clients = clients_;
  for (ApClient* client : clients) client->setServerAddresses(list, kind);
}

void ApManager::publishStatic() {
  if (static_port_ == 0) {
    if (crypto_access_) {
      publishTexts(static_addresses_, 1);
      publishTexts(static_addresses_, 2);
    } else {
      publishTexts(static_addresses_, 0);
    }
    return;
  }
  std::vector<std::pair<std::string, uint16_t>> pairs;
  for (const std::string& text : static_addresses_) pairs.emplace_back(text, static_port_);
  if (crypto_access_) {
    setKind(pairs, 1);
    setKind(pairs, 2);
  } else {
    setKind(pairs, 0);
  }
}

void ApManager::chooseDomains() {
  v4_domains_.clear();
  v6_domains_.clear();
  std::string domain = config_.domains.empty() ? context_->getDomain(0) : pickOne(config_.domains);
  if (!domain.empty()) v4_domains_.push_back(domain);
  NetworkMonitor* monitor = context_->networkMonitor().get();
  if (monitor != nullptr && isIpv6OnlyNetwork(monitor->networkInfo())) {
    domain =
        config_.ipv6OnlyDomains.empty() ? context_->getDomain(1) : pickOne(config_.ipv6OnlyDomains);
    if (!domain.empty()) v4_domains_.push_back(domain);
  }
  if (crypto_access_) {
    domain = config_.ipv6Domains.empty() ? context_->getDomain(2) : pickOne(config_.ipv6Domains);
    if (!domain.empty()) v6_domains_.push_back(domain);
  }
}

void ApManager::queryDomains() {
  if (retry_timer_) {
    ++retry_count_;
  } else {
    retry_timer_ =
        worker_->createTimer([this] { onRetryTick(); }, config_.dnsRetryIntervalMs, true);
    retry_count_ = 0;
  }
  v4_queries_.clear();
  v6_queries_.clear();
  if (v4_domains_.empty() && v6_domains_.empty()) {
    commons::log(commons::kLogInfo, "%s no dns domains need to query", kTag);
    retry_timer_.reset();
    return;
  }
  // Completions may answer at once and edit the lists: walk copies.
  const std::vector<std::string> v4 = v4_domains_;
  const std::vector<std::string> v6 = v6_domains_;
  std::weak_ptr<ApManager*> alive = alive_;
  for (const bool isIpv6 : {false, true}) {
    for (const std::string& domain : isIpv6 ? v6 : v4) {
      commons::log(commons::kLogInfo, "%s queryDns domain is %s", kTag, domain.c_str());
      auto handle = context_->queryDns(
          worker_.get(), domain,
          [alive, isIpv6, domain](int error, const std::vector<std::string>& addresses) {
            auto self = alive.lock();
            if (self && *self != nullptr) (*self)->onParsedDns(error, addresses, isIpv6, domain);
          },
          true);
      if (handle) (isIpv6 ? v6_queries_ : v4_queries_).push_back(std::move(handle));
    }
  }
}

void ApManager::onRetryTick() {
  if (retry_count_ > 2) {
    retry_timer_.reset();
    return;
  }
  queryDomains();
  commons::log(commons::kLogInfo, "%s: dns parse retry time: %u", kTag, retry_count_);
}

void ApManager::onParsedDns(int error, const std::vector<std::string>& addresses, bool is_ipv6,
                            const std::string& domain) {
  std::string joined;
  if (error == 0) {
    for (const std::string& address : addresses) {
      joined += commons::maskAddressForLog(address) + ", ";
    }
  }
  commons::log(commons::kLogInfo, "%s: onParsedDns %s with err %d, %s", kTag, domain.c_str(), error,
               joined.c_str());
  if (error != 0) return;
  publishTexts(addresses, is_ipv6 ? 2 : (crypto_access_ ? 1 : 0));
  std::vector<std::string>& domains = is_ipv6 ? v6_domains_ : v4_domains_;
  domains.erase(std::remove(domains.begin(), domains.end(), domain), domains.end());
  if (v4_domains_.empty() && v6_domains_.empty()) retry_timer_.reset();
}

}  // namespace base
}  // namespace qovix
