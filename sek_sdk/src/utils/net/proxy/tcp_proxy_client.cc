#include "sek_sdk/src/utils/net/proxy/tcp_proxy_client.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {

namespace {

// Same family, port and address; other families match by family alone.
bool sameRemote(const SocketAddress& a, const SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (!a.isIpv4() && !a.isIpv6()) return true;
  return sameEndpoint(a, b);
}

template <typename M, typename F>
void registerReader(UriHandlerMap* map, uint16_t uri, F handler) {
  map->registerHandler<M>(uri,
                          [handler](const M& m, const SocketAddress*, LinkKind) { handler(m); });
}

}  // namespace

TcpProxyClient::TcpProxyClient(BaseWorker* worker, IProxyClientObserver* observer,
                               ILinkMaker* linkMaker, TlsContext* tlsContext, TcpProxyLimits limits)
    : worker_(worker),
      observer_(observer),
      linkMaker_(linkMaker),
      tlsContext_(tlsContext),
      limits_(limits) {
  registerReader<TcpProxyJoinResponse>(
      &handlers_, kTcpProxyJoinResponseUri,
      [this](const TcpProxyJoinResponse& m) { OnJoinResponse(m); });
  registerReader<TcpProxyCreateChannelResponse>(
      &handlers_, kTcpProxyCreateChannelResponseUri,
      [this](const TcpProxyCreateChannelResponse& m) { OnCreateChannelResponse(m); });
  registerReader<TcpProxyLinkStatus>(&handlers_, kTcpProxyLinkStatusUri,
                                     [this](const TcpProxyLinkStatus& m) { OnLinkStatus(m); });
  registerReader<TcpProxyUdpPacket>(&handlers_, kTcpProxyUdpPacketUri,
                                    [this](const TcpProxyUdpPacket& m) { OnUdpPacket(m); });
  registerReader<TcpProxyTcpPacket>(&handlers_, kTcpProxyTcpPacketUri,
                                    [this](const TcpProxyTcpPacket& m) { OnTcpPacket(m); });
  registerReader<TcpProxyPong>(&handlers_, kTcpProxyPongUri,
                               [this](const TcpProxyPong& m) { OnPong(m); });
}

TcpProxyClient::~TcpProxyClient() {
  for (const auto& weak : AllHandles()) {
    if (auto handle = weak.lock()) {
      if (handle->listener != nullptr) handle->listener->OnProxyDestroyed();
    }
  }
  readyTimer_.reset();
  pingTimer_.reset();
  connectTimer_.reset();
  if (link_ != nullptr) {
    link_->setListener(nullptr);
    link_.reset();
  }
}

std::string TcpProxyClient::proxyText() const { return maskedAddressText(proxyAddress_); }

void TcpProxyClient::Start(const SocketAddress& proxyAddress, bool useTls, const std::string& sid,
                           const std::string& appId, const std::string& ticket) {
  proxyAddress_ = proxyAddress;
  useTls_ = useTls;
  sid_ = sid;
  appId_ = appId;
  ticket_ = ticket;
  connect();
}

void TcpProxyClient::connect() {
  joined_ = false;
  if (linkUp()) Reset();
  LinkSpec params;
  params.kind = kLinkSpecStream;
  params.worker = worker_;
  params.direct = 0;
  if (useTls_) {
    // Without a TLS context the link maker refuses the link: a proxy asked
    // for over TLS is never reached in the clear.
    params.tls = true;
    params.tlsContext = tlsContext_;
    params.serverName = defaultTlsServerName();
  }
  if (worker_ != nullptr) {
    connectTimer_ =
        worker_->createTimer([this] { OnConnectTimeout(); }, limits_.connectTimeoutMs, false);
  }
  if (connectTimer_) connectTimer_->start(limits_.connectTimeoutMs);
  LinkPtr link(linkMaker_ != nullptr ? linkMaker_->makeLink(this, params) : nullptr);
  if (link_ != nullptr) link_->setListener(nullptr);
  link_ = std::move(link);
  if (link_ != nullptr) link_->connect(proxyAddress_);
}

