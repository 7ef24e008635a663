#include "sek_sdk/src/main/worker_manager/signaling_client.h"

#include <sstream>
#include <utility>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/worker_manager/signaling_text.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace worker_manager {

using rtc::errorResult;
using rtc::kErrFailed;
using rtc::kErrNotReady;
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;

// "ip:port": the IP text and, when a second field is there, its decimal
// port (0 otherwise). An IPv6 text does not give a usable address.
commons::SocketAddress parseServer(const std::string& server) {
  std::istringstream in(server);
  std::string ip;
  std::string port_text;
  std::getline(in, ip, ':');
  uint16_t port = 0;
  if (std::getline(in, port_text, ':')) {
    unsigned long value = 0;
    size_t used = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9' || value > 0xFFFF) break;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      ++used;
    }
    if (used != 0 && value <= 0xFFFF) port = static_cast<uint16_t>(value);
  }
  return commons::makeSocketAddress(ip, port);
}

}  // namespace

void SignalingMessage::marshalBody(commons::Packer& out) const { out.put(text); }

// The length-prefixed reader fails on a text longer than the frame holds.
void SignalingMessage::unmarshalBody(commons::Unpacker& in) { text = in.getString(); }

int readSignalingFrames(const uint8_t* data, size_t size,
                        const std::function<void(uint16_t uri, const std::string& text)>& on_text) {
  size_t used = 0;
  while (used < size) {
    bool sound = true;
    const int consumed = commons::readFrame(
        data + used, size - used, [&](commons::Unpacker& unpacker, uint16_t, uint16_t uri) {
          if (uri != kSignalingUri) {
            on_text(uri, std::string());
            return;
          }
          SignalingMessage message;
          sound = message.unmarshal(unpacker);
          if (sound) on_text(uri, message.text);
        });
    if (consumed < 0 || !sound) return -1;
    if (consumed == 0) break;
    used += static_cast<size_t>(consumed);
  }
  return static_cast<int>(used);
}

SignalingClient::SignalingClient(base::BaseContext* context, ISignalingClientOwner* owner,
                                 int32_t timeout_ms, commons::TickSource tick)
    : context_(context),
      owner_(owner),
      timeout_ms_(timeout_ms),
      secure_(context->secureLinks()),
      tick_(commons::tickSourceOr(std::move(tick))) {
  if (commons::LinkFactory* factory = context_->linkFactory()) {
    reset_observer_ = factory->addProxyChangedObserver([this] { onLinkReset(); });
  }
}

SignalingClient::~SignalingClient() {
  if (reset_observer_ != 0 && context_->linkFactory() != nullptr) {
    context_->linkFactory()->removeObserver(reset_observer_);
  }
  link_.reset();
  pending_.clear();
}

bool SignalingClient::isStale() const {
  const uint64_t now = tick_();
  return now > last_activity_ms_ &&
         now - last_activity_ms_ > static_cast<uint64_t>(timeout_ms_ < 0 ? 0 : timeout_ms_);
}

std::string SignalingClient::remoteText() const {
  return link_ ? commons::maskSocketAddressForLog(link_->remoteAddress()) : std::string();
}

int SignalingClient::sendMessage(const std::string& server, const std::string& text) {
  if (server.empty()) return errorResult(kErrNotReady);
  if (!server_.empty() && server_ != server) leave();
  if (isStale() || !connected_) join(server);
  if (link_ && link_->isConnected() && !isStale() && connected_) {
    commons::log(kLogDebug, "[sigc] tcp - send message v3 to server %s, %s", remoteText().c_str(),
                 describeSignalingText(text).c_str());
    if (text.size() > kMaxSignalingText) {
      commons::log(kLogWarning, "[sigc] text of %zu bytes does not fit a frame", text.size());
      return errorResult(kErrFailed);
    }
    return link_->sendMessage(SignalingMessage(text));
  }
  if (pending_.size() >= kQueueLimit) {
    pending_.pop_front();
    ++dropped_;
    // 1st, 2nd, 4th, 8th... drop only, so a dead server cannot flood the log.
    if ((dropped_ & (dropped_ - 1)) == 0) {
      commons::log(kLogWarning, "[sigc] queue full, oldest text dropped (%llu so far)",
                   static_cast<unsigned long long>(dropped_));
    }
  }
  pending_.push_back(text);
  commons::log(kLogDebug, "[sigc] send message to server %s,  not ready",
               commons::maskAddressForLog(server_).c_str());
  return errorResult(kErrNotReady);
}

