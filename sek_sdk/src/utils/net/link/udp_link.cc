#include "sek_sdk/src/utils/net/link/udp_link.h"

#include <errno.h>

#include <algorithm>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {
namespace {

bool samePeer(const SocketAddress& a, const SocketAddress& b) { return sameEndpoint(a, b); }

}  // namespace

UdpAllocator::UdpAllocator(BaseWorker* worker) : worker_(worker) {}

UdpAllocator::~UdpAllocator() {
  // Links may outlive their factory (held by calls the application keeps):
  // they must not send through, or unbind from, what goes here.
  std::set<IUdpSocketListener*> listeners;
  for (const auto& e : entries_) {
    for (const Binding& b : e->bindings) listeners.insert(b.listener);
    listeners.insert(e->acceptors.begin(), e->acceptors.end());
  }
  for (IUdpSocketListener* listener : listeners) listener->onAllocatorGone();
  entries_.clear();
}

size_t UdpAllocator::socketCount() const {
  size_t n = 0;
  for (const auto& e : entries_) n += e->dead ? 0 : 1;
  return n;
}

void UdpAllocator::setPortAllocator(std::shared_ptr<IPortAllocator> allocator) {
  port_allocator_ = std::move(allocator);
  for (auto& e : entries_) e->usable = false;
}

void UdpAllocator::setProxyRecord(std::shared_ptr<ProxyRecord> record) {
  proxy_record_ = std::move(record);
  for (auto& e : entries_) e->usable = false;
}

UdpAllocator::Entry* UdpAllocator::findOrCreate(const SocketAddress& peer,
                                                const std::shared_ptr<ProxyRecord>& record) {
  int family = addressFamily(peer);
  for (auto& e : entries_) {
    if (!e->usable || e->dead || e->record != record || e->family != family) continue;
    auto it = std::find_if(e->bindings.begin(), e->bindings.end(),
                           [&peer](const Binding& b) { return samePeer(b.peer, peer); });
    if (it == e->bindings.end() || it->listener == nullptr) return e.get();
  }
  return bindWithRetries(family, record);
}

UdpAllocator::Entry* UdpAllocator::bindWithRetries(int family,
                                                   const std::shared_ptr<ProxyRecord>& record) {
  NetworkEngine* engine = worker_ != nullptr ? worker_->ioEngine() : nullptr;
  if (engine == nullptr) return nullptr;
  auto entry = std::make_unique<Entry>();
  entry->family = family;
  entry->record = record;
  Entry* raw = entry.get();
  entry->socket = std::make_unique<UdpServer>(
      engine,
      [this, raw](UdpServer*, const SocketAddress& from, const uint8_t* data, uint32_t length) {
        return onSocketDatagram(raw, from, data, length);
      },
      [this, raw](UdpServer*, int) { onSocketError(raw); });
  entry->socket->setPortAllocator(port_allocator_);
  entry->socket->setProxy(record);
  // The wildcard of the peer's family; an address of no family binds IPv4.
  int bind_family = family == AF_INET6 ? AF_INET6 : AF_INET;
  int last_error = 0;
  for (uint32_t i = 0; i < kBindCalls && !entry->socket->isOpen(); ++i) {
    if (!entry->socket->open(bind_family, "", 0, 1)) last_error = errno;
  }
  if (!entry->socket->isOpen()) {
    commons::log(kLogWarning, "[udp-alloc] Failed to bind socket, err=%d, times: %u", last_error,
                 kBindCalls - 1);
    return nullptr;
  }
  if (entry->socket->setBufferSize(kSocketBufferBytes) == kNetNoBufferSpace)
    entry->socket->setBufferSize(kSmallSocketBufferBytes);
  entries_.push_back(std::move(entry));
  return raw;
}

UdpServer* UdpAllocator::bind(IUdpSocketListener* listener, const SocketAddress& peer) {
  return bindWithRecord(listener, peer, proxy_record_);
}

UdpServer* UdpAllocator::bindWithRecord(IUdpSocketListener* listener, const SocketAddress& peer,
                                        std::shared_ptr<ProxyRecord> record) {
  if (listener == nullptr) return nullptr;
  Entry* entry = findOrCreate(peer, record);
  if (entry == nullptr) return nullptr;
  entry->bindings.push_back(Binding{peer, listener});
  return entry->socket.get();
}

UdpAllocator::Entry* UdpAllocator::entryOf(UdpServer* socket) {
  if (socket == nullptr) return nullptr;
  for (auto& e : entries_) {
    if (e->socket.get() == socket && !e->dead) return e.get();
  }
  return nullptr;
}

void UdpAllocator::markUnusable(UdpServer* socket) {
  if (Entry* e = entryOf(socket)) e->usable = false;
}