void TcpProxyClient::onLinkConnected(ILink* link, bool connected) {
  if (link != link_.get()) return;
  connectTimer_.reset();
  commons::log(kLogInfo, "[tcp-proxy] %s with %s", connected ? "connected" : "disconnected",
               proxyText().c_str());
  if (connected) {
    SendLogin();
    return;
  }
  Reset();
  if (observer_ != nullptr) observer_->OnProxyFailed();
}

void TcpProxyClient::SendLogin() {
  commons::log(kLogInfo, "[tcp-proxy] sending login request, sid: %s",
               maskTokenForLog(sid_).c_str());
  TcpProxyLoginRequest login;
  login.sid = sid_;
  login.ticket = ticket_;
  login.details[1] = appId_;
  link_->sendMessage(login);
}

void TcpProxyClient::OnJoinResponse(const TcpProxyJoinResponse& m) {
  commons::log(kLogInfo, "[tcp-proxy] join response: %d", static_cast<int>(m.code));
  if (m.code != 0) {
    if (observer_ != nullptr) observer_->OnProxyFailed();
    return;
  }
  joined_ = true;
  if (!pingTimer_ && worker_ != nullptr)
    pingTimer_ = worker_->createTimer([this] { OnPingTimer(); }, limits_.pingIntervalMs, true);
  std::list<ProxyChannel*> pending;
  pending.swap(pendingChannels_);
  for (ProxyChannel* channel : pending) CreateChannel(channel);
  for (const auto& weak : AllHandles()) {
    if (auto handle = weak.lock()) {
      if (handle->listener != nullptr) handle->listener->OnProxyJoined();
    }
  }
  if (observer_ != nullptr) observer_->OnProxyReady();
}

bool TcpProxyClient::OpenChannel(IProxyChannelListener* listener, uint32_t kind,
                                 const SocketAddress& address) {
  if (listener == nullptr || (kind != kProxyChannelUdp && kind != kProxyChannelTcp)) return false;
  if (kind == kProxyChannelTcp) return AddChannel(&tcpChannels_, kind, address, listener);
  for (auto& channel : udpChannels_) {
    if (!AddRemote(channel.get(), address, listener)) continue;
    if (!channel->ready) return true;
    // The link id is told on the next turn of the loop, never from inside
    // this call.
    pendingReady_.push_back(channel->remotes.back().handle);
    if (!readyTimer_ && worker_ != nullptr) {
      readyTimer_ = worker_->createTimer([this] { OnReadyTimer(); }, 0, false);
      if (readyTimer_) readyTimer_->start(0);
    }
    return true;
  }
  return AddChannel(&udpChannels_, kind, address, listener);
}

bool TcpProxyClient::AddRemote(ProxyChannel* channel, const SocketAddress& address,
                               IProxyChannelListener* listener) {
  if (channel->closed) return false;
  for (const auto& remote : channel->remotes) {
    if (sameRemote(remote.address, address)) return false;
  }
  if (channel->remotes.size() >= limits_.maxRemotesPerChannel) {
    commons::log(kLogWarning, "[tcp-proxy] channel holds %zu remotes, refusing another",
                 channel->remotes.size());
    return false;
  }
  auto handle = std::make_shared<ProxyChannelHandle>();
  handle->listener = listener;
  handle->linkId = channel->linkId;
  channel->remotes.push_back(ProxyChannelRemote{address, std::move(handle)});
  return true;
}

bool TcpProxyClient::AddChannel(ChannelList* list, uint32_t kind, const SocketAddress& address,
                                IProxyChannelListener* listener) {
  if (udpChannels_.size() + tcpChannels_.size() >= limits_.maxChannels) {
    commons::log(kLogWarning, "[tcp-proxy] %zu channels open, refusing another",
                 udpChannels_.size() + tcpChannels_.size());
    return false;
  }
  list->push_back(std::make_unique<ProxyChannel>());
  ProxyChannel* channel = list->back().get();
  channel->kind = kind;
  AddRemote(channel, address, listener);
  if (linkUp() && joined_) {
    if (CreateChannel(channel)) return true;
    // Not requested and not pending: nobody would ever ask for it again.
    list->pop_back();
    return false;
  }
  pendingChannels_.push_back(channel);
  return true;
}

