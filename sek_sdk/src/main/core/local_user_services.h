#ifndef SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_SERVICES_H_
#define SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_SERVICES_H_

// What the local user drives below it, as it calls them: the audio and video
// stream managers of its connection, the media engine call with its bitrate
// split, and the diagnostics uploader. The makers are installed once per
// process (setLocalUserServices); a maker left empty gives the local user
// none of that object, and the operations that need it answer -8.
//
//   LocalUserServices services;
//   services.makeAudioStreamManager = [](const AudioStreamManagerConfig& c) {...};
//   setLocalUserServices(services);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"

namespace qovix {
namespace rtc {

struct AudioOptions;

class CallContext;
class RtcConnectionImpl;

// Media kinds of the engine call's network state.
constexpr int32_t kEngineMediaAudio = 1;
constexpr int32_t kEngineMediaVideo = 2;

// The media engine call of a connection (major worker).
class IEngineCall {
 public:
  virtual ~IEngineCall() = default;
  // Makes the call's bitrate split: per track when `per_track` (keyed by
  // the ids in `track_ids`), the default one otherwise. The split's key (its
  // address), which bitrate-range events of its tracks carry.
  virtual uint64_t setBitrateSplit(bool per_track, const std::vector<std::string>& track_ids) = 0;
  virtual void setNetworkState(int32_t media_kind, int32_t state) = 0;
  // Records the connection is about to send: a value (kind 0) and a
  // feedback entry (kind 2).
  virtual void recordValue(int32_t value) = 0;
  virtual void recordFeedback(int32_t first, int32_t second) = 0;
  virtual void* query(int a, int b, int c, int d) = 0;
  // The media-relay transport's send estimate for the call (bit/s, above
  // 0) and the loss fraction of the packets it sent (0 to 1). Calls whose
  // congestion controller estimates for itself ignore it.
  virtual void setNetworkEstimate(int64_t bps, float loss_fraction) {
    (void)bps;
    (void)loss_fraction;
  }
};

struct EngineCallConfig {
  RtcConnectionImpl* transport = nullptr;
  bool enableAudio = false;
  bool enableVideo = false;
  int32_t minBitrateBps = 0;
  int32_t startBitrateBps = 300000;
  int32_t maxBitrateBps = 22800000;
  int32_t transportType = 0;
  // Video asks for lost packets again and resends them ("rtc.video_resend").
  bool videoNack = true;
  uint64_t firstId = 0;
  uint64_t secondId = 0;
};

// The per-connection audio stream manager, owned by the local user (major
// worker unless said otherwise).
class IAudioStreamManager {
 public:
  virtual ~IAudioStreamManager() = default;
  virtual void setRole(int32_t role) = 0;
  virtual Status publish(const qovix_refptr<ILocalAudioTrack>& track) = 0;
  virtual Status unpublish(const qovix_refptr<ILocalAudioTrack>& track) = 0;
  virtual bool hasPublishedTrack() = 0;
  // Monotonic ms the publication started; 0 when nothing is published.
  virtual int64_t publicationStartMs() = 0;
  virtual Status unsubscribe(const std::string& user_id) = 0;
  virtual Status unsubscribeAll() = 0;
  virtual void setAllVideoEncodedFrameOnly(bool on) = 0;
  virtual void setEngineCall(std::weak_ptr<IEngineCall> call, bool with_default_split) = 0;
  virtual void connectionStopped() = 0;
  virtual void releaseEngineResources() = 0;
  virtual void pollTracks() = 0;
  virtual void pollTrackInfoAndNotify(bool report) = 0;
  virtual void onUserOnline(uint32_t uid, int32_t elapsed_ms) = 0;
  virtual void onUserOffline(uint32_t uid, int32_t reason) = 0;
  virtual void onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats) = 0;
  virtual void registerCallContextHandlers() = 0;
  virtual void unregisterCallContextHandlers() = 0;
  virtual void setTransportPacketObserver(ITransportPacketObserver* observer) = 0;
  virtual void setChannelProfile(int32_t profile) = 0;
  // The audio options in force; kErrFailed for managers that keep none.
  virtual Status getAudioOptions(AudioOptions* options) {
    (void)options;
    return kErrFailed;
  }
  // Merges `options` into the application's layer; ok when applied,
  // kErrFailed when refused or for managers that keep none.
  virtual Status setAudioOptions(const AudioOptions& options) {
    (void)options;
    return kErrFailed;
  }

