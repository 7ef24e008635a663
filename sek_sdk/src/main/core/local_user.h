#ifndef SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_H_
#define SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_H_

// LocalUserImpl: the local user of one RTC connection. It publishes local
// tracks through its audio and video stream managers, keeps the media engine
// call while anything is published or the connection is up, records the
// subscriptions in the peer manager, answers the call's capability queries,
// follows remote presence, and runs the audio dumps of the connection.
//
//   // The service's connections have one; others after installLocalUserImpl().
//   ILocalUser* user = connection->getLocalUser()->localUser();
//   user->publishAudio(track);

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk_private/src/call_types/capability.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

class ReceiveHub;
class StatsCollector;
class TrackBitrateListener;

// The dump locations of the audio path, in path order.
const std::vector<std::string>& audioDumpLocations();

// Thread: the major worker owns the state; role, initialized and the
// observer manager may be read (and the observers changed) from any thread.
class LocalUserImpl : public ILocalUser, public SignalSubscriber {
 public:
  static constexpr int kTickIntervalMs = 200;
  static constexpr int kReportIntervalMs = 2000;
  static constexpr int kPublishStatIntervalMs = 3000;
  static constexpr int64_t kMaxAudioDumpMs = 150000;

  // On the major worker (`config.worker`); runs initialize() at once.
  LocalUserImpl(const LocalUserConfig& config, std::function<std::shared_ptr<PeerManager>()> peers);
  ~LocalUserImpl() override;
  LocalUserImpl(const LocalUserImpl&) = delete;
  LocalUserImpl& operator=(const LocalUserImpl&) = delete;

