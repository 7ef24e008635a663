#include "sek_sdk/src/main/ap_client/ap_server_table.h"

#include <algorithm>
#include <cstring>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace base {
namespace {

bool classMatches(uint32_t class_key, uint32_t address_class, bool counting) {
  if (class_key == address_class) return true;
  return counting && class_key == 1 && (address_class == 2 || address_class == 3);
}

bool kindMatches(uint32_t kind_key, uint32_t kind, bool counting) {
  return kind_key == kind || (counting && kind_key == ApServerTable::kAnyKind);
}

bool holdsAll(uint32_t pending, uint32_t flags) { return (pending & flags) == flags; }

}  // namespace

uint32_t apAddressClass(const commons::SocketAddress& address) {
  if (!address.isIpv6()) return 0;
  return commons::hasEmbeddedIpv4(address) ? 2 : 3;
}

bool sameApServer(const commons::SocketAddress& a, const commons::SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.isIpv4()) {
    return a.ipv4().sin_addr.s_addr == b.ipv4().sin_addr.s_addr &&
           a.ipv4().sin_port == b.ipv4().sin_port;
  }
  if (a.isIpv6()) {
    return a.ipv6().sin6_flowinfo == b.ipv6().sin6_flowinfo &&
           std::memcmp(&a.ipv6().sin6_addr, &b.ipv6().sin6_addr, 16) == 0 &&
           a.ipv6().sin6_port == b.ipv6().sin6_port;
  }
  return true;
}

ApServerTable::ApServerTable(Clock clock) : clock_(std::move(clock)) {}

uint64_t ApServerTable::now() const { return clock_ ? clock_() : commons::tickMs(); }

void ApServerTable::addServers(const std::vector<commons::SocketAddress>& addresses,
                               uint32_t kind) {
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
    const bool known = std::any_of(all_.begin(), all_.end(), [&](const auto& entry) {
      return sameApServer(entry->address, *it);
    });
    if (known) continue;
    auto entry = std::make_unique<ApServerEntry>();
    entry->address = *it;
    entry->addressClass = apAddressClass(*it);
    entry->kind = kind;
    available_.push_front(entry.get());
    all_.push_front(std::move(entry));
  }
}

void ApServerTable::dropKind(uint32_t kind) {
  auto of_kind = [kind](const ApServerEntry* entry) { return entry->kind == kind; };
  available_.remove_if(of_kind);
  in_flight_.remove_if(of_kind);
  all_.remove_if([kind](const std::unique_ptr<ApServerEntry>& e) { return e->kind == kind; });
}

void ApServerTable::clearRequestTables() {
  available_.clear();
  in_flight_.clear();
  all_.clear();
}

void ApServerTable::releaseInFlight() {
  for (ApServerEntry* entry : in_flight_) {
    entry->pending = 0;
    entry->timeMs = 0;
    available_.push_front(entry);
  }
  in_flight_.clear();
}

bool ApServerTable::selectServer(uint32_t class_key, uint32_t flags, uint32_t kind_key,
                                 commons::SocketAddress* chosen) {
  const uint64_t time = now();
  ApServerEntry* picked = nullptr;
  // A busy server of the kind that does not hold these bits yet takes them.
  for (ApServerEntry* entry : in_flight_) {
    if (entry->kind == kind_key && !holdsAll(entry->pending, flags)) {
      entry->pending = flags;
      entry->timeMs = time;
      picked = entry;
      break;
    }
  }
  if (picked == nullptr) {
    for (auto it = available_.begin(); it != available_.end(); ++it) {
      ApServerEntry* entry = *it;
      if (entry->addressClass != class_key || entry->kind != kind_key) continue;
      if (entry->timeMs != 0 && entry->timeMs >= time) continue;
      entry->timeMs = time;
      entry->pending = flags;
      available_.erase(it);
      in_flight_.push_back(entry);
      picked = entry;
      break;
    }
  }
  if (picked == nullptr) {
    commons::log(commons::kLogError, "[ap] No available AP can be selected. %d in list",
                 static_cast<int>(available_.size()));
    return false;
  }
  commons::log(commons::kLogInfo, "[ap] selected: %s",
               commons::maskedAddressText(picked->address).c_str());
  *chosen = picked->address;
  return true;
}

