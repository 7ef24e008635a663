#include "sek_sdk/src/utils/net/server_list/pending_request_list.h"

#include <algorithm>
#include <cstring>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace rtc {
namespace {

using commons::SocketAddress;

bool matches(const ServerRecord& record, int32_t ip_type, int32_t kind) {
  if (kind != PendingRequestList::kAnyKind && record.kind != kind) return false;
  if (ip_type == kIpTypeUndecided)
    return record.ipType >= kIpTypeUndecided && record.ipType <= kIpv6;
  return record.ipType == ip_type;
}

// The other family's form of a server address: an IPv4 address's NAT64
// address, an embedded IPv4 address; empty for a pure IPv6 address.
SocketAddress twinOf(const SocketAddress& address) {
  SocketAddress twin;
  if (address.isIpv4()) {
    commons::convertSocketAddressFamily(address, /*toIpv4=*/false, twin);
  } else if (commons::hasEmbeddedIpv4(address)) {
    commons::convertSocketAddressFamily(address, /*toIpv4=*/true, twin);
  }
  return twin;
}

// The IPv4 text a record stands for when its address embeds one, else its
// own IP text.
std::string familyText(const SocketAddress& address) {
  SocketAddress ipv4;
  if (address.isIpv6() && commons::hasEmbeddedIpv4(address) &&
      commons::convertSocketAddressFamily(address, /*toIpv4=*/true, ipv4)) {
    return commons::sockaddrToIpText(ipv4);
  }
  return commons::sockaddrToIpText(address);
}

bool isFamily(const std::string& text, bool ipv4) {
  SocketAddress address = commons::makeSocketAddress(text, 0);
  return ipv4 ? address.isIpv4() : address.isIpv6();
}

void shuffle(std::vector<std::string>& texts) {
  for (size_t i = texts.size(); i > 1; --i) {
    size_t j = static_cast<size_t>(commons::uniformIntFromEngine(0, static_cast<int64_t>(i - 1)));
    std::swap(texts[i - 1], texts[j]);
  }
}

}  // namespace

bool ServerAddress::less(const ServerAddress& a, const ServerAddress& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  const int order = a.host.compare(b.host);
  if (order != 0) return order < 0;
  return a.port < b.port;
}

PendingRequestList::PendingRequestList(IServerListOwner* owner, commons::TickSource tick)
    : owner_(owner), tick_(commons::tickSourceOr(std::move(tick))) {}

bool PendingRequestList::selectCandidate(SocketAddress& out, int32_t ip_type, int32_t kind) {
  const uint64_t now = tick_();
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    ServerRecord* record = *it;
    if (record->ipType != ip_type || record->kind != kind) continue;
    if (record->stamp != 0 && record->stamp >= now) continue;  // still disabled
    out = record->address;
    record->stamp = now;
    in_flight_.splice(in_flight_.end(), candidates_, it);
    commons::log(commons::kLogInfo, "[%s] selected: %s", log_tag_,
                 commons::maskSocketAddressForLog(out).c_str());
    return true;
  }
  commons::log(commons::kLogError, "[%s] No available %s can be selected. %d in list", log_tag_,
               log_name_, static_cast<int>(candidates_.size()));
  return false;
}

int PendingRequestList::countByState(int32_t ip_type, int32_t kind) const {
  return static_cast<int>(std::count_if(in_flight_.begin(), in_flight_.end(), [&](ServerRecord* r) {
    return matches(*r, ip_type, kind);
  }));
}

int PendingRequestList::countByState2(int32_t ip_type, int32_t kind) const {
  return static_cast<int>(
      std::count_if(candidates_.begin(), candidates_.end(),
                    [&](ServerRecord* r) { return matches(*r, ip_type, kind); }));
}

void PendingRequestList::removeByAddress(const SocketAddress& address) {
  auto it = findByKey(in_flight_, address, kAnyKind);
  if (it == in_flight_.end()) return;
  ServerRecord* record = *it;
  record->backoffMs = 0;
  record->stamp = 0;
  record->answered = 1;
  candidates_.splice(candidates_.begin(), in_flight_, it);
}

void PendingRequestList::reportFailure(const SocketAddress& address, int32_t code) {
  auto it = findByKey(in_flight_, address, kAnyKind);
  if (it == in_flight_.end()) return;
  disableRecord(*it, code);
}

void PendingRequestList::disableRecord(ServerRecord* record, int32_t code) {
  if (record == nullptr) return;
  detach(record);
  if (code == 0) {
    record->backoffMs = 0;
    record->stamp = 0;
  } else {
    uint64_t period = kFirstBackoffMs;
    if (record->backoffMs != 0 && record->answered == 0) {
      period = std::min<uint64_t>(2 * static_cast<uint64_t>(record->backoffMs), kMaxBackoffMs);
    }
    record->backoffMs = static_cast<uint32_t>(period);
    record->stamp = tick_() + period;
    commons::log(commons::kLogInfo, "[%s] %s is reported failure, and will be disabled for %d ms",
                 log_tag_, commons::maskSocketAddressForLog(record->address).c_str(),
                 static_cast<int>(period));
  }
  candidates_.push_back(record);
}

