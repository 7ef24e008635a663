#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_login_refusal.h"

#include <cerrno>
#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/capability_sync_interface.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_result.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_relay_records.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

namespace qovix {
namespace rtc {

namespace {

constexpr uint32_t kMaxLoginRequestSize = 1199;
constexpr uint32_t kAnnouncementStreamWord = 0x2000;

bool isGlobalUnicastIpv6(const std::string& text) {
  commons::SocketAddress address = commons::makeSocketAddress(text, 0);
  if (!address.isIpv6()) return false;
  uint8_t first = address.ipv6().sin6_addr.s6_addr[0];
  return first >= 0x20 && first <= 0x3F;
}

}  // namespace

KemClient::KemClient(IKemCall* context, IKemClientOwner* owner, commons::ILinkFactory* factory,
                     int32_t link_index, std::function<void()> on_receive_activity,
                     ICapabilitySync* capability, KemClientTimings timings,
                     commons::TickSource tick)
    : context_(context),
      owner_(owner),
      factory_(factory),
      link_index_(link_index),
      on_receive_activity_(std::move(on_receive_activity)),
      capability_(capability),
      timings_(timings),
      tick_(commons::tickSourceOr(std::move(tick))),
      stats_(link_index, tick_) {
  context_->leaveChannelSignal().connect(this, [this] { onLeaveChannel(); });
  context_->localStreamStateSignal().connect(this, [this] { onLocalStreamsChanged(); });
  context_->communicationModeSignal().connect(this, [this](bool on) { onFastTimerSwitch(on); });
  rexfer_sender_ = std::make_unique<VideoRexferSender>(
      context_, [this](KemVideoResendResponse& message) { return sendRexferPacket(message); }, true,
      link_index_, tick_);
  registerHandlers();
  commons::log(commons::kLogInfo, "[ch%d] kem initialized", link_index_);
}

KemClient::~KemClient() {
  *alive_ = false;
  first_video_send_time_ = 0;
  if (capability_ != nullptr) capability_->reset();
  leaveServer();
  if (link_) link_->setListener(nullptr);
  commons::log(commons::kLogInfo, "[ch%d] kem destroyed", link_index_);
  // The timers go with their members; the link holder releases the link
  // (deferred when the link is inside a callback).
}

bool KemClient::linkReady() const { return link_ && link_->isConnected(); }

bool KemClient::hasLocalStreams() {
  LocalStreamState& state = context_->localStreamState();
  return (state.defaultFlags() & 0x7) != 0;
}

void KemClient::startTimer(TimerPtr& timer, uint64_t period_ms, void (KemClient::*tick)()) {
  commons::BaseWorker* worker = factory_->worker();
  if (worker == nullptr) return;
  // A timer replaced or stopped inside its own tick may be deleted there.
  timer = worker->createTimer([this, tick] { (this->*tick)(); }, period_ms, true);
}

void KemClient::dropLink() {
  if (link_) link_->setListener(nullptr);
  link_.reset();
  login_out_ = false;
}

bool KemClient::isLiveAudience() {
  int32_t profile = context_->parameters().misc.channelProfile.value();
  return (profile == 1 || profile == 5) && context_->getClientRole() == kClientRoleAudience;
}

bool KemClient::userInfoHidden() {
  return context_->parameters().misc.enableUserinfoHidden.value();
}

uint8_t KemClient::scrambleByte() const {
  return commons::DeploymentSettings::current().kemScrambleByte;
}

std::string KemClient::streamTypeText(uint32_t flags) {
  std::string text = (flags & 1) != 0 ? "+A" : "-A";
  if ((flags & 6) == 0) return text + "-V";
  text += "+V";
  if ((flags & 2) != 0) text += "L";
  if ((flags & 4) != 0) text += "H";
  return text;
}

int KemClient::join(const commons::SocketAddress& server, const std::string& ticket,
                    int32_t attempts) {
  if (joined_) return kemResult(kKemErrRefused);
  server_address_ = server;
  ticket_ = ticket;
  attempts_left_ = attempts;
  join_start_time_ = tick_();
  stopped_ = false;
  call_left_ = false;
  return connect(-1);
}

int KemClient::connect(int32_t attempts) {
  if (joined_ || stopped_ || call_left_) return kemResult(kKemErrRefused);
  if (attempts > 0) {
    attempts_left_ = attempts;
  } else if (attempts_left_ < 1) {
    return kemResult(kKemErrCanceled);
  }
  if (context_->parameters().network.kemList.value().empty() &&
      context_->callState() == CallState::kCall && ticket_.empty()) {
    commons::log(commons::kLogError, "[ch%d] invalid ticket to login", link_index_);
    return kemResult(kKemErrInvalidArgument);
  }
  if (context_->loginStrategy() == kLoginRefused) return kemResult(kKemErrNotCompleted);
  dropLink();
  commons::ILink* raw = factory_->createDatagramLink(this, 0, nullptr);
  if (raw == nullptr) {
    commons::log(commons::kLogError, "[ch%d] cannot bind to socket, err=%d", link_index_, errno);
    return kemResult(kKemErrBindSocket);
  }
  link_ = std::shared_ptr<commons::ILink>(raw, commons::LinkReleaser());
  if (!link_->connect(server_address_)) {
    commons::log(commons::kLogError, "[ch%d] cannot bind to socket, err=%d", link_index_, errno);
    dropLink();
    return kemResult(kKemErrBindSocket);
  }
  stats_.reset();
  --attempts_left_;
  return 0;
}

void KemClient::disconnect() {
  login_resend_timer_.reset();
  login_resends_left_ = 0;
  dropLink();
}

int KemClient::leave() {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  return sendLeaveRequest();
}

int KemClient::sendLeaveRequest() {
  if (!linkReady()) return kemResult(kKemErrNotReady);
  KemLeaveRequest leave;
  leave.cid = context_->channelId();
  leave.uid = context_->getLocalUid();
  link_->sendMessage(leave);
  return link_->sendMessage(leave);
}

void KemClient::leaveLink() {
  leave();
  join_count_ = 0;
  joined_ = false;
  awaiting_pong_ = false;
  stats_.reset();
}

void KemClient::leaveServer() {
  login_resend_timer_.reset();
  login_resends_left_ = 0;
  if (joinedAndReady()) {
    leaveLink();
  } else if (login_out_) {
    // The server may have taken the login already; the leave follows it
    // over the same link, so the server ends that session.
    sendLeaveRequest();
  }
  login_out_ = false;
}

void KemClient::onJoinTimeout() {
  commons::log(commons::kLogError, "[ch%d] join kem timeout: %s", link_index_,
               commons::maskedAddressText(server_address_).c_str());
  reportLinkEvent(kKemLost, 0, &server_address_, "");
}

int KemClient::getLinkSocket() { return link_ ? link_->socketHandle() : -1; }

void KemClient::onLinkConnected(commons::ILink* link, bool connected) {
  if (link != link_.get() || !connected) return;
  login();
}

void KemClient::onLinkError(commons::ILink* link, int reason) {
  (void)reason;
  if (link != link_.get()) return;
  commons::SocketAddress peer = link->remoteAddress();
  commons::log(commons::kLogWarning, "[ch%d] link error to %s", link_index_,
               commons::maskedAddressText(peer).c_str());
  reportLinkEvent(kKemLinkError, 0, &peer, "");
}

LoginDetail KemClient::buildLoginDetail(uint32_t& size) {
  LoginDetail detail;
  const CallParameters& params = context_->parameters();
  LocalStreamState& streams = context_->localStreamState();
  uint32_t version = streams.version();
  uint32_t effective = streams.effectiveFlags();
  const KemLoginEnvironment& env = environment_;

  detail[1] = env.sdkVersion;
  if (context_->getNetworkType() != kNetworkUnknown) {
    detail[2] = kemNetworkTypeName(context_->getNetworkType());
  }
  if (!env.device.empty()) {
    detail[3] = env.device.size() > 63 ? env.device.substr(0, 64) : env.device;
  }
  std::string address;
  int32_t network = context_->getNetworkType();
  if (commons::isPublicIpv4Address(env.ipv4, env.ipv4Gateway)) {
    address = env.ipv4;
  } else if (isGlobalUnicastIpv6(env.ipv6) && (network == kNetworkLan || network == kNetworkWifi) &&
             !(!env.ipv4.empty() && env.ipv6Gateway.empty())) {
    address = env.ipv6;
  } else {
    address = env.ipv4;
  }
  if (!address.empty()) detail[4] = address;
  detail[5] = context_->sessionId();
  int32_t bitrate_limit = params.video.bitrateLimit.value();
  if (bitrate_limit > 0) {
    char json[48];
    snprintf(json, sizeof(json), "{\"bitrateLimit\":%d}", bitrate_limit);
    detail[10] = json;
  }
  detail[11] = std::to_string(effective);
  int32_t profile = params.misc.channelProfile.value();
  int32_t role = params.misc.clientRole.value();
  bool dual = params.misc.dualStreamMode.value();
  if (profile == 0 || profile == 2) {
    detail[12] = "0";
  } else if ((profile == 1 || profile == 5) && (role == 1 || role == 2)) {
    detail[12] = std::to_string(role + (dual ? 2 : 0));
  }
  detail[13] = "1";
  detail[14] = context_->channelName();
  if (!context_->info().empty()) detail[15] = context_->info();
  if (!env.gatewayText.empty()) detail[16] = env.gatewayText;
  detail[18] = std::to_string(version);
  if (!env.dataStreamDescriptor.empty() &&
      env.dataStreamDescriptor.find("\"peers\"") != std::string::npos) {
    detail[19] = env.dataStreamDescriptor;
  }
  std::string account = context_->getLocalUserAccount();
  if (!account.empty()) detail[20] = account;
  if (context_->callState() == CallState::kEchoTest) {
    detail[21] = "";
  } else if (!context_->key().empty()) {
    detail[21] = context_->key();
  }
  int32_t client_type = params.misc.clientType.value();
  detail[24] = std::to_string(client_type < 0 ? 0 : client_type);
  detail[29] = std::to_string(19 + 64 * (userInfoHidden() ? 1 : 0));

  size = 2;
  for (const auto& entry : detail) size += 6 + static_cast<uint32_t>(entry.second.size());
  size &= 0xFFFF;
  if (!env.capabilityText.empty() &&
      size + env.capabilityText.size() + ticket_.size() <= kMaxLoginRequestSize) {
    detail[30] = env.capabilityText;
    size += static_cast<uint32_t>(env.capabilityText.size());
  }
  detail[31] = "";
  return detail;
}

int KemClient::login() {
  // After the call's leave no login goes out.
  if (!linkReady() || call_left_) return kemResult(kKemErrNotReady);
  int32_t strategy = context_->loginStrategy();
  commons::log(commons::kLogInfo, "[ch%d] login strategy=%d", link_index_, strategy);
  if (strategy == kLoginParallel) {
    if (!login_resend_timer_) {
      login_resends_left_ = 3;
      startTimer(login_resend_timer_, timings_.loginResendMs, &KemClient::onLoginResendTick);
    }
  } else if (strategy != kLoginSingle) {
    return kemResult(kKemErrNotCompleted);
  }
  uint32_t size = 0;
  LoginDetail detail = buildLoginDetail(size);
  bool echo = context_->callState() == CallState::kEchoTest;
  bool scramble = userInfoHidden() && !echo;
  LocalStreamState& streams = context_->localStreamState();
  uint64_t now = commons::nowMs();
  commons::log(commons::kLogInfo,
               "[ch%d] Login KEM (proto:%d, cid:%u, uid:%u, ts:%llu, ticket size:%u, detail "
               "size:%u ds:%d stream:%s encryption: %d) %d: %s",
               link_index_, static_cast<int>(kKemProtocolVersion), context_->channelId(),
               context_->getLocalUid(), static_cast<unsigned long long>(now),
               static_cast<unsigned>(ticket_.size()), size, static_cast<int>(streams.version()),
               streamTypeText(streams.defaultFlags()).c_str(), scramble ? 1 : 0, attempts_left_,
               commons::maskedAddressText(server_address_).c_str());
  if (scramble) {
    KemEncryptedLoginRequest request;
    request.cid = context_->channelId();
    request.uid = context_->getLocalUid();
    request.time = now;
    request.setDetails(detail, scrambleByte());
    request.ticket = ticket_;
    login_out_ = true;
    return link_->sendMessage(request);
  }
  KemLoginRequest request;
  request.cid = context_->channelId();
  request.uid = context_->getLocalUid();
  request.time = now;
  request.details = std::move(detail);
  request.ticket = ticket_;
  login_out_ = true;
  return link_->sendMessage(request);
}

void KemClient::onLoginResendTick() {
  if (!joined_ && login_resends_left_ > 1) {
    --login_resends_left_;
    login();
    return;
  }
  login_resends_left_ = 0;
  login_resend_timer_.reset();
}

void KemClient::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker,
                             uint16_t server_type, uint16_t uri) {
  (void)server_type;
  if (link != link_.get()) return;
  // Datagrams from anyone but the server are dropped: a spoofed sender must
  // not join, reset or command the client.
  commons::SocketAddress from = link->remoteAddress();
  if (from != server_address_) return;
  bool login_answer = uri == kKemLoginResponseUri || uri == kKemEncryptedLoginResponseUri;
  // Only a login answer may join; anything else before it is dropped.
  if (!joined_ && !login_answer && uri != kKemConnectionResetUri) return;
  std::shared_ptr<bool> alive = alive_;
  received_size_ = static_cast<uint32_t>(unpacker.size());
  bool known = uri_handlers_.dispatch(&from, unpacker, uri, 1);
  // A handler that reported an event may have seen its owner destroy this
  // client.
  if (!*alive || !known || uri == kKemConnectionResetUri) return;
  uint64_t now = tick_();
  last_receive_time_ = now;
  if (on_receive_activity_ && now >= next_activity_time_) {
    next_activity_time_ = now + 1000;
    on_receive_activity_();
  }
}

void KemClient::handleLoginAnswer(bool scrambled, uint32_t result, uint64_t server_time,
                                  const LoginDetail& detail, const commons::SocketAddress* from) {
  int64_t elapsed = static_cast<int64_t>(tick_()) - context_->callStartTime();
  if (elapsed < 0) elapsed = 0;
  int32_t skew = static_cast<int32_t>(server_time - commons::nowMs());
  std::string from_text = from != nullptr ? commons::maskedAddressText(*from) : "";
  std::string server_text = commons::maskedAddressText(server_address_);
  commons::log(commons::kLogInfo,
               "[ch%d] **KEM %sresponse to login request (res %u elapsed %d, server ts %llu, "
               "s-c:%d) from %s, and current dest server %s",
               link_index_, scrambled ? "encryption " : "", result, static_cast<int>(elapsed),
               static_cast<unsigned long long>(server_time), skew, from_text.c_str(),
               server_text.c_str());
  login_out_ = false;
  if (call_left_) {
    // The call left while this login was on its way: a session the server
    // opened for it is left at once, and the link never joins.
    if (result == 0 && !joined_) sendLeaveRequest();
    return;
  }
  auto wan = detail.find(1);
  std::string wan_text = wan != detail.end() ? wan->second : "";
  if (owner_ != nullptr && !owner_->hasPriorityServer()) owner_->noteTarvAddress(wan_text, 1);
  if (owner_ != nullptr && owner_->needsTarvRelookup()) {
    login_resends_left_ = 0;
    login_resend_timer_.reset();
    if (joinedAndReady()) leave();
    join_count_ = 0;
    joined_ = false;
    awaiting_pong_ = false;
    stats_.reset();
    dropLink();
    owner_->restartTarvLookup();
    return;
  }
  if (result != 0) {
    onLoginRefused(result, from);
    return;
  }
  if (joined_) {
    commons::log(commons::kLogWarning,
                 "[ch%d] **KEM It's already joined. request (res %u elapsed %d, server ts %llu, "
                 "s-c:%d) from %s, and current dest server %s",
                 link_index_, result, static_cast<int>(elapsed),
                 static_cast<unsigned long long>(server_time), skew, from_text.c_str(),
                 server_text.c_str());
    return;
  }
  context_->noteKemLoginServerTime(server_time);
  onLoginSuccess(from, "");
}

void KemClient::onLoginRefused(uint32_t result, const commons::SocketAddress* server) {
  if (capability_ != nullptr) capability_->reset();
  switch (result) {
    case 2:
      commons::log(commons::kLogInfo, "[ch%d] connection aborted due to expiration of token",
                   link_index_);
      dropLink();
      if (context_->loginStrategy() == kLoginRefused) return;
      context_->setLoginStrategy(kLoginRefused);
      {
        // The event's subscribers may destroy this client: raise the
        // signal from a copy of the context.
        IKemCall* context = context_;
        reportLinkEvent(kKemTokenExpired, static_cast<int32_t>(result), server, "");
        context->tokenExpirySignal().emit(true);
      }
      return;
    case 3:
    case 4:
      commons::log(commons::kLogInfo, "[ch%d] connection aborted due to kem refused, code=%d",
                   link_index_, static_cast<int>(result));
      reportLinkEvent(kKemRefusedBusy, static_cast<int32_t>(result), nullptr, "");
      return;
    default:
      break;
  }
  const int32_t code = kemLoginRefusalCode(result, link_index_);
  reportLinkEvent(code, static_cast<int32_t>(result), server, "");
}

void KemClient::onLoginSuccess(const commons::SocketAddress* server, const std::string& text) {
  ++join_count_;
  startTimer(keep_alive_timer_, timings_.keepAliveMs, &KemClient::onKeepAliveTick);
  bool announce = !context_->compatibleMode() && !isLiveAudience();
  int32_t profile = context_->parameters().misc.channelProfile.value();
  login_resend_timer_.reset();
  login_resends_left_ = 0;
  last_receive_time_ = tick_();
  IKemCall* context = context_;
  commons::SocketAddress address = server != nullptr ? *server : server_address_;
  if (capability_ != nullptr && !environment_.capabilityText.empty()) {
    capability_->setCapabilityText(environment_.capabilityText);
  }
  if (announce) {
    announcement_sequence_ = 0;
    startTimer(announcement_timer_, timings_.announcementMs, &KemClient::onAnnouncementTick);
  }
  joined_ = true;
  // The unified-mode mark stands for the call's video-receive-started flag.
  onFastTimerSwitch(unifiedState());
  if (announce) sendAnnouncement(1);
  sendPing1();
  sendUsersStreamInfoRequest();
  if (isLiveProfile(profile)) {
    context->setClientRole(context->parameters().misc.clientRole.value());
  }
  // Reported last: the link manager may destroy this client in its slot.
  reportLinkEvent(kKemJoined, 0, &address, text);
  context->tokenExpirySignal().emit(false);
}

void KemClient::onFastTimerSwitch(bool on) {
  // A new controller each time, active (with its pacer) while on; whatever
  // the old one had queued is dropped with it.
  auto controller = std::make_unique<RexferController>(this, context_, tick_, on);
  rexfer_sender_->setController(controller.get());
  rexfer_controller_ = std::move(controller);
  if (!on) {
    fast_timer_.reset();
    fast_timer_start_ = 0;
    return;
  }
  uint64_t now = tick_();
  startTimer(fast_timer_, timings_.fastMs, &KemClient::onFastTimerTick);
  fast_timer_start_ = now;
  rate_window_start_ = now;
  rate_video_bytes_ = video_bytes_sent_;
  rate_rexfer_bytes_ = rexfer_bytes_sent_;
  rate_audio_resend_bytes_ = audio_resend_bytes_;
}

void KemClient::onFastTimerTick() {
  if (rexfer_controller_) rexfer_controller_->updateMaxVideoPayload();
  uint64_t now = tick_();
  if (now - rate_window_start_ <= 1000) return;
  uint64_t elapsed = now - rate_window_start_;
  rate_window_start_ = now;
  video_send_rate_ =
      static_cast<uint32_t>((video_bytes_sent_ - rate_video_bytes_) * 8 * 1000 / elapsed);
  int32_t rexfer_kbps =
      static_cast<int32_t>((rexfer_bytes_sent_ - rate_rexfer_bytes_) * 8 / elapsed);
  int32_t audio_resend_kbps =
      static_cast<int32_t>((audio_resend_bytes_ - rate_audio_resend_bytes_) * 8 / elapsed);
  rate_video_bytes_ = video_bytes_sent_;
  rate_rexfer_bytes_ = rexfer_bytes_sent_;
  rate_audio_resend_bytes_ = audio_resend_bytes_;
  IRetransmissionBandwidth* bandwidth = context_->getRetransmissionBandwidth();
  if (bandwidth != nullptr) bandwidth->setRetransmissionRate(-1, rexfer_kbps + audio_resend_kbps);
  if (rexfer_controller_) {
    rexfer_controller_->updateRate(video_send_rate_, key_frame_sent_);
    rexfer_sender_->setResendRate(rexfer_controller_->videoRateAverage());
  }
  if (rexfer_kbps > 1) context_->rexferRateSignal().emit(rexfer_kbps);
}

void KemClient::reportLinkEvent(int32_t code, int32_t result, const commons::SocketAddress* server,
                                const std::string& text) {
  joined_ = code == kKemJoined;
  stats_.reset();
  emitKemLinkEvent(context_, owner_, this, join_count_, tick_() - join_start_time_, code, result,
                   server, text);
}

void KemClient::onKeepAliveTick() {
  uint64_t now = tick_();
  int32_t silence = static_cast<int32_t>(static_cast<uint32_t>(now - last_receive_time_));
  if (silence > kSilenceLimitMs) {
    commons::log(
        commons::kLogError,
        joined_ ? "[ch%d] lost kem connection, diff %d ms" : "[ch%d] login kem timeout, diff %d ms",
        link_index_, silence);
    if (capability_ != nullptr) capability_->reset();
    announcement_timer_.reset();
    commons::SocketAddress server = server_address_;
    // Deleting the running timer is safe: its callback is kept alive.
    keep_alive_timer_.reset();
    reportLinkEvent(kKemLost, 0, &server, "");
    return;
  }
  if (silence < 1000 && now - last_ping1_time_ < 2000) {
    if (awaiting_pong_) sendPing1();
    return;
  }
  sendPing1();
  sendUsersStreamInfoRequest();
}

int KemClient::sendPing1() {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemPing1Request ping;
  ping.cid = context_->channelId();
  ping.uid = context_->getLocalUid();
  ping.sequence = ++ping_sequence_;
  LocalStreamState& streams = context_->localStreamState();
  ping.syncVersion = streams.version();
  ping.downlinkCounters[8] = stats_.audioDownReceived();
  ping.downlinkCounters[9] = stats_.audioDownExpected();
  ping.uplinkCounters[2] = stats_.videoUpSent();
  ping.uplinkCounters[3] = stats_.videoUpSent();
  uint64_t now = tick_();
  ping.sendTime = now;
  last_ping1_time_ = now;
  awaiting_pong_ = true;
  commons::log(commons::kLogDebug, "[ch%d] ping1 (cid:%u, uid:%u, sync:%u): %s,", link_index_,
               ping.cid, ping.uid, ping.syncVersion,
               commons::maskedAddressText(server_address_).c_str());
  return link_->sendMessage(ping);
}

int KemClient::sendPing2(uint64_t echoed_time) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemPing2Request ping;
  ping.cid = context_->channelId();
  ping.uid = context_->getLocalUid();
  ping.sequence = ++ping_sequence_;
  ping.echoedTime = echoed_time;
  commons::log(commons::kLogDebug, "[ch%d] ping2 (cid:%u, uid:%u): %s", link_index_, ping.cid,
               ping.uid, commons::maskedAddressText(server_address_).c_str());
  return link_->sendMessage(ping);
}