bool TcpProxyClient::CreateChannel(ProxyChannel* channel) {
  if (channel->remotes.empty() || channel->requested) return true;
  if (requests_.size() >= limits_.maxPendingRequests) {
    commons::log(kLogWarning, "[tcp-proxy] %zu channel requests pending, refusing another",
                 requests_.size());
    return false;
  }
  uint32_t id = nextRequestId_++;
  TcpProxyCreateChannelRequest request;
  request.requestId = id;
  if (channel->kind == kProxyChannelTcp) {
    const SocketAddress& to = channel->remotes.front().address;
    commons::log(kLogInfo, "[tcp-proxy] request: %u, creating tcp channel to %s", id,
                 maskedAddressText(to).c_str());
    request.channelType = kTcpProxyChannelTcp;
    if (!ipv4ForProxy(to, &request.ip, &request.port)) request.port = to.port();
  } else {
    commons::log(kLogInfo, "[tcp-proxy] request: %u, creating udp channel", id);
    request.channelType = kTcpProxyChannelUdp;
  }
  if (link_ == nullptr || link_->sendMessage(request) != 0) return false;
  channel->requested = true;
  channel->requestId = id;
  requests_.emplace(id, channel);
  return true;
}

void TcpProxyClient::OnCreateChannelResponse(const TcpProxyCreateChannelResponse& m) {
  commons::log(kLogInfo, "[tcp-proxy] create channel response: %u, request: %u, link: %u",
               static_cast<unsigned>(m.code), m.requestId, static_cast<unsigned>(m.linkId));
  auto it = requests_.find(m.requestId);
  if (it == requests_.end()) {
    // Closed meanwhile (or never ours): hand the link back at once.
    ReleaseLink(m.linkId);
    return;
  }
  ProxyChannel* channel = it->second;
  requests_.erase(it);
  if (m.code != 0) {
    CloseEntry(channel);
    return;
  }
  links_.emplace(m.linkId, channel);
  SetReady(channel, m.linkId);
}

void TcpProxyClient::SetReady(ProxyChannel* channel, uint16_t linkId) {
  channel->linkId = linkId;
  channel->ready = true;
  for (const auto& weak : HandlesOf(*channel)) {
    auto handle = weak.lock();
    if (!handle) continue;
    handle->linkId = linkId;
    if (handle->listener != nullptr) handle->listener->OnChannelReady(linkId);
  }
}

void TcpProxyClient::OnReadyTimer() {
  readyTimer_.reset();
  WeakHandles pending;
  pending.swap(pendingReady_);
  for (const auto& weak : pending) {
    if (auto handle = weak.lock()) {
      if (handle->listener != nullptr) handle->listener->OnChannelReady(handle->linkId);
    }
  }
}

void TcpProxyClient::CloseEntry(ProxyChannel* channel) {
  channel->requested = false;
  channel->ready = false;
  channel->closed = true;
  for (const auto& weak : HandlesOf(*channel)) {
    if (auto handle = weak.lock()) {
      if (handle->listener != nullptr) handle->listener->OnChannelClosed();
    }
  }
}

bool TcpProxyClient::CloseChannel(uint32_t kind, IProxyChannelListener* listener) {
  if (listener == nullptr) return false;
  ChannelList* list = nullptr;
  if (kind == kProxyChannelTcp) {
    list = &tcpChannels_;
  } else if (kind == kProxyChannelUdp) {
    list = &udpChannels_;
  } else {
    return false;
  }
  for (auto it = list->begin(); it != list->end(); ++it) {
    ProxyChannel* channel = it->get();
    auto remote = std::find_if(
        channel->remotes.begin(), channel->remotes.end(),
        [listener](const ProxyChannelRemote& r) { return r.handle->listener == listener; });
    if (remote == channel->remotes.end()) continue;
    channel->remotes.erase(remote);
    if (!channel->remotes.empty()) return true;
    if (channel->ready) ReleaseLink(channel->linkId);
    // A request still in flight is answered by a release when it comes back.
    ForgetChannel(channel);
    list->erase(it);
    return true;
  }
  return false;
}