std::list<ApServerEntry*>::iterator ApServerTable::findInFlight(
    const commons::SocketAddress& address) {
  return std::find_if(in_flight_.begin(), in_flight_.end(),
                      [&](const ApServerEntry* e) { return sameApServer(e->address, address); });
}

void ApServerTable::reportAnswered(const commons::SocketAddress& address, uint32_t flags) {
  auto it = findInFlight(address);
  if (it == in_flight_.end()) return;
  ApServerEntry* entry = *it;
  entry->pending &= ~flags;
  entry->responded = true;
  if (entry->pending != 0) return;
  entry->backoffMs = 0;
  entry->timeMs = 0;
  in_flight_.erase(it);
  available_.push_front(entry);
}

void ApServerTable::applyBackoff(ApServerEntry* entry, uint64_t time) {
  entry->backoffMs = entry->backoffMs == 0 || entry->responded
                         ? kFirstBackoffMs
                         : std::min(2 * entry->backoffMs, kMaxBackoffMs);
  entry->timeMs = time + entry->backoffMs;
  commons::log(commons::kLogInfo, "[ap] %s is reported failure, and will be disabled for %d ms",
               commons::maskedAddressText(entry->address).c_str(),
               static_cast<int>(entry->backoffMs));
}

void ApServerTable::reportFailed(const commons::SocketAddress& address, uint32_t flags,
                                 int32_t code) {
  auto it = findInFlight(address);
  if (it == in_flight_.end()) return;
  ApServerEntry* entry = *it;
  entry->pending &= ~flags;
  if (entry->pending != 0) {
    commons::log(commons::kLogInfo, "[ap] %s is reported %s failure: %d",
                 commons::maskedAddressText(entry->address).c_str(), kindText(flags).c_str(), code);
    return;
  }
  applyBackoff(entry, now());
  in_flight_.erase(it);
  available_.push_back(entry);
}

int ApServerTable::takeTimedOut(uint64_t limit_ms, std::vector<commons::SocketAddress>* timed_out) {
  const uint64_t time = now();
  int count = 0;
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    ApServerEntry* entry = *it;
    if (time < entry->timeMs || time - entry->timeMs < limit_ms) {
      ++it;
      continue;
    }
    timed_out->push_back(entry->address);
    entry->pending = 0;
    applyBackoff(entry, time);
    it = in_flight_.erase(it);
    available_.push_back(entry);
    ++count;
  }
  return count;
}

int ApServerTable::countInFlight(uint32_t flags, uint32_t class_key, uint32_t kind_key) const {
  int count = 0;
  for (const ApServerEntry* entry : in_flight_) {
    if (classMatches(class_key, entry->addressClass, true) &&
        kindMatches(kind_key, entry->kind, true) &&
        (flags == 0 || holdsAll(entry->pending, flags))) {
      ++count;
    }
  }
  return count;
}

int ApServerTable::countAvailable(uint32_t flags, uint32_t class_key, uint32_t kind_key) const {
  int count = 0;
  for (const ApServerEntry* entry : available_) {
    if (classMatches(class_key, entry->addressClass, true) &&
        kindMatches(kind_key, entry->kind, true) && !holdsAll(entry->pending, flags)) {
      ++count;
    }
  }
  return count;
}

const ApServerEntry* ApServerTable::find(const commons::SocketAddress& address) const {
  for (const auto& entry : all_) {
    if (sameApServer(entry->address, address)) return entry.get();
  }
  return nullptr;
}

}  // namespace base
}  // namespace qovix
