#ifndef SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_INTERFACE_H_
#define SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_INTERFACE_H_

// The local user of a connection as the channel proxy and the engine use it:
// publishing local tracks, subscribing to remote users, the client role, the
// audio frame formats, observers and packet hooks, playout delay and the
// audio dumps. LocalUserImpl (local_user.h) is the one implementation.
//
//   ILocalUser* user = ...;
//   user->publishAudio(track);            // 0, -2, -8 or -19
//   user->subscribeVideo("alice", {1, false});

#include <cstddef>
#include <cstdint>

#include "sek_sdk/src/engine_adapter/base/connection_packet_records.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"

namespace qovix {
namespace rtc {

struct AudioOptions;

// Handed through the local user to the audio stream manager; defined by the
// audio and video tracks.
class IAudioFrameObserver;
class ITransportPacketObserver;
class IMediaControlPacketReceiver;
class IMediaControlPacketSender;

// The video stream manager's observers are the application's metadata
// observers: they receive the metadata carried by remote users' frames.
using IVideoStreamObserver = IMetadataObserver;

// A remote user's video stream information, as the call engine reports it.
struct UserVideoStreamInfo {
  uint32_t uid = 0;
  // 1 when the user's downscale level is 0, else 0.
  int32_t streamType = 0;
  uint8_t currentDownscaleLevel = 0;
  uint8_t totalDownscaleLevelCounts = 0;
};

// One user's entry of a volume report: uid 0 and user id "0" for the local
// user; the volume 0..255. The user id lives as long as the call.
struct AudioVolumeReportEntry {
  uint32_t uid = 0;
  user_id_t userId = nullptr;
  uint32_t volume = 0;
};

struct LocalAudioStats {
  int32_t numChannels = 0;
  int32_t sentSampleRate = 0;
  int32_t sentBitrate = 0;  // kbit/s
  int32_t payloadType = 0;
};

// Events of the local user's stream managers, called on the callback worker.
class ILocalUserObserver {
 public:
  virtual ~ILocalUserObserver() = default;
  virtual void onUserAudioTrackStateChanged(user_id_t user_id, int state, int reason, int elapsed) {
    (void)user_id, (void)state, (void)reason, (void)elapsed;
  }
  virtual void onUserVideoTrackStateChanged(user_id_t user_id, int state, int reason, int elapsed) {
    (void)user_id, (void)state, (void)reason, (void)elapsed;
  }
  virtual void onIntraRequestReceived() {}
  // Audio stream events (the calls hold a reference to the track).
  virtual void onLocalAudioTrackStateChanged(ILocalAudioTrack* track, int state, int error) {
    (void)track, (void)state, (void)error;
  }
  virtual void onAudioTrackPublishSuccess(ILocalAudioTrack* track) { (void)track; }
  virtual void onUserAudioTrackSubscribed(user_id_t user_id, IRemoteAudioTrack* track) {
    (void)user_id, (void)track;
  }
  // Video events of the video stream manager.
  virtual void onVideoTrackPublishSuccess(const qovix_refptr<ILocalVideoTrack>& track,
                                          int elapsed) {
    (void)track, (void)elapsed;
  }
  virtual void onLocalVideoTrackStateChanged(const qovix_refptr<ILocalVideoTrack>& track, int state,
                                             int error) {
    (void)track, (void)state, (void)error;
  }
  virtual void onUserVideoTrackSubscribed(user_id_t user_id, const VideoTrackInfo& info,
                                          const qovix_refptr<IRemoteVideoTrack>& track) {
    (void)user_id, (void)info, (void)track;
  }
  // A published local track's and a remote track's statistics, every
  // report tick while connected.
  virtual void onLocalVideoTrackStatistics(const qovix_refptr<ILocalVideoTrack>& track,
                                           const LocalVideoTrackStats& stats) {
    (void)track, (void)stats;
  }
  virtual void onRemoteVideoTrackStatistics(const qovix_refptr<IRemoteVideoTrack>& track,
                                            const RemoteVideoTrackStats& stats) {
    (void)track, (void)stats;
  }
  // `media_info`: 0 audio muted, 1 video muted, 4 video enabled, 8 local
  // video enabled.
  virtual void onUserInfoUpdated(user_id_t user_id, int media_info, bool value) {
    (void)user_id, (void)media_info, (void)value;
  }
  virtual void onRemoteVideoStreamInfoUpdated(const UserVideoStreamInfo& info) { (void)info; }
  // The remote users' volumes with their average, or the local user's alone
  // (count 1); `entries` lives as long as the call.
  virtual void onVolumeReport(const AudioVolumeReportEntry* entries, uint32_t count,
                              int32_t total) {
    (void)entries, (void)count, (void)total;
  }  // What the local user sends, every full poll while a track is published.
  virtual void onLocalAudioStatsReport(const LocalAudioStats& stats) { (void)stats; }
  // A remote user's receive statistics, every full poll.
  virtual void onRemoteAudioStatsReport(IRemoteAudioTrack* track,
                                        const RemoteAudioTrackStats& stats) {
    (void)track, (void)stats;
  }
};

struct AudioEncoderConfiguration {
  // Only profiles 0 to 6 exist.
  int32_t audioProfile = 0;
};

// In and out record of pullMixedAudioPcmData.
struct AudioPcmDataInfo {
  size_t sampleCount = 0;  // per channel, asked for
  size_t samplesOut = 0;   // filled by the call
  int64_t elapsedTimeMs = 0;
  int64_t ntpTimeMs = 0;
};

struct LocalAudioDetailedStats {
  uint32_t localSsrc = 0;
  int64_t bytesSent = 0;
  int32_t packetsSent = 0;
  int32_t internalCodec = 0;
};

struct VideoStreamStatistics {
  int32_t sentBitrateKbps = 0;
  int32_t sentFrameRate = 0;
  int32_t encodedWidth = 0;
  int32_t encodedHeight = 0;
};

// The first local video track's statistics, as the video stream manager
// keeps them.
struct LocalVideoStatisticsRecord {
  uint8_t bytes[64] = {};
};

// Results: 0 success, -1 refused, -2 invalid argument, -4 not supported,
// -8 wrong state or role, -19 already done.
class ILocalUser {
 public:
  virtual ~ILocalUser() = default;