// Drops every reference to a channel about to be destroyed.
void TcpProxyClient::ForgetChannel(ProxyChannel* channel) {
  pendingChannels_.remove(channel);
  for (auto it = requests_.begin(); it != requests_.end();) {
    it = it->second == channel ? requests_.erase(it) : std::next(it);
  }
  for (auto it = links_.begin(); it != links_.end();) {
    it = it->second == channel ? links_.erase(it) : std::next(it);
  }
}

void TcpProxyClient::ReleaseLink(uint16_t linkId) {
  if (!linkUp() || releasedLinks_.count(linkId) != 0) return;
  commons::log(kLogInfo, "[tcp-proxy] release link: %u", static_cast<unsigned>(linkId));
  releasedLinks_.insert(linkId);
  TcpProxyReleaseLink release;
  release.linkId = linkId;
  link_->sendMessage(release);
}

void TcpProxyClient::OnLinkStatus(const TcpProxyLinkStatus& m) {
  commons::log(kLogInfo, "[tcp-proxy] link: %u, status: %u", static_cast<unsigned>(m.linkId),
               static_cast<unsigned>(m.status));
  releasedLinks_.erase(m.linkId);
  if (m.status == 0) return;
  auto it = links_.find(m.linkId);
  if (it == links_.end()) return;
  ProxyChannel* channel = it->second;
  links_.erase(it);
  CloseEntry(channel);
}

void TcpProxyClient::OnUdpPacket(const TcpProxyUdpPacket& m) {
  auto it = links_.find(m.linkId);
  if (it == links_.end()) {
    commons::log(kLogDebug, "[tcp-proxy] receive udp packet from closed link: %u",
                 static_cast<unsigned>(m.linkId));
    ReleaseLink(m.linkId);
    return;
  }
  ProxyChannel* channel = it->second;
  if (channel->kind != kProxyChannelUdp) {
    commons::log(kLogWarning,
                 "[tcp-proxy] receive udp packet from link: %u, which should be tcp channel",
                 static_cast<unsigned>(m.linkId));
    ReleaseLink(m.linkId);
    return;
  }
  SocketAddress from = ipv4FromProxy(m.ip, m.port);
  for (const auto& remote : channel->remotes) {
    if (!remote.address.isIpv4() || !sameEndpoint(remote.address, from)) continue;
    IProxyChannelListener* listener = remote.handle->listener;
    if (listener != nullptr) {
      listener->OnData(reinterpret_cast<const uint8_t*>(m.payload.data()),
                       static_cast<uint32_t>(m.payload.size()));
    }
    return;
  }
}

void TcpProxyClient::OnTcpPacket(const TcpProxyTcpPacket& m) {
  auto it = links_.find(m.linkId);
  if (it == links_.end()) {
    commons::log(kLogDebug, "[tcp-proxy] receive tcp packet from closed link: %u",
                 static_cast<unsigned>(m.linkId));
    ReleaseLink(m.linkId);
    return;
  }
  ProxyChannel* channel = it->second;
  if (channel->kind != kProxyChannelTcp) {
    commons::log(kLogWarning,
                 "[tcp-proxy] receive tcp packet from link: %u, which should be udp channel",
                 static_cast<unsigned>(m.linkId));
    ReleaseLink(m.linkId);
    return;
  }
  if (channel->remotes.empty()) return;
  IProxyChannelListener* listener = channel->remotes.front().handle->listener;
  if (listener != nullptr) {
    listener->OnData(reinterpret_cast<const uint8_t*>(m.payload.data()),
                     static_cast<uint32_t>(m.payload.size()));
  }
}

