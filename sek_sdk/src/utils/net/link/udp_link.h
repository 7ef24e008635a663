#ifndef SEK_SDK_SRC_UTILS_NET_LINK_UDP_LINK_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_UDP_LINK_H_

// UDP links share a few UDP sockets: the allocator binds each link to a
// socket for its peer address, reusing a socket as long as no other live
// link on it talks to the same peer. A received datagram goes to the link
// bound to its source; it must be exactly one framed message.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/socket/port_allocator.h"
#include "sek_sdk/src/utils/net/socket/udp_server.h"
#include "sek_sdk/src/utils/sync/deferred_delete.h"

namespace qovix {
namespace commons {

class BaseWorker;

// The side of a link that a shared socket talks to.
class IUdpSocketListener {
 public:
  virtual ~IUdpSocketListener() = default;
  // True when the datagram was taken.
  virtual bool onSocketDatagram(const SocketAddress& from, const uint8_t* data,
                                uint32_t length) = 0;
  // A listener for a link to this new peer, or null.
  virtual IUdpSocketListener* acceptPeer(const SocketAddress& from, const uint8_t* data,
                                         uint32_t length) = 0;
  virtual void onSocketClosed() = 0;
  // The allocator and all its sockets are going (their owner shuts down
  // while links are still held): forget both and send nothing any more. No
  // error is reported; the link's owner finds it unconnected.
  virtual void onAllocatorGone() {}
};

// An owner that also takes datagrams from peers nobody is bound to;
// implemented by a client that serves incoming peers (no client of the SDK
// does: its links all dial out).
class IUdpLinkAcceptor {
 public:
  virtual ~IUdpLinkAcceptor() = default;
  // The local port of the accepting link's socket, once it is bound.
  virtual void onLocalPort(uint16_t port) = 0;
  // The listener of a new link to `from`, or null to drop the datagram. The
  // new link is kept by the accepting link; it receives this datagram next.
  virtual ILinkListener* acceptPeer(const SocketAddress& from, const uint8_t* data,
                                    uint32_t length) = 0;
};

// One per link factory.
// Thread: the factory's worker: every call and socket callback happens
// there.
class UdpAllocator {
 public:
  static constexpr uint32_t kBindCalls = 101;
  static constexpr int kSocketBufferBytes = 1048576;
  static constexpr int kSmallSocketBufferBytes = 524288;
  // Peers a socket takes on through acceptors; datagrams of more are dropped.
  static constexpr size_t kMaxAcceptedPeers = 256;

  explicit UdpAllocator(BaseWorker* worker);
  virtual ~UdpAllocator();
  UdpAllocator(const UdpAllocator&) = delete;
  UdpAllocator& operator=(const UdpAllocator&) = delete;

  // Both make the sockets in use unusable for new links.
  virtual void setPortAllocator(std::shared_ptr<IPortAllocator> allocator);
  virtual void setProxyRecord(std::shared_ptr<ProxyRecord> record);
  // The socket the listener is now bound on for `peer`, or null.
  virtual UdpServer* bind(IUdpSocketListener* listener, const SocketAddress& peer);
  virtual UdpServer* bindWithRecord(IUdpSocketListener* listener, const SocketAddress& peer,
                                    std::shared_ptr<ProxyRecord> record);
  virtual void markUnusable(UdpServer* socket);
  // The socket's local port; the listener becomes one of its acceptors.
  virtual uint16_t localPort(IUdpSocketListener* listener, UdpServer* socket);
  virtual void unbind(UdpServer* socket, IUdpSocketListener* listener);
  virtual bool hasProxyRecord() const { return proxy_record_ != nullptr; }
  virtual std::shared_ptr<IPortAllocator> portAllocator() const { return port_allocator_; }
  std::shared_ptr<ProxyRecord> proxyRecord() const { return proxy_record_; }
  size_t socketCount() const;

