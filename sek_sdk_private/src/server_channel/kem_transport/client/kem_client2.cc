#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_login_refusal.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <optional>
#include <utility>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/stream/tolerance_queue.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"
#include "qovix_universal_transport/zorvat/worker/worker_transport_services.h"
#include "sek_sdk/src/utils/address/address_text.h"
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
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_result.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_relay_records.h"
#include "sek_sdk_private/src/server_channel/kem_client/stream_state_descriptor.h"
#include "sek_sdk_private/src/server_channel/kem_client/video_rexfer_sender.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_session_link.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_transport_login.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

namespace qovix {
namespace rtc {

std::string tokenLogText(const std::string& token) {
  // FNV-1a: enough to tell two tokens apart in a log, nothing to rebuild
  // one from.
  uint32_t hash = 2166136261u;
  for (unsigned char c : token) {
    hash ^= c;
    hash *= 16777619u;
  }
  char text[48];
  snprintf(text, sizeof(text), "len=%zu hash=%08x", token.size(), hash);
  return text;
}

KemClient2::KemClient2(IKemCall* context, IKemClientOwner* owner, commons::ILinkFactory* factory,
                       int32_t link_index, std::function<void()> on_receive_activity,
                       ICapabilitySync* capability, KemClient2Timings timings,
                       commons::TickSource tick, KemTransportLinkMaker make_link)
    : context_(context),
      owner_(owner),
      factory_(factory),
      link_index_(link_index),
      on_receive_activity_(std::move(on_receive_activity)),
      capability_(capability),
      timings_(timings),
      tick_(commons::tickSourceOr(std::move(tick))),
      make_link_(std::move(make_link)) {
  if (!make_link_) {
    commons::ILinkFactory* links = factory_;
    make_link_ = [links](IKemTransportLinkVisitor* visitor) {
      return std::unique_ptr<IKemTransportLink>(makeKemSessionLink(links, visitor));
    };
  }
  registerHandlers();
  rexfer_ = std::make_unique<TransportRexferStats>(
      factory_ != nullptr ? factory_->worker() : nullptr, link_index_, tick_);
  installMediaObservers();
  tolerance_ = std::make_unique<zorvat::ToleranceQueue>();
  const int32_t tolerance_ms = context_->parameters().network.queueTolerance.value();
  if (tolerance_ms >= 0) tolerance_->SetToleranceTime(tolerance_ms);
  context_->leaveChannelSignal().connect(this, [this] { dropJoin(); });
  context_->localStreamStateSignal().connect(this, [this] { scheduleSync(); });
  context_->peerOfflineSignal().connect(
      this, [this](uint32_t uid, const std::string&, int32_t) { peers_.erase(uid); });
  // The local tracks' bitrate range (kbit/s) bounds what the link sends.
  context_->localUserEventSignal().connect(this, [this](int32_t min_kbps, int32_t max_kbps) {
    // A range without tracks (maximum 0) bounds nothing.
    if (max_kbps <= 0) return;
    setBitrateLimits(0, int64_t{std::max(min_kbps, 0)} * 1000, int64_t{max_kbps} * 1000);
  });
  context_->kemControlSignal().connect(this, [this](int32_t uid, int32_t stream_type) {
    onReceivedVideoStreamType(static_cast<uint32_t>(uid), stream_type);
  });
  startTimer(report_timer_, timings_.reportMs, &KemClient2::onReportTick);
  startTimer(link_stats_timer_, timings_.linkStatsMs, &KemClient2::onLinkStatsTick);
  startTimer(queue_timer_, timings_.queueGuardMs, &KemClient2::onQueueGuardTick);
  commons::log(commons::kLogInfo, "[ch%d] kem initialized", link_index_);
}

KemClient2::~KemClient2() {
  if (capability_ != nullptr) capability_->reset();
  if (joined_) leave();
  keep_alive_timer_.reset();
  sync_timer_.reset();
  report_timer_.reset();
  queue_timer_.reset();
  link_stats_timer_.reset();
  if (link_ && link_->draining()) {
    // The leave's last messages are still on their way (the call ends at
    // once after a leave): the link closes by itself once they are
    // delivered, and the call context keeps it till then.
    link_->detachVisitor();
    std::shared_ptr<IKemTransportLink> closing(std::move(link_));
    IKemTransportLink* raw = closing.get();
    context_->keepUntilDone(std::move(closing), [raw] { return !raw->draining(); });
  }
  if (link_) link_->reset();
  link_.reset();
  commons::log(commons::kLogInfo, "[ch%d] kem destroyed", link_index_);
}

void KemClient2::startTimer(TimerPtr& timer, uint64_t period_ms, void (KemClient2::*tick)(),
                            bool repeat) {
  commons::BaseWorker* worker = factory_ != nullptr ? factory_->worker() : nullptr;
  if (worker == nullptr) return;
  timer = worker->createTimer([this, tick] { (this->*tick)(); }, period_ms, repeat);
}

void KemClient2::scheduleSync() {
  if (!joined_ || sync_pending_) return;
  sync_pending_ = true;
  startTimer(sync_timer_, timings_.syncDelayMs, &KemClient2::onSyncAlarm, false);
}

void KemClient2::onSyncAlarm() {
  sync_pending_ = false;
  if (!joined_) return;
  KemSyncRequest sync;
  sync.cid = context_->channelId();
  sync.uid = context_->getLocalUid();
  sync.syncVersion = context_->localStreamState().version();
  sync.dataStreamDescriptor = makeDataStreamDescriptor(*context_);
  commons::log(commons::kLogInfo, "[kem-ctrl] ch%d sync (cid:%u, uid:%u, sync:%u): %s", link_index_,
               sync.cid, sync.uid, sync.syncVersion,
               commons::maskedAddressText(server_address_).c_str());
  writeMessage(kKemStreamControl, sync);
}

bool KemClient2::hasLocalStreams() {
  return (context_->localStreamState().defaultFlags() & 0x7) != 0;
}

uint16_t KemClient2::getRtt() {
  if (!link_ || !link_->hasSession()) return 0;
  return static_cast<uint16_t>(link_->stats().rttMs & 0xFFFF);
}

int KemClient2::getLinkSocket() { return link_ ? link_->socketHandle() : -1; }

size_t KemClient2::peerStreamCount(uint32_t uid) const {
  auto it = peers_.find(uid);
  return it == peers_.end() ? 0 : it->second.streams.size();
}

// Joining.

int KemClient2::join(const commons::SocketAddress& server, const std::string& ticket,
                     int32_t attempts) {
  if (joined_) return kemResult(kKemErrRefused);
  server_address_ = server;
  ticket_ = ticket;
  attempts_left_ = attempts;
  connect_start_time_ = tick_();
  return connect(0);
}

bool KemClient2::ticketMissing() {
  return context_->parameters().network.kemList.value().empty() &&
         context_->callState() == CallState::kCall && ticket_.empty();
}

int KemClient2::connect(int32_t attempts) {
  if (joined_) return kemResult(kKemErrRefused);
  if (attempts > 0) attempts_left_ = attempts;
  if (attempts_left_ < 1) return kemResult(kKemErrCanceled);
  if (ticketMissing()) {
    commons::log(commons::kLogError, "[ch%d] invalid ticket to login", link_index_);
    return kemResult(kKemErrInvalidArgument);
  }
  if (!setUpSession()) return kemResult(kKemErrBindSocket);
  --attempts_left_;
  // A socket bound already need not wait for its ready call, which comes
  // a turn of the worker's loop later: on a busy worker that turn is what
  // the next relay's login waited for after a silent one.
  if (link_->takeReadyNow()) connectSession();
  return 0;
}

void KemClient2::resetSession() {
  if (link_) link_->reset();
  // A sync belongs to the session it was scheduled for.
  sync_pending_ = false;
  sync_timer_.reset();
  peers_.clear();
  audio_packer_.reset();
  video_packer_.reset();
  video_high_open_ = false;
  joined_ = false;
  resetLinkState();
}

void KemClient2::resetLinkState() {
  tolerance_->Reset();
  tolerance_->ResetStartTime();
  rexfer_->resetCounters();
  last_bandwidth_bps_ = 0;
}

void KemClient2::setBitrateLimits(int64_t start_bps, int64_t min_bps, int64_t max_bps) {
  if (link_) link_->setBitrateLimits(min_bps, max_bps);
  tolerance_->SetRates(zorvat::Bandwidth::FromBitsPerSecond(start_bps),
                       zorvat::Bandwidth::FromBitsPerSecond(min_bps),
                       zorvat::Bandwidth::FromBitsPerSecond(max_bps));
}

void KemClient2::onMediaQueueEvent(int32_t code) {
  if (code == 3) tolerance_->Reset();
}

int KemClient2::updateAudioFecLevel(uint8_t n, uint8_t k) {
  if (!link_) return 0;
  return link_->setRedundancy(kKemStreamAudio, n, k) ? 1 : 0;
}

int KemClient2::getAudioFecLevel(uint8_t* n, uint8_t* k) {
  if (n == nullptr || k == nullptr || !link_) return 0;
  return link_->getRedundancy(kKemStreamAudio, n, k) ? 1 : 0;
}

void KemClient2::onBandwidthUpdate(int32_t buffered) {
  if (!link_ || !link_->hasSession()) return;
  const zorvat::Bandwidth estimate =
      tolerance_->TargetBitrate(zorvat::TimeDelta::FromMilliseconds(static_cast<int64_t>(tick_())),
                                zorvat::Bandwidth::FromBitsPerSecond(link_->bandwidthEstimateBps()),
                                zorvat::Bandwidth::FromBitsPerSecond(link_->pacingRateBps()),
                                static_cast<uint32_t>(std::max(buffered, 0)));
  const int64_t bps = estimate.ToBitsPerSecond();
  if (bps == last_bandwidth_bps_) return;
  last_bandwidth_bps_ = bps;
  giveNetworkEstimate(bps);
  context_->kemEvent125Signal().emit(
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(bps, 0), INT32_MAX)));
}

