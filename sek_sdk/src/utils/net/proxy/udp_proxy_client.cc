#include "sek_sdk/src/utils/net/proxy/udp_proxy_client.h"

#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {

UdpProxyClient::UdpProxyClient(ILinkFactory* linkFactory, IProxyClientObserver* observer,
                               std::shared_ptr<ProxyRecord> record, UdpProxyTimings timings)
    : linkFactory_(linkFactory),
      worker_(linkFactory != nullptr ? linkFactory->worker() : nullptr),
      observer_(observer),
      record_(std::move(record)),
      timings_(timings) {
  if (record_ && (record_->proxyAddress.isIpv4() || record_->proxyAddress.isIpv6())) {
    loopbackAddress_ = makeSocketAddress("127.0.0.1", record_->proxyAddress.port());
  } else {
    loopbackAddress_ = makeSocketAddress("127.0.0.1", 0);
  }
  handlers_.registerHandler<UdpProxyLoginResponse>(
      kUdpProxyLoginResponseUri, [this](const UdpProxyLoginResponse& m, const SocketAddress*,
                                        LinkKind) { OnLoginResponse(m); });
  handlers_.registerHandler<UdpProxyReset>(
      kUdpProxyResetUri,
      [this](const UdpProxyReset& m, const SocketAddress*, LinkKind) { OnReset(m); });
  handlers_.registerHandler<UdpProxyPong>(
      kUdpProxyPongUri,
      [this](const UdpProxyPong& m, const SocketAddress*, LinkKind) { OnPong(m); });
}

UdpProxyClient::~UdpProxyClient() {
  keepAliveTimer_.reset();
  loginTimer_.reset();
  if (link_ != nullptr) {
    link_->setListener(nullptr);
    link_.reset();
  }
}

std::string UdpProxyClient::proxyText() const {
  return record_ ? maskedAddressText(record_->proxyAddress) : std::string();
}

void UdpProxyClient::Start(const std::string& sid, const std::string& appId,
                           const std::string& ticket) {
  loginAttempts_ = 3;
  sid_ = sid;
  appId_ = appId;
  ticket_ = ticket;
  if (linkFactory_ == nullptr || !record_) return;
  LinkPtr link(linkFactory_->createDatagramLink(this, 1, record_));
  if (link_ != nullptr) link_->setListener(nullptr);
  link_ = std::move(link);
  if (link_ != nullptr) link_->connect(loopbackAddress_);
}

void UdpProxyClient::Stop() {
  loggedIn_ = false;
  if (linkUp()) link_->sendMessage(UdpProxyQuit());
}

void UdpProxyClient::onLinkConnected(ILink* link, bool connected) {
  if (link != link_.get()) return;
  if (connected) {
    login();
    return;
  }
  commons::log(kLogWarning, "[proxy-udp] %s connect failed with %s", linkTypeName(link->linkType()),
               proxyText().c_str());
}

void UdpProxyClient::login() {
  if (!loginTimer_)
    loginTimer_ = worker_->createTimer([this] { OnLoginTimer(); }, timings_.loginIntervalMs, true);
  if (!linkUp()) return;
  commons::log(kLogInfo, "[proxy-udp] login to %s", proxyText().c_str());
  lastActivityMs_ = tickMs();
  UdpProxyLoginRequest request;
  request.sid = sid_;
  request.ticket = ticket_;
  request.appId = appId_;
  link_->sendMessage(request);
}

void UdpProxyClient::OnLoginTimer() {
  if (loggedIn_) {
    loginTimer_.reset();
    return;
  }
  int32_t n = loginAttempts_;
  loginAttempts_ = n - 1;
  if (n >= 2) {
    login();
    return;
  }
  if (tickMs() > lastActivityMs_ + timings_.loginGiveUpMs) Fail();
}

void UdpProxyClient::OnLoginResponse(const UdpProxyLoginResponse& response) {
  if (loggedIn_) return;
  loginTimer_.reset();
  loggedIn_ = response.code == 0;
  lastActivityMs_ = tickMs();
  commons::log(kLogInfo, "[proxy-udp] login %s from %s with code %u, id: %u",
               loggedIn_ ? "success" : "failed", proxyText().c_str(), response.code,
               response.connectionId);
  if (!loggedIn_) {
    Fail();
    return;
  }
  keepAliveTimer_ =
      worker_->createTimer([this] { OnKeepAliveTimer(); }, timings_.keepAliveMs, true);
  record_->connectionId = response.connectionId;
  SendPing();
  if (observer_ != nullptr) observer_->OnProxyReady();
}

void UdpProxyClient::OnKeepAliveTimer() {
  if (tickMs() <= lastActivityMs_ + timings_.silenceLimitMs && rttMs_ <= timings_.rttLimitMs) {
    SendPing();
    return;
  }
  loggedIn_ = false;
  if (linkUp()) link_->sendMessage(UdpProxyQuit());
  Fail();
}

void UdpProxyClient::SendPing() {
  if (!linkUp()) return;
  UdpProxyPing ping;
  ping.timestamp = tickMs();
  commons::log(kLogDebug, "[proxy-udp] ping %llu, to %s",
               static_cast<unsigned long long>(ping.timestamp), proxyText().c_str());
  link_->sendMessage(ping);
}

void UdpProxyClient::OnPong(const UdpProxyPong& pong) {
  uint64_t now = tickMs();
  lastActivityMs_ = now;
  rttMs_ = static_cast<uint16_t>(now - pong.timestamp);
  commons::log(kLogDebug, "[proxy-udp] OnPong from %s, rtt: %u", proxyText().c_str(), rttMs_);
}

void UdpProxyClient::OnReset(const UdpProxyReset& reset) {
  commons::log(kLogInfo, "[proxy-udp] connection %u is reset with code %u from %s",
               reset.connectionId, reset.code, proxyText().c_str());
  if (record_ && reset.connectionId == record_->connectionId) Fail();
}

void UdpProxyClient::onLinkError(ILink* link, int) {
  if (link != link_.get()) return;
  commons::log(kLogWarning, "[proxy-udp] %s socket error with %s", linkTypeName(link->linkType()),
               proxyText().c_str());
  Fail();
}

void UdpProxyClient::onLinkPacket(ILink* link, Unpacker& unpacker, uint16_t serverType,
                                  uint16_t uri) {
  if (link != link_.get() || serverType != kUdpProxyServerType) return;
  handlers_.dispatchFromLink(link, unpacker, uri);
}

void UdpProxyClient::Fail() {
  keepAliveTimer_.reset();
  loginTimer_.reset();
  if (link_ != nullptr) {
    link_->setListener(nullptr);
    link_.reset();
  }
  loggedIn_ = false;
  lastActivityMs_ = 0;
  rttMs_ = 0;
  loginAttempts_ = 0;
  if (observer_ != nullptr) observer_->OnProxyFailed();
}

}  // namespace commons
}  // namespace qovix
