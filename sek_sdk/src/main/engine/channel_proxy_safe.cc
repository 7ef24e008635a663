#include "sek_sdk/src/main/engine/channel_proxy_safe.h"

#include "sek_sdk/src/main/engine/major_task.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kSafeFile[] = "channel_proxy_safe";

}  // namespace

int ChannelProxySafe::onMajor(int line, const std::function<int()>& task) {
  return runOnMajor(commons::Location(kSafeFile, line), task);
}

int ChannelProxySafe::safeCleanupAfterLeave() {
  return onMajor(27, [this] { return cleanupAfterLeave(); });
}

int ChannelProxySafe::safeDoJoinChannel(const JoinChannelArgs& args) {
  return onMajor(31, [&] { return doJoinChannel(args); });
}

int ChannelProxySafe::safeLeaveChannel(const LeaveChannelOptions& options) {
  return onMajor(39, [&] { return leaveChannel(options); });
}

int ChannelProxySafe::safeUpdateMediaOptions(const ChannelMediaOptions& options) {
  return onMajor(43, [&] { return updateMediaOptions(options); });
}

int ChannelProxySafe::safeEnableLoopbackRecording(bool enabled) {
  return onMajor(47, [&] { return enableLoopbackRecording(enabled); });
}

ChannelMediaOptions ChannelProxySafe::safeGetMediaOptions() {
  ChannelMediaOptions options;
  onMajor(53, [&] {
    options = getMediaOptions();
    return 0;
  });
  return options;
}

int ChannelProxySafe::safeSetupRemoteVideo(uint32_t uid, void* view) {
  return onMajor(61, [&] { return setupRemoteVideo(uid, view); });
}

int ChannelProxySafe::safeSetRemoteRenderMode(uint32_t uid, int mode) {
  return onMajor(67, [&] { return setRemoteRenderMode(uid, mode); });
}

int ChannelProxySafe::safeMuteRemoteAudioStream(const char* user_id, bool mute) {
  return onMajor(77, [&] { return muteRemoteAudioStream(user_id, mute); });
}

int ChannelProxySafe::safeMuteRemoteVideoStream(const char* user_id, bool mute) {
  return onMajor(82, [&] { return muteRemoteVideoStream(user_id, mute); });
}

bool ChannelProxySafe::safeIsMainChannel() {
  return onMajor(96, [this] { return isMainChannel() ? 1 : 0; }) == 1;
}

bool ChannelProxySafe::safeIsAudioPublished() {
  return onMajor(100, [this] { return isAudioPublished() ? 1 : 0; }) == 1;
}

bool ChannelProxySafe::safeIsCameraPublished() {
  return onMajor(105, [this] { return isCameraPublished() ? 1 : 0; }) == 1;
}

bool ChannelProxySafe::safeIsScreenPublished() {
  return onMajor(110, [this] { return isScreenPublished() ? 1 : 0; }) == 1;
}

int ChannelProxySafe::safePushVideoFrame(const util::ExternalVideoFrame& frame) {
  return onMajor(115, [&] { return pushVideoFrame(frame); });
}

int ChannelProxySafe::safePushVideoFrameEx(const webrtc::VideoFrame& frame) {
  return onMajor(119, [&] { return pushVideoFrameEx(frame); });
}

int ChannelProxySafe::safePushEncodedVideoImage(const uint8_t* buffer, size_t length,
                                                const EncodedVideoFrameInfo& info) {
  return onMajor(125, [&] { return pushEncodedVideoImage(buffer, length, info); });
}

int ChannelProxySafe::safeRegisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  return onMajor(129, [&] { return registerVideoEncodedImageReceiver(receiver); });
}

int ChannelProxySafe::safeUnregisterVideoEncodedImageReceiver() {
  return onMajor(134, [this] { return unregisterVideoEncodedImageReceiver(); });
}

int ChannelProxySafe::safeRegisterVideoFrameObserver(IVideoFrameObserver* observer) {
  return onMajor(139, [&] { return registerVideoFrameObserver(observer); });
}

std::shared_ptr<IChannelConnection> ChannelProxySafe::safeGetConnection() {
  std::shared_ptr<IChannelConnection> result;
  onMajor(149, [&] {
    result = connection();
    return 0;
  });
  return result;
}

ILocalUser* ChannelProxySafe::safeGetLocalUser() {
  ILocalUser* result = nullptr;
  onMajor(158, [&] {
    result = getLocalUser();
    return 0;
  });
  return result;
}