int PendingRequestList::takeTimedOut(uint64_t timeout_ms, std::vector<SocketAddress>* timed_out) {
  const uint64_t now = tick_();
  int moved = 0;
  while (!in_flight_.empty()) {
    ServerRecord* record = in_flight_.front();
    if (now < record->stamp || now - record->stamp < timeout_ms) break;
    record->backoffMs = 0;
    record->stamp = 0;
    candidates_.splice(candidates_.end(), in_flight_, in_flight_.begin());
    if (timed_out != nullptr) timed_out->push_back(record->address);
    ++moved;
  }
  return moved;
}

void PendingRequestList::clear() {
  parked_.clear();
  in_flight_.clear();
  candidates_.clear();
  for (ServerRecord& record : records_) candidates_.push_front(&record);
}

void PendingRequestList::clearAll() {
  parked_.clear();
  in_flight_.clear();
  candidates_.clear();
  records_.clear();
}

void PendingRequestList::removeKind(int32_t kind) {
  if (kind == kAnyKind) {
    clearAll();
    return;
  }
  if (kind < 0 || kind > 2) return;
  auto of_kind = [kind](const ServerRecord* record) { return record->kind == kind; };
  candidates_.remove_if(of_kind);
  in_flight_.remove_if(of_kind);
  parked_.remove_if(of_kind);
  records_.remove_if([kind](const ServerRecord& record) { return record.kind == kind; });
}

PendingRequestList::StateList::iterator PendingRequestList::findByKey(StateList& list,
                                                                      const SocketAddress& address,
                                                                      int32_t kind) {
  return std::find_if(list.begin(), list.end(), [&](const ServerRecord* record) {
    return sameAddress(record->address, address) && (kind == kAnyKind || record->kind == kind);
  });
}

std::pair<ServerAddressSet::iterator, bool> PendingRequestList::addEntry(ServerAddressSet& set,
                                                                         const std::string& host,
                                                                         uint16_t port,
                                                                         int32_t kind) {
  ServerAddress key;
  key.host = host;
  key.port = port;
  key.kind = kind;
  return set.insert(std::move(key));
}

void PendingRequestList::update(const std::vector<std::string>& texts, int32_t kind) {
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (const std::string& text : texts) commons::addAddressIfNew(seen, text, unique);
  const bool random = owner_ == nullptr || owner_->getAreaCount() < 2;
  std::vector<std::string> picks;
  pickFamily(unique, /*ipv4=*/true, seen, random, picks);
  pickFamily(unique, /*ipv4=*/false, seen, random, picks);

  removeKind(kind);
  auto override_port = port_overrides_.find(kind);
  const uint16_t port =
      override_port != port_overrides_.end() ? override_port->second : portOfKind(kind);
  if (port == 0) return;

  ServerAddressSet keys;
  for (const ServerRecord& record : records_) {
    addEntry(keys, commons::sockaddrToIpText(record.address), record.address.port(), record.kind);
  }
  for (const std::string& pick : picks) {
    const SocketAddress address = commons::makeSocketAddress(pick, port);
    if (address.isEmpty()) continue;
    const SocketAddress twin = twinOf(address);
    if (addEntry(keys, commons::sockaddrToIpText(address), port, kind).second) {
      createRecord(address, kind);
      if (!twin.isEmpty() && addEntry(keys, commons::sockaddrToIpText(twin), port, kind).second) {
        createRecord(twin, kind);
      }
    } else {
      unpark(address, kind);
      if (!twin.isEmpty()) unpark(twin, kind);
    }
  }
}

void PendingRequestList::loadDefaults(uint8_t secure_mode) {
  secure_mode_ = secure_mode;
  removeKind(kAnyKind);
  if (owner_ != nullptr) {
    auto load = [this](int32_t server_kind, int32_t kind) {
      std::vector<std::string> list = owner_->getIpList(server_kind);
      if (!list.empty()) update(list, kind);
    };
    if (secure_mode != 0) {
      load(1, 2);
      load(0, 1);
    } else {
      load(0, 0);
    }
  }
  clear();
}

std::vector<uint16_t> PendingRequestList::gatewayPorts(int32_t link_type) {
  switch (link_type) {
    case 0:
      return commons::DeploymentSettings::current().gatewayUdpPorts;
    case 1:
      return commons::DeploymentSettings::current().gatewayTransportPorts;
    case 2:
      return commons::DeploymentSettings::current().gatewayStreamPorts;
    default:
      return {};
  }
}

void PendingRequestList::resetForTransportMode(bool transport_mode) {
  secure_mode_ = transport_mode ? 1 : 0;
  removeKind(kAnyKind);
  if (owner_ != nullptr) {
    if (transport_mode) {
      std::vector<std::string> list = owner_->getIpList(1);
      if (!list.empty()) addHosts(list, 2);
      list = owner_->getIpList(0);
      if (!list.empty()) addHosts(list, 1);
    } else {
      std::vector<std::string> list = owner_->getIpList(0);
      if (!list.empty()) addHosts(list, 0);
    }
  }
  clear();
}

