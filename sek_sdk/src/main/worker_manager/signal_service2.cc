#include "sek_sdk/src/main/worker_manager/signal_service2.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/worker_manager/signaling_text.h"
#include "sek_sdk/src/main/worker_manager/vesk_client.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/random.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace worker_manager {
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;

}  // namespace

const char kVeskAppIdentifier[] = "5c3a9d0e7b21f48a96d0c1e2b3f4a5d6";

VeskMessagingFactory productVeskMessagingFactory(base::BaseContext* context) {
  return [context](IVeskMessagingObserver* observer) { return makeVeskClient(context, observer); };
}

SignalService2::SignalService2(base::BaseContext* context, ISignalServiceHandler* handler,
                               SignalingParams params, SignalingEnvironment environment)
    : context_(context),
      handler_(handler),
      environment_(std::move(environment)),
      params_(std::move(params)) {
  if (!environment_.messaging) environment_.messaging = productVeskMessagingFactory(context_);
  if (!environment_.clock.makeTimer) {
    environment_.clock.makeTimer = workerClockOn(context_->getWorker()).makeTimer;
  }
  if (!environment_.post) {
    std::shared_ptr<commons::BaseWorker> worker = context_->getWorker();
    environment_.post = [worker](std::function<void()> task) {
      if (worker) worker->asyncCall(QOVIX_FROM_HERE, std::move(task));
    };
  }
}

SignalService2::~SignalService2() {
  stats_timer_.reset();
  if (service_ != nullptr) {
    service_->removeObserver(this);
    service_->release(1);
    service_ = nullptr;
  }
}

void SignalService2::hand(std::function<void(SignalService2*)> task) {
  std::weak_ptr<SignalService2> weak = weak_from_this();
  environment_.post([weak, task = std::move(task)] {
    if (std::shared_ptr<SignalService2> self = weak.lock()) task(self.get());
  });
}

int SignalService2::login() {
  if (++tx_count_ > kSignalingWindowLimit) return kSignalingOverLimit;
  if (params_.channelName.empty() || params_.uid == 0) {
    commons::log(kLogError, "[sigs2] invalid channelName or uid");
    return kSignalingInvalid;
  }
  // The last part tells this login apart from others of the same user: a
  // random nonce, not an address of this process.
  char nonce[24];
  std::snprintf(nonce, sizeof(nonce), "0x%" PRIx64,
                static_cast<uint64_t>(commons::uniformIntFromEngine(INT64_MIN, INT64_MAX)));
  account_ = params_.accountPrefix + "_" + std::to_string(params_.uid) + "_" + nonce;
  commons::log(kLogInfo, "[sigs2] signaling login with channel: %s, uid:%u",
               params_.channelName.c_str(), params_.uid);
  if (service_ == nullptr) service_ = environment_.messaging(this);
  if (service_ != nullptr) {
    service_->login(kVeskAppIdentifier, account_);
  } else if (!login_refused_) {
    // No messaging component: one failed login, and the TCP path carries on.
    login_refused_ = true;
    commons::log(kLogInfo, "[sigs2] no messaging component, the tcp path works alone");
    onLoginFailed(kNoMessagingComponent);
  }
  stats_timer_ = environment_.clock.makeTimer(kSignalingWindowMs, true, [this] { onStatsTimer(); });
  return kSignalingOk;
}

int SignalService2::logout() {
  stats_timer_.reset();
  if (service_ == nullptr) {
    commons::log(kLogError, "[sigs2] ops! signaling service has been released!");
  } else {
    service_->logout();
    service_->removeObserver(this);
    service_->release(1);
    service_ = nullptr;
  }
  commons::log(kLogDebug, "[sigs2] signaling cleared");
  commons::log(kLogDebug, "[sigs2] signaling logout...");
  return kSignalingOk;
}

int SignalService2::sendMessageToUser(const std::string& user_id, const std::string& text) {
  if (user_id.empty() || !logged_in_) return kSignalingNotReady;
  commons::log(kLogDebug, "[sigs2] send message %s, to user %s",
               describeSignalingText(text).c_str(), user_id.c_str());
  if (++tx_count_ > kSignalingWindowLimit) {
    commons::log(kLogError, "[sigs2] send message over limit: %d > %d, ignore",
                 static_cast<int>(tx_count_), static_cast<int>(kSignalingWindowLimit));
    return kSignalingOverLimit;
  }
  if (service_ != nullptr) service_->sendUserMessage(user_id, text);
  return kSignalingOk;
}

void SignalService2::onStatsTimer() {
  commons::log(kLogDebug,
               "[sigs2] signaling tx/rx stats  tx %d, rx: %d in %d s:", static_cast<int>(tx_count_),
               static_cast<int>(rx_count_), static_cast<int>(kSignalingWindowMs));
  tx_count_ = 0;
  rx_count_ = 0;
}

void SignalService2::clearLogin() {
  logged_in_ = false;
  tx_count_ = 0;
  rx_count_ = 0;
}

void SignalService2::onLoginSuccess() {
  commons::log(kLogInfo, "[sigs2] on login success ");
  hand([](SignalService2* self) { self->logged_in_ = true; });
}

void SignalService2::onLoginFailed(int code) {
  commons::log(kLogError, "[sigs2] login failed code: %d", code);
  hand([](SignalService2* self) { self->clearLogin(); });
}

void SignalService2::onLogout() {
  commons::log(kLogInfo, "[sigs2] logout ");
  hand([](SignalService2* self) { self->clearLogin(); });
}

void SignalService2::onSendMessageState(int64_t message_id, int status) {
  commons::log(kLogDebug, "[sigs2] onSendMessageState id:%lld, status: %d",
               static_cast<long long>(message_id), status);
}

void SignalService2::onReceiveUserMessage(const std::string& user_id, const std::string& text) {
  commons::log(kLogDebug, "[sigs2] onReceiveUserMessage from user :%s", user_id.c_str());
  hand([user_id, text](SignalService2* self) {
    if (self->handler_ != nullptr) self->handler_->onServiceMessage(user_id, text);
    ++self->rx_count_;
  });
}

}  // namespace worker_manager
}  // namespace qovix
