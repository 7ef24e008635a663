#include "sek_sdk_private/src/call_engine/call_context.h"

#include <algorithm>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/call_manager_interface.h"
#include "sek_sdk_private/src/call_engine/engine_notification_interface.h"

namespace qovix {
namespace rtc {
namespace {

// The call's video defaults.
constexpr int32_t kVideoWidth = 640;
constexpr int32_t kVideoHeight = 360;
constexpr int32_t kVideoFrameRate = 15;
constexpr int32_t kVideoBitrateKbps = 400;

}  // namespace

CallContext::CallContext(base::ParameterEngine* engine, IRtcEngineNotification* notification)
    : engine_(engine),
      notification_(notification),
      parameters_(engine),
      helper_(engine),
      localMuteGuard_(localAudioMuteSignal, localVideoMuteSignal) {
  local_stream_state_.init(*this);
}

CallContext::~CallContext() {
  // The observed items are members: drop their observers before they die.
  clearObservedItems();
}

int CallContext::joinChannel(const JoinParams& params) {
  if (join_handler_) return join_handler_(params);
  commons::log(commons::kLogWarning, "[CALLCTX]: join is not available yet");
  return -4;
}

int CallContext::leaveChannel() {
  constexpr int kNotInCall = -18;
  if (callState_ != CallState::kCall || callManager_ == nullptr) {
    if (notification_ != nullptr) notification_->onError(-kNotInCall, "");
    return kNotInCall;
  }
  int result = callManager_->emitLeaveChannel();
  callManager_ = nullptr;
  callState_ = CallState::kIdle;
  return result;
}

int32_t CallContext::getConnectionState() const {
  return callManager_ != nullptr ? callManager_->getConnectionState() : kConnectionDisconnected;
}

CallStatsLogger* CallContext::getCallStatsLogger() const {
  return callManager_ != nullptr ? callManager_->getCallStatsLogger() : nullptr;
}

bool CallContext::isEncryptionEnabled() const {
  return encryptionFlag_ || !parameters_.misc.encryptionMasterKey.value().empty();
}

bool CallContext::getTargetBitrates(TargetBitrateRecord& record) const {
  record.values[TargetBitrateRecord::kLargerDimension] = std::max(kVideoWidth, kVideoHeight);
  record.values[TargetBitrateRecord::kSmallerDimension] = std::min(kVideoWidth, kVideoHeight);
  record.values[TargetBitrateRecord::kFrameRate] = kVideoFrameRate;
  record.values[TargetBitrateRecord::kBitrateKbps] = kVideoBitrateKbps;
  return true;
}

uint32_t CallContext::getReportBitrate() const {
  uint32_t audioKbps = audioProfileBitrate_ < 1000 ? 50 : audioProfileBitrate_ / 1000;
  uint32_t videoKbps = kVideoBitrateKbps;
  uint32_t total = audioKbps + videoKbps;
  commons::log(commons::kLogInfo, "%s: uid:%u report bitrate: a/v/t: %u/%u/%u", "[CALLCTX]",
               localUid_, audioKbps, videoKbps, total);
  return total;
}

uint32_t CallContext::getUidByUserAccount(const std::string& account) const {
  if (account.empty() || account == localUserAccount_) return localUid_;
  auto found = uids_by_account_.find(account);
  return found != uids_by_account_.end() ? found->second : 0;
}

std::string CallContext::getUserAccountByUid(uint32_t uid) const {
  if (uid == localUid_) return localUserAccount_;
  auto found = accounts_by_uid_.find(uid);
  return found != accounts_by_uid_.end() ? found->second : std::string();
}

void CallContext::registerUserAccount(uint32_t uid, const std::string& account) {
  if (uid == 0 || account.empty()) return;
  auto old = accounts_by_uid_.find(uid);
  if (old != accounts_by_uid_.end()) uids_by_account_.erase(old->second);
  accounts_by_uid_[uid] = account;
  uids_by_account_[account] = uid;
}

}  // namespace rtc
}  // namespace qovix