uint16_t UdpAllocator::localPort(IUdpSocketListener* listener, UdpServer* socket) {
  if (listener == nullptr || socket == nullptr) return 0;
  Entry* e = entryOf(socket);
  if (e == nullptr) return 0;
  e->acceptors.insert(listener);
  SocketAddress local = socket->localAddress();
  int family = addressFamily(local);
  return family == AF_INET || family == AF_INET6 ? local.port() : 0;
}

void UdpAllocator::unbind(UdpServer* socket, IUdpSocketListener* listener) {
  if (listener == nullptr) return;
  Entry* e = entryOf(socket);
  if (e == nullptr) return;
  e->acceptors.erase(listener);
  e->bindings.remove_if([listener](const Binding& b) { return b.listener == listener; });
  removeIfUnused(e);
}

void UdpAllocator::removeIfUnused(Entry* entry) {
  if (!entry->bindings.empty() || !entry->acceptors.empty()) return;
  if (entry->dispatching > 0) {
    entry->dead = true;
    return;
  }
  remove(entry);
}

void UdpAllocator::remove(Entry* entry) {
  entries_.remove_if([entry](const std::unique_ptr<Entry>& e) { return e.get() == entry; });
}

bool UdpAllocator::onSocketDatagram(Entry* entry, const SocketAddress& from, const uint8_t* data,
                                    uint32_t length) {
  ++entry->dispatching;
  bool result = true;
  auto it = std::find_if(entry->bindings.begin(), entry->bindings.end(),
                         [&from](const Binding& b) { return samePeer(b.peer, from); });
  if (it != entry->bindings.end() && it->listener != nullptr) {
    result = it->listener->onSocketDatagram(from, data, length);
  } else if (!entry->dead) {
    // Acceptors in turn; the set may change while one is asked.
    std::vector<IUdpSocketListener*> acceptors(entry->acceptors.begin(), entry->acceptors.end());
    for (IUdpSocketListener* acceptor : acceptors) {
      if (entry->dead || entry->acceptors.count(acceptor) == 0) continue;
      if (entry->accepted >= kMaxAcceptedPeers) {
        commons::log(kLogWarning,
                     "[udp-alloc] too many peers on one socket, dropping a datagram from %s",
                     maskedAddressText(from).c_str());
        break;
      }
      IUdpSocketListener* peer_listener = acceptor->acceptPeer(from, data, length);
      if (peer_listener != nullptr) {
        entry->bindings.push_back(Binding{from, peer_listener});
        ++entry->accepted;
        break;
      }
    }
  }
  if (--entry->dispatching == 0 && entry->dead) remove(entry);
  return result;
}

void UdpAllocator::onSocketError(Entry* entry) {
  ++entry->dispatching;
  entry->usable = false;
  std::vector<IUdpSocketListener*> listeners;
  for (const Binding& b : entry->bindings) {
    if (b.listener != nullptr) listeners.push_back(b.listener);
  }
  for (IUdpSocketListener* listener : listeners) {
    // A listener that an earlier one's close removed is gone.
    bool still_bound = std::any_of(entry->bindings.begin(), entry->bindings.end(),
                                   [listener](const Binding& b) { return b.listener == listener; });
    if (still_bound) listener->onSocketClosed();
  }
  if (--entry->dispatching == 0 && entry->dead) remove(entry);
}

UdpLink::UdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor, UdpAllocator* allocator,
                 BaseWorker* worker, bool bind_with_record, std::shared_ptr<ProxyRecord> record)
    : listener_(listener),
      acceptor_(acceptor),
      allocator_(allocator),
      worker_(worker),
      bind_with_record_(bind_with_record),
      record_(std::move(record)) {}

UdpLink::~UdpLink() {
  if (socket_ != nullptr) allocator_->unbind(socket_, this);
  socket_ = nullptr;
  std::list<Accepted> accepted;
  accepted.swap(accepted_);
  for (Accepted& a : accepted) {
    a.link->parent_ = nullptr;
    a.link->release();
  }
  connect_timer_.reset();
  close_timer_.reset();
  accept_timer_.reset();
}

void UdpLink::release() {
  if (parent_ != nullptr) {
    UdpLink* parent = parent_;
    parent_ = nullptr;
    parent->dropAccepted(this);
  }
  // Released inside one of its callbacks: nothing more is reported before
  // the outermost ends and the link goes.
  if (inCallback()) {
    listener_ = nullptr;
    acceptor_ = nullptr;
  }
  deleteOrDefer();
}

void UdpLink::dropAccepted(UdpLink* link) {
  accepted_.remove_if([link](const Accepted& a) { return a.link == link; });
}

LinkType UdpLink::linkType() const {
  return allocator_ != nullptr && allocator_->hasProxyRecord() ? kLinkUdpProxy : kLinkUdp;
}

int UdpLink::socketHandle() const {
  return socket_ != nullptr ? socket_->socketHandle() : kNoSocketHandle;
}

