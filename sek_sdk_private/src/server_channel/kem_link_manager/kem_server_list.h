#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_SERVER_LIST_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_SERVER_LIST_H_

// The media-relay servers of one call with their login tickets, and which
// one a link tries next. Ordinary servers come from gateway answers and move
// between available (selectable), in use (selected for a link) and failed
// (disabled until a gateway names them again; one that went silent under a
// joined link goes behind the available ones instead); priority servers
// come from
// "rtc.priority_kem_list", are always tried first and are only blocked for
// 10000 ms after a failure.
//
//   list.update(result.servers);
//   if (list.select(address, ticket, ipv4_only)) link->join(address, ticket, 2);
//   ...every 500 ms: if (list.isJoinOverdue(address, now, 1500, true)) ...
//
// Addresses in log lines are masked.
//
// Thread: the major worker (its owner, the link manager); no locks.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"

struct cJSON;

namespace qovix {
namespace rtc {

struct KemServerEntry {
  commons::SocketAddress address;
  std::string ticket;
  // Ordinary: the last selection or join time-out. Priority: the last
  // reported failure. 0 when new.
  int64_t time = 0;
  // Priority: start of the current join window (selection or time-out).
  int64_t windowStart = 0;
};

// Failure kinds.
enum KemFailureKind : int32_t {
  kKemFailedToJoin = 1,
  kKemNetworkDown = 4,
  // A joined server stopped answering: selectable again only after every
  // other available one.
  kKemWentSilent = 5,
};

class KemServerList {
 public:
  static constexpr int64_t kPriorityBlockMs = 10000;

  explicit KemServerList(commons::TickSource tick = nullptr);
  KemServerList(const KemServerList&) = delete;
  KemServerList& operator=(const KemServerList&) = delete;

  // New servers go to the front of the available list in the given order; a
  // failed one named again is recycled (keeping its ticket).
  void update(const std::vector<KemServerInfo>& servers);
  void addPriority(const std::vector<KemServerInfo>& servers);
  // The next server for a link, converted to the family in use (IPv4 only,
  // or IPv6 with NAT64 for IPv4 servers). False when none is selectable.
  bool select(commons::SocketAddress& address, std::string& ticket, bool ipv4_only);
  void reportFailure(const commons::SocketAddress& address, int32_t kind);
  // Whether a pending join on `address` has waited `window_ms` since its
  // selection or last time-out (priority servers too); with `restart` the
  // window starts again when it has.
  bool isJoinOverdue(const commons::SocketAddress& address, int64_t now, int64_t window_ms,
                     bool restart);
  bool isServerKept(const commons::SocketAddress& address);
  // Appends "ip:port" texts (unmasked) of the servers in use (the first
  // priority server when there is one) to `array`.
  bool getInuseAddresses(cJSON* array);
  void clear();

  bool hasPriorityServer() const { return !priority_.empty(); }
  size_t availableCount() const { return available_.size(); }
  size_t failedCount() const { return failed_.size(); }
  size_t inUseCount() const { return in_use_.size(); }
  // The IP texts of a state list, front first (tests, logs).
  std::vector<std::string> availableTexts() const;

 private:
  using RefList = std::list<KemServerEntry*>;
  static RefList::iterator find(RefList& list, const commons::SocketAddress& address);
  KemServerEntry* findPriority(const commons::SocketAddress& address);
  void disable(RefList::iterator in_use, int32_t kind);

  commons::TickSource tick_;
  std::list<KemServerEntry> all_;
  RefList available_;
  RefList failed_;
  RefList in_use_;
  std::list<KemServerEntry> priority_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_SERVER_LIST_H_
