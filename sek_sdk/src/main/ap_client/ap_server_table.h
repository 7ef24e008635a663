#ifndef SEK_SDK_SRC_MAIN_AP_CLIENT_AP_SERVER_TABLE_H_
#define SEK_SDK_SRC_MAIN_AP_CLIENT_AP_SERVER_TABLE_H_

// The access points one access-point client may use: which are idle (in
// preference order, possibly disabled for a while after a failure) and which
// hold unanswered requests. A server that failed and never answered is
// disabled for 4000, 8000, 16000 and then 30000 ms; one that answered before
// for 4000 ms at each failure; an answer resets the back-off and puts the
// server first.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace base {

struct ApServerEntry {
  commons::SocketAddress address;
  bool responded = false;
  uint32_t backoffMs = 0;
  // In flight: when last chosen; available: disabled until then (0: not).
  uint64_t timeMs = 0;
  // Kind bits sent to it and not answered yet.
  uint32_t pending = 0;
  // 0 IPv4; IPv6: 2 with embedded IPv4 (::ffff:0:0/96, 64:ff9b::/96), else 3.
  uint32_t addressClass = 0;
  // The manager's address list it came from: 0, 1 or 2.
  uint32_t kind = 0;
};

// Thread: its access-point client's worker only; owned by that client.
class ApServerTable {
 public:
  using Clock = std::function<uint64_t()>;
  static constexpr uint32_t kFirstBackoffMs = 4000;
  static constexpr uint32_t kMaxBackoffMs = 30000;
  static constexpr uint64_t kAnswerTimeoutMs = 2000;
  // Kind key matching every kind when counting.
  static constexpr uint32_t kAnyKind = 3;

  // `clock` gives the monotonic time in ms (tickMs when empty).
  explicit ApServerTable(Clock clock = nullptr);
  ApServerTable(const ApServerTable&) = delete;
  ApServerTable& operator=(const ApServerTable&) = delete;

  void addServers(const std::vector<commons::SocketAddress>& addresses, uint32_t kind);
  void dropKind(uint32_t kind);
  void clearRequestTables();
  // Every server in flight becomes available again, waiting for nothing:
  // the requests it was waiting for were dropped.
  void releaseInFlight();

  // A server for one more transmission of a request with `flags`, or false.
  bool selectServer(uint32_t class_key, uint32_t flags, uint32_t kind_key,
                    commons::SocketAddress* chosen);
  void reportAnswered(const commons::SocketAddress& address, uint32_t flags);
  void reportFailed(const commons::SocketAddress& address, uint32_t flags, int32_t code);
  // Servers in flight for `limit_ms` or longer are failed; their addresses
  // are appended to `timed_out`. The number of them.
  int takeTimedOut(uint64_t limit_ms, std::vector<commons::SocketAddress>* timed_out);
  int countInFlight(uint32_t flags, uint32_t class_key, uint32_t kind_key) const;
  int countAvailable(uint32_t flags, uint32_t class_key, uint32_t kind_key) const;

  size_t size() const { return all_.size(); }
  // For tests and logs: the entry of `address`, or null.
  const ApServerEntry* find(const commons::SocketAddress& address) const;
  const std::list<ApServerEntry*>& available() const { return available_; }
  const std::list<ApServerEntry*>& inFlight() const { return in_flight_; }

 private:
  uint64_t now() const;
  std::list<ApServerEntry*>::iterator findInFlight(const commons::SocketAddress& address);
  void applyBackoff(ApServerEntry* entry, uint64_t now);

  Clock clock_;
  std::list<std::unique_ptr<ApServerEntry>> all_;  // newest first
  std::list<ApServerEntry*> available_;            // front tried first
  std::list<ApServerEntry*> in_flight_;            // oldest chosen first
};

// The address class of the server table (and of the network's IP type).
uint32_t apAddressClass(const commons::SocketAddress& address);
// Family, address, port and (IPv6) flow information.
bool sameApServer(const commons::SocketAddress& a, const commons::SocketAddress& b);

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_AP_CLIENT_AP_SERVER_TABLE_H_