  // ILocalUser.
  void setUserRole(int32_t role) override;
  int32_t getUserRole() override;
  int setAudioEncoderConfiguration(const AudioEncoderConfiguration& config) override;
  bool getLocalAudioStatistics(LocalAudioDetailedStats& stats) override;
  int publishAudio(qovix_refptr<ILocalAudioTrack> audio_track) override;
  int unpublishAudio(qovix_refptr<ILocalAudioTrack> audio_track) override;
  int publishVideo(qovix_refptr<ILocalVideoTrack> video_track) override;
  int unpublishVideo(qovix_refptr<ILocalVideoTrack> video_track) override;
  int subscribeAudio(user_id_t user_id) override;
  int subscribeAllAudio() override;
  int unsubscribeAudio(user_id_t user_id) override;
  int unsubscribeAllAudio() override;
  int adjustPlaybackSignalVolume(int volume) override;
  int getPlaybackSignalVolume(int* volume) override;
  bool pullMixedAudioPcmData(void* payload, AudioPcmDataInfo& info) override;
  int setPlaybackAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) override;
  int setRecordingAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) override;
  int setMixedAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) override;
  int setPlaybackAudioFrameBeforeMixingParameters(size_t channels,
                                                  uint32_t sample_rate_hz) override;
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int unregisterAudioFrameObserver(IAudioFrameObserver* observer) override;
  int subscribeVideo(user_id_t user_id, const VideoSubscriptionOptions& options) override;
  int subscribeAllVideo(const VideoSubscriptionOptions& options) override;
  int unsubscribeVideo(user_id_t user_id) override;
  int unsubscribeAllVideo() override;
  int setAudioVolumeIndicationParameters(int interval_ms, int smooth) override;
  int registerLocalUserObserver(ILocalUserObserver* observer) override;
  int unregisterLocalUserObserver(ILocalUserObserver* observer) override;
  IMediaControlPacketSender* getMediaControlPacketSender() override;
  int registerMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) override;
  int unregisterMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) override;
  int sendUserControlMessage(const char* user_account) override;
  int initialize() override;
  int sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) override;
  int sendVideoRecord(const ConnectionVideoPacket& record) override;
  int sendStreamMessage(uint16_t stream_id, const char* data, size_t length) override;
  int sendVideoInfoRecord(const VideoReportPacketRecord& record) override;
  int registerTransportPacketObserver(ITransportPacketObserver* observer) override;
  // The audio stream manager's options; -1 without one.
  int getAudioOptions(AudioOptions* options) override;
  // On the major worker; -8 before initialisation, -1 without an audio
  // stream manager or when it refuses.
  int setAudioOptions(const AudioOptions& options) override;
  int setAudioEngineOption(const void* option) override;
  int setAudioEngineParameter(int value) override;
  void getVideoStreamStatistics(VideoStreamStatistics& stats) override;
  void excludeCapability(uint8_t type, uint8_t id) override;
  int setVideoPlayoutDelayMaxMs(int ms) override;
  int setVideoPlayoutDelayMinMs(int ms) override;
  int setPrerendererSmooth(bool enabled) override;
  int addDiagCommandObserver(uint32_t id) override;
  int removeDiagCommandObserver(uint32_t id) override;
  int startAudioDump(const char* location, const char* uuid, const char* passwd,
                     int64_t duration_ms, bool auto_upload) override;
  int stopAudioDump(const char* location) override;
  void registerVideoStreamObserver(IVideoStreamObserver* observer) override;
  void unregisterVideoStreamObserver(IVideoStreamObserver* observer) override;

  // What the connection calls.
  void onConnect();
  void onDisconnect();
  int setChannelProfile(int32_t profile);
  int getPublishedVideoState();
  int getLocalVideoStatistics(LocalVideoStatisticsRecord& out);
  // A record the connection is about to send: kind 0 a value, kind 2 a
  // feedback entry (`first`, `second`).
  void onConnectionSendRecord(uint8_t kind, int32_t first, int32_t second);

  // Audio frame dumps (what the diagnostics uploader calls): 0, -1, -4 or -8.
  int startAudioFrameDump(const std::string& location, int64_t max_size_bytes);
  int stopAudioFrameDump(const std::string& location, std::vector<std::string>* files);
  // The dump file's name for `location`, or empty for a location that is
  // not a dump location.
  std::string audioDumpFileName(const std::string& location);

  // The call context's signals.
  void onJoinSuccess();
  void onLeaveChannel();
  void onUserOnline(uint32_t uid, int32_t elapsed_ms);
  void onUserOffline(uint32_t uid, int32_t reason);
  void onQueryLocalCapabilities(CapabilityMap& out);
  void onRemoteCapabilitiesChanged(const CapabilityMap& set);
  void onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats);

  // The periodic steps (also driven by tests).
  void runTick();
  void runPublishStatTick();

  // Inspection.
  bool hasEngineCall() const { return engine_call_ != nullptr; }
  RtcConnectionImpl* connection() const { return connection_; }
  // The engine call's query answer, null without one (any thread; the
  // engine call is read on the major worker).
  void* queryEngineCall(int a, int b, int c, int d);
  // Passes the transport's send estimate to the engine call (major worker).
  void applyNetworkEstimate(int64_t bps, float loss_fraction);
  // The call's playout delays to the stream managers' received media (ms;
  // -1 none). Any thread.
  void applyPlayoutDelays(int32_t audio_ms, int32_t video_ms);
  // The relays' target bitrate (kbps) to the published video. Any thread.
  void setVideoEncoderTargetBitrate(int32_t kbps);
  // Stores `observer` (null clears it) where received and sent packets are
  // shown; once this returns the one it replaced is not called again, since
  // every packet is shown on the major worker. Any thread.
  void setTransportPacketObserver(ITransportPacketObserver* observer);
  // The video stream manager's milestones of the current call (zeros
  // without one). Any thread.
  LocalVideoTiming getLocalVideoTiming();
  // The relays' word on the local video, for the video stream manager.
  void onVideoSendInfo(int32_t kind, const VideoSendInfo& info);
  // The call's link to the relays was lost and is back, for the video
  // stream manager.
  void onLinkRejoined();
  // Asks the user named `user_id` for a key frame of its video (an intra
  // request through the call manager): 0, or kErrFailed without a call or
  // for a user the call does not know. The connection's video send queue
  // or the major worker.
  int sendIntraRequest(const std::string& user_id);
  bool hasPublishStatTimer() const { return publish_stat_timer_ != nullptr; }
  const std::shared_ptr<commons::ObserverManager<ILocalUserObserver>>& observers() const {
    return observers_;
  }
  std::shared_ptr<PeerManager> peerManager() const { return peers_ ? peers_() : nullptr; }
  // The peer manager the receive hub tells of every received packet; the
  // hub holds it for its own life, so that a packet takes no reference.
  void setReceivePeerManager(std::shared_ptr<PeerManager> peers);

 private:
  friend class TrackBitrateListener;

  int runOnMajor(const commons::Location& location, const std::function<int()>& task);
  void initializeTask();
  void teardownTask();
  void ensureEngineCall();
  void releaseEngineCallIfIdle(bool force);
  void releaseEngineCall();
  void updatePublishStatTimer();
  void registerProtocolEventHandlers();
  void unregisterProtocolEventHandlers();
  void onTrackBitrateRange(const TrackBitrateRangeEvent& event);
  bool subscriptionAllowed(const std::string& user_id);
  int64_t nowMs() const;
  uint32_t localUid();
  int stopAudioFrameDumpTask(const std::string& location, std::vector<std::string>* files);

  RtcConnectionImpl* connection_;
  commons::BaseWorker* worker_;
  CallContext* call_;
  std::atomic<bool> initialized_{false};
  std::atomic<int32_t> role_;
  std::shared_ptr<commons::ObserverManager<ILocalUserObserver>> observers_;
  std::shared_ptr<AudioVideoSynchronizer> synchronizer_;
  // The collector the synchroniser joined (major worker).
  std::weak_ptr<StatsCollector> stats_collector_;
  commons::IoTimerPtr tick_timer_;
  int64_t last_video_report_ms_ = 0;
  int64_t last_track_report_ms_ = 0;
  std::shared_ptr<IVideoStreamManager> video_;
  std::unique_ptr<IAudioStreamManager> audio_;
  std::function<std::shared_ptr<PeerManager>()> peers_;
  std::map<uint8_t, std::vector<uint8_t>> excluded_capabilities_;
  std::shared_ptr<IEngineCall> engine_call_;
  LocalUserConfig config_;
  LocalUserServices services_;
  std::unique_ptr<IDiagUploader> diag_uploader_;
  std::map<std::string, std::vector<std::string>> running_frame_dumps_;
  struct AudioDumpRequest {
    bool autoUpload = false;
    std::string uuid;
  };
  std::map<std::string, AudioDumpRequest> running_audio_dumps_;
  // The dump files this local user created (by path): only these may be
  // deleted, and only while still empty.
  std::map<std::string, bool> created_dump_files_;
  commons::IoTimerPtr publish_stat_timer_;
  std::shared_ptr<TrackBitrateListener> registry_listener_;
  uint64_t track_bitrate_split_ = 0;
  std::unique_ptr<ReceiveHub> receive_hub_;
  bool cap_logged_ = false;
};