int KemClient::sendUsersStreamInfoRequest() {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  int32_t profile = context_->parameters().misc.channelProfile.value();
  if (profile == 0 || profile == 2) return kemResult(kKemErrInvalidArgument);
  KemUsersStreamInfoRequest request;
  request.cid = context_->channelId();
  request.uid = context_->getLocalUid();
  commons::log(commons::kLogDebug, "[ch%d] usersStreamInfoReq (cid:%u, uid:%u)", link_index_,
               request.cid, request.uid);
  return link_->sendMessage(request);
}

void KemClient::onAnnouncementTick() { sendAnnouncement(2); }

void KemClient::sendAnnouncement(uint32_t key) {
  std::string account = context_->getLocalUserAccount();
  // u16 total length (written by finish), u16 count, {u32 key, text}.
  commons::Packer payload;
  payload.putUint16(1);
  payload.putUint32StringEntry(key, account);
  if (payload.finish() != 0) return;
  std::string framed = payload.packed();
  DataStreamMessage message;
  message.streamWord = kAnnouncementStreamWord;
  message.sequence = ++announcement_sequence_;
  message.timeWord = static_cast<uint32_t>(tick_());
  message.payload = std::move(framed);
  sendDataStreamMessage(message);
}

}  // namespace rtc
}  // namespace qovix
