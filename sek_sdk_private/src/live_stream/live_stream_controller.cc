#include "sek_sdk_private/src/live_stream/live_stream_controller.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/system/random.h"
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

const char* nameOf(int stream_type) {
  switch (stream_type) {
    case kStreamTypeMix:
      return "mix_streaming";
    case kStreamTypeRaw:
      return "raw_streaming";
    case kStreamTypeInject:
      return "inject_streaming";
    default:
      return "invalid_type";
  }
}

}  // namespace

BaseStreamingController::BaseStreamingController(std::shared_ptr<LiveStreamContext> context,
                                                 IStreamingControllerObserver* observer)
    : context_(std::move(context)), observer_(observer), name_(nameOf(context_->streamType)) {}

BaseStreamingController::~BaseStreamingController() {
  disconnectAllSignals();
  ap_client_.reset();  // before the manager it belongs to
  ap_manager_.reset();
  join_timer_.reset();
  accounts_.clear();
  link_.reset();
}

void BaseStreamingController::setupLinks() {
  if (!ap_client_) {
    base::ApConfig config;
    if (context_->environment().hasApConfig) {
      config = context_->environment().apConfig;
    } else {
      config.domains = commons::DeploymentSettings::current().workerManagerApDomains;
    }
    config.worker = context_->baseContext()->getWorker();
    ap_manager_ = std::make_unique<base::ApManager>(context_->baseContext(), &config);
    ap_client_ = ap_manager_->createApClient();
    ap_client_->eventSignal.connect(
        this, [this](const rtc::ApEvent& event) { onAccessPointResponse(event); });
    commons::log(kLogInfo, "[ctrl-%s] setup links to AP", name_.c_str());
  }
  if (!link_) {
    link_ = std::make_unique<StreamLink>(context_, this);
    commons::log(kLogInfo, "[ctrl-%s] setup links to Vesk", name_.c_str());
  }
}

int BaseStreamingController::start() {
  setupLinks();
  if (!join_timer_) {
    join_timer_ = context_->createTimer(
        [this] {
          commons::log(kLogWarning, "[ctrl-%s] join timeout, try again", name_.c_str());
          start();
        },
        kJoinTimerMs, 0);
  }
  requestAccounts();
  return 0;
}

void BaseStreamingController::startLinkWith(const WorkerAccount& account) {
  link_->setPeer(account.first, account.second);
  link_->start();
  commons::log(kLogInfo, "[ctrl-%s] app woker account : %s, server ip: %s", name_.c_str(),
               account.first.c_str(), commons::maskAddressForLog(account.second).c_str());
}

std::string BaseStreamingController::allocationRequest() const {
  WorkerAllocationRequest request;
  request.sid = context_->params.sid;
  request.appId = context_->params.accountPrefix;
  request.cname = context_->params.channelName;
  request.uid = std::to_string(context_->params.uid);
  request.seq = 0;
  request.version = context_->environment().sdkVersion;
  request.highResolution = context_->highResolution;
  return toJson(request);
}

void BaseStreamingController::requestAccounts() {
  if (use_cached_account_ && !accounts_.empty()) {
    if (!link_) return;
    startLinkWith(accounts_.front());
    return;
  }
  const uint64_t now = context_->tickMs();
  if (now <= next_request_ms_) return;
  accounts_.clear();
  const std::string request = allocationRequest();
  // The request carries the app id: the log shows it masked.
  commons::log(kLogInfo, "[ctrl-%s] apBackoffIndex: %llu, request accounts: cname %s, appId %s ",
               name_.c_str(), static_cast<unsigned long long>(backoff_index_),
               context_->params.channelName.c_str(),
               commons::maskTokenForLog(context_->params.accountPrefix).c_str());
  ++ap_requests_;
  if (ap_client_) ap_client_->requestWorkerManager(name_, request);
  const uint64_t delay = static_cast<uint64_t>(
      commons::uniformIntFromEngine(0, static_cast<int64_t>(kBackoffStepMs * backoff_index_)));
  next_request_ms_ = now + delay;
  if (backoff_index_ < kMaxBackoffIndex) ++backoff_index_;
}

