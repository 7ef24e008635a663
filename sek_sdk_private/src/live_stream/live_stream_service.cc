#include "sek_sdk_private/src/live_stream/live_stream_service.h"

#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/live_stream/live_publish_messages.h"

namespace qovix {
namespace live_stream {

using rtc::errorResult;
using rtc::kErrNotReady;
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;

// Task answers that show the worker behind the link took the request.
bool isAcceptedCode(uint32_t code) { return code == 0 || code == 20 || code == 200; }

}  // namespace

LiveStreamService::LiveStreamService(int stream_type, bool high_resolution,
                                     ILiveStreamServiceObserver* observer,
                                     std::shared_ptr<LiveStreamContext> context)
    : context_(std::move(context)), observer_(observer), stream_type_(stream_type) {
  context_->serviceEvent.connect(
      this, [this](const LiveStreamEvent& event) { onLiveStreamEvent(event); });
  context_->streamType = stream_type;
  if (stream_type == kStreamTypeMix) context_->highResolution = high_resolution;
  const std::vector<std::string>& accounts = context_->params.workerAccounts;
  const std::vector<std::string>& addresses = context_->params.workerAddresses;
  if (accounts.empty() && addresses.empty()) {
    commons::log(kLogWarning, "[stream-service%d] invalid configuration of account and addrInfo",
                 stream_type_);
    return;
  }
  for (size_t i = 0; i < accounts.size() && i < addresses.size(); ++i)
    configured_accounts_.emplace_back(accounts[i], addresses[i]);
}

LiveStreamService::~LiveStreamService() {
  configured_accounts_.clear();
  connect_timer_.reset();
  leave_timer_.reset();
  finishLeaving();
  controller_.reset();
  disconnectAllSignals();
}

std::unique_ptr<BaseStreamingController> LiveStreamService::makeController() {
  return std::make_unique<BaseStreamingController>(context_, this);
}

void LiveStreamService::connect() {
  if (state_ != kIdle && state_ != kFailed) {
    commons::log(kLogWarning, "[stream-service%d] worker join rejected, not in idle", stream_type_);
    return;
  }
  switchState(kConnecting);
  if (!controller_) controller_ = makeController();
  if (!configured_accounts_.empty())
    controller_->setConfiguredAccount(configured_accounts_.front());
  sendJoinRequest();
  armConnectTimer();
}

void LiveStreamService::sendJoinRequest() {
  commons::log(kLogInfo, "[stream-service%d] send worker service join request", stream_type_);
  if (controller_) controller_->start();
  emitEvent(kActionRequest, 0, 0);
}

void LiveStreamService::armConnectTimer() {
  if (connect_timer_) return;
  commons::log(kLogInfo, "[stream-service%d] base stream service connecting, setup connect timer",
               stream_type_);
  connect_timer_ = context_->createTimer([this] { onConnectTimeout(); }, kConnectTimeoutMs, 0);
}

void LiveStreamService::onConnectTimeout() {
  commons::log(kLogWarning, "[stream-service%d] connection timeout.", stream_type_);
  connect_timer_.reset();  // the timer's own firing: its handle may go here
  connectionLost();
}

void LiveStreamService::connectionLost() {
  commons::log(kLogInfo, "[stream-service%d] connect lost", stream_type_);
  emitEvent(kActionResponse, kLostConnectionCode, 0);
  switchState(kFailed);
  if (observer_ != nullptr) observer_->onConnectionLost(kLostConnectionCode);
}

std::string LiveStreamService::workerToken() const {
  return controller_ ? controller_->workerToken() : std::string();
}

uint32_t LiveStreamService::vid() const { return controller_ ? controller_->vid() : 0; }

int LiveStreamService::sendTaskRequest(const std::string& request, bool allocate) {
  if (!controller_) {
    commons::log(kLogError, "[stream-service%d] worker manager is null, not initialization",
                 stream_type_);
    return errorResult(kErrNotReady);
  }
  return controller_->sendTaskRequest(request, allocate);
}

void LiveStreamService::quit() {
  if (state_ != kJoined) return;
  if (observer_ != nullptr) observer_->clear();
  DestroyLiveStreamRequest request;
  request.sid = context_->params.sid;
  request.seq = 0;
  request.ts = context_->tickMs();
  request.cname = context_->params.channelName;
  request.uid = context_->params.uid;
  request.vid = vid();
  const std::string text = toJson(request);
  commons::log(kLogDebug, "[stream-service%d] quit worker req: %s", stream_type_, text.c_str());
  // Three copies: the worker may miss one, and nothing answers a quit.
  for (int i = 0; i < kQuitRequestCopies && controller_; ++i)
    controller_->sendTaskRequest(text, false);
  // The copies are only queued on the link: it disconnects once they are
  // out, and reports nothing more to this service meanwhile.
  finishLeaving();
  if (controller_) controller_->detachObserver();
  leaving_ = std::move(controller_);
  leave_timer_ = context_->createTimer([this] { finishLeaving(); }, kQuitDrainMs, 0);
  switchState(kIdle);
  connect_timer_.reset();
}

void LiveStreamService::finishLeaving() {
  leave_timer_.reset();  // may be the timer's own firing: the handle may go here
  if (!leaving_) return;
  leaving_->disconnect();
  leaving_.reset();
}

void LiveStreamService::onWorkerTaskResponse(uint32_t code, const std::string& response) {
  if (code == kSwitchAccountCode) {
    switchState(kSwitchingAccount);
    sendJoinRequest();
    // The next account gets as long as a first join: without an answer from
    // it the service fails and may be connected again.
    armConnectTimer();
    return;
  }
  if (state_ == kSwitchingAccount && isAcceptedCode(code)) {
    commons::log(kLogInfo, "[stream-service%d] next worker account took a task", stream_type_);
    switchState(kJoined);
    connect_timer_.reset();
  }
  if (observer_ != nullptr) observer_->onMessage(static_cast<int>(code), response);
}

void LiveStreamService::onWorkerNotification(uint32_t code, const std::string& status) {
  if (code == kSwitchAccountCode) {
    switchState(kSwitchingAccount);
    sendJoinRequest();
    armConnectTimer();
    return;
  }
  if (observer_ != nullptr) observer_->onStatus(static_cast<int>(code), status);
}

void LiveStreamService::onWorkerConnected() {
  if (state_ == kJoined) {
    commons::log(kLogInfo, "[stream-service%d] already join success", stream_type_);
    return;
  }
  commons::log(kLogInfo, "[stream-service%d] join success", stream_type_);
  switchState(kJoined);
  connect_timer_.reset();
  emitEvent(kActionResponse, 0, 0);
}

void LiveStreamService::onWorkerConnectFailed(int code) {
  if (state_ == kFailed) return;
  commons::log(kLogError, "[stream-service%d] join failed, connect res code: %d", stream_type_,
               code);
  armConnectTimer();
  switchState(kFailed);
  emitEvent(kActionResponse, 1, code);
}

void LiveStreamService::onAccessPointResponse(const rtc::ApEvent& event) {
  context_->apEvent.emit(event);
}

void LiveStreamService::onLiveStreamEvent(const LiveStreamEvent& event) {
  if (event.command.empty() || event.action != kActionResponse ||
      event.streamType != stream_type_) {
    return;
  }
  commons::log(kLogDebug,
               "[stream-service%d] onLiveStreamEvent command: %s, action type: %s, code: %u",
               stream_type_, event.command.c_str(), event.action.c_str(),
               static_cast<unsigned>(event.result));
  if (event.command == kCommandLoginLiveStream && event.result == 0 && observer_ != nullptr) {
    observer_->restartStreams();
    observer_->restartCachedStreams();
  }
}

void LiveStreamService::switchState(State next) {
  commons::log(kLogInfo, "[stream-service%d] state switch from %d to %d", stream_type_,
               static_cast<int>(state_), static_cast<int>(next));
  if (next == state_) {
    commons::log(kLogWarning, "[stream-service%d] already in state:%d", stream_type_,
                 static_cast<int>(state_));
    return;
  }
  state_ = next;
}

// The service-event signal runs every subscriber, this service and the
// reporter included, before it returns.
void LiveStreamService::emitEvent(const char* action, int result, int server_code) {
  LiveStreamEvent event;
  event.command = kCommandLoginLiveStream;
  event.action = action;
  event.streamType = stream_type_;
  event.result = result;
  event.serverCode = server_code;
  context_->serviceEvent.emit(event);
}

}  // namespace live_stream
}  // namespace qovix