void KemClient2::giveNetworkEstimate(int64_t bps) {
  IMediaControl* control = context_->getMediaControl();
  // Nothing estimated yet (0) must not read as "send nothing".
  if (control == nullptr || bps <= 0 || bps == zorvat::kInfiniteBandwidth) return;
  if (!link_ || !link_->hasSession()) return;
  const KemTransportStats stats = link_->stats();
  control->onNetworkEstimate(bps, stats.ownLossFraction.value_or(0.0f), stats.sentPackets);
}

void KemClient2::installMediaObservers() {
  // The media streams report every frame they carry, resends and
  // duplicates included; the call's statistics count them all.
  IKemCall* context = context_;
  const auto observer = [context](bool audio, bool sent) {
    return [context, audio, sent](uint64_t bytes, bool flag) {
      if (IKemCallManagerViews* views = kemCallManagerViews(context->getCallManager())) {
        views->addMediaBytes(audio, sent, bytes, flag);
      }
    };
  };
  rexfer_->videoBuffer().setWrittenObserver(observer(false, true));
  rexfer_->videoBuffer().setReceivedObserver(observer(false, false));
  rexfer_->audioBuffer().setWrittenObserver(observer(true, true));
  rexfer_->audioBuffer().setReceivedObserver(observer(true, false));
}

