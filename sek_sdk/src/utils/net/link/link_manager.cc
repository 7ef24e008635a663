#include "sek_sdk/src/utils/net/link/link_manager.h"

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/socket/packed_message.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {

LinkManager::LinkManager(ILinkFactory* factory, BaseWorker* worker, ILinkListener* listener)
    : factory_(factory), worker_(worker), listener_(listener) {}

LinkManager::~LinkManager() { clear(); }

void LinkManager::startHousekeeping() {
  if (housekeeping_ || worker_ == nullptr) return;
  housekeeping_ = worker_->createTimer([this] { sweep(tickMs()); }, kHousekeepingIntervalMs, true);
}

ILink* LinkManager::insert(LinkPtr link, std::unique_ptr<LinkAttachment> attachment) {
  ILink* raw = link.get();
  Entry& entry = links_[raw];
  entry.link = std::move(link);
  entry.time_ms = tickMs();
  if (attachment) entry.attachments.push_back(std::move(attachment));
  startHousekeeping();
  return raw;
}

bool LinkManager::openDatagramLink(const SocketAddress& remote,
                                   std::unique_ptr<LinkAttachment> attachment, ILink** link_out) {
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    ILink* link = it->second.link.get();
    uint32_t type = link->linkType();
    if (type > kLinkZorvat || type == kLinkTcp || type == kLinkTcpTcpProxy) continue;
    if (!sameEndpoint(link->remoteAddress(), remote)) continue;
    if (!link->connect(remote)) {
      erase(it);
      break;
    }
    if (attachment) it->second.attachments.push_back(std::move(attachment));
    it->second.time_ms = tickMs();
    if (link_out != nullptr) *link_out = link;
    return true;
  }
  LinkPtr made(factory_ != nullptr ? factory_->createDatagramLink(listener_, direct_, nullptr)
                                   : nullptr);
  if (!made) return false;
  ILink* link = insert(std::move(made), std::move(attachment));
  if (link_out != nullptr) *link_out = link;
  return link->connect(remote);
}

bool LinkManager::openStreamLink(const SocketAddress& remote,
                                 std::unique_ptr<LinkAttachment> attachment, ILink** link_out) {
  LinkPtr made(factory_ != nullptr
                   ? factory_->createStreamLink(listener_, direct_, tls_ != 0, nullptr)
                   : nullptr);
  if (!made) return false;
  ILink* link = insert(std::move(made), std::move(attachment));
  if (link_out != nullptr) *link_out = link;
  return link->connect(remote);
}

bool LinkManager::openTransportLink(const SocketAddress& remote, const std::vector<uint8_t>& bytes,
                                    ILink** link_out) {
  LinkPtr made(factory_ != nullptr ? factory_->createTransportLink(listener_) : nullptr);
  if (!made) return false;
  ILink* link = insert(std::move(made), nullptr);
  if (link_out != nullptr) *link_out = link;
  return link->connectWithData(remote, bytes);
}

bool LinkManager::openTransportLinkWithMessage(const SocketAddress& remote,
                                               const PackableMessage& message, ILink** link_out) {
  std::vector<uint8_t> bytes;
  packMessage(message, &bytes);
  return openTransportLink(remote, bytes, link_out);
}

std::unique_ptr<LinkAttachment> LinkManager::takeAttachment(ILink* link) {
  auto it = links_.find(link);
  if (it == links_.end() || it->second.attachments.empty()) return nullptr;
  std::unique_ptr<LinkAttachment> first = std::move(it->second.attachments.front());
  it->second.attachments.pop_front();
  return first;
}

bool LinkManager::hasStreamLink() const {
  for (const auto& item : links_) {
    uint32_t type = item.second.link->linkType();
    if (type == kLinkTcp || type == kLinkTcpTcpProxy) return true;
  }
  return false;
}

void LinkManager::erase(std::map<ILink*, Entry>::iterator it) {
  // Out of the map first: releasing may call back into the owner.
  LinkPtr link = std::move(it->second.link);
  std::list<std::unique_ptr<LinkAttachment>> attachments = std::move(it->second.attachments);
  links_.erase(it);
  attachments.clear();
  link.reset();
}

void LinkManager::removeLink(ILink* link) {
  auto it = links_.find(link);
  if (it != links_.end()) erase(it);
}

void LinkManager::clear() {
  housekeeping_.reset();
  while (!links_.empty()) erase(links_.begin());
}

void LinkManager::setOptions(uint8_t direct, uint8_t tls) {
  direct_ = direct;
  tls_ = tls;
}

void LinkManager::sweep(uint64_t now_ms) {
  std::vector<ILink*> expired;
  for (const auto& item : links_) {
    if (item.second.time_ms + kLinkLifetimeMs < now_ms) expired.push_back(item.first);
  }
  for (ILink* link : expired) removeLink(link);
}

}  // namespace commons
}  // namespace qovix
