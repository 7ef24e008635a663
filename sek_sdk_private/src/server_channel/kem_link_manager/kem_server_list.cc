#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_server_list.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cinttypes>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/server_list/pending_request_list.h"

namespace qovix {
namespace rtc {
namespace {

using commons::SocketAddress;

bool same(const SocketAddress& a, const SocketAddress& b) {
  return PendingRequestList::sameAddress(a, b);
}

}  // namespace

KemServerList::KemServerList(commons::TickSource tick)
    : tick_(commons::tickSourceOr(std::move(tick))) {}

KemServerList::RefList::iterator KemServerList::find(RefList& list, const SocketAddress& address) {
  return std::find_if(list.begin(), list.end(),
                      [&](const KemServerEntry* entry) { return same(entry->address, address); });
}

KemServerEntry* KemServerList::findPriority(const SocketAddress& address) {
  for (KemServerEntry& entry : priority_) {
    if (same(entry.address, address)) return &entry;
  }
  return nullptr;
}

void KemServerList::update(const std::vector<KemServerInfo>& servers) {
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
    const SocketAddress address = commons::makeSocketAddress(it->ip, it->port);
    auto failed = find(failed_, address);
    if (failed != failed_.end()) {
      KemServerEntry* entry = *failed;
      entry->time = 0;
      available_.push_front(entry);
      failed_.erase(failed);
      commons::log(commons::kLogInfo, "[kem] recycle server: %s",
                   commons::maskSocketAddressForLog(address).c_str());
      continue;
    }
    if (find(available_, address) != available_.end() || find(in_use_, address) != in_use_.end()) {
      continue;
    }
    all_.push_front(KemServerEntry{address, it->ticket, 0, 0});
    available_.push_front(&all_.front());
    commons::log(commons::kLogInfo, "[kem] added server: %s",
                 commons::maskSocketAddressForLog(address).c_str());
  }
}

void KemServerList::addPriority(const std::vector<KemServerInfo>& servers) {
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
    const SocketAddress address = commons::makeSocketAddress(it->ip, it->port);
    if (findPriority(address) != nullptr) continue;
    priority_.push_front(KemServerEntry{address, it->ticket, 0, 0});
    commons::log(commons::kLogInfo, "[kem] added priority server: %s",
                 commons::maskSocketAddressForLog(address).c_str());
  }
}

bool KemServerList::select(SocketAddress& address, std::string& ticket, bool ipv4_only) {
  const int64_t now = static_cast<int64_t>(tick_());
  for (KemServerEntry& entry : priority_) {
    if (ipv4_only && !entry.address.isIpv4()) continue;
    if (entry.time != 0 && now - entry.time < kPriorityBlockMs) continue;
    SocketAddress converted;
    if (!commons::convertSocketAddressFamily(entry.address, ipv4_only, converted)) continue;
    address = converted;
    ticket = entry.ticket;
    entry.windowStart = now;
    commons::log(commons::kLogInfo, "[kem] selected priority: %s",
                 commons::maskSocketAddressForLog(converted).c_str());
    return true;
  }
  for (auto it = available_.begin(); it != available_.end(); ++it) {
    KemServerEntry* entry = *it;
    if (ipv4_only && !entry->address.isIpv4()) continue;
    if (entry->time != 0 && entry->time >= now) {
      commons::log(commons::kLogInfo, "[kem] %s not selected, ts=%" PRId64,
                   commons::maskSocketAddressForLog(entry->address).c_str(), entry->time);
      continue;
    }
    SocketAddress converted;
    if (!commons::convertSocketAddressFamily(entry->address, ipv4_only, converted)) continue;
    address = converted;
    ticket = entry->ticket;
    entry->time = now;
    in_use_.splice(in_use_.end(), available_, it);
    commons::log(commons::kLogInfo, "[kem] selected: %s",
                 commons::maskSocketAddressForLog(converted).c_str());
    return true;
  }
  commons::log(commons::kLogError, "[kem] No available kem can be selected. %d in list",
               static_cast<int>(available_.size()));
  return false;
}

void KemServerList::reportFailure(const SocketAddress& address, int32_t kind) {
  if (KemServerEntry* entry = findPriority(address)) {
    commons::log(commons::kLogInfo, "[kem] failed to join priority kem %s",
                 commons::maskSocketAddressForLog(address).c_str());
    entry->time = static_cast<int64_t>(tick_());
    return;
  }
  auto it = find(in_use_, address);
  if (it == in_use_.end()) {
    commons::log(commons::kLogWarning, "[kem] reportFailure: cannot find in inuse list: %s",
                 commons::maskSocketAddressForLog(address).c_str());
    return;
  }
  disable(it, kind);
}

void KemServerList::disable(RefList::iterator in_use, int32_t kind) {
  KemServerEntry* entry = *in_use;
  if (kind == kKemNetworkDown) {
    commons::log(commons::kLogInfo, "[kem] KEM %s broken, network is down",
                 commons::maskSocketAddressForLog(entry->address).c_str());
    available_.splice(available_.begin(), in_use_, in_use);
  } else if (kind == kKemWentSilent) {
    commons::log(commons::kLogInfo, "[kem] KEM %s went silent, asked again after the others",
                 commons::maskSocketAddressForLog(entry->address).c_str());
    available_.splice(available_.end(), in_use_, in_use);
  } else {
    commons::log(commons::kLogInfo, "[kem] KEM %s is disabled due to failing to join",
                 commons::maskSocketAddressForLog(entry->address).c_str());
    failed_.splice(failed_.end(), in_use_, in_use);
  }
}

bool KemServerList::isJoinOverdue(const SocketAddress& address, int64_t now, int64_t window_ms,
                                  bool restart) {
  // A priority server has a join window like an in-use one: declaring it
  // overdue at every check would reconnect it every 500 ms.
  KemServerEntry* entry = findPriority(address);
  int64_t* start = entry != nullptr ? &entry->windowStart : nullptr;
  if (start == nullptr) {
    auto it = find(in_use_, address);
    if (it == in_use_.end()) return false;
    start = &(*it)->time;
  }
  if (now - *start < window_ms) return false;
  if (restart) *start = now;
  return true;
}

bool KemServerList::isServerKept(const SocketAddress& address) {
  if (KemServerEntry* entry = findPriority(address)) {
    if (entry->time == 0 || static_cast<int64_t>(tick_()) - entry->time >= kPriorityBlockMs) {
      return true;
    }
  }
  return find(in_use_, address) != in_use_.end();
}

bool KemServerList::getInuseAddresses(cJSON* array) {
  if (!priority_.empty()) {
    cJSON_AddItemToArray(
        array, cJSON_CreateString(commons::formatSocketAddress(priority_.front().address).c_str()));
    return true;
  }
  if (in_use_.empty()) {
    commons::log(commons::kLogWarning, "Failed to getInuseAddresses, there's no inuse server");
    return false;
  }
  for (const KemServerEntry* entry : in_use_) {
    cJSON_AddItemToArray(array,
                         cJSON_CreateString(commons::formatSocketAddress(entry->address).c_str()));
  }
  return true;
}

void KemServerList::clear() {
  available_.clear();
  failed_.clear();
  in_use_.clear();
  all_.clear();
  priority_.clear();
}

std::vector<std::string> KemServerList::availableTexts() const {
  std::vector<std::string> out;
  for (const KemServerEntry* entry : available_) {
    out.push_back(commons::formatSocketAddress(entry->address));
  }
  return out;
}

}  // namespace rtc
}  // namespace qovix