void KemClient2::configureMediaStreams() {
  const CallParameters::Network& network = context_->parameters().network;
  // A negative priority leaves the transport's own.
  const auto priority = [](int32_t value) -> std::optional<uint8_t> {
    if (value < 0) return std::nullopt;
    return static_cast<uint8_t>(std::min<int32_t>(value, UINT8_MAX));
  };
  KemStreamSettings audio;
  audio.visitor = &rexfer_->audioBuffer();
  audio.sendPriority = priority(network.audioOutPriority.value());
  audio.receivePriority = priority(network.audioInPriority.value());
  link_->configureStreams(kKemStreamAudio, audio);
  KemStreamSettings video;
  video.visitor = &rexfer_->videoBuffer();
  video.sendPriority = priority(network.videoOutPriority.value());
  video.receivePriority = priority(network.videoInPriority.value());
  link_->configureStreams(kKemStreamVideoHigh, video);
  link_->configureStreams(kKemStreamVideoLow, video);
}

bool KemClient2::setUpSession() {
  resetSession();
  if (!link_) {
    link_ = make_link_(this);
    if (!link_) return false;
    configureMediaStreams();
  }
  KemTransportOptions options;
  const int32_t cc_type = context_->parameters().network.ccType.value();
  if (cc_type >= 0) options.ccType = cc_type;
  options.ccPrivate = context_->parameters().network.ccPrivate.value();
  return link_->open(server_address_, options);
}