bool UdpLink::connect(const SocketAddress& remote) {
  if (socket_ != nullptr && sameEndpoint(remote, peer_)) {
    runSoon(&connect_timer_, [this] { onConnectTimer(); });
    return true;
  }
  if (socket_ != nullptr) {
    allocator_->unbind(socket_, this);
    socket_ = nullptr;
  }
  if (allocator_ == nullptr) {
    socket_ = nullptr;
  } else {
    socket_ = bind_with_record_ ? allocator_->bindWithRecord(this, remote, record_)
                                : allocator_->bind(this, remote);
  }
  peer_ = remote;
  runSoon(&connect_timer_, [this] { onConnectTimer(); });
  return socket_ != nullptr;
}

void UdpLink::runSoon(std::unique_ptr<IoTimer>* timer, std::function<void()> task) {
  *timer = worker_->createTimer(std::move(task), 0, false);
  if (*timer) (*timer)->start(0);
}

void UdpLink::onConnectTimer() {
  CallbackScope guard(this);
  connect_timer_.reset();
  if (acceptor_ != nullptr && socket_ != nullptr)
    acceptor_->onLocalPort(allocator_->localPort(this, socket_));
  if (listener_ != nullptr) listener_->onLinkConnected(this, isConnected());
}

int UdpLink::sendMessage(const PackableMessage& message) {
  if (socket_ == nullptr) return kNetFailed;
  int result = socket_->sendMessage(peer_, message, nullptr);
  if (result == kNetAddressUnavailable || result == kNetNoBufferSpace) {
    runSoon(&close_timer_, [this] {
      CallbackScope guard(this);
      closeLink();
    });
  }
  return result;
}

int UdpLink::sendData(const uint8_t* data, uint32_t length) {
  if (socket_ == nullptr) return kNetFailed;
  return socket_->sendTo(peer_, data, length);
}

size_t UdpLink::sendDataBatch(OutgoingDatagram* datagrams, size_t count) {
  if (socket_ == nullptr) {
    for (size_t i = 0; i < count; ++i) datagrams[i].result = kNetFailed;
    return 0;
  }
  return socket_->sendBatchTo(peer_, datagrams, count);
}

bool UdpLink::onSocketDatagram(const SocketAddress& from, const uint8_t* data, uint32_t length) {
  if (listener_ == nullptr) return true;
  CallbackScope guard(this);
  int consumed = listener_->onLinkData(this, data, length);
  if (consumed < 0 || static_cast<uint32_t>(consumed) != length) {
    commons::log(kLogWarning, "Damaged udp packet from %s", maskedAddressText(from).c_str());
    return false;
  }
  return true;
}

IUdpSocketListener* UdpLink::acceptPeer(const SocketAddress& from, const uint8_t* data,
                                        uint32_t length) {
  if (acceptor_ == nullptr || socket_ == nullptr) return nullptr;
  CallbackScope guard(this);
  if (accepted_.size() >= kMaxAcceptedLinks) {
    commons::log(kLogWarning, "[udp-alloc] too many accepted peers, dropping a datagram from %s",
                 maskedAddressText(from).c_str());
    return nullptr;
  }
  ILinkListener* listener = acceptor_->acceptPeer(from, data, length);
  if (listener == nullptr || deletionPending()) return nullptr;
  auto* link = new UdpLink(listener, nullptr, allocator_, worker_, false, nullptr);
  link->socket_ = socket_;
  link->peer_ = from;
  link->parent_ = this;
  accepted_.push_back(Accepted{link, std::vector<uint8_t>(data, data + length)});
  if (!accept_timer_) runSoon(&accept_timer_, [this] { deliverAccepted(); });
  return link;
}

void UdpLink::deliverAccepted() {
  CallbackScope guard(this);
  accept_timer_.reset();
  // Hand each new link its first datagram; a link dropped meanwhile is gone.
  std::vector<std::pair<UdpLink*, std::vector<uint8_t>>> pending;
  for (Accepted& a : accepted_) {
    if (!a.first.empty()) pending.emplace_back(a.link, std::move(a.first));
    a.first.clear();
  }
  for (auto& p : pending) {
    bool alive = std::any_of(accepted_.begin(), accepted_.end(),
                             [&p](const Accepted& a) { return a.link == p.first; });
    if (alive && !deletionPending()) {
      p.first->onSocketDatagram(p.first->peer_, p.second.data(),
                                static_cast<uint32_t>(p.second.size()));
    }
  }
}

void UdpLink::onSocketClosed() {
  CallbackScope guard(this);
  closeLink();
}

void UdpLink::onAllocatorGone() {
  socket_ = nullptr;
  allocator_ = nullptr;
}

void UdpLink::closeLink() {
  close_timer_.reset();
  accept_timer_.reset();
  if (socket_ != nullptr) {
    allocator_->markUnusable(socket_);
    allocator_->unbind(socket_, this);
    socket_ = nullptr;
  }
  if (listener_ != nullptr) listener_->onLinkError(this, kLinkErrorSocket);
}

}  // namespace commons
}  // namespace qovix
