#include "sek_sdk/src/main/rtc_engine_event_handler.h"

#include <algorithm>

namespace qovix {
namespace rtc {

EventPassThrough::EventPassThrough(IRtcEngineEventHandler* target, bool targetFlag,
                                   bool handlerFlag)
    : handlerFlag_(handlerFlag) {
  if (target != nullptr) targets_.push_back({target, targetFlag});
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
void EventPassThrough::onClientRoleChanged(int oldRole, int newRole) {
  forEach([&](IRtcEngineEventHandler* t) { t->onClientRoleChanged(oldRole, newRole); });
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
void EventPassThrough::onEncryptionError(int errorType) {
  forEach([&](IRtcEngineEventHandler* t) { t->onEncryptionError(errorType); });
}
void EventPassThrough::onJoinChannelSuccess(const char* channel, const char* userId, int elapsed) {
  forEach([&](IRtcEngineEventHandler* t) { t->onJoinChannelSuccess(channel, userId, elapsed); });
}
void EventPassThrough::onRejoinChannelSuccess(const char* channel, const char* userId,
                                              int elapsed) {
  forEach([&](IRtcEngineEventHandler* t) { t->onRejoinChannelSuccess(channel, userId, elapsed); });
}
void EventPassThrough::onPeerNetworkQuality(const char* userId, int txQuality, int rxQuality) {
  forEach(
      [&](IRtcEngineEventHandler* t) { t->onPeerNetworkQuality(userId, txQuality, rxQuality); });
}
void EventPassThrough::onUserJoined(const char* userId, int elapsed) {
  forEach([&](IRtcEngineEventHandler* t) { t->onUserJoined(userId, elapsed); });
}
void EventPassThrough::onUserOffline(const char* userId, int reason) {
  forEach([&](IRtcEngineEventHandler* t) { t->onUserOffline(userId, reason); });
}
void EventPassThrough::onStreamMessage(const char* userId, int streamId, const char* data,
                                       size_t length) {
  forEach([&](IRtcEngineEventHandler* t) { t->onStreamMessage(userId, streamId, data, length); });
}
void EventPassThrough::onStreamMessageError(const char* userId, int streamId, int code, int missed,
                                            int cached) {
  forEach([&](IRtcEngineEventHandler* t) {
    t->onStreamMessageError(userId, streamId, code, missed, cached);
  });
}
void EventPassThrough::onRemoteAudioQuality(const char* userId, int quality, int delay, int lost) {
  forEach(
      [&](IRtcEngineEventHandler* t) { t->onRemoteAudioQuality(userId, quality, delay, lost); });
}
void EventPassThrough::onPeerStreamFlagChanged(int flag) {
  forEach([&](IRtcEngineEventHandler* t) { t->onPeerStreamFlagChanged(flag); });
}
void EventPassThrough::onUserAccountRegistered(uint32_t uid, const char* userAccount) {
  forEach([&](IRtcEngineEventHandler* t) { t->onUserAccountRegistered(uid, userAccount); });
}

}  // namespace rtc
}  // namespace qovix