void KemClient2::disconnect() {
  keep_alive_on_ = false;
  keep_alive_timer_.reset();
  resetSession();
}

int KemClient2::leave() {
  if (!joined_) return kemResult(kKemErrNotReady);
  if (link_) link_->closeSession(2);
  return 0;
}

void KemClient2::dropJoin() {
  keep_alive_on_ = false;
  keep_alive_timer_.reset();
  if (capability_ != nullptr) capability_->reset();
  if (joined_) {
    leave();
    join_count_ = 0;
    joined_ = false;
  }
}

void KemClient2::onLinkReady(bool ok) {
  if (ok) connectSession();
}

void KemClient2::connectSession() {
  if (!link_) return;
  const TransportLoginInputs inputs = transportLoginInputs(*context_);
  commons::log(commons::kLogInfo, "[ch%d] login strategy=%d", link_index_, inputs.loginStrategy);
  KemLoginRequest request;
  uint32_t detail_size = 0;
  // A refused strategy leaves the request empty; it goes all the same and
  // the server's refusal takes the ordinary path.
  if (fillTransportLogin(inputs, environment_, ticket_, &request, &detail_size) == 0) {
    commons::log(commons::kLogInfo,
                 "[ch%d] Login KEM (proto:%d, cid:%u, uid:%u, ts:%llu, ticket size:%u, detail "
                 "size:%u ds:%d stream:%s) %d: %s",
                 link_index_, static_cast<int>(request.protocolVersion), request.cid, request.uid,
                 static_cast<unsigned long long>(request.time),
                 static_cast<unsigned>(ticket_.size()), detail_size,
                 static_cast<int>(inputs.streamVersion),
                 KemClient::streamTypeText(inputs.streamFlags).c_str(), attempts_left_,
                 commons::maskedAddressText(server_address_).c_str());
  }
  std::vector<uint8_t> login;
  if (packTransportLogin(&request, &login) != 0) {
    commons::log(commons::kLogError, "[ch%d] login too large for the handshake, join not attempted",
                 link_index_);
    resetSession();
    commons::SocketAddress server = server_address_;
    reportResult(kKemRefused, 0, &server, "login too large");
    return;
  }
  std::string address;
  if (server_address_.isIpv6()) {
    address = commons::ipv6SockaddrToText(server_address_);
  } else if (server_address_.isIpv4() && server_address_.ipv4().sin_addr.s_addr != 0) {
    address = commons::sockaddrToIpText(server_address_);
  }
  const std::string host =
      zorvat::EdgeHostName(address, commons::DeploymentSettings::current().edgeDomainSuffix);
  KemTransportOptions options;
  const int32_t remote_cc = context_->parameters().network.remoteCcType.value();
  if (remote_cc >= 0 && remote_cc <= 8) options.ccType = remote_cc;
  options.ccPrivate = context_->parameters().network.remoteCcPrivate.value();
  link_->connect(std::move(login), host, options);
}