int SignalingClient::join(const std::string& server) {
  commons::log(kLogInfo, "[sigc] join server: %s", commons::maskAddressForLog(server).c_str());
  server_ = server;
  const commons::SocketAddress address = parseServer(server);
  if (link_ && link_->isConnected() && link_->remoteAddress() == address) return 0;
  commons::LinkFactory* factory = context_->linkFactory();
  if (factory == nullptr) return 0;
  // Secure: TLS straight to the server, checked against the edge servers'
  // name and sent as SNI; never a plain fallback.
  const std::string name = commons::DeploymentSettings::current().edgeTlsServerName;
  commons::LinkPtr link(
      factory->createStreamLink(this, secure_ ? 1 : 0, secure_, secure_ ? name.c_str() : nullptr));
  link_ = std::move(link);
  if (link_ && !link_->connect(address)) {
    commons::log(kLogWarning, "[sigc] cannot connect to %s",
                 commons::maskAddressForLog(server).c_str());
    dropLink();
  }
  return 0;
}

int SignalingClient::leave() {
  commons::log(kLogInfo, "[sigc] leave server: %s", commons::maskAddressForLog(server_).c_str());
  dropLink();
  pending_.clear();
  return 0;
}

void SignalingClient::dropLink() {
  link_.reset();
  connected_ = false;
}

void SignalingClient::onLinkConnected(commons::ILink* link, bool connected) {
  if (link != link_.get()) return;
  commons::log(kLogInfo, "[sigc] connect result: %s", connected ? "successful" : "failed");
  if (!connected) {
    dropLink();
    return;
  }
  connected_ = true;
  last_activity_ms_ = tick_();
  if (server_.empty()) return;
  std::deque<std::string> queued;
  queued.swap(pending_);
  for (const std::string& text : queued) sendMessage(server_, text);
}

void SignalingClient::onLinkError(commons::ILink* link, int) {
  if (link != link_.get()) return;
  commons::log(kLogError, "[sigc] sigaling client socket error");
  dropLink();
}

int SignalingClient::onLinkData(commons::ILink* link, const uint8_t* data, uint32_t length) {
  const int consumed = ILinkListener::onLinkData(link, data, length);
  if (consumed < 0) {
    ++bad_frames_;
    commons::log(kLogWarning, "[sigc] damaged frame from %s, link dropped", remoteText().c_str());
  }
  return consumed;
}

void SignalingClient::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t,
                                   uint16_t uri) {
  if (link != link_.get()) return;
  last_activity_ms_ = tick_();
  if (uri != kSignalingUri) {
    commons::log(kLogError, "[sigc] invalid uri: %d", static_cast<int>(uri));
    return;
  }
  SignalingMessage message;
  if (!message.unmarshal(unpacker)) {
    ++bad_frames_;
    if ((bad_frames_ & (bad_frames_ - 1)) == 0) {
      commons::log(kLogWarning, "[sigc] dropped a frame whose text does not fit (%llu so far)",
                   static_cast<unsigned long long>(bad_frames_));
    }
    return;
  }
  commons::log(kLogDebug, "[sigc] tcp - rx message from server %s", remoteText().c_str());
  if (owner_ != nullptr) owner_->onClientMessage(message.text);
}

void SignalingClient::onLinkReset() { dropLink(); }

}  // namespace worker_manager
}  // namespace qovix
