#include "sek_sdk/src/main/worker_manager/worker_manager_selector.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace worker_manager {
namespace {

const char* keyName(int key) {
  return key == kWorkerKeyTcp ? "tcp" : key == kWorkerKeyUdp ? "udp" : "unknown";
}

std::string masked(const commons::SocketAddress& address) {
  return commons::maskSocketAddressForLog(address);
}

}  // namespace

WorkerManagerSelector::WorkerManagerSelector(commons::TickSource tick)
    : tick_(commons::tickSourceOr(std::move(tick))) {}

bool WorkerManagerSelector::same(const Entry& entry, int key,
                                 const commons::SocketAddress& address) {
  if (entry.key != key || entry.address.family() != address.family()) return false;
  if (address.isIpv4()) {
    return entry.address.port() == address.port() &&
           entry.address.ipv4().sin_addr.s_addr == address.ipv4().sin_addr.s_addr;
  }
  if (address.isIpv6()) {
    return entry.address.port() == address.port() &&
           std::memcmp(&entry.address.ipv6().sin6_addr, &address.ipv6().sin6_addr, 16) == 0;
  }
  return true;
}

void WorkerManagerSelector::addServer(int key, const commons::SocketAddress& address) {
  for (const EntryPtr& entry : known_) {
    if (same(*entry, key, address)) return;
  }
  commons::log(commons::kLogInfo, "[wm] add %s server %s", keyName(key), masked(address).c_str());
  if (known_.size() >= kMaxKnown) {
    const EntryPtr oldest = known_.back();
    known_.pop_back();
    candidates_.remove(oldest);
  }
  auto entry = std::make_shared<Entry>();
  entry->address = address;
  entry->key = key;
  known_.push_front(entry);
  candidates_.push_front(entry);
}

bool WorkerManagerSelector::selectServer(commons::SocketAddress* out, bool ipv4_allowed, int key) {
  const uint64_t now = tick_();
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    Entry& entry = **it;
    const bool family_fits = ipv4_allowed ? entry.address.isIpv4() : entry.address.isIpv6();
    if (entry.key != key || !family_fits || !(entry.lastSeenMs == 0 || entry.lastSeenMs < now)) {
      continue;
    }
    *out = entry.address;
    entry.lastSeenMs = now;
    used_.push_back(*it);
    candidates_.erase(it);
    commons::log(commons::kLogInfo, "[wm] selected: %s %s", keyName(key), masked(*out).c_str());
    return true;
  }
  commons::log(commons::kLogError, "[wm] No available worker manager can be selected. %d in list",
               static_cast<int>(candidates_.size()));
  return false;
}

std::list<WorkerManagerSelector::EntryPtr>::iterator WorkerManagerSelector::findUsed(
    int key, const commons::SocketAddress& address) {
  return std::find_if(used_.begin(), used_.end(),
                      [&](const EntryPtr& entry) { return same(*entry, key, address); });
}

void WorkerManagerSelector::removeServer(const commons::SocketAddress& address, int key) {
  auto it = findUsed(key, address);
  if (it == used_.end()) return;
  commons::log(commons::kLogInfo, "[wm] %s %s is reported failure, and will be disabled",
               keyName(key), masked(address).c_str());
  used_.erase(it);
}

bool WorkerManagerSelector::expireServer(int key, uint64_t timeout_ms,
                                         const commons::SocketAddress& address) {
  auto it = findUsed(key, address);
  if (it == used_.end()) return false;
  const uint64_t now = tick_();
  if (now < (*it)->lastSeenMs || now - (*it)->lastSeenMs < timeout_ms) return false;
  commons::log(commons::kLogInfo, "[wm] %s %s is reported failure, and will be disabled",
               keyName(key), masked(address).c_str());
  used_.erase(it);
  return true;
}

void WorkerManagerSelector::touchServer(int key, const commons::SocketAddress& address) {
  auto it = findUsed(key, address);
  if (it != used_.end()) (*it)->lastSeenMs = tick_();
}

size_t WorkerManagerSelector::countCandidates(int key) const {
  return static_cast<size_t>(std::count_if(candidates_.begin(), candidates_.end(),
                                           [key](const EntryPtr& e) { return e->key == key; }));
}

void WorkerManagerSelector::clear() {
  known_.clear();
  candidates_.clear();
  used_.clear();
}

}  // namespace worker_manager
}  // namespace qovix