// The connection's side of a local user: it owns the LocalUserImpl and
// carries the connection's calls to it.
// Thread: the major worker.
class ConnectionLocalUserImpl : public IConnectionLocalUser {
 public:
  explicit ConnectionLocalUserImpl(const LocalUserConfig& config);
  ~ConnectionLocalUserImpl() override;

  ILocalUser* localUser() override { return user_.get(); }
  LocalUserImpl* impl() { return user_.get(); }

  void setChannelProfile(int32_t profile) override { user_->setChannelProfile(profile); }
  void setVideoPlayoutDelayMaxMs(int32_t ms) override { user_->setVideoPlayoutDelayMaxMs(ms); }
  void setVideoPlayoutDelayMinMs(int32_t ms) override { user_->setVideoPlayoutDelayMinMs(ms); }
  void setPrerendererSmooth(bool on) override { user_->setPrerendererSmooth(on); }
  void resetForLeave() override { user_->onDisconnect(); }
  LocalVideoTiming getLocalVideoTiming() override { return user_->getLocalVideoTiming(); }
  void onVideoSendInfo(int32_t kind, const VideoSendInfo& info) override {
    user_->onVideoSendInfo(kind, info);
  }
  void onLinkRejoined() override { user_->onLinkRejoined(); }
  void attachPeerManager(std::shared_ptr<PeerManager> manager) override;
  void prepareJoin() override { user_->onConnect(); }
  int sendIntraRequest(const std::string& user_id) override {
    return user_->sendIntraRequest(user_id);
  }

  int subscribeAudio(user_id_t user_id) override { return user_->subscribeAudio(user_id); }
  int unsubscribeAudio(user_id_t user_id) override { return user_->unsubscribeAudio(user_id); }
  int subscribeAllAudio() override { return user_->subscribeAllAudio(); }
  int unsubscribeAllAudio() override { return user_->unsubscribeAllAudio(); }
  int subscribeVideo(user_id_t user_id, const VideoSubscriptionOptions& options) override {
    return user_->subscribeVideo(user_id, options);
  }
  int unsubscribeVideo(user_id_t user_id, const VideoSubscriptionOptions& options) override {
    (void)options;
    return user_->unsubscribeVideo(user_id);
  }
  int subscribeAllVideo(const VideoSubscriptionOptions& options) override {
    return user_->subscribeAllVideo(options);
  }
  int unsubscribeAllVideo(const VideoSubscriptionOptions& options) override {
    (void)options;
    return user_->unsubscribeAllVideo();
  }
  void* queryEngineCall(int a, int b, int c, int d) override {
    return user_->queryEngineCall(a, b, c, d);
  }
  void applyNetworkEstimate(int64_t bps, float loss_fraction) override {
    user_->applyNetworkEstimate(bps, loss_fraction);
  }
  void applyPlayoutDelays(int32_t audio_ms, int32_t video_ms) override {
    user_->applyPlayoutDelays(audio_ms, video_ms);
  }
  void setVideoEncoderTargetBitrate(int32_t kbps) override {
    user_->setVideoEncoderTargetBitrate(kbps);
  }
  void setTransportPacketObserver(ITransportPacketObserver* observer) override {
    user_->setTransportPacketObserver(observer);
  }

 private:
  std::unique_ptr<LocalUserImpl> user_;
};

// A LocalUserImpl for the connection of `config`; the service's connections
// get theirs from here unless another maker is installed.
std::unique_ptr<IConnectionLocalUser> makeLocalUserImpl(const LocalUserConfig& config);
// Installs makeLocalUserImpl for the connections made afterwards, also for
// connections whose services name no fallback.
void installLocalUserImpl();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_LOCAL_USER_H_
