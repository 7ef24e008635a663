#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_SELECTOR_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_SELECTOR_H_

// The worker servers a channel knows: every server added (newest first,
// at most kMaxKnown), the candidates not yet tried (newest first) and the
// servers in use (oldest first), with the time each was last heard from.
//
//   selector.addServer(kWorkerKeyTcp, address);
//   if (selector.selectServer(&out, true, kWorkerKeyTcp)) connect(out);

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace worker_manager {

constexpr int kWorkerKeyTcp = 0;
constexpr int kWorkerKeyUdp = 1;

// Thread: the major worker owns it, with its channel; no lock.
class WorkerManagerSelector {
 public:
  static constexpr size_t kMaxKnown = 64;

  explicit WorkerManagerSelector(commons::TickSource tick = nullptr);

  // Adds a server once; a known equal server stays as it is. Past the cap
  // the oldest known server is forgotten (and is no longer a candidate).
  void addServer(int key, const commons::SocketAddress& address);
  // The newest candidate of `key` whose family is IPv4 when `ipv4_allowed`,
  // else IPv6 (an empty address is never taken); it moves to the used list.
  bool selectServer(commons::SocketAddress* out, bool ipv4_allowed, int key);
  void removeServer(const commons::SocketAddress& address, int key);
  // Removes the used server when it was silent for `timeout_ms` or longer.
  bool expireServer(int key, uint64_t timeout_ms, const commons::SocketAddress& address);
  void touchServer(int key, const commons::SocketAddress& address);
  size_t countCandidates(int key) const;
  void clear();

  size_t knownCount() const { return known_.size(); }
  size_t usedCount() const { return used_.size(); }

 private:
  struct Entry {
    commons::SocketAddress address;
    int key = 0;
    uint64_t lastSeenMs = 0;
  };
  using EntryPtr = std::shared_ptr<Entry>;
  static bool same(const Entry& entry, int key, const commons::SocketAddress& address);
  std::list<EntryPtr>::iterator findUsed(int key, const commons::SocketAddress& address);

  commons::TickSource tick_;
  std::list<EntryPtr> known_;
  std::list<EntryPtr> candidates_;
  std::list<EntryPtr> used_;
};

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_SELECTOR_H_