  // Any thread (the manager runs its own tasks).
  virtual Status setAudioEncoderConfiguration(const AudioEncoderConfiguration& config) = 0;
  virtual Status adjustPlaybackSignalVolume(int volume) = 0;
  virtual Status getPlaybackSignalVolume(int* volume) = 0;
  // The least delay (ms) at which received audio plays; 0 for none.
  virtual void setMinimumPlayoutDelay(int delay_ms) { (void)delay_ms; }
  // Writes nothing and answers false when the samples asked for do not
  // fit in `capacity_bytes`.
  virtual bool pullMixedAudioPcmData(void* payload, size_t capacity_bytes,
                                     AudioPcmDataInfo& info) = 0;
  virtual Status setPlaybackAudioFrameParameters(size_t channels, uint32_t rate) = 0;
  virtual Status setRecordingAudioFrameParameters(size_t channels, uint32_t rate) = 0;
  virtual Status setMixedAudioFrameParameters(size_t channels, uint32_t rate) = 0;
  virtual Status setPlaybackAudioFrameBeforeMixingParameters(size_t channels, uint32_t rate) = 0;
  virtual Status registerAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  virtual Status unregisterAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  virtual Status setAudioVolumeIndicationParameters(int interval_ms, int smooth) = 0;
  virtual bool getLocalAudioStatistics(LocalAudioDetailedStats& stats) = 0;
  virtual Status setAudioEngineOption(const void* option) = 0;
  virtual Status setAudioEngineParameter(int value) = 0;
  // A copy goes to the connection's audio send; its result.
  virtual Status sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) = 0;

  // Dumps into `path` (a file the caller has named, never created here
  // before): ok or kErrFailed.
  virtual Status startFrameDump(const std::string& location, const std::string& path,
                                int64_t max_size_bytes) = 0;
  virtual Status stopFrameDump(const std::string& location) = 0;
  // The echo canceller's dump: true when it started.
  virtual bool startAecDump(const std::string& path, int64_t max_size_bytes) = 0;
  virtual Status stopAecDump() = 0;
};

// The per-connection video stream manager (major worker unless said
// otherwise).
class IVideoStreamManager {
 public:
  virtual ~IVideoStreamManager() = default;
  virtual void setRole(int32_t role) = 0;
  virtual int publish(const qovix_refptr<ILocalVideoTrack>& track) = 0;
  virtual int unpublish(const qovix_refptr<ILocalVideoTrack>& track) = 0;
  virtual bool hasPublishedTrack() = 0;
  virtual int64_t publicationStartMs() = 0;
  // -1 with more than one published track, 0 with none, else its state.
  virtual int publishedTrackState() = 0;
  virtual int unsubscribe(const std::string& user_id) = 0;
  virtual int subscribeAllVideo(const VideoSubscriptionOptions& options) = 0;
  virtual int unsubscribeAll() = 0;
  virtual void setEngineCall(std::weak_ptr<IEngineCall> call) = 0;
  virtual void connectionStarted() = 0;
  virtual void connectionStopped() = 0;
  virtual void releaseEngineResources() = 0;
  virtual void pollTracks(bool report) = 0;
  virtual void reportStep() = 0;
  virtual void periodicStatistics() = 0;
  virtual void setPlayoutDelayMaxMs(int ms) = 0;
  virtual void setPlayoutDelayMinMs(int ms) = 0;
  // The minimum playout delay of received video that the local user's role
  // asks for (ms; -1 none); the settings above win over it.
  virtual void setRolePlayoutDelayMinMs(int ms) { (void)ms; }
  // The relays' target bitrate (kbps) for every published video track.
  virtual void setEncoderTargetBitrate(int32_t kbps) { (void)kbps; }
  virtual void setPrerendererSmoothOff(bool off) = 0;
  virtual void onUserOnline(uint32_t uid, int32_t elapsed_ms) = 0;
  virtual void onUserOffline(uint32_t uid, int32_t reason) = 0;
  virtual void onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats) = 0;
  virtual void applyKeyFrameFallback(int factor) = 0;
  virtual void registerCallContextHandlers() = 0;
  virtual void unregisterCallContextHandlers() = 0;
  virtual void setTransportPacketObserver(ITransportPacketObserver* observer) = 0;
  virtual void registerVideoStreamObserver(IVideoStreamObserver* observer) = 0;
  virtual void unregisterVideoStreamObserver(IVideoStreamObserver* observer) = 0;
  virtual void getStatistics(VideoStreamStatistics& stats) = 0;
  virtual bool firstLocalStatistics(LocalVideoStatisticsRecord& out) = 0;
  // Any thread.
  // A copy goes to the connection's video send (the video record with its
  // uid and receive time cleared, the info record with its uid cleared, so
  // that its user id names the user); the connection's result.
  virtual int sendVideoRecord(const ConnectionVideoPacket& record) = 0;
  virtual int sendVideoInfoRecord(const VideoReportPacketRecord& record) = 0;
  virtual IMediaControlPacketSender* getMediaControlPacketSender() = 0;
  // The milestones of the current call's video (connection_local_user.h);
  // zeros from managers that keep none.
  virtual LocalVideoTiming videoTiming() { return LocalVideoTiming(); }
  // The relays' word on the local video (major worker).
  virtual void onVideoSendInfo(int32_t kind, const VideoSendInfo& info) {
    (void)kind;
    (void)info;
  }
  // The call's link to the relays was lost and is back (major worker).
  virtual void onLinkRejoined() {}
  virtual int registerMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) = 0;
  // Once it returns the receiver is not called again.
  virtual int unregisterMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) = 0;
};