void BaseStreamingController::onAccessPointResponse(const rtc::ApEvent& event) {
  if (event.workerManagerName != name_) return;
  commons::log(kLogInfo, "[ctrl-%s] get accounts, ap response code: %d", name_.c_str(),
               static_cast<int>(event.result));
  if (observer_ != nullptr) observer_->onAccessPointResponse(event);
  if (ap_client_) ap_client_->clearWorkerManagerRequests();
  if (event.result != 0 || event.workerManagerResponse.empty()) return;
  WorkerAllocationResponse answer;
  parse(answer, event.workerManagerResponse, context_->baseContext()->secureLinks());
  commons::log(kLogInfo, "[ctrl-%s] ap respsonse code:%d, reason: %s, account size %d",
               name_.c_str(), answer.code,
               answer.reason.empty()
                   ? "none"
                   : (answer.reason.size() <= 128 ? answer.reason.c_str() : "(long)"),
               static_cast<int>(answer.servers.size()));
  if (answer.code != static_cast<int32_t>(kCodeOk)) return;
  for (const ServerEntry& server : answer.servers) {
    WorkerAccount account{server.account, server.address + ":" + std::to_string(server.port)};
    if (std::find(accounts_.begin(), accounts_.end(), account) == accounts_.end()) {
      accounts_.push_back(std::move(account));
    }
  }
  if (answer.servers.empty() && !configured_) return;
  worker_token_ = answer.workerToken;
  vid_ = answer.vid;
  if (!link_) return;
  if (configured_) {
    startLinkWith({configured_account_, configured_address_});
  } else if (!accounts_.empty()) {
    startLinkWith(accounts_.front());
  }
}

void BaseStreamingController::setConfiguredAccount(const WorkerAccount& account) {
  if (account.first.empty() || account.second.empty()) {
    commons::log(kLogWarning,
                 "[BaseStreamingController-%s] configuration address and account is not valid",
                 name_.c_str());
    return;
  }
  configured_ = true;
  configured_account_ = account.first;
  configured_address_ = account.second;
}

int BaseStreamingController::disconnect() {
  commons::log(kLogInfo, "[ctrl-%s] disconnect", name_.c_str());
  if (link_) {
    link_->leave();
    link_.reset();
  }
  return 0;
}

bool BaseStreamingController::isConnected() const { return link_ && link_->isJoined(); }

int BaseStreamingController::sendTaskRequest(const std::string& request, bool allocate) {
  if (!isConnected()) {
    commons::log(kLogError, "[ctrl-%s] sending task request, the links not ready yet",
                 name_.c_str());
    return errorResult(kErrNotReady);
  }
  commons::log(kLogDebug, "[ctrl-%s] tx task request", name_.c_str());
  ++task_request_id_;
  return link_->sendRequest(task_request_id_, request, allocate);
}

void BaseStreamingController::onLinkConnected() {
  commons::log(kLogInfo, "[ctrl-%s] candidate count:%d, and stream connected", name_.c_str(),
               static_cast<int>(accounts_.size()));
  join_timer_.reset();
  if (observer_ != nullptr) observer_->onWorkerConnected();
}

void BaseStreamingController::onConnectFailed(int error) {
  commons::log(kLogWarning, "[ctrl-%s] failed to connect, err %d, join again", name_.c_str(),
               error);
  if (error == 0) return;
  start();
  if (observer_ != nullptr) observer_->onWorkerConnectFailed(1);
}

void BaseStreamingController::onTaskResponse(uint64_t request_id, uint32_t code, uint16_t,
                                             const std::string& response) {
  commons::log(kLogDebug, "[ctrl-%s] rx the task response: %llu from worker server", name_.c_str(),
               static_cast<unsigned long long>(request_id));
  use_cached_account_ = false;
  if (code == kCodeOk) {
    next_request_ms_ = 0;
    backoff_index_ = 1;
  } else if (code == kCodeSwitchAccount && !accounts_.empty()) {
    commons::log(kLogInfo, "[ctrl-%s] 502 error received, need switch account and try again",
                 name_.c_str());
    accounts_.erase(accounts_.begin());
    if (!accounts_.empty()) {
      use_cached_account_ = true;
      if (link_ && link_->isJoined()) {
        // The joined link belongs to the refused worker: start over with the
        // next account now rather than leave it joined and pinging the old
        // one; the join timer retries the next account until it answers.
        link_->leave();
        startLinkWith(accounts_.front());
        if (!join_timer_) {
          join_timer_ = context_->createTimer(
              [this] {
                commons::log(kLogWarning, "[ctrl-%s] join timeout, try again", name_.c_str());
                start();
              },
              kJoinTimerMs, 0);
        }
      }
    }
  }
  if (observer_ != nullptr) observer_->onWorkerTaskResponse(code, response);
}

void BaseStreamingController::onServerNotification(uint32_t code, uint16_t,
                                                   const std::string& status) {
  commons::log(kLogDebug, "[ctrl-%s] rx notification from worker server", name_.c_str());
  if (observer_ != nullptr) observer_->onWorkerNotification(code, status);
}

}  // namespace live_stream
}  // namespace qovix
