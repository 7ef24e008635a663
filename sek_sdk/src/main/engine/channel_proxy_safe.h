#ifndef SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_PROXY_SAFE_H_
#define SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_PROXY_SAFE_H_

// The form of the channel proxy the channel manager creates: every API
// operation runs as a synchronous task on the major worker (inline when the
// caller is already there), and the events that read the call context or
// change the remote video track map run their handlers there too.
//
//   ChannelProxySafe proxy(deps, connection, &handler, false, true);
//   Status result = proxy.safeUpdateMediaOptions(options);   // any thread
//
// A wrapper whose task the worker refused answers kErrNotInitialized, or the
// empty value (no options, null, false) for the wrappers that answer
// something else.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/main/engine/channel_proxy.h"

namespace qovix {
namespace rtc {

// Thread: any; the proxy's state is changed on the major worker only. Must
// not be destroyed on the callback worker or the major worker: the
// destruction waits for event calls on the one that may wait for the other.
class ChannelProxySafe : public ChannelProxy {
 public:
  using ChannelProxy::ChannelProxy;

  Status safeDoJoinChannel(const JoinChannelArgs& args);
  Status safeLeaveChannel(const LeaveChannelOptions& options);
  Status safeUpdateMediaOptions(const ChannelMediaOptions& options);
  Status safeEnableLoopbackRecording(bool enabled);
  ChannelMediaOptions safeGetMediaOptions();
  Status safeSetupRemoteVideo(uint32_t uid, void* view);
  Status safeSetRemoteRenderMode(uint32_t uid, int mode);
  Status safeMuteRemoteAudioStream(const char* user_id, bool mute);
  Status safeMuteRemoteVideoStream(const char* user_id, bool mute);
  bool safeIsMainChannel();
  bool safeIsAudioPublished();
  bool safeIsCameraPublished();
  bool safeIsScreenPublished();
  Status safePushAudioFrame(const PushAudioFrame& frame, int source_id);
  Status safePushVideoFrame(const util::ExternalVideoFrame& frame);
  Status safePushVideoFrameEx(const webrtc::VideoFrame& frame);
  Status safePushEncodedVideoImage(const uint8_t* buffer, size_t length,
                                   const EncodedVideoFrameInfo& info);
  Status safeRegisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver);
  Status safeUnregisterVideoEncodedImageReceiver();
  Status safeRegisterVideoFrameObserver(IVideoFrameObserver* observer);
  std::shared_ptr<IChannelConnection> safeGetConnection();
  ILocalUser* safeGetLocalUser();
  Status safeSetVideoEncoderConfiguration(const VideoEncoderConfiguration& config);
  bool safeSetSourceNumber(int number);
  Status safeEnableInEarMonitoring(bool enabled, bool include_audio_filter);
  Status safeSetInEarMonitoringVolume(int volume);
  Status safeCreateDataStream(int* stream_id, bool reliable, bool ordered);
  Status safeSendStreamMessage(int stream_id, const char* data, size_t length);
  Status safeGetUserInfoByUserAccount(const char* account, UserInfo* info);
  Status safeGetUserInfoByUid(uint32_t uid, UserInfo* info);
  Status safeCleanupAfterLeave();

  // The events moved to the major worker.
  void onConnected(const TConnectionInfo& info, int reason) override;
  void onReconnected(const TConnectionInfo& info, int reason) override;
  void onUserJoined(user_id_t user_id) override;
  void onUserLeft(user_id_t user_id, int reason) override;
  void onPeerNetworkQuality(user_id_t user_id, int tx_quality, int rx_quality) override;
  void onUserAudioTrackStateChanged(user_id_t user_id, int state, int reason, int elapsed) override;
  void onUserVideoTrackStateChanged(user_id_t user_id, int state, int reason, int elapsed) override;
  void onUserVideoTrackSubscribed(user_id_t user_id, const VideoTrackInfo& info,
                                  const qovix_refptr<IRemoteVideoTrack>& track) override;
  void onUserInfoUpdated(user_id_t user_id, int media_info, bool value) override;
  void onLocalVideoTrackStatistics(const qovix_refptr<ILocalVideoTrack>& track,
                                   const LocalVideoTrackStats& stats) override;

 protected:
  bool anyLocalAudioTrackEnabled() override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_PROXY_SAFE_H_