int TcpProxyClient::SendUdp(uint16_t linkId, const SocketAddress& address, const uint8_t* data,
                            uint32_t length) {
  if (!linkUp() || !joined_) return kProxyNotJoined;
  if (data == nullptr || length == 0 || length > kMaxTcpProxyUdpPayload) return kProxyBadPayload;
  TcpProxyUdpPacket packet;
  if (!ipv4ForProxy(address, &packet.ip, &packet.port) || packet.ip == 0) return kProxyBadPayload;
  packet.linkId = linkId;
  packet.payload.assign(reinterpret_cast<const char*>(data), length);
  return link_->sendMessage(packet);
}

int TcpProxyClient::SendTcp(uint16_t linkId, const uint8_t* data, uint32_t length) {
  if (!linkUp() || !joined_) return kProxyNotJoined;
  if (data == nullptr || length == 0 || length > kMaxTcpProxyTcpPayload) return kProxyBadPayload;
  TcpProxyTcpPacket packet;
  packet.linkId = linkId;
  packet.payload.assign(reinterpret_cast<const char*>(data), length);
  return link_->sendMessage(packet);
}

int TcpProxyClient::SocketDescriptor() const {
  return link_ != nullptr ? link_->socketHandle() : kNoSocketHandle;
}

void TcpProxyClient::OnPingTimer() {
  if (!linkUp() || !joined_) {
    pingTimer_.reset();
    return;
  }
  if (!pongReceived_) return;  // one ping outstanding at most
  uint64_t now = tickMs();
  if (now <= lastPingMs_ + limits_.pingGapMs) return;
  TcpProxyPing ping;
  ping.timestamp = now;
  link_->sendMessage(ping);
  lastPingMs_ = now;
  pongReceived_ = false;
}

void TcpProxyClient::OnPong(const TcpProxyPong& m) {
  pongReceived_ = true;
  int32_t rtt =
      static_cast<int32_t>(static_cast<uint32_t>(tickMs()) - static_cast<uint32_t>(m.timestamp));
  commons::log(kLogDebug, "[tcp-proxy] OnPong, rtt: %d", rtt);
}

void TcpProxyClient::Reset() {
  requests_.clear();
  links_.clear();
  releasedLinks_.clear();
  pendingChannels_.clear();
  for (ChannelList* list : {&udpChannels_, &tcpChannels_}) {
    for (auto& channel : *list) {
      channel->requested = false;
      channel->ready = false;
      channel->closed = true;
    }
  }
  for (const auto& weak : AllHandles()) {
    if (auto handle = weak.lock()) {
      if (handle->listener != nullptr) handle->listener->OnProxyReset();
    }
  }
}

void TcpProxyClient::onLinkError(ILink* link, int) {
  if (link != link_.get()) return;
  commons::log(kLogInfo, "[tcp-proxy] socket error with %s", proxyText().c_str());
  Reset();
  if (observer_ != nullptr) observer_->OnProxyFailed();
}

void TcpProxyClient::OnConnectTimeout() {
  connectTimer_.reset();
  commons::log(kLogInfo, "[tcp-proxy] connect with %s timeout", proxyText().c_str());
  if (observer_ != nullptr) observer_->OnProxyFailed();
}

void TcpProxyClient::onLinkPacket(ILink* link, Unpacker& unpacker, uint16_t serverType,
                                  uint16_t uri) {
  if (link != link_.get() || serverType != kTcpProxyServerType) return;
  handlers_.dispatchFromLink(link, unpacker, uri);
}

TcpProxyClient::WeakHandles TcpProxyClient::HandlesOf(const ProxyChannel& channel) const {
  WeakHandles handles;
  for (const auto& remote : channel.remotes) handles.push_back(remote.handle);
  return handles;
}

TcpProxyClient::WeakHandles TcpProxyClient::AllHandles() const {
  WeakHandles handles;
  for (const ChannelList* list : {&udpChannels_, &tcpChannels_}) {
    for (const auto& channel : *list) {
      for (const auto& remote : channel->remotes) handles.push_back(remote.handle);
    }
  }
  return handles;
}

}  // namespace commons
}  // namespace qovix
