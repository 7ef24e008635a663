#include "sek_sdk_private/src/live_stream/stream_link.h"

#include <utility>

#include "sek_sdk/src/main/worker_manager/signaling_text.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/live_stream/live_publish_messages.h"
#include "sek_sdk_private/src/live_stream/stream_link_messages.h"

namespace qovix {
namespace live_stream {

using rtc::errorResult;
using rtc::kErrNotReady;
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;

StreamIdentity identityOf(const LiveStreamContext& context) {
  StreamIdentity id;
  id.appId = context.params.accountPrefix;
  id.cname = context.params.channelName;
  id.uid = std::to_string(context.params.uid);
  id.sid = context.params.sid;
  return id;
}

}  // namespace

StreamLink::StreamLink(std::shared_ptr<LiveStreamContext> context, IStreamLinkOwner* owner)
    : context_(std::move(context)), owner_(owner) {
  signaling_ = std::make_unique<worker_manager::SignalingController2>(
      context_->baseContext(), context_->params, context_->environment().signaling);
  signaling_->registerEventHandler(this);
  commons::log(kLogInfo, "[stream-link] login signaling");
  if (!signaling_->isLoggedIn()) signaling_->join();
}

StreamLink::~StreamLink() {
  if (state_ != kIdle) stopLink();
  signaling_->unregisterEventHandler();
  ping_timer_.reset();
  signaling_.reset();
  disconnectAllSignals();
}

void StreamLink::setPeer(const std::string& account, const std::string& address) {
  if (account == peer_account_ && address == peer_address_) return;
  peer_account_ = account;
  peer_address_ = address;
}

int StreamLink::start() {
  commons::log(kLogInfo, "[stream-link] start to ping with account %s", peer_account_.c_str());
  if (!signaling_->isLoggedIn()) {
    commons::log(kLogInfo, "[stream-link] login signaling");
    if (!signaling_->isLoggedIn()) signaling_->join();
  }
  if (state_ == kJoined) {
    commons::log(kLogInfo, "[stream-link] at least one link already in joined status");
  } else {
    switchState(kJoining);
  }
  ping();
  if (!ping_timer_) armTimer();
  return 0;
}

void StreamLink::armTimer() {
  last_rx_ms_ = context_->tickMs();
  ping_timer_ = context_->createTimer([this] { onTimer(); }, kPingMs, 0);
}

void StreamLink::stopLink() {
  ping_timer_.reset();
  last_rx_ms_ = 0;
  peer_account_.clear();
  peer_address_.clear();
  signaling_->logout();
  switchState(kIdle);
}

int StreamLink::leave() {
  commons::log(kLogInfo, "[stream-link] leave");
  if (state_ == kIdle) return 0;
  stopLink();
  return 0;
}

void StreamLink::ping() {
  last_ping_ms_ = context_->tickMs();
  PingMessage message;
  message.id = identityOf(*context_);
  message.ts = context_->wallMs();
  message.requestId = ping_request_id_++;
  const std::string text = toJson(message);
  commons::log(kLogDebug, "[stream-link] ping: %s",
               worker_manager::describeSignalingText(text).c_str());
  signaling_->sendMessage(peer_account_, peer_address_, text);
}

void StreamLink::onTimer() {
  const uint64_t now = context_->tickMs();
  const int32_t silent =
      static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last_rx_ms_));
  if (silent > kKeepAliveMs) {
    commons::log(kLogError,
                 "[stream-link] live stream connection keep alive timeout, now: %llu, last rx ts: "
                 "%llu",
                 static_cast<unsigned long long>(now),
                 static_cast<unsigned long long>(last_rx_ms_));
    switchState(kKeepAliveLost);
    ping_timer_.reset();
    if (owner_ != nullptr) owner_->onConnectFailed(kKeepAliveLostError);
    return;
  }
  if (now - last_ping_ms_ > kPingMs) ping();
}

