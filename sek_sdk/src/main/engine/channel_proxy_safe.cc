#include "sek_sdk/src/main/engine/channel_proxy_safe.h"

#include "sek_sdk/src/main/engine/major_task.h"

namespace qovix {
namespace rtc {
Status ChannelProxySafe::safeCleanupAfterLeave() {
  return statusOnMajor(QOVIX_FROM_HERE, [this] { return cleanupAfterLeave(); });
}

Status ChannelProxySafe::safeDoJoinChannel(const JoinChannelArgs& args) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return doJoinChannel(args); });
}

Status ChannelProxySafe::safeLeaveChannel(const LeaveChannelOptions& options) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return leaveChannel(options); });
}

Status ChannelProxySafe::safeUpdateMediaOptions(const ChannelMediaOptions& options) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return updateMediaOptions(options); });
}

Status ChannelProxySafe::safeEnableLoopbackRecording(bool enabled) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return enableLoopbackRecording(enabled); });
}

ChannelMediaOptions ChannelProxySafe::safeGetMediaOptions() {
  ChannelMediaOptions options;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    options = getMediaOptions();
    return 0;
  });
  return options;
}

Status ChannelProxySafe::safeSetupRemoteVideo(uint32_t uid, void* view) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return setupRemoteVideo(uid, view); });
}

Status ChannelProxySafe::safeSetRemoteRenderMode(uint32_t uid, int mode) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return setRemoteRenderMode(uid, mode); });
}

Status ChannelProxySafe::safeMuteRemoteAudioStream(const char* user_id, bool mute) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return muteRemoteAudioStream(user_id, mute); });
}

Status ChannelProxySafe::safeMuteRemoteVideoStream(const char* user_id, bool mute) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return muteRemoteVideoStream(user_id, mute); });
}

bool ChannelProxySafe::safeIsMainChannel() {
  return runOnMajor(QOVIX_FROM_HERE, [this] { return isMainChannel() ? 1 : 0; }) == 1;
}

bool ChannelProxySafe::safeIsAudioPublished() {
  return runOnMajor(QOVIX_FROM_HERE, [this] { return isAudioPublished() ? 1 : 0; }) == 1;
}

bool ChannelProxySafe::safeIsCameraPublished() {
  return runOnMajor(QOVIX_FROM_HERE, [this] { return isCameraPublished() ? 1 : 0; }) == 1;
}

bool ChannelProxySafe::safeIsScreenPublished() {
  return runOnMajor(QOVIX_FROM_HERE, [this] { return isScreenPublished() ? 1 : 0; }) == 1;
}

Status ChannelProxySafe::safePushVideoFrame(const util::ExternalVideoFrame& frame) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return pushVideoFrame(frame); });
}

Status ChannelProxySafe::safePushVideoFrameEx(const webrtc::VideoFrame& frame) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return pushVideoFrameEx(frame); });
}

Status ChannelProxySafe::safePushEncodedVideoImage(const uint8_t* buffer, size_t length,
                                                   const EncodedVideoFrameInfo& info) {
  return statusOnMajor(QOVIX_FROM_HERE,
                       [&] { return pushEncodedVideoImage(buffer, length, info); });
}

Status ChannelProxySafe::safeRegisterVideoEncodedImageReceiver(
    IVideoEncodedImageReceiver* receiver) {
  return statusOnMajor(QOVIX_FROM_HERE,
                       [&] { return registerVideoEncodedImageReceiver(receiver); });
}

Status ChannelProxySafe::safeUnregisterVideoEncodedImageReceiver() {
  return statusOnMajor(QOVIX_FROM_HERE, [this] { return unregisterVideoEncodedImageReceiver(); });
}

Status ChannelProxySafe::safeRegisterVideoFrameObserver(IVideoFrameObserver* observer) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return registerVideoFrameObserver(observer); });
}

std::shared_ptr<IChannelConnection> ChannelProxySafe::safeGetConnection() {
  std::shared_ptr<IChannelConnection> result;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    result = connection();
    return 0;
  });
  return result;
}

ILocalUser* ChannelProxySafe::safeGetLocalUser() {
  ILocalUser* result = nullptr;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    result = getLocalUser();
    return 0;
  });
  return result;
}