 private:
  struct Binding {
    SocketAddress peer;
    IUdpSocketListener* listener;
  };
  struct Entry {
    std::list<Binding> bindings;
    std::set<IUdpSocketListener*> acceptors;
    int family = 0;
    bool usable = true;
    std::shared_ptr<ProxyRecord> record;
    std::unique_ptr<UdpServer> socket;
    size_t accepted = 0;
    // Set while the entry hands a datagram or an error to its listeners; an
    // entry emptied meanwhile is removed once that is over.
    int dispatching = 0;
    bool dead = false;
  };

  Entry* findOrCreate(const SocketAddress& peer, const std::shared_ptr<ProxyRecord>& record);
  Entry* bindWithRetries(int family, const std::shared_ptr<ProxyRecord>& record);
  Entry* entryOf(UdpServer* socket);
  void removeIfUnused(Entry* entry);
  void remove(Entry* entry);
  bool onSocketDatagram(Entry* entry, const SocketAddress& from, const uint8_t* data,
                        uint32_t length);
  void onSocketError(Entry* entry);

  BaseWorker* worker_;
  std::list<std::unique_ptr<Entry>> entries_;
  std::shared_ptr<IPortAllocator> port_allocator_;
  std::shared_ptr<ProxyRecord> proxy_record_;
};

// A link to one peer over a shared socket.
// Thread: its worker owns it.
class UdpLink : public ILink, public IUdpSocketListener, protected DeferredDeletable {
 public:
  static constexpr size_t kMaxAcceptedLinks = 64;

  UdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor, UdpAllocator* allocator,
          BaseWorker* worker, bool bind_with_record, std::shared_ptr<ProxyRecord> record);

  // ILink
  bool connect(const SocketAddress& remote) override;
  bool connectWithData(const SocketAddress&, const std::vector<uint8_t>&) override { return false; }
  // kNetFailed while unbound, else the socket's sendTo result; after
  // kNetAddressUnavailable or kNetNoBufferSpace a message send also closes
  // the link from the loop.
  int sendMessage(const PackableMessage& message) override;
  int sendData(const uint8_t* data, uint32_t length) override;
  // Several datagrams per system call (UdpServer::sendBatchTo); kNetFailed
  // for each while unbound.
  size_t sendDataBatch(OutgoingDatagram* datagrams, size_t count) override;
  void setTimeout(int) override {}
  bool isConnected() const override { return socket_ != nullptr; }
  SocketAddress remoteAddress() const override { return peer_; }
  LinkType linkType() const override;
  int socketHandle() const override;
  void release() override;
  void setListener(ILinkListener* listener) override { listener_ = listener; }

  // IUdpSocketListener
  bool onSocketDatagram(const SocketAddress& from, const uint8_t* data, uint32_t length) override;
  IUdpSocketListener* acceptPeer(const SocketAddress& from, const uint8_t* data,
                                 uint32_t length) override;
  void onSocketClosed() override;
  void onAllocatorGone() override;

 private:
  struct Accepted {
    UdpLink* link;
    std::vector<uint8_t> first;
  };
  ~UdpLink() override;
  // Arms `timer` as a one-shot timer that runs `task` from the worker's loop.
  void runSoon(std::unique_ptr<IoTimer>* timer, std::function<void()> task);
  void closeLink();
  void onConnectTimer();
  void deliverAccepted();
  void dropAccepted(UdpLink* link);

  ILinkListener* listener_;
  IUdpLinkAcceptor* acceptor_;
  UdpAllocator* allocator_;
  BaseWorker* worker_;
  UdpServer* socket_ = nullptr;
  bool bind_with_record_;
  std::shared_ptr<ProxyRecord> record_;
  SocketAddress peer_;
  std::unique_ptr<IoTimer> connect_timer_;
  std::unique_ptr<IoTimer> close_timer_;
  std::unique_ptr<IoTimer> accept_timer_;
  std::list<Accepted> accepted_;
  UdpLink* parent_ = nullptr;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_UDP_LINK_H_