void StreamLink::onPong() {
  commons::log(kLogDebug, "[stream-link] pong");
  if (!ping_timer_) armTimer();
  if (state_ != kJoined) {
    commons::log(kLogInfo, "[stream-link] loggedin to peer: %s", peer_account_.c_str());
    switchState(kJoined);
    if (owner_ != nullptr) owner_->onLinkConnected();
  }
}

int StreamLink::sendRequest(uint64_t request_id, const std::string& client_request, bool allocate) {
  if (state_ != kJoined) {
    commons::log(kLogWarning, "[stream-link] send request failed, not joined yet");
    return errorResult(kErrNotReady);
  }
  ++request_seq_;
  TaskRequestMessage message;
  message.id = identityOf(*context_);
  message.sdkVersion = context_->environment().sdkVersion;
  message.seq = static_cast<uint16_t>(request_seq_);
  message.ts = context_->wallMs();
  message.requestId = static_cast<int32_t>(static_cast<uint32_t>(request_id));
  message.allocate = allocate;
  message.clientRequest = client_request;
  const std::string text = toJson(message);
  commons::log(kLogDebug, "[stream-link] tx task request to server: %s, %s", peer_account_.c_str(),
               worker_manager::describeSignalingText(text).c_str());
  return signaling_->sendMessage(peer_account_, peer_address_, text);
}

bool StreamLink::fromPeer(const std::string& account) const {
  // The TCP path only ever talks to the peer's own address.
  if (account == worker_manager::kSignalingTcpSource) return !peer_address_.empty();
  return !peer_account_.empty() && account == peer_account_;
}

void StreamLink::onReceiveStreamMessage(const std::string& account, const std::string& message) {
  if (account.empty() || message.empty()) {
    commons::log(kLogError, "[stream-link] from unknown stream account or empty message");
    return;
  }
  if (!fromPeer(account)) {
    // Another account may not keep this link alive or answer for the peer.
    ++foreign_messages_;
    if ((foreign_messages_ & (foreign_messages_ - 1)) == 0) {
      commons::log(kLogWarning,
                   "[stream-link] dropped a message from a foreign account (%llu so far)",
                   static_cast<unsigned long long>(foreign_messages_));
    }
    return;
  }
  commons::log(kLogDebug, "[stream-link] onReceiveStreamMessage from account :%s, %s",
               account.c_str(), worker_manager::describeSignalingText(message).c_str());
  last_rx_ms_ = context_->tickMs();
  const std::string command = readCommand(message);
  if (command == "pong") {
    PongMessage pong;
    readPong(message, &pong);
    onPong();
  } else if (command == "serverStatus") {
    ServerStatusMessage status;
    readServerStatus(message, &status);
    commons::log(kLogDebug, "[stream-link] rx server notification code: %d",
                 static_cast<int>(status.code));
    if (owner_ != nullptr)
      owner_->onServerNotification(status.code, status.seq, status.serverStatus);
  } else if (command == "serverResponse") {
    ServerResponseMessage response;
    readServerResponse(message, &response);
    commons::log(kLogDebug, "[stream-link] task code: %d, response size: %zu",
                 static_cast<int>(response.code), response.serverResponse.size());
    const uint64_t id =
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(response.requestId)));
    if (owner_ != nullptr) {
      owner_->onTaskResponse(id, response.code, response.seq, response.serverResponse);
    }
  } else {
    commons::log(kLogError, "[stream-link] unknown command: %s",
                 command.empty() ? "empty" : (command.size() <= 32 ? command.c_str() : "(long)"));
  }
}

void StreamLink::switchState(State next) {
  commons::log(kLogInfo, "[stream-link] state switch from %d to %d", state_, next);
  if (next == state_) {
    commons::log(kLogWarning, "[stream-link] already in state:%d", state_);
    return;
  }
  state_ = next;
}

}  // namespace live_stream
}  // namespace qovix