void KemClient2::onSessionCreated() {
  commons::log(commons::kLogInfo, "[ch%d] transport session to %s created", link_index_,
               commons::maskedAddressText(server_address_).c_str());
  if (link_) setMaxVideoPayload(link_->maxStreamPayload());
}

void KemClient2::onSessionClosed(uint16_t error) {
  const bool report = joined_ && error == 2;
  commons::log(commons::kLogInfo, "[ch%d] transport session closed, error %u", link_index_,
               static_cast<unsigned>(error));
  if (report) {
    keep_alive_on_ = false;
    keep_alive_timer_.reset();
    if (capability_ != nullptr) capability_->reset();
  }
  resetSession();
  if (report) {
    commons::SocketAddress server = server_address_;
    reportResult(kKemResetReason1, 0, &server);
  }
}

void KemClient2::onMaxPayloadChanged(int32_t bytes) { setMaxVideoPayload(bytes); }

void KemClient2::setMaxVideoPayload(int32_t bytes) {
  commons::log(commons::kLogDebug, "[ch%d] max stream payload %d", link_index_, bytes);
  // Before the session knows its frames there is nothing to follow; a
  // payload of 0 would stop every video packet.
  if (bytes <= 0) return;
  VideoRexferSender::setIntParameter(context_, "che.video.maxVideoPayload", bytes);
}

void KemClient2::onLinkRebuild() {
  if (!link_ || server_address_.isEmpty()) return;
  commons::log(commons::kLogWarning,
               "[ch%d] datagram link to %s failed, setting up the session again", link_index_,
               commons::maskedAddressText(server_address_).c_str());
  if (!setUpSession()) {
    commons::log(commons::kLogError, "[ch%d] session could not be set up again", link_index_);
  }
}

void KemClient2::onWriteBlocked() { commons::log(commons::kLogInfo, "KemClient2::OnWriteBlocked"); }

void KemClient2::onJoinTimeout() {
  commons::log(commons::kLogError, "[ch%d] join kem timeout: %s", link_index_,
               commons::maskedAddressText(server_address_).c_str());
  commons::SocketAddress server = server_address_;
  reportResult(kKemLost, 0, &server);
}

void KemClient2::onLoginResponse(const KemLoginResponse& response) {
  int64_t elapsed = static_cast<int64_t>(tick_()) - context_->callStartTime();
  if (elapsed < 0) elapsed = 0;
  const int32_t skew = static_cast<int32_t>(response.serverTime - commons::nowMs());
  const commons::SocketAddress peer = link_ ? link_->peerAddress() : server_address_;
  commons::log(commons::kLogInfo,
               "[ch%d] **KEM response to login request (res %u elapsed %d, server ts %llu, "
               "s-c:%d) from %s, and current dest server %s",
               link_index_, response.result, static_cast<int>(elapsed),
               static_cast<unsigned long long>(response.serverTime), skew,
               commons::maskedAddressText(peer).c_str(),
               commons::maskedAddressText(server_address_).c_str());
  if (owner_ != nullptr) {
    auto wan = response.details.find(kKemWanAddressKey);
    if (!owner_->hasPriorityServer()) {
      owner_->noteTarvAddress(wan != response.details.end() ? wan->second : std::string(), 1);
    }
    if (owner_->needsTarvRelookup()) {
      leave();
      join_count_ = 0;
      keep_alive_on_ = false;
      keep_alive_timer_.reset();
      resetSession();
      owner_->restartTarvLookup();
      return;
    }
  }
  if (response.result != 0) {
    onRefused(response.result, &peer);
    return;
  }
  context_->noteKemLoginServerTime(response.serverTime);
  onJoined(peer);
}