// How the connection's audio engine object is to be made: with the audio
// device when the connection records or plays out, else without it, pulled
// at the subscription format when that format is valid.
struct AudioEngineChoice {
  bool enableAudioDevice = false;
  bool enableAudioProcessor = true;
  bool pullMode = false;
  uint32_t sampleRateHz = 0;
  size_t numberOfChannels = 0;
};

// What a stream manager is made with.
struct StreamManagerConfig {
  RtcConnectionImpl* connection = nullptr;
  bool enableAudioRecordingOrPlayout = true;
  AudioSubscriptionOptions audioSubscriptionOptions;
  uint8_t recvType = 0;
  AudioEngineChoice audioEngine;
  std::shared_ptr<AudioVideoSynchronizer> synchronizer;
  std::shared_ptr<commons::ObserverManager<ILocalUserObserver>> observers;
};

// A debug command as the service would send it.
struct DiagDebugCommand {
  std::string name;
  std::string uuid;
  int32_t flag = 1;
  std::map<std::string, std::string> parameters;
};

// The diagnostics uploader of a connection (major worker). The operations
// keep the uploader's own names.
class IDiagUploader {
 public:
  virtual ~IDiagUploader() = default;
  virtual void AddCommandObserver(uint32_t id) = 0;     // NOLINT(readability-identifier-naming)
  virtual void RemoveCommandObserver(uint32_t id) = 0;  // NOLINT(readability-identifier-naming)
  virtual void ForwardDebugCommand(                     // NOLINT(readability-identifier-naming)
      const DiagDebugCommand& command) = 0;
};

class LocalUserImpl;

struct LocalUserServices {
  std::function<std::unique_ptr<IAudioStreamManager>(const StreamManagerConfig&)>
      makeAudioStreamManager;
  std::function<std::shared_ptr<IVideoStreamManager>(const StreamManagerConfig&)>
      makeVideoStreamManager;
  // Null when neither audio nor video is enabled.
  std::function<std::shared_ptr<IEngineCall>(const EngineCallConfig&)> makeEngineCall;
  std::function<std::unique_ptr<IDiagUploader>(LocalUserImpl*, CallContext*)> makeDiagUploader;
  // Where dump files go; the SDK's log folder when empty.
  std::function<std::string()> logFolder;
  // Monotonic ms; the system's when empty.
  std::function<int64_t()> clock;
};

// Valid: 1 or 2 channels, a rate, and 2 bytes per sample and channel.
bool validAudioSubscriptionOptions(const AudioSubscriptionOptions& options);
AudioEngineChoice chooseAudioEngine(bool enable_recording_or_playout,
                                    const AudioSubscriptionOptions& options);

// Any thread; local users made afterwards use them.
void setLocalUserServices(LocalUserServices services);
LocalUserServices localUserServices();

// The payload of the track bitrate-range event: a bitrate split (by its key)
// moved the range of its tracks.
struct TrackBitrateRangeEvent {
  uint64_t splitKey = 0;
  int32_t minKbps = 0;
  int32_t maxKbps = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_SERVICES_H_