void PendingRequestList::addHosts(const std::vector<std::string>& hosts, int32_t link_type) {
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (const std::string& host : hosts) {
    commons::addAddressIfNew(seen, familyText(commons::makeSocketAddress(host, 0)), unique);
  }
  const bool random = owner_ == nullptr || owner_->getAreaCount() < 2;
  std::vector<std::string> picks;
  pickFamily(unique, /*ipv4=*/true, seen, random, picks);
  pickFamily(unique, /*ipv4=*/false, seen, random, picks);
  removeKind(link_type);
  merge(expandPorts(picks, link_type));
}

std::vector<ServerAddress> PendingRequestList::expandPorts(const std::vector<std::string>& hosts,
                                                           int32_t link_type) {
  const std::vector<uint16_t> ports = gatewayPorts(link_type);
  std::vector<ServerAddress> records;
  for (size_t i = 0; i < ports.size(); ++i) {
    for (size_t h = 0; h < hosts.size(); ++h) {
      ServerAddress record;
      record.host = hosts[h];
      record.port = ports[(i + h) % ports.size()];
      record.kind = link_type;
      records.push_back(std::move(record));
    }
  }
  return records;
}

void PendingRequestList::merge(const std::vector<ServerAddress>& records) {
  ServerAddressSet keys;
  for (const ServerRecord& record : records_) {
    addEntry(keys, commons::sockaddrToIpText(record.address), record.address.port(), record.kind);
  }
  for (const ServerAddress& wanted : records) {
    const SocketAddress address = commons::makeSocketAddress(wanted.host, wanted.port);
    if (address.isEmpty()) continue;
    if (!addEntry(keys, commons::sockaddrToIpText(address), wanted.port, wanted.kind).second) {
      continue;
    }
    createRecord(address, wanted.kind);
    const SocketAddress twin = twinOf(address);
    if (!twin.isEmpty() &&
        addEntry(keys, commons::sockaddrToIpText(twin), wanted.port, wanted.kind).second) {
      createRecord(twin, wanted.kind);
    }
  }
}

bool PendingRequestList::sameAddress(const SocketAddress& a, const SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.isIpv4())
    return a.port() == b.port() && a.ipv4().sin_addr.s_addr == b.ipv4().sin_addr.s_addr;
  if (a.isIpv6()) {
    return a.ipv6().sin6_flowinfo == b.ipv6().sin6_flowinfo && a.port() == b.port() &&
           std::memcmp(&a.ipv6().sin6_addr, &b.ipv6().sin6_addr, sizeof(in6_addr)) == 0;
  }
  return true;
}

int32_t PendingRequestList::ipTypeOf(const SocketAddress& address) {
  if (address.isIpv4()) return kIpv4;
  return commons::hasEmbeddedIpv4(address) ? kIpv6Nat64 : kIpv6;
}

uint16_t PendingRequestList::portOfKind(int32_t kind) {
  switch (kind) {
    case 0:
      return 9700;
    case 1:
    case 2:
      return 8443;
    default:
      return 0;
  }
}

void PendingRequestList::detach(ServerRecord* record) {
  candidates_.remove(record);
  in_flight_.remove(record);
  parked_.remove(record);
}

ServerRecord* PendingRequestList::createRecord(const SocketAddress& address, int32_t kind) {
  ServerRecord record;
  record.address = address;
  record.ipType = ipTypeOf(address);
  record.kind = kind;
  records_.push_front(record);
  candidates_.push_front(&records_.front());
  return &records_.front();
}

void PendingRequestList::unpark(const SocketAddress& address, int32_t kind) {
  auto it = findByKey(parked_, address, kind);
  if (it == parked_.end()) return;
  (*it)->backoffMs = 0;
  (*it)->stamp = 0;
  candidates_.splice(candidates_.begin(), parked_, it);
}

void PendingRequestList::pickFamily(const std::vector<std::string>& texts, bool ipv4,
                                    std::set<std::string>& seen, bool random,
                                    std::vector<std::string>& picks) const {
  std::vector<std::string> family;
  for (const std::string& text : texts) {
    if (isFamily(text, ipv4)) family.push_back(text);
  }
  if (family.size() >= kPicksPerFamily) {
    if (random) shuffle(family);
    picks.insert(picks.end(), family.begin(), family.begin() + kPicksPerFamily);
    return;
  }
  picks.insert(picks.end(), family.begin(), family.end());
  // Top up from the addresses already known in this family.
  std::vector<std::string> known;
  for (const ServerRecord& record : records_) {
    const std::string text = familyText(record.address);
    if (isFamily(text, ipv4)) commons::addAddressIfNew(seen, text, known);
  }
  if (random) shuffle(known);
  const size_t wanted = kPicksPerFamily - family.size();
  picks.insert(picks.end(), known.begin(), known.begin() + std::min(wanted, known.size()));
}

}  // namespace rtc
}  // namespace qovix
