#include "sek_sdk/src/main/base_context/rtc_notification.h"

#include <cstdlib>
#include <utility>

#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"

namespace qovix {
namespace rtc {
namespace {

// Token errors: the application is asked for a new token as well.
constexpr int32_t kErrorInvalidToken = 110;
constexpr int32_t kErrorTokenExpired = 109;

bool isMediaRelayError(int32_t code) { return code == 109 || code == 119 || code == 123; }
bool isJoinFailureError(int32_t code) {
  return code == 101 || code == 102 || code == 109 || code == 110;
}

}  // namespace

int audioQualityOfLoss(int32_t loss) {
  if (loss <= 0) return 1;
  if (loss <= 10) return 2;
  if (loss <= 30) return 3;
  if (loss <= 50) return 4;
  return 5;
}

RtcEngineNotification::RtcEngineNotification(ConnectionContext* context,
                                             const ConnectionContextConfig& config)
    : context_(context) {
  if (config.eventTarget != nullptr) {
    // targetFlag: the target takes records; handlerFlag: it takes the text
    // user id forms. The connection's legacy event proxy takes neither
    // records nor numeric uids.
    handler_ =
        std::make_shared<EventPacker>(config.eventTarget, config.targetFlag, config.handlerFlag);
  }
  // The base context's network monitor signal is connected here once the
  // monitor exists; until then onNetworkTypeChanged is called directly.
}

RtcEngineNotification::~RtcEngineNotification() = default;

CallContext* RtcEngineNotification::callContext() const {
  return context_ != nullptr ? context_->callContext() : nullptr;
}

std::string RtcEngineNotification::userAccountOf(uint32_t uid) const {
  CallContext* call = callContext();
  return call != nullptr ? call->getUserAccountByUid(uid) : std::string();
}

void RtcEngineNotification::runOnWorker(std::function<void()> task) {
  std::shared_ptr<commons::BaseWorker> worker = context_ != nullptr ? context_->worker() : nullptr;
  if (!worker) {
    task();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  worker->asyncCallOrRun(QOVIX_FROM_HERE, [alive, task = std::move(task)] {
    if (alive.lock()) task();
  });
}

void RtcEngineNotification::onApiCallResult(int code, const char* api, const char* result) {
  if (api == nullptr || !canForward() || quiet_) return;
  int positive = std::abs(code);
  commons::log(commons::kLogDebug, "api call executed: %s err %d", api, positive);
  handler_->onApiCallResult(positive, api, result);
}

void RtcEngineNotification::connectCallSignals() {
  CallContext* call = callContext();
  if (call == nullptr) return;
  call->lastmileQualitySignal.connect(this,
                                      [this](int32_t quality) { onLastmileQuality(quality); });
  call->failureCodeSignal.connect(this, [this](int32_t code) { reportFailureCode(code); });
  call->kemCodeSignal.connect(this, [this](int32_t code) { reportErrorOrWarning(code); });
}

void RtcEngineNotification::connectPerCallSignals() {
  CallContext* call = callContext();
  if (call == nullptr) return;
  call->peerOnlineSignal.connect(
      this, [this](uint32_t uid, uint32_t elapsed) { onUserJoined(uid, elapsed); });
  call->peerOfflineSignal.connect(this, [this](uint32_t uid, const std::string&, int32_t reason) {
    onUserOffline(uid, reason);
  });
  call->streamMessageErrorSignal.connect(
      this, [this](uint32_t uid, uint16_t stream_id, int32_t code, int32_t missed, int32_t cached) {
        onStreamMessageError(uid, stream_id, code, missed, cached);
      });
  call->remoteAudioQualitySignal.connect(
      this, [this](uint32_t uid, uint16_t network_delay, uint16_t jitter_delay, int32_t loss) {
        onRemoteAudioQuality(uid, network_delay, jitter_delay, loss);
      });
}

void RtcEngineNotification::disconnectPerCallSignals() {
  CallContext* call = callContext();
  if (call == nullptr) return;
  call->peerOnlineSignal.disconnect(this);
  call->peerOfflineSignal.disconnect(this);
  call->streamMessageErrorSignal.disconnect(this);
  call->remoteAudioQualitySignal.disconnect(this);
}

void RtcEngineNotification::onError(int32_t code, const char* message) {
  std::string text = message != nullptr ? message : "";
  runOnWorker([this, code, text] {
    CallContext* call = callContext();
    if (call != nullptr && call->isJoined() && call->getCallStatsLogger() != nullptr) {
      call->getCallStatsLogger()->recordCode(code);
      call->errorSignal.emit(code, context_->errorText(code));
    }
    if (!canForward()) return;
    handler_->onError(code, text.c_str());
    if (code == kErrorTokenExpired || code == kErrorInvalidToken) handler_->onRequestToken();
  });
}

void RtcEngineNotification::onWarning(int32_t code, const char* message) {
  std::string text = message != nullptr ? message : "";
  runOnWorker([this, code, text] {
    CallContext* call = callContext();
    if (call != nullptr && call->getCallStatsLogger() != nullptr) {
      call->getCallStatsLogger()->recordCode(code);
    }
    if (!canForward()) return;
    handler_->onWarning(code, text.c_str());
  });
}

void RtcEngineNotification::reportErrorOrWarning(int32_t code) {
  if (code == 0) return;
  if (isMediaRelayError(code)) {
    onError(code, nullptr);
  } else {
    onWarning(code, nullptr);
  }
}

void RtcEngineNotification::reportFailureCode(int32_t code) {
  if (code == 0) return;
  if (isJoinFailureError(code)) {
    onError(code, nullptr);
  } else {
    onWarning(code, nullptr);
  }
}

void RtcEngineNotification::onConnectionStateChanged(int32_t state, int32_t reason) {
  if (!canForward()) return;
  switch (state) {
    case kConnectionDisconnected:
      phase_.store(kPhaseNotJoined);
      break;
    case kConnectionReconnecting:
      phase_.store(kPhaseReconnecting);
      break;
    case kConnectionConnected: {
      int32_t phase = phase_.load();
      if (phase == kPhaseJoined || phase == kPhaseRejoined) return;  // a repeated "connected"
      phase_.store(phase == kPhaseReconnecting ? kPhaseRejoined : kPhaseJoined);
      break;
    }
    default:
      break;
  }
  handler_->onConnectionStateChanged(state, reason);
}

void RtcEngineNotification::onJoinSuccess() {
  if (!canForward()) return;
  CallContext* call = callContext();
  int32_t phase = phase_.load();
  if (call == nullptr || (phase != kPhaseJoined && phase != kPhaseRejoined)) return;
  int64_t elapsed64 = static_cast<int64_t>(commons::tickMs()) - call->callStartTime();
  int32_t elapsed = static_cast<int32_t>(elapsed64);
  if (elapsed < 0) elapsed = 0;
  std::string channel = call->channelName();
  std::string user_id = call->getLocalUserAccount();
  std::string masked = commons::maskTokenForLog(user_id);
  if (phase == kPhaseJoined) {
    commons::log(commons::kLogInfo, "join channel success: cname '%s' uid %s elapsed %d",
                 channel.c_str(), masked.c_str(), elapsed);
    handler_->onJoinChannelSuccess(channel.c_str(), user_id.c_str(), elapsed);
  } else {
    commons::log(commons::kLogInfo, "rejoin channel success: cname '%s' uid %s", channel.c_str(),
                 masked.c_str());
    handler_->onRejoinChannelSuccess(channel.c_str(), user_id.c_str(), elapsed);
  }
}

void RtcEngineNotification::onClientRoleChanged(int32_t old_role, int32_t new_role) {
  if (canForward()) handler_->onClientRoleChanged(old_role, new_role);
}

void RtcEngineNotification::onStreamMessage(uint32_t uid, uint16_t stream_id, const char* data,
                                            size_t length) {
  if (!canForward()) return;
  std::string user_id = userAccountOf(uid);
  if (user_id.empty()) return;
  handler_->onStreamMessage(user_id.c_str(), stream_id, data, length);
}

void RtcEngineNotification::onTokenPrivilegeWillExpire(const char* token) {
  if (!canForward()) return;
  std::string copy = token != nullptr ? token : "";
  handler_->onTokenPrivilegeWillExpire(copy.c_str());
}

void RtcEngineNotification::onUserAccountRegistered(uint32_t uid, const std::string& user_account) {
  if (handler_ != nullptr) handler_->onUserAccountRegistered(uid, user_account.c_str());
}

void RtcEngineNotification::onCallStatistics(const CallStatsRecord& record) {
  if (canForward()) handler_->onEvent13010(statisticsOfCallStats(record));
}

void RtcEngineNotification::onPeerNetworkQuality(uint32_t uid, int tx_quality, int rx_quality) {
  if (!canForward()) return;
  std::string user_id = userAccountOf(uid);
  if (user_id.empty()) return;
  handler_->onPeerNetworkQuality(user_id.c_str(), tx_quality, rx_quality);
}

void RtcEngineNotification::onNetworkQuality(uint32_t uid, int tx_quality, int rx_quality) {
  // The application knows itself by its own user id, not by 0.
  CallContext* call = callContext();
  if (uid == 0 && call != nullptr) uid = call->getLocalUid();
  if (uid != 0) onPeerNetworkQuality(uid, tx_quality, rx_quality);
}

void RtcEngineNotification::onLastmileQuality(int quality) {
  if (canForward()) handler_->onLastmileQuality(quality);
}

void RtcEngineNotification::onLastmileProbeResult(const LastmileProbeResult& result) {
  commons::log(commons::kLogDebug, "RtcEngineNotification call onLastmileProbeResult");
  if (canForward()) handler_->onLastmileProbeResult(result);
}

void RtcEngineNotification::onChannelMediaRelayStateChanged(int32_t state, int32_t code) {
  if (canForward()) handler_->onChannelMediaRelayStateChanged(state, code);
}

void RtcEngineNotification::onChannelMediaRelayEvent(int code) {
  if (canForward()) handler_->onChannelMediaRelayEvent(code);
}

void RtcEngineNotification::onPeerStreamFlagChanged(int flag) {
  if (canForward()) handler_->onPeerStreamFlagChanged(flag);
}

void RtcEngineNotification::onNetworkTypeChanged(int type) {
  if (canForward()) handler_->onNetworkTypeChanged(type);
}

void RtcEngineNotification::onEncryptionError(int error_type) {
  runOnWorker([this, error_type] {
    if (canForward()) handler_->onEncryptionError(error_type);
  });
}

void RtcEngineNotification::setEngineStopping(bool stopping) {
  // The packer delivers the same while the engine stops.
  (void)stopping;
}

bool RtcEngineNotification::addEventTarget(IRtcEngineEventHandler* target, bool flag) {
  return handler_ != nullptr && handler_->addEventHandler(target, flag);
}

bool RtcEngineNotification::removeEventTarget(IRtcEngineEventHandler* target) {
  return handler_ != nullptr && handler_->removeEventHandler(target);
}

void RtcEngineNotification::onUserJoined(uint32_t uid, uint32_t elapsed) {
  if (!canForward()) return;
  std::string user_id = userAccountOf(uid);
  if (user_id.empty()) return;
  handler_->onUserJoined(user_id.c_str(), static_cast<int>(elapsed));
}

void RtcEngineNotification::onUserOffline(uint32_t uid, int32_t reason) {
  if (!canForward()) return;
  CallContext* call = callContext();
  if (call == nullptr || !call->isJoined()) return;
  std::string user_id = userAccountOf(uid);
  if (user_id.empty()) return;
  handler_->onUserOffline(user_id.c_str(), reason);
}

void RtcEngineNotification::onStreamMessageError(uint32_t uid, uint16_t stream_id, int32_t code,
                                                 int32_t missed, int32_t cached) {
  if (!canForward()) return;
  std::string user_id = userAccountOf(uid);
  if (user_id.empty()) return;
  handler_->onStreamMessageError(user_id.c_str(), stream_id, code, missed, cached);
}

void RtcEngineNotification::onRemoteAudioQuality(uint32_t uid, uint16_t network_delay,
                                                 uint16_t jitter_delay, int32_t loss) {
  if (!canForward()) return;
  CallContext* call = callContext();
  if (call == nullptr || !call->audioQualityReportEnabled()) return;
  std::string user_id = userAccountOf(uid);
  if (user_id.empty()) return;
  uint16_t delay = static_cast<uint16_t>(network_delay + jitter_delay);
  handler_->onRemoteAudioQuality(user_id.c_str(), audioQualityOfLoss(loss), delay, loss);
}

}  // namespace rtc
}  // namespace qovix
