#include "sek_sdk/src/main/worker_manager/cross_channel_manager.h"

#include <utility>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_codes.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"

namespace qovix {
namespace worker_manager {

using rtc::errorResult;
using rtc::kErrFailed;
namespace {

using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;

constexpr char kService[] = "tele_channel";
constexpr int32_t kWorkerNone = 0;
constexpr int32_t kWorkerRequested = 1;
constexpr int32_t kWorkerReady = 2;
constexpr uint32_t kStatusInternalError = 501;
constexpr uint32_t kResultOutOfSync = 2;

bool isNetworkType(int type) { return type >= 1 && type <= 5; }
bool isNoNetwork(int type) { return type == -1 || type == 0; }
bool isMobile(int type) { return type >= 3 && type <= 5; }

bool missingValue(const std::string& value) { return value.empty() || value == "null"; }

}  // namespace

const char* CrossChannelManager::stateName(uint32_t state) {
  switch (state) {
    case 0:
      return "state not init";
    case 1:
      return "connect work manager";
    case 2:
      return "connect worker";
    case 3:
      return "state out sync";
    case 4:
      return "join src channel";
    case 5:
      return "set source user id";
    case 6:
      return "join dest channel";
    case 7:
      return "start packet transfer";
    case 8:
      return "received video packet";
    case 9:
      return "received audio packet";
    case 12:
      return "packet send to dest";
    case 13:
      return "leave dest channel";
    case 14:
      return "reCONNECTING  channel";
    case 15:
      return "reconnectted  channel";
    case 16:
      return "state tbd";
    default:
      return "";
  }
}

CrossChannelManager::CrossChannelManager(base::BaseContext* base_context,
                                         rtc::CallContext* call_context,
                                         CrossChannelOptions options)
    : base_context_(base_context),
      call_context_(call_context),
      options_(std::move(options)),
      counters_(options_.counters != nullptr ? options_.counters : &processCrossChannelCounters()) {
  if (!options_.clock.tick) options_.clock.tick = commons::tickSourceOr(nullptr);
  if (!options_.clock.makeTimer) {
    options_.clock.makeTimer = workerClockOn(base_context_->getWorker()).makeTimer;
  }
  call_context_->joinChannelSignal.connect(this,
                                           [this](const rtc::JoinParams&) { onJoinChannel(); });
  call_context_->leaveChannelSignal.connect(this, [this] { onLeaveChannel(); });
  call_context_->networkChangedSignal.connect(
      this, [this](bool ip_layer_changed, int32_t old_type, int32_t new_type) {
        onNetworkChanged(ip_layer_changed, old_type, new_type);
      });
}

CrossChannelManager::~CrossChannelManager() {
  heartbeat_timer_.reset();
  request_timer_.reset();
  reconnect_request_timer_.reset();
  reconnect_out_timer_.reset();
  init_worker_timer_.reset();
  status_timer_.reset();
  channel_.reset();
  disconnectAllSignals();
}

TimerHandle CrossChannelManager::arm(uint64_t ms, void (CrossChannelManager::*fire)()) {
  return options_.clock.makeTimer(ms, true, [this, fire] { (this->*fire)(); });
}

CrossChannelIdentity CrossChannelManager::identity() const {
  CrossChannelIdentity id;
  id.appId = base_context_->appId();
  id.cname = call_context_->channelName();
  id.uid = call_context_->getLocalUid();
  id.sdkVersion = options_.sdkVersion;
  id.sid = call_context_->sessionId();
  return id;
}

std::string CrossChannelManager::serverAddressForLog() const {
  if (!channel_) return std::string();
  return commons::maskSocketAddressForLog(channel_->currentServerAddress());
}

int CrossChannelManager::requireWorker(std::vector<std::string>& params) {
  into_session_ = true;
  skip_stop_request_ = true;
  mute_notify_ = false;
  state_ = kCrossStateConnectingManager;
  commons::log(kLogInfo, "[cross] requireWorker");
  if (!initCrossChannelParam(params)) {
    commons::log(kLogError, "[cross] initCrossChannelParam error");
    // Back to no relay, so that a corrected start is taken later in the call.
    state_ = kCrossStateIdle;
    into_session_ = false;
    return errorResult(kErrFailed);
  }
  if (!channel_) {
    WorkerManagerCallbacks callbacks;
    callbacks.onReady = [this](WorkerManagerChannel* channel) { onWorkerManagerReady(channel); };
    callbacks.onMessage = [this](WorkerManagerChannel* channel, const std::string& command,
                                 const std::string& text) {
      onWorkerManagerMessage(channel, command, text);
    };
    callbacks.onCode = [this](WorkerManagerChannel* channel, int code) { onCode(channel, code); };
    rtc::CallContext* call = call_context_;
    channel_ = std::make_unique<WorkerManagerChannel>(
        base_context_, [call] { return call->linkState(); }, std::move(callbacks), options_.clock);
  }
  notifyCrossChannelState(kCrossStateConnectingManager, 0);
  worker_state_ = kWorkerRequested;
  initWorkerManagerChannel();
  return 0;
}

bool CrossChannelManager::initCrossChannelParam(std::vector<std::string>& params) {
  std::string* fields[] = {&params_.srcChannel,  &params_.srcToken,  &params_.srcUid,
                           &params_.destChannel, &params_.destToken, &params_.destUid};
  size_t next = 0;
  for (std::string* field : fields) {
    *field = next < params.size() ? params[next] : std::string();
    ++next;
  }
  if (missingValue(params_.srcChannel)) params_.srcChannel = call_context_->channelName();
  if (missingValue(params_.srcToken)) params_.srcToken = call_context_->key();
  if (missingValue(params_.destToken)) params_.destToken = call_context_->key();
  if (params_.srcUid == "0") params_.srcUid = std::to_string(call_context_->getLocalUid());
  commons::log(kLogInfo,
               "[cross] initCrossChannelParam srcChannel %s,srcToken %s,srcUid %s "
               ",destChannelName %s,destToken %s destUid %s",
               params_.srcChannel.c_str(), commons::maskTokenForLog(params_.srcToken).c_str(),
               params_.srcUid.c_str(), params_.destChannel.c_str(),
               commons::maskTokenForLog(params_.destToken).c_str(), params_.destUid.c_str());
  params.clear();
  return !params_.srcChannel.empty() && !params_.destChannel.empty();
}

void CrossChannelManager::initWorkerManagerChannel() {
  commons::log(kLogInfo, "[cross] init WorkerManagerChannel");
  channel_->configure(options_.channelConfig);
  // The request carries the call's token, app id and session id: only its
  // being built is logged.
  commons::log(kLogInfo, "[cross]  connection request");
  const std::string request =
      buildConnectionRequest(identity(), call_context_->key(), options_.clock.tick());
  channel_->requestWorker(kService, request);
  init_worker_timer_ = arm(kInitWorkerMs, &CrossChannelManager::onInitWorkerOutTime);
  ++worker_connect_count_;
}

void CrossChannelManager::onInitWorkerOutTime() {
  if (network_down_) {
    commons::log(kLogWarning, "[cross] networkdisconnect and stop initworker");
    init_worker_timer_.reset();
    return;
  }
  const int32_t limit = state_ == kCrossStateReconnecting ? kRelinkAttempts : kLinkAttempts;
  commons::log(kLogWarning, "[cross] initWorker out time and try to reconnect to worker %u",
               static_cast<unsigned>(worker_connect_count_));
  if (worker_connect_count_ < limit) {
    channel_->close();
    initWorkerManagerChannel();
    return;
  }
  commons::log(kLogWarning, "[cross] initWorker out time and try to reconnect failed ");
  skip_stop_request_ = true;
  failCrossChannel(kFailTimeout);
  worker_connect_count_ = 0;
}

void CrossChannelManager::onWorkerManagerReady(WorkerManagerChannel*) {
  worker_connect_count_ = 0;
  init_worker_timer_.reset();
  worker_state_ = kWorkerReady;
  if (state_ == kCrossStateReconnecting) {
    commons::log(kLogInfo, "[cross] CrossChannelManager onWorkerManagerReady reconnect");
    sendReconnectRequest();
  } else {
    commons::log(kLogInfo, "[cross] CrossChannelManager onWorkerManagerReady init");
    state_ = kCrossStateJoinSource;
    sendSetSourceChannelRequest();
  }
  heartbeat_timer_ = arm(kHeartbeatMs, &CrossChannelManager::checkWorkerManagerHeartbeat);
}

void CrossChannelManager::sendRequest(const char* command, const char* log_name) {
  // Requests carry tokens: the log names the command and its request id.
  const uint32_t request_id = counters_->requestId.load();
  const std::string text =
      buildRelayRequest(identity(), params_, command, *counters_, options_.clock.tick());
  commons::log(kLogInfo, "[cross] %s request: %s requestId %u", log_name, command,
               static_cast<unsigned>(request_id));
  if (channel_) channel_->send(text);
}

void CrossChannelManager::sendSetSourceChannelRequest() {
  sendRequest("SetSourceChannel", "sendSetSourceChannelRequest");
  request_timer_ = arm(kRequestTimeoutMs, &CrossChannelManager::onResponseOutTime);
}

void CrossChannelManager::sendSetSourceUserIdRequest() {
  sendRequest("SetSourceUserId", "sendSetSourceUserIdRequest");
  request_timer_ = arm(kRequestTimeoutMs, &CrossChannelManager::onResponseOutTime);
}

void CrossChannelManager::sendSetDestChannelRequest() {
  sendRequest("SetDestChannel", "sendSetDestChannelRequest");
  request_timer_ = arm(kRequestTimeoutMs, &CrossChannelManager::onResponseOutTime);
}

void CrossChannelManager::sendStartPacketTransferRequest() {
  sendRequest("StartPacketTransfer", "sendStartPacketTransferRequest");
  request_timer_ = arm(kRequestTimeoutMs, &CrossChannelManager::onResponseOutTime);
}

void CrossChannelManager::sendReconnectRequest() {
  sendRequest("Reconnect", "sendReconnectRequest");
  reconnect_request_timer_ =
      arm(kReconnectResendMs, &CrossChannelManager::onReconnectRequestOutTime);
}

void CrossChannelManager::sendStopPacketTransferRequest() {
  into_session_ = false;
  if (worker_state_ != kWorkerReady) {
    commons::log(kLogInfo,
                 "[cross] not connect to wroker no need to sendStopPacketTransferRequest ");
    return;
  }
  const uint32_t request_id = counters_->requestId.load();
  const std::string text = buildRelayRequest(identity(), params_, "StopPacketTransfer", *counters_,
                                             options_.clock.tick());
  commons::log(kLogInfo, "[cross] sendStopPacketTransferRequest request: %s requestId %u",
               "StopPacketTransfer", static_cast<unsigned>(request_id));
  // The same text three times: a stop is worth a little redundancy.
  for (int i = 0; i < 3; ++i) channel_->send(text);
  request_timer_ = arm(kStopResendMs, &CrossChannelManager::onStopPacketOutTime);
}

void CrossChannelManager::onStopPacketOutTime() {
  if (stop_count_ < kMaxStopResends) {
    ++stop_count_;
    commons::log(kLogInfo, "[cross] sendStopPacket time out and try to reconnect %u",
                 static_cast<unsigned>(stop_count_));
    sendStopPacketTransferRequest();
    return;
  }
  failCrossChannel(kFailStopUnanswered);
  commons::log(kLogInfo, "[cross] sendStopPacket time out and try to reconnect failed");
  stop_count_ = 0;
  stopCrossChannelManager();
}

void CrossChannelManager::onReconnectRequestOutTime() {
  if (reconnect_count_ < kMaxReconnectResends) {
    commons::log(kLogInfo, "[cross] reconnectRequest time out and try to reconnect %u",
                 static_cast<unsigned>(reconnect_count_));
    sendReconnectRequest();
    ++reconnect_count_;
    return;
  }
  commons::log(kLogWarning, "[cross] reconnectRequest  out time and try to reconnect failed ");
  onResponseOutTime();
}

void CrossChannelManager::onResponseOutTime() {
  skip_stop_request_ = state_ != kCrossStateForwarding;
  worker_connect_count_ = 0;
  reconnect_count_ = 0;
  init_worker_timer_.reset();
  status_timer_.reset();
  reconnect_request_timer_.reset();
  commons::log(kLogError, "[cross] response out time status %u,", static_cast<unsigned>(state_));
  failCrossChannel(kFailTimeout);
}

void CrossChannelManager::onWorkerManagerMessage(WorkerManagerChannel*, const std::string& command,
                                                 const std::string& text) {
  if (command == "serverResponse") {
    dealWithCallbackResponse(text);
  } else if (command == "serverStatus") {
    dealWithCallbackStatus(text);
  } else if (command == "pong") {
    dealWithPong(text);
  }
}

void CrossChannelManager::dealWithPong(const std::string& text) {
  if (readCrossChannelPong(text).command == "pong") heartbeat_count_ = 0;
}

void CrossChannelManager::dealWithCallbackResponse(const std::string& text) {
  const CrossChannelAnswer answer = readCrossChannelResponse(text);
  commons::log(kLogInfo, "[cross] dealWithCallbackResponse %s %s", answer.command.c_str(),
               answer.innerCommand.c_str());
  if (state_ == kCrossStateIdle) {
    commons::log(kLogWarning, "[cross] dealWithCallbackResponse status not right");
    return;
  }
  if (answer.code != kWorkerAnswerOk) {
    commons::log(kLogWarning, "[cross] dealWithCallbackResponse code error: %s: %u, %s, %s",
                 serverAddressForLog().c_str(), static_cast<unsigned>(answer.code),
                 answer.reason.c_str(), stateName(state_));
    failCrossChannel(kFailWorkerError);
    return;
  }
  if (answer.innerValue == kResultOutOfSync) {
    state_ = kCrossStateOutOfSync;
    commons::log(kLogWarning,
                 "[cross] dealWithCallbackResponse result warning and need restart state: %s: "
                 "%u,%s",
                 serverAddressForLog().c_str(), static_cast<unsigned>(answer.innerValue),
                 stateName(state_));
    sendStopPacketTransferRequest();
    return;
  }
  if (answer.innerValue != 0) {
    commons::log(kLogError, "[cross] dealWithCallbackResponse result error: %s: %u, %u,%s",
                 serverAddressForLog().c_str(), static_cast<unsigned>(answer.code),
                 static_cast<unsigned>(answer.innerValue), stateName(state_));
    failCrossChannel(kFailWorkerError);
    return;
  }
  commons::log(kLogInfo, "[cross] dealWithCallbackResponse normal: %u: %s, %d %s", 0u,
               answer.innerCommand.c_str(), static_cast<int>(state_), stateName(state_));
  // The answered request's time-out ends here, before the next request arms
  // its own (SetDestChannel goes out while SetSourceUserId is answered).
  request_timer_.reset();
  switch (answer.innerType) {
    case kCrossCommandSetSourceChannel:
      notifyCrossChannelEvent(1);
      status_timer_ = arm(kRequestTimeoutMs, &CrossChannelManager::onResponseOutTime);
      commons::log(kLogInfo, "[cross] response join src channel response check ok ");
      break;
    case kCrossCommandSetSourceUserId:
      if (state_ == kCrossStateSourceUser) {
        commons::log(kLogInfo, "[cross] response setSourceUserId response check ok ");
        state_ = kCrossStateJoinDest;
        sendSetDestChannelRequest();
      }
      break;
    case kCrossCommandSetDestChannel:
      status_timer_ = arm(kRequestTimeoutMs, &CrossChannelManager::onResponseOutTime);
      commons::log(kLogInfo, "[cross] response join dest channel response check ok ");
      break;
    case kCrossCommandStartPacketTransfer:
      state_ = kCrossStateForwarding;
      notifyCrossChannelState(2, 0);
      notifyCrossChannelEvent(4);
      commons::log(kLogInfo, "[cross] response interactive packet transfer check ok ");
      break;
    case kCrossCommandStopPacketTransfer:
      if (state_ == kCrossStateOutOfSync) {
        commons::log(kLogWarning, "[cross] response leave dest status out sync and restart ");
        stopCrossChannelManager();
        state_ = kCrossStateIdle;
        initWorkerManagerChannel();
      } else {
        state_ = kCrossStateIdle;
        commons::log(kLogInfo, "[cross] response stop packet transfer response check ok");
        stop_count_ = 0;
        notifyCrossChannelState(0, 0);
        worker_state_ = kWorkerNone;
        stopCrossChannelManager();
      }
      break;
    case kCrossCommandReconnect:
      if (state_ == kCrossStateReconnecting) {
        state_ = kCrossStateReconnected;
        reconnect_count_ = 0;
        notifyCrossChannelEvent(1);
        commons::log(kLogInfo, "[cross] response reconnect response check ok ");
        reconnect_request_timer_.reset();
        reconnect_out_timer_.reset();
      }
      break;
    default:
      break;
  }
}

void CrossChannelManager::dealWithCallbackStatus(const std::string& text) {
  const CrossChannelAnswer answer = readCrossChannelStatus(text);
  commons::log(kLogInfo, "[cross] dealWithCallbackStatus %u %s %s",
               static_cast<unsigned>(answer.code), answer.command.c_str(),
               answer.innerCommand.c_str());
  if (state_ == kCrossStateIdle) {
    commons::log(kLogWarning, "[cross] dealWithCallbackStatus status not right");
    return;
  }
  if (answer.code != kWorkerAnswerOk) {
    commons::log(kLogWarning, "[cross] dealWithCallbackStatus code error: %s: %u, %s,%s",
                 serverAddressForLog().c_str(), static_cast<unsigned>(answer.code),
                 answer.reason.c_str(), stateName(state_));
    if (answer.code == kStatusInternalError) {
      commons::log(kLogWarning,
                   "[cross] callback status.code = 501,server internal error reconnect");
      mute_notify_ = true;
      sendReconnectRequest();
    } else {
      failCrossChannel(kFailWorkerError);
    }
    return;
  }
  if (answer.innerValue != 0) {
    commons::log(kLogError, "[cross] dealWithCallbackStatus state error: %s: %u,  %d ,%u, %s",
                 serverAddressForLog().c_str(), static_cast<unsigned>(answer.code),
                 answer.innerType, static_cast<unsigned>(answer.innerValue), stateName(state_));
    failCrossChannel(kFailWorkerError);
    return;
  }
  commons::log(kLogInfo, "[cross] callback status is %s ,%d ,%u ,%s", answer.innerCommand.c_str(),
               answer.innerType, static_cast<unsigned>(answer.requestId), stateName(state_));
  switch (answer.innerType) {
    case kCrossCommandSetSourceChannel:
      status_timer_.reset();
      state_ = kCrossStateSourceUser;
      commons::log(kLogInfo, "[cross] callback srcChannel status check ok ");
      notifyCrossChannelEvent(2);
      sendSetSourceUserIdRequest();
      break;
    case kCrossCommandSetDestChannel:
      status_timer_.reset();
      commons::log(kLogInfo, "[cross] callback destChannel status check ok ");
      notifyCrossChannelEvent(3);
      sendStartPacketTransferRequest();
      break;
    case kCrossCommandStartPacketTransfer:
      commons::log(kLogInfo, "[cross] callback interactive packet transfer check ok ");
      break;
    case kCrossCommandVideoPacketReceived:
      commons::log(kLogInfo, "[cross] callback video packet received status check ok ");
      notifyCrossChannelEvent(5);
      break;
    case kCrossCommandAudioPacketReceived:
      commons::log(kLogInfo, "[cross] callback audio packet received status check ok ");
      notifyCrossChannelEvent(6);
      break;
    case kCrossCommandSrcTokenExpired:
      commons::log(kLogInfo, "[cross] callback src token privilege did expire check ok ");
      notifyCrossChannelEvent(7);
      break;
    case kCrossCommandDestTokenExpired:
      commons::log(kLogInfo, "[cross] callback dest token privilege did expire check ok ");
      notifyCrossChannelEvent(8);
      break;
    case kCrossCommandStopPacketTransfer:
      commons::log(kLogInfo, "[cross] callback leave dest status check ok ");
      break;
    default:
      break;
  }
}

void CrossChannelManager::checkWorkerManagerHeartbeat() {
  if (heartbeat_count_ >= kMaxMissedPongs) {
    commons::log(kLogError, "[cross]  workermanager heartbeat check error %u",
                 static_cast<unsigned>(heartbeat_count_));
    skip_stop_request_ = true;
    failCrossChannel(kFailTimeout);
    return;
  }
  if (channel_) channel_->send(buildPing(identity(), *counters_, options_.clock.tick()));
  ++heartbeat_count_;
}

void CrossChannelManager::onCode(WorkerManagerChannel*, int code) {
  commons::log(kLogInfo, "[cross] CrossChannelManager onCode since uncoverable error %s ,status %u",
               WorkerManagerChannel::codeText(static_cast<uint32_t>(code)),
               static_cast<unsigned>(state_));
  if (state_ == kCrossStateIdle) {
    commons::log(kLogWarning, "[cross] CrossChannelManager onCode status not right");
    return;
  }
  const std::string addr = serverAddressForLog();
  bool rebuild = false;
  switch (code) {
    case kWorkerNoServer:
    case kWorkerNoPort:
    case kWorkerNoAddress:
    case kWorkerTooFast:
    case kWorkerTempError:
      commons::log(kLogWarning, "[cross] worker manager kServerTempError addr %s error code : %u ",
                   addr.c_str(), static_cast<unsigned>(code));
      break;
    case kWorkerUdpError:
    case kWorkerTcpError:
      commons::log(kLogWarning,
                   "[cross] worker manager tcpConnectionError error channel addr %s error code : "
                   "%u ",
                   addr.c_str(), static_cast<unsigned>(code));
      rebuild = true;
      break;
    case kWorkerSilent:
    case kWorkerNoCommand:
      commons::log(kLogWarning, "[cross] worker connect error channel addr %s error code : %u ",
                   addr.c_str(), static_cast<unsigned>(code));
      rebuild = true;
      break;
    case kWorkerBadArgument:
    case kWorkerNoRequest:
      commons::log(kLogError, "[cross] stopped since uncoverable error %s",
                   WorkerManagerChannel::codeText(static_cast<uint32_t>(code)));
      break;
    case kWorkerServerError:
      commons::log(kLogWarning,
                   "[cross] worker manager connect error channel addr %s error code : %u ",
                   addr.c_str(), static_cast<unsigned>(code));
      rebuild = true;
      break;
    default:
      break;
  }
  commons::log(kLogInfo, "[cross] server onCode tryToReconnect %d, m_isIntoSession %d",
               rebuild ? 1 : 0, into_session_ ? 1 : 0);
  if (!rebuild || !into_session_ || network_down_) return;
  commons::log(kLogWarning, "[cross] try to reconnect worker for network disconnect");
  request_timer_.reset();
  channel_->close();
  state_ = kCrossStateReconnecting;
  heartbeat_count_ = 0;
  heartbeat_timer_.reset();
  initWorkerManagerChannel();
}

void CrossChannelManager::onNetworkChanged(bool ip_layer_changed, int old_type, int new_type) {
  if (state_ == kCrossStateIdle) return;
  commons::log(kLogInfo,
               "[cross] onNetworkChanged ipLayerChanged:%d,oldNetworkType:%d,newNetworkType:%d",
               ip_layer_changed ? 1 : 0, old_type, new_type);
  if (isNetworkType(old_type) && isNoNetwork(new_type)) {
    commons::log(kLogWarning, "[cross] network disconnect");
    state_ = kCrossStateReconnecting;
    heartbeat_timer_.reset();
    reconnect_out_timer_ = arm(kNetworkReturnLimitMs, &CrossChannelManager::reconnectOutTime);
    if (channel_) channel_->close();
    notifyCrossChannelEvent(0);
    network_down_ = true;
    return;
  }
  if (isMobile(new_type) || (isNoNetwork(old_type) && (new_type == 1 || new_type == 2))) {
    if (state_ != kCrossStateIdle && channel_) {
      commons::log(kLogInfo, "[cross] network reconnect");
      reconnect_out_timer_.reset();
      initWorkerManagerChannel();
    }
    network_down_ = false;
  }
}

void CrossChannelManager::reconnectOutTime() {
  commons::log(kLogError, "[cross]  reconnectOutTime");
  failCrossChannel(kFailTimeout);
  stopCrossChannelManager();
}

void CrossChannelManager::stopCrossChannel() {
  into_session_ = false;
  mute_notify_ = false;
  commons::log(kLogInfo, "[cross] stopCrossChannel");
  if (state_ == kCrossStateReconnecting) {
    state_ = kCrossStateIdle;
    stopCrossChannelManager();
    notifyCrossChannelState(0, 0);
  } else if (state_ == kCrossStateIdle) {
    commons::log(kLogWarning, "[cross] stopCrossChannel too often");
    return;
  }
  stop_count_ = 0;
  sendStopPacketTransferRequest();
}

void CrossChannelManager::stopCrossChannelManager() {
  commons::log(kLogInfo, "[cross] stopCrossChannelManager");
  heartbeat_count_ = 0;
  heartbeat_timer_.reset();
  request_timer_.reset();
  reconnect_out_timer_.reset();
  init_worker_timer_.reset();
  status_timer_.reset();
  reconnect_request_timer_.reset();
  if (channel_) channel_->close();
  state_ = kCrossStateIdle;
  worker_state_ = kWorkerNone;
}

void CrossChannelManager::onJoinChannel() {
  if (state_ != kCrossStateIdle) commons::log(kLogInfo, "[cross] onJoinChannel");
}

void CrossChannelManager::onLeaveChannel() {
  commons::log(kLogInfo, "[cross] onLeaveChannel current state %u", static_cast<unsigned>(state_));
  state_ = kCrossStateIdle;
  mute_notify_ = false;
  stopCrossChannelManager();
}

void CrossChannelManager::failCrossChannel(int32_t code) {
  const uint32_t previous = state_;
  state_ = kCrossStateIdle;
  if (skip_stop_request_) {
    stopCrossChannelManager();
  } else {
    sendStopPacketTransferRequest();
  }
  skip_stop_request_ = false;
  reportState(3, code);
  commons::log(kLogInfo, "[cross] notifyCrossChannelInteractive %u, %u,",
               static_cast<unsigned>(previous), static_cast<unsigned>(code));
}

void CrossChannelManager::notifyCrossChannelState(int32_t state, int32_t code) {
  commons::log(kLogInfo, "[cross] notifyCrossChannelState %u, %u, %d", static_cast<unsigned>(state),
               static_cast<unsigned>(code), mute_notify_ ? 1 : 0);
  if (mute_notify_) {
    mute_notify_ = false;
    return;
  }
  reportState(state, code);
}

void CrossChannelManager::reportState(int32_t state, int32_t code) {
  if (rtc::IRtcEngineNotification* notification = call_context_->getNotification()) {
    notification->onChannelMediaRelayStateChanged(state, code);
  }
}

void CrossChannelManager::notifyCrossChannelEvent(int32_t event) {
  commons::log(kLogInfo, "[cross] notifyCrossChannelEvent %u", static_cast<unsigned>(event));
  if (mute_notify_) return;
  if (rtc::IRtcEngineNotification* notification = call_context_->getNotification()) {
    notification->onCrossChannelEvent(event);
  }
}

}  // namespace worker_manager
}  // namespace qovix