void KemClient2::onJoined(const commons::SocketAddress& address) {
  ++join_count_;
  joined_ = true;
  last_receive_time_ = tick_();
  keep_alive_on_ = true;
  startTimer(keep_alive_timer_, timings_.keepAliveMs, &KemClient2::onKeepAliveTick);
  if (capability_ != nullptr && !environment_.capabilityText.empty()) {
    capability_->setCapabilityText(environment_.capabilityText);
  }
  sendPing1();
  requestUsersStreamInfo();
  const int32_t profile = context_->parameters().misc.channelProfile.value();
  if (profile == 1 || profile == 5) {
    context_->setClientRole(context_->parameters().misc.clientRole.value());
  }
  IKemCall* context = context_;
  // Reported last: the link manager may destroy this client in its slot.
  reportResult(kKemJoined, 0, &address);
  context->tokenExpirySignal().emit(false);
}

void KemClient2::onRefused(uint32_t server_code, const commons::SocketAddress* address) {
  if (capability_ != nullptr) capability_->reset();
  switch (server_code) {
    case 2: {
      commons::log(commons::kLogInfo, "[ch%d] connection aborted due to expiration of token",
                   link_index_);
      resetSession();
      if (context_->loginStrategy() == kLoginRefused) return;
      context_->setLoginStrategy(kLoginRefused);
      IKemCall* context = context_;
      reportResult(kKemTokenExpired, 2, address);
      context->tokenExpirySignal().emit(true);
      return;
    }
    case 3:
    case 4:
      reportResult(kKemRefusedBusy, static_cast<int32_t>(server_code), nullptr);
      return;
    default:
      break;
  }
  const int32_t code = kemLoginRefusalCode(server_code, link_index_);
  reportResult(code, static_cast<int32_t>(server_code), address);
}

void KemClient2::onServerNotification(const KemServerNotification& notification) {
  commons::log(commons::kLogWarning, "[ch%d] receive notification %d from server", link_index_,
               static_cast<int>(notification.code));
  keep_alive_on_ = false;
  keep_alive_timer_.reset();
  if (capability_ != nullptr) capability_->reset();
  if (joined_) {
    leave();
    join_count_ = 0;
    joined_ = false;
  }
  onRefused(notification.code, nullptr);
}

void KemClient2::reportResult(int32_t code, int32_t server_code,
                              const commons::SocketAddress* address, const std::string& text) {
  joined_ = code == kKemJoined;
  emitKemLinkEvent(context_, owner_, this, join_count_, tick_() - connect_start_time_, code,
                   server_code, address, text);
}

void KemClient2::onKeepAliveTick() {
  if (!keep_alive_on_) return;
  const uint64_t now = tick_();
  const int32_t idle = static_cast<int32_t>(static_cast<uint32_t>(now - last_receive_time_));
  const int32_t limit = context_->parameters().network.kemTimeoutPeriod.value();
  if (idle > limit) {
    commons::log(
        commons::kLogError,
        joined_ ? "[ch%d] lost kem connection, diff %d ms" : "[ch%d] login kem timeout, diff %d ms",
        link_index_, idle);
    if (capability_ != nullptr) capability_->reset();
    keep_alive_on_ = false;
    // Deleting the running timer is safe: its callback is kept alive.
    keep_alive_timer_.reset();
    commons::SocketAddress server = server_address_;
    reportResult(kKemLost, 0, &server);
    return;
  }
  if (idle > 999 || now - last_ping_time_ >= 2000) {
    sendPing1();
    requestUsersStreamInfo();
  }
  if (link_ && link_->hasSession()) {
    giveNetworkEstimate(last_bandwidth_bps_);
    // What is resent takes its share of the path: the queue's target
    // leaves it out.
    const uint64_t resent =
        rexfer_->videoBuffer().retransferredBytes() + rexfer_->audioBuffer().retransferredBytes();
    tolerance_->UpdateSubtractedRate(zorvat::TimeDelta::FromMilliseconds(static_cast<int64_t>(now)),
                                     static_cast<uint32_t>(resent));
  }
}

}  // namespace rtc
}  // namespace qovix