int ChannelProxySafe::safeSetVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  return onMajor(166, [&] { return setVideoEncoderConfiguration(config); });
}

int ChannelProxySafe::safePushAudioFrame(const PushAudioFrame& frame, int source_id) {
  return onMajor(170, [&] { return pushAudioFrame(frame, source_id); });
}

bool ChannelProxySafe::safeSetSourceNumber(int number) {
  return onMajor(175, [&] { return setSourceNumber(number) ? 1 : 0; }) == 1;
}

int ChannelProxySafe::safeEnableInEarMonitoring(bool enabled, bool include_audio_filter) {
  return onMajor(208, [&] { return enableInEarMonitoring(enabled, include_audio_filter); });
}

int ChannelProxySafe::safeSetInEarMonitoringVolume(int volume) {
  return onMajor(212, [&] { return setInEarMonitoringVolume(volume); });
}

int ChannelProxySafe::safeCreateDataStream(int* stream_id, bool reliable, bool ordered) {
  return onMajor(224, [&] { return createDataStream(stream_id, reliable, ordered); });
}

int ChannelProxySafe::safeSendStreamMessage(int stream_id, const char* data, size_t length) {
  return onMajor(229, [&] { return sendStreamMessage(stream_id, data, length); });
}

int ChannelProxySafe::safeGetUserInfoByUserAccount(const char* account, UserInfo* info) {
  return onMajor(321, [&] { return getUserInfoByUserAccount(account, info); });
}

int ChannelProxySafe::safeGetUserInfoByUid(uint32_t uid, UserInfo* info) {
  return onMajor(325, [&] { return getUserInfoByUid(uid, info); });
}

void ChannelProxySafe::onConnected(const TConnectionInfo& info, int reason) {
  onMajor(248, [&] {
    ChannelProxy::onConnected(info, reason);
    return 0;
  });
}

void ChannelProxySafe::onReconnected(const TConnectionInfo& info, int reason) {
  onMajor(256, [&] {
    ChannelProxy::onReconnected(info, reason);
    return 0;
  });
}

void ChannelProxySafe::onUserJoined(user_id_t user_id) {
  onMajor(263, [&] {
    ChannelProxy::onUserJoined(user_id);
    return 0;
  });
}

void ChannelProxySafe::onUserLeft(user_id_t user_id, int reason) {
  onMajor(270, [&] {
    ChannelProxy::onUserLeft(user_id, reason);
    return 0;
  });
}

void ChannelProxySafe::onPeerNetworkQuality(user_id_t user_id, int tx_quality, int rx_quality) {
  onMajor(278, [&] {
    ChannelProxy::onPeerNetworkQuality(user_id, tx_quality, rx_quality);
    return 0;
  });
}

void ChannelProxySafe::onUserAudioTrackStateChanged(user_id_t user_id, int state, int reason,
                                                    int elapsed) {
  onMajor(295, [&] {
    ChannelProxy::onUserAudioTrackStateChanged(user_id, state, reason, elapsed);
    return 0;
  });
}

void ChannelProxySafe::onUserVideoTrackStateChanged(user_id_t user_id, int state, int reason,
                                                    int elapsed) {
  onMajor(313, [&] {
    ChannelProxy::onUserVideoTrackStateChanged(user_id, state, reason, elapsed);
    return 0;
  });
}

void ChannelProxySafe::onUserVideoTrackSubscribed(user_id_t user_id, const VideoTrackInfo& info,
                                                  const qovix_refptr<IRemoteVideoTrack>& track) {
  onMajor(330, [&] {
    ChannelProxy::onUserVideoTrackSubscribed(user_id, info, track);
    return 0;
  });
}

void ChannelProxySafe::onUserInfoUpdated(user_id_t user_id, int media_info, bool value) {
  onMajor(338, [&] {
    ChannelProxy::onUserInfoUpdated(user_id, media_info, value);
    return 0;
  });
}

void ChannelProxySafe::onLocalVideoTrackStatistics(const qovix_refptr<ILocalVideoTrack>& track,
                                                   const LocalVideoTrackStats& stats) {
  // The local user's uid is read from the connection on the major worker.
  onMajor(303, [&] {
    ChannelProxy::onLocalVideoTrackStatistics(track, stats);
    return 0;
  });
}

bool ChannelProxySafe::anyLocalAudioTrackEnabled() {
  // The custom audio tracks belong to the API side.
  return onMajor(346, [this] { return ChannelProxy::anyLocalAudioTrackEnabled() ? 1 : 0; }) == 1;
}

}  // namespace rtc
}  // namespace qovix
