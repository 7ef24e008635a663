#include "sek_sdk/src/main/worker_manager/signaling_controller2.h"

#include <utility>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/worker_manager/signaling_text.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace worker_manager {

using rtc::errorResult;
using rtc::kErrFailed;
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;

}  // namespace

SignalingController2::SignalingController2(base::BaseContext* context, SignalingParams params,
                                           SignalingEnvironment environment)
    : context_(context), environment_(std::move(environment)), params_(std::move(params)) {
  if (!environment_.clock.tick) environment_.clock.tick = commons::tickSourceOr(nullptr);
}

SignalingController2::~SignalingController2() {
  window_timer_.reset();
  stats_timer_.reset();
  received_.clear();
  client_.reset();
  service_.reset();
}

void SignalingController2::registerEventHandler(IStreamMessageHandler* handler) {
  commons::log(kLogInfo, "[sigs2] register event handler: %u",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)));
  handler_ = handler;
}

void SignalingController2::unregisterEventHandler() {
  commons::log(kLogInfo, "[sigs2] unregister event handler");
  handler_ = nullptr;
}

int SignalingController2::join() {
  commons::log(kLogInfo, "[sigctrl2] signaling join");
  commons::log(kLogInfo, "[sigctrl2] initial link and timer");
  if (!service_) {
    service_ = std::make_shared<SignalService2>(context_, this, params_, environment_);
  }
  if ((params_.linkFlags & kSignalingPathClient) != 0 && !client_) {
    client_ = std::make_unique<SignalingClient>(context_, this, params_.clientTimeoutMs,
                                                environment_.clock.tick);
  }
  if (!environment_.clock.makeTimer) {
    environment_.clock.makeTimer = workerClockOn(context_->getWorker()).makeTimer;
  }
  if (!window_timer_) {
    window_timer_ =
        environment_.clock.makeTimer(kSignalingWindowMs, true, [this] { onWindowTimer(); });
  }
  if (!stats_timer_) {
    stats_timer_ =
        environment_.clock.makeTimer(kSignalingWindowMs, true, [this] { onStatsTimer(); });
  }
  if (service_->login() != 0) {
    commons::log(kLogError, "[sigctrl2] failed to login to signaling service.");
  }
  return kSignalingOk;
}

bool SignalingController2::isLoggedIn() const { return service_ && service_->isLoggedIn(); }

int SignalingController2::sendMessage(const std::string& user_id, const std::string& server,
                                      const std::string& text) {
  if (++window_count_ > kSignalingWindowLimit) return kSignalingOverLimit;
  if ((params_.linkFlags & kSignalingPathService) != 0 && service_) {
    service_->sendMessageToUser(user_id, text);
  }
  if ((params_.linkFlags & kSignalingPathClient) != 0 && client_) {
    client_->sendMessage(server, text);
  }
  ++tx_count_;
  return kSignalingOk;
}

void SignalingController2::logStats(uint32_t level) {
  commons::log(level,
               "[sigctrl2]  **signaling message stat: msg tx: %u, signaling only rx: %d, client "
               "only rx: %d, dual: %d",
               tx_count_, static_cast<int>(service_only_rx_), static_cast<int>(client_only_rx_),
               static_cast<int>(dual_rx_));
}

int SignalingController2::logout() {
  logStats(kLogInfo);
  if (service_) {
    service_->logout();
  } else {
    commons::log(kLogError, "[sigctrl2] signalService2 failed to logout, because of not logged");
  }
  if (client_) client_->leave();
  tx_count_ = 0;
  client_only_rx_ = 0;
  service_only_rx_ = 0;
  dual_rx_ = 0;
  window_count_ = 0;
  window_timer_.reset();
  stats_timer_.reset();
  received_.clear();
  client_.reset();
  service_.reset();
  return kSignalingOk;
}

size_t SignalingController2::records() const {
  size_t n = 0;
  for (const auto& entry : received_) n += entry.second.size();
  return n;
}

int64_t SignalingController2::record(const std::string& text, uint32_t path) {
  std::string command;
  commons::JsonDocument doc;
  if (text.size() <= kMaxText && doc.parse(text) && doc.isObject()) {
    command = doc.getString("command", "");
  }
  if (command.empty()) {
    commons::log(kLogError, "[sigctrl2]  receive empty command from worker manager");
    return -1;
  }
  const uint32_t id = command == "pong" ? doc.getUint("requestId", 0) : doc.getUint("seq", 0);
  auto& by_id = received_[command];
  auto found = by_id.find(id);
  if (found == by_id.end()) {
    ReceivedRecord fresh;
    fresh.id = id;
    fresh.firstMs = environment_.clock.tick();
    found = by_id.emplace(id, fresh).first;
  }
  ReceivedRecord& entry = found->second;
  commons::log(kLogDebug,
               "[sigctrl2]  previous rx msg link flag: %u, command: %s, seq: %u, ts: %llu",
               entry.flags, command.size() <= 32 ? command.c_str() : "(long)", id,
               static_cast<unsigned long long>(entry.firstMs));
  entry.flags |= path;
  commons::log(kLogDebug, "[sigctrl2]  link flag: %u, %s", entry.flags,
               describeSignalingText(text).c_str());
  return entry.flags;
}

int SignalingController2::onClientMessage(const std::string& text) {
  const int64_t flags = record(text, kSignalingPathClient);
  if (flags < 0 || flags == 3) return errorResult(kErrFailed);
  if (handler_ != nullptr) handler_->onReceiveStreamMessage(kSignalingTcpSource, text);
  return 0;
}

void SignalingController2::onServiceMessage(const std::string& user_id, const std::string& text) {
  const int64_t flags = record(text, kSignalingPathService);
  if (flags < 0 || flags == 3) return;
  if (handler_ != nullptr) handler_->onReceiveStreamMessage(user_id, text);
}

void SignalingController2::onWindowTimer() {
  commons::log(kLogDebug, "[sigs] signaling timer: tx msg cnt %d", static_cast<int>(window_count_));
  window_count_ = 0;
}

void SignalingController2::onStatsTimer() {
  const uint64_t now = environment_.clock.tick();
  for (auto command = received_.begin(); command != received_.end();) {
    auto& by_id = command->second;
    for (auto entry = by_id.begin(); entry != by_id.end();) {
      if (now > entry->second.firstMs && now - entry->second.firstMs > kRecordAgeMs) {
        switch (entry->second.flags) {
          case kSignalingPathService:
            ++service_only_rx_;
            break;
          case kSignalingPathClient:
            ++client_only_rx_;
            break;
          case kSignalingPathService | kSignalingPathClient:
            ++dual_rx_;
            break;
          default:
            break;
        }
        entry = by_id.erase(entry);
      } else {
        ++entry;
      }
    }
    command = by_id.empty() ? received_.erase(command) : std::next(command);
  }
  logStats(kLogDebug);
}

}  // namespace worker_manager
}  // namespace qovix