Status ChannelProxySafe::safeSetVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return setVideoEncoderConfiguration(config); });
}

Status ChannelProxySafe::safePushAudioFrame(const PushAudioFrame& frame, int source_id) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return pushAudioFrame(frame, source_id); });
}

bool ChannelProxySafe::safeSetSourceNumber(int number) {
  return runOnMajor(QOVIX_FROM_HERE, [&] { return setSourceNumber(number) ? 1 : 0; }) == 1;
}

Status ChannelProxySafe::safeEnableInEarMonitoring(bool enabled, bool include_audio_filter) {
  return statusOnMajor(QOVIX_FROM_HERE,
                       [&] { return enableInEarMonitoring(enabled, include_audio_filter); });
}

Status ChannelProxySafe::safeSetInEarMonitoringVolume(int volume) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return setInEarMonitoringVolume(volume); });
}

Status ChannelProxySafe::safeCreateDataStream(int* stream_id, bool reliable, bool ordered) {
  return statusOnMajor(QOVIX_FROM_HERE,
                       [&] { return createDataStream(stream_id, reliable, ordered); });
}

Status ChannelProxySafe::safeSendStreamMessage(int stream_id, const char* data, size_t length) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return sendStreamMessage(stream_id, data, length); });
}

Status ChannelProxySafe::safeGetUserInfoByUserAccount(const char* account, UserInfo* info) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return getUserInfoByUserAccount(account, info); });
}

Status ChannelProxySafe::safeGetUserInfoByUid(uint32_t uid, UserInfo* info) {
  return statusOnMajor(QOVIX_FROM_HERE, [&] { return getUserInfoByUid(uid, info); });
}

void ChannelProxySafe::onConnected(const TConnectionInfo& info, int reason) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onConnected(info, reason);
    return 0;
  });
}

void ChannelProxySafe::onReconnected(const TConnectionInfo& info, int reason) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onReconnected(info, reason);
    return 0;
  });
}

void ChannelProxySafe::onUserJoined(user_id_t user_id) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onUserJoined(user_id);
    return 0;
  });
}

void ChannelProxySafe::onUserLeft(user_id_t user_id, int reason) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onUserLeft(user_id, reason);
    return 0;
  });
}

void ChannelProxySafe::onPeerNetworkQuality(user_id_t user_id, int tx_quality, int rx_quality) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onPeerNetworkQuality(user_id, tx_quality, rx_quality);
    return 0;
  });
}

void ChannelProxySafe::onUserAudioTrackStateChanged(user_id_t user_id, int state, int reason,
                                                    int elapsed) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onUserAudioTrackStateChanged(user_id, state, reason, elapsed);
    return 0;
  });
}

void ChannelProxySafe::onUserVideoTrackStateChanged(user_id_t user_id, int state, int reason,
                                                    int elapsed) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onUserVideoTrackStateChanged(user_id, state, reason, elapsed);
    return 0;
  });
}

void ChannelProxySafe::onUserVideoTrackSubscribed(user_id_t user_id, const VideoTrackInfo& info,
                                                  const qovix_refptr<IRemoteVideoTrack>& track) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onUserVideoTrackSubscribed(user_id, info, track);
    return 0;
  });
}

void ChannelProxySafe::onUserInfoUpdated(user_id_t user_id, int media_info, bool value) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onUserInfoUpdated(user_id, media_info, value);
    return 0;
  });
}

void ChannelProxySafe::onLocalVideoTrackStatistics(const qovix_refptr<ILocalVideoTrack>& track,
                                                   const LocalVideoTrackStats& stats) {
  // The local user's uid is read from the connection on the major worker.
  runOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxy::onLocalVideoTrackStatistics(track, stats);
    return 0;
  });
}

bool ChannelProxySafe::anyLocalAudioTrackEnabled() {
  // The custom audio tracks belong to the API side.
  return runOnMajor(QOVIX_FROM_HERE,
                    [this] { return ChannelProxy::anyLocalAudioTrackEnabled() ? 1 : 0; }) == 1;
}

}  // namespace rtc
}  // namespace qovix