  // Role and audio settings.
  virtual void setUserRole(int32_t role) = 0;
  virtual int32_t getUserRole() = 0;
  virtual int setAudioEncoderConfiguration(const AudioEncoderConfiguration& config) = 0;
  virtual bool getLocalAudioStatistics(LocalAudioDetailedStats& stats) = 0;

  // Publishing.
  virtual int publishAudio(qovix_refptr<ILocalAudioTrack> audio_track) = 0;
  virtual int unpublishAudio(qovix_refptr<ILocalAudioTrack> audio_track) = 0;
  virtual int publishVideo(qovix_refptr<ILocalVideoTrack> video_track) = 0;
  virtual int unpublishVideo(qovix_refptr<ILocalVideoTrack> video_track) = 0;

  // Audio subscriptions.
  virtual int subscribeAudio(user_id_t user_id) = 0;
  virtual int subscribeAllAudio() = 0;
  virtual int unsubscribeAudio(user_id_t user_id) = 0;
  virtual int unsubscribeAllAudio() = 0;

  // Playback audio and frame formats.
  virtual int adjustPlaybackSignalVolume(int volume) = 0;
  virtual int getPlaybackSignalVolume(int* volume) = 0;
  virtual bool pullMixedAudioPcmData(void* payload, AudioPcmDataInfo& info) = 0;
  virtual int setPlaybackAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) = 0;
  virtual int setRecordingAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) = 0;
  virtual int setMixedAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) = 0;
  virtual int setPlaybackAudioFrameBeforeMixingParameters(size_t channels,
                                                          uint32_t sample_rate_hz) = 0;
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  virtual int unregisterAudioFrameObserver(IAudioFrameObserver* observer) = 0;

  // Video subscriptions.
  virtual int subscribeVideo(user_id_t user_id, const VideoSubscriptionOptions& options) = 0;
  virtual int subscribeAllVideo(const VideoSubscriptionOptions& options) = 0;
  virtual int unsubscribeVideo(user_id_t user_id) = 0;
  virtual int unsubscribeAllVideo() = 0;

  virtual int setAudioVolumeIndicationParameters(int interval_ms, int smooth) = 0;

  // Observers and packet hooks.
  virtual int registerLocalUserObserver(ILocalUserObserver* observer) = 0;
  virtual int unregisterLocalUserObserver(ILocalUserObserver* observer) = 0;
  virtual IMediaControlPacketSender* getMediaControlPacketSender() = 0;
  virtual int registerMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) = 0;
  virtual int unregisterMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) = 0;
  // Sends the user-control message to the user of `user_account` (the
  // local user for the empty account).
  virtual int sendUserControlMessage(const char* user_account) = 0;

  virtual int initialize() = 0;

  // Records handed to the connection through the stream managers.
  virtual int sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) = 0;
  virtual int sendVideoRecord(const ConnectionVideoPacket& record) = 0;
  // Sent with its type cleared.
  virtual int sendVideoInfoRecord(const VideoReportPacketRecord& record) = 0;
  // A message on one of the connection's data streams (caller's thread):
  // -8 before initialisation, else the connection's answer.
  virtual int sendStreamMessage(uint16_t stream_id, const char* data, size_t length) = 0;

  virtual int registerTransportPacketObserver(ITransportPacketObserver* observer) = 0;
  // The audio options in force for this user's audio; -4 for users that
  // keep none.
  virtual int getAudioOptions(AudioOptions* options) {
    (void)options;
    return -4;
  }
  // Hands `options` to this user's audio engine (the application's layer):
  // 0 when applied, -1 when not, -8 before initialisation; -4 for users
  // that keep none.
  virtual int setAudioOptions(const AudioOptions& options) {
    (void)options;
    return -4;
  }
  virtual int setAudioEngineOption(const void* option) = 0;
  virtual int setAudioEngineParameter(int value) = 0;
  virtual void getVideoStreamStatistics(VideoStreamStatistics& stats) = 0;
  virtual void excludeCapability(uint8_t type, uint8_t id) = 0;

  // Playout.
  virtual int setVideoPlayoutDelayMaxMs(int ms) = 0;
  virtual int setVideoPlayoutDelayMinMs(int ms) = 0;
  virtual int setPrerendererSmooth(bool enabled) = 0;

  // Diagnostics.
  virtual int addDiagCommandObserver(uint32_t id) = 0;
  virtual int removeDiagCommandObserver(uint32_t id) = 0;
  virtual int startAudioDump(const char* location, const char* uuid, const char* passwd,
                             int64_t duration_ms, bool auto_upload) = 0;
  virtual int stopAudioDump(const char* location) = 0;

  virtual void registerVideoStreamObserver(IVideoStreamObserver* observer) = 0;
  virtual void unregisterVideoStreamObserver(IVideoStreamObserver* observer) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_INTERFACE_H_
