#ifndef SEK_SDK_SRC_UTILS_NET_LINK_LINK_MANAGER_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_LINK_MANAGER_H_

// The links of one owner: made through the link factory for a destination,
// datagram links reused per address, objects the owner ties to a link kept
// with it, and every link dropped a minute after it was made or last reused.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link.h"

namespace qovix {
namespace commons {

class BaseWorker;
class ILinkFactory;
class PackableMessage;

// Something an owner keeps with a link (a request waiting for it, say).
class LinkAttachment {
 public:
  virtual ~LinkAttachment() = default;
};

// Thread: the owner's worker, as for its links and its timer; no lock.
class LinkManager {
 public:
  static constexpr uint64_t kHousekeepingIntervalMs = 5000;
  static constexpr uint64_t kLinkLifetimeMs = 60000;

  LinkManager(ILinkFactory* factory, BaseWorker* worker, ILinkListener* listener);
  ~LinkManager();
  LinkManager(const LinkManager&) = delete;
  LinkManager& operator=(const LinkManager&) = delete;

  // Each answers whether the link connects (or started to); `link_out`, when
  // given, receives the link used.
  bool openDatagramLink(const SocketAddress& remote, std::unique_ptr<LinkAttachment> attachment,
                        ILink** link_out = nullptr);
  bool openStreamLink(const SocketAddress& remote, std::unique_ptr<LinkAttachment> attachment,
                      ILink** link_out = nullptr);
  bool openTransportLink(const SocketAddress& remote, const std::vector<uint8_t>& bytes,
                         ILink** link_out = nullptr);
  bool openTransportLinkWithMessage(const SocketAddress& remote, const PackableMessage& message,
                                    ILink** link_out = nullptr);
  // The link's oldest attachment, removed from it; null when none.
  std::unique_ptr<LinkAttachment> takeAttachment(ILink* link);
  bool hasStreamLink() const;
  void removeLink(ILink* link);
  void clear();
  void setOptions(uint8_t direct, uint8_t tls);

  bool holds(ILink* link) const { return links_.count(link) != 0; }
  size_t linkCount() const { return links_.size(); }
  // Erases the links older than the lifetime at `now_ms` (monotonic); the
  // housekeeping timer calls it with the current time.
  void sweep(uint64_t now_ms);

 private:
  struct Entry {
    uint64_t time_ms = 0;
    LinkPtr link;
    std::list<std::unique_ptr<LinkAttachment>> attachments;
  };
  // Keeps the link; the raw pointer stays valid while the entry lives.
  ILink* insert(LinkPtr link, std::unique_ptr<LinkAttachment> attachment);
  void startHousekeeping();
  void erase(std::map<ILink*, Entry>::iterator it);

  ILinkFactory* factory_;
  BaseWorker* worker_;
  ILinkListener* listener_;
  std::map<ILink*, Entry> links_;
  std::unique_ptr<IoTimer> housekeeping_;
  uint8_t direct_ = 0;
  uint8_t tls_ = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_LINK_MANAGER_H_
