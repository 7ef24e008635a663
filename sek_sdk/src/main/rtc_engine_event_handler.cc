#include "sek_sdk/src/main/rtc_engine_event_handler.h"

#include <algorithm>

namespace qovix {
namespace rtc {

EventPassThrough::EventPassThrough(IRtcEngineEventHandler* target, bool target_flag,
                                   bool handler_flag)
    : handler_flag_(handler_flag) {
  if (target != nullptr) targets_.push_back({target, target_flag});
}

bool EventPassThrough::addEventTarget(IRtcEngineEventHandler* target, bool flag) {
  if (target == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Target& held : targets_) {
    if (held.handler == target) return false;
  }
  targets_.push_back({target, flag});
  return true;
}

bool EventPassThrough::removeEventTarget(IRtcEngineEventHandler* target) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(targets_.begin(), targets_.end(),
                         [target](const Target& held) { return held.handler == target; });
  if (it == targets_.end()) return false;
  targets_.erase(it);
  return true;
}

size_t EventPassThrough::targetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_.size();
}

std::vector<IRtcEngineEventHandler*> EventPassThrough::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<IRtcEngineEventHandler*> copy;
  copy.reserve(targets_.size());
  for (const Target& held : targets_) copy.push_back(held.handler);
  return copy;
}

bool EventPassThrough::holds(IRtcEngineEventHandler* target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(targets_.begin(), targets_.end(),
                     [target](const Target& held) { return held.handler == target; });
}

void EventPassThrough::onWarning(int code, const char* message) {
  forEach([&](IRtcEngineEventHandler* t) { t->onWarning(code, message); });
}
void EventPassThrough::onError(int code, const char* message) {
  forEach([&](IRtcEngineEventHandler* t) { t->onError(code, message); });
}
void EventPassThrough::onLastmileProbeResult(const LastmileProbeResult& result) {
  forEach([&](IRtcEngineEventHandler* t) { t->onLastmileProbeResult(result); });
}
void EventPassThrough::onCallStatistics(const CallStatsRecord& record) {
  forEach([&](IRtcEngineEventHandler* t) { t->onCallStatistics(record); });
}
void EventPassThrough::onLastmileQuality(int quality) {
  forEach([&](IRtcEngineEventHandler* t) { t->onLastmileQuality(quality); });
}
void EventPassThrough::onApiCallResult(int code, const char* api, const char* result) {
  forEach([&](IRtcEngineEventHandler* t) { t->onApiCallResult(code, api, result); });
}
void EventPassThrough::onRequestToken() {
  forEach([&](IRtcEngineEventHandler* t) { t->onRequestToken(); });
}
void EventPassThrough::onTokenPrivilegeWillExpire(const char* token) {
  forEach([&](IRtcEngineEventHandler* t) { t->onTokenPrivilegeWillExpire(token); });
}
void EventPassThrough::onClientRoleChanged(int old_role, int new_role) {
  forEach([&](IRtcEngineEventHandler* t) { t->onClientRoleChanged(old_role, new_role); });
}
void EventPassThrough::onChannelMediaRelayStateChanged(int state, int code) {
  forEach([&](IRtcEngineEventHandler* t) { t->onChannelMediaRelayStateChanged(state, code); });
}
void EventPassThrough::onChannelMediaRelayEvent(int code) {
  forEach([&](IRtcEngineEventHandler* t) { t->onChannelMediaRelayEvent(code); });
}
void EventPassThrough::onConnectionStateChanged(int state, int reason) {
  forEach([&](IRtcEngineEventHandler* t) { t->onConnectionStateChanged(state, reason); });
}
void EventPassThrough::onNetworkTypeChanged(int type) {
  forEach([&](IRtcEngineEventHandler* t) { t->onNetworkTypeChanged(type); });
}
void EventPassThrough::onEncryptionError(int error_type) {
  forEach([&](IRtcEngineEventHandler* t) { t->onEncryptionError(error_type); });
}
void EventPassThrough::onJoinChannelSuccess(const char* channel, const char* user_id, int elapsed) {
  forEach([&](IRtcEngineEventHandler* t) { t->onJoinChannelSuccess(channel, user_id, elapsed); });
}
void EventPassThrough::onRejoinChannelSuccess(const char* channel, const char* user_id,
                                              int elapsed) {
  forEach([&](IRtcEngineEventHandler* t) { t->onRejoinChannelSuccess(channel, user_id, elapsed); });
}
void EventPassThrough::onPeerNetworkQuality(const char* user_id, int tx_quality, int rx_quality) {
  forEach(
      [&](IRtcEngineEventHandler* t) { t->onPeerNetworkQuality(user_id, tx_quality, rx_quality); });
}
void EventPassThrough::onUserJoined(const char* user_id, int elapsed) {
  forEach([&](IRtcEngineEventHandler* t) { t->onUserJoined(user_id, elapsed); });
}
void EventPassThrough::onUserOffline(const char* user_id, int reason) {
  forEach([&](IRtcEngineEventHandler* t) { t->onUserOffline(user_id, reason); });
}
void EventPassThrough::onStreamMessage(const char* user_id, int stream_id, const char* data,
                                       size_t length) {
  forEach([&](IRtcEngineEventHandler* t) { t->onStreamMessage(user_id, stream_id, data, length); });
}
void EventPassThrough::onStreamMessageError(const char* user_id, int stream_id, int code,
                                            int missed, int cached) {
  forEach([&](IRtcEngineEventHandler* t) {
    t->onStreamMessageError(user_id, stream_id, code, missed, cached);
  });
}
void EventPassThrough::onRemoteAudioQuality(const char* user_id, int quality, int delay, int lost) {
  forEach(
      [&](IRtcEngineEventHandler* t) { t->onRemoteAudioQuality(user_id, quality, delay, lost); });
}
void EventPassThrough::onPeerStreamFlagChanged(int flag) {
  forEach([&](IRtcEngineEventHandler* t) { t->onPeerStreamFlagChanged(flag); });
}
void EventPassThrough::onUserAccountRegistered(uint32_t uid, const char* user_account) {
  forEach([&](IRtcEngineEventHandler* t) { t->onUserAccountRegistered(uid, user_account); });
}

}  // namespace rtc
}  // namespace qovix
