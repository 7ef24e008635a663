#ifndef SEK_SDK_SRC_MAIN_ENGINE_RTC_ENGINE_IMPL_H_
#define SEK_SDK_SRC_MAIN_ENGINE_RTC_ENGINE_IMPL_H_

// The RTC engine and what it is made of: the engine facade (this header, with
// its operations on the main connection spread over rtc_engine_calls.cc,
// rtc_engine_video.cc, rtc_engine_audio_json.cc and rtc_engine_observers.cc),
// the slot that makes engines (rtc_engine_interface.h), the channel manager and
// its channel proxies in their thread-safe form (channel_manager.h,
// channel_proxy.h, channel_proxy_safe.h), the channel media options
// (channel_media_options.h), the local track manager (local_track_manager.h),
// the remote video track map (remote_video_track_map.h), the media player
// registry with its mixing and effects (media_player_manager.h), the live
// stream proxy that publishes the main channel to CDN (live_stream_proxy.h) and
// the synchronous task on the major worker every operation runs in
// (major_task.h).
// Thread: any calls in; the state lives on the major worker and events reach
// the application on the callback worker. Pushed audio and raw video run on
// the caller's thread through the channel manager's table of push senders,
// without the major worker.
//
// The RTC engine itself: the facade an application (or the Java natives)
// reaches through createQovixRtcEngine(). initializeEx() takes a reference
// on the process's service and builds the engine's satellites (media player
// manager, local track manager, channel manager and the main connection);
// release() tears them down again in the reverse order.
//
//   RtcEngine* engine = createQovixRtcEngine();
//   RtcEngineContextEx context;
//   context.eventHandler = &handler;          // events arrive on the callback worker
//   context.appId = app_id;                   // exactly 32 characters
//   engine->initializeEx(context);
//   engine->setClientRole(1);
//   engine->joinChannel(token, "room", "", 1001);
//   ...
//   engine->leaveChannel();
//   engine->release(true);

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/main/core/audio/audio_device_manager.h"
#include "sek_sdk/src/main/core/qovix_service_observer.h"
#include "sek_sdk/src/main/engine/channel_media_options.h"
#include "sek_sdk/src/main/engine/live_stream_proxy.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

struct cJSON;

namespace qovix {
namespace base {
class QovixService;
}  // namespace base

namespace rtc {

class ChannelManager;
class ExtensionFilterRegistry;
class IChannelConnection;
class ILocalUser;
class LocalTrackManager;
class MediaPlayerManager;

// Thread: the major worker owns the engine's own state (default options,
// channel name); public operations run on the caller's thread and move their
// work there.
class RtcEngineImpl : public RtcEngine,
                      public IAudioDeviceManagerObserver,
                      public base::IQovixServiceObserver {
 public:
  RtcEngineImpl();
  ~RtcEngineImpl() override;
  RtcEngineImpl(const RtcEngineImpl&) = delete;
  RtcEngineImpl& operator=(const RtcEngineImpl&) = delete;

  // Life cycle.
  int initialize(const RtcEngineContext& context) override;
  int initialize(const RtcEngineContext2& context) override;
  int initializeEx(const RtcEngineContextEx& context) override;
  int queryInterface(int id, void** out) override;
  void release(bool sync) override;
  // The SDK's version text, its build number in *build when not null.
  static const char* getVersion(int* build);
  static const char* getErrorDescription(int code);

  // Event handlers.
  bool registerEventHandler(IRtcEngineEventHandler* handler) override;
  bool unregisterEventHandler(IRtcEngineEventHandler* handler) override;

  // Channels.
  int joinChannel(const char* token, const char* channel_id, const char* info,
                  uint32_t uid) override;
  int joinChannel(const char* token, const char* channel_id, uint32_t uid,
                  const ChannelMediaOptions& options) override;
  int joinChannelEx(const char* token, const char* channel_id, uint32_t uid,
                    const ChannelMediaOptions& options, IRtcEngineEventHandler* handler,
                    conn_id_t* connection_id) override;
  int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                 const char* user_account) override;
  int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                 const char* user_account,
                                 const ChannelMediaOptions& options) override;
  int joinChannelWithUserAccountEx(const char* token, const char* channel_id,
                                   const char* user_account, const ChannelMediaOptions& options,
                                   IRtcEngineEventHandler* handler,
                                   conn_id_t* connection_id) override;
  int updateChannelMediaOptions(const ChannelMediaOptions& options,
                                conn_id_t connection_id) override;
  int leaveChannel() override;
  int leaveChannel(const LeaveChannelOptions& options) override;
  int leaveChannelEx(const char* channel_id, conn_id_t connection_id) override;
  int renewToken(const char* token) override;
  int setChannelProfile(int profile) override;
  // The platform's answer (the Android bridge asks Java); false without one.
  bool isSpeakerphoneEnabled() override;
  int setClientRole(int role) override;
  int getConnectionState(conn_id_t connection_id) override;
  int registerLocalUserAccount(const char* app_id, const char* user_account) override;
  int getUserInfoByUserAccount(const char* user_account, UserInfo* info,
                               conn_id_t connection_id) override;
  int getUserInfoByUid(uint32_t uid, UserInfo* info, conn_id_t connection_id) override;

  // Call services on the main connection (rtc_engine_calls.cc). The echo
  // test and the rating answer once queued; their results arrive as API
  // call reports.
  int startEchoTest() override;
  int stopEchoTest() override;
  int startLastmileProbeTest(const LastmileProbeConfig& config) override;
  int stopLastmileProbeTest() override;
  int createDataStream(int* stream_id, bool reliable, bool ordered,
                       conn_id_t connection_id) override;
  int sendStreamMessage(int stream_id, const char* data, size_t length,
                        conn_id_t connection_id) override;
  int sendCustomReportMessage(const char* id, const char* category, const char* event,
                              const char* label, int value, conn_id_t connection_id) override;
  // -1 outside a call.
  int getCallId(std::string* call_id) override;
  int rate(const char* call_id, int rating, const char* description) override;
  int complain(const char* call_id, const char* description) override;
  int setEncryptionMode(const char* encryption_mode) override;
  int setEncryptionSecret(const char* secret) override;
  int enableEncryption(bool enabled, const EncryptionConfig& config,
                       conn_id_t connection_id) override;
  int notifyNetworkChange(const base::NetworkInfo& info) override;
  int reportPravikCounters(const int* counter_id, const int* value, int count,
                           const char* user_id) override;
  int registerPacketObserver(ITransportPacketObserver* observer) override;
  int registerMediaMetadataObserver(IMetadataObserver* observer, int type) override;
  bool isLocalAudioTrackEnabled() override;
  int postToMajorWorker(std::function<void()> task) override;
  // The encoder configuration of an external video source: as
  // setVideoEncoderConfiguration() takes it.
  int setExternalVideoConfigEx(const VideoEncoderConfiguration& config,
                               conn_id_t connection_id) override;
  int setLogLevel(unsigned level) override;
  int setProfile(const char* profile, bool merge) override;
  int getProfile(char* out, size_t size) override;

  // The audio device manager's and the service's reports (rtc_engine_
  // observers.cc), on the thread that reports them (the callback worker):
  // each becomes an event for the initialisation handler.
  void onDeviceStateChanged() override;
  void onRoutingChanged(int32_t route) override;
  void onUserAccountRegistered(uint32_t uid, const char* user_account) override;
  void onLocalUserRegistered(uint32_t uid, const char* user_account);
  // The last route the audio device manager reported; -1 before one.
  int currentAudioRoute() const { return current_audio_route_.load(); }

  // Parameters and logging.
  int setParameters(const char* parameters) override;
  int getParameters(const char* key, char* out, size_t size) override;
  int setVideoOptionsJson(const char* json) override;
  int getVideoOptionsJson(char* buffer, size_t size) override;
  // Audio options and the audio session as JSON objects
  // (rtc_engine_audio_json.cc). The getters write the whole text,
  // terminated, or answer -2 when it does not fit in `size` bytes.
  int setAudioOptionParams(const char* params) override;
  int getAudioOptionParams(char* out, size_t size) override;
  int setAudioSessionParams(const char* params) override;
  int getAudioSessionParams(char* out, size_t size) override;
  int setLogFile(const char* file_path) override;
  int setLogFilter(unsigned filter) override;
  int setLogFileSize(unsigned file_size_in_kbytes) override;
  int setLogLevelEx(unsigned filter) override;
  int writeLog(int level, const char* text) override;
  // Debug commands from the operator's network may start audio dumps.
  int enableRemoteDumps(bool enabled) override;
  int enableStatsService(bool enabled, const char* secret) override;

  // Publishing the main channel's streams to CDN addresses.
  int addPublishStreamUrl(const char* url, bool transcoding_enabled) override;
  int removePublishStreamUrl(const char* url) override;
  int setLiveTranscoding(const LiveTranscoding& transcoding) override;

  // Audio (rtc_engine_audio.cc).
  int enableAudio() override;
  int disableAudio() override;
  int enableLocalAudio(bool enabled) override;
  // -8 unless the main channel's role is broadcaster.
  int enableLocalAudioInternal(bool enabled, bool update_default);
  int muteLocalAudioStream(bool mute) override;
  int muteAllRemoteAudioStreams(bool mute) override;
  // Every connection's remote users' frames before mixing reach the audio
  // frame observer in this format.
  int setPlaybackAudioFrameBeforeMixingParameters(int sample_rate, int channel) override;
  int setDefaultMuteAllRemoteAudioStreams(bool mute) override;
  int muteRemoteAudioStream(uint32_t uid, bool mute, conn_id_t connection_id) override;
  int startAudioRecording(const char* file_path, int quality) override;
  int stopAudioRecording() override;
  // -7 without a main connection; -2 for a profile or scenario above 6.
  int setAudioProfile(int profile) override;
  int setAudioProfile(int profile, int scenario) override;
  // The mode and the samples per call are only traced.
  int setRecordingAudioFrameParameters(int sample_rate, int channel, int mode,
                                       int samples_per_call) override;
  int setPlaybackAudioFrameParameters(int sample_rate, int channel, int mode,
                                      int samples_per_call) override;
  int setMixedAudioFrameParameters(int sample_rate, int channel, int samples_per_call) override;
  // The interval is in ms; below 10 turns the indication off.
  int enableAudioVolumeIndication(int interval, int smooth) override;
  // The microphone track's publish volume; while the recording signal is
  // muted the volume is kept for the unmute and -8 answers. -1 without a
  // microphone track.
  int adjustRecordingSignalVolume(int volume) override;
  int muteRecordingSignal(bool mute) override;
  // Clamped to 0..400 for the main connection's local user.
  int adjustPlaybackSignalVolume(int volume) override;
  int enableLoopbackRecording(bool enabled) override;
  int enableLoopbackRecording(conn_id_t connection_id, bool enabled) override;
  int adjustLoopbackRecordingVolume(int volume) override;
  int getLoopbackRecordingVolume() override;
  // The request is kept even when refused: -8 for enabling on the
  // loudspeaker or a Bluetooth headset, which carry no ear monitoring.
  int enableInEarMonitoring(bool enabled, bool include_audio_filter) override;
  int setInEarMonitoringVolume(int volume) override;
  int setDefaultAudioRouteToSpeakerphone(bool default_to_speaker) override;
  // -3 unless the main connection is connected.
  int setEnableSpeakerphone(bool speaker_on) override;
  int enableWebSdkInteroperability(bool enabled) override;
  // The two voice effects exclude each other on the microphone track;
  // without a track a non-zero preset waits for the next one.
  int setLocalVoiceReverbPreset(int reverb_preset) override;
  int setLocalVoiceChanger(int voice_changer) override;
  // The application's own dumps: no consent to remote dumps is needed.
  // The password is passed on, never traced.
  int startAudioDump(const char* channel_id, uint32_t uid, const char* location, const char* uuid,
                     const char* passwd, int duration_ms, bool auto_upload) override;
  int stopAudioDump(const char* channel_id, uint32_t uid, const char* location) override;
  // The longest start-recording request text.
  static constexpr size_t kMaxRecordingRequest = 511;

  // Video (rtc_engine_video.cc).
  int enableVideo() override;
  int disableVideo() override;
  int enableLocalVideo(bool enabled) override;
  // Starts or stops the camera on the main channel; with `update_default`
  // the choice is also kept for later joins (kept even when refused). -8
  // unless the main channel's role is broadcaster.
  int enableLocalVideoInternal(bool enabled, bool update_default);
  int muteLocalVideoStream(bool mute) override;
  int muteAllRemoteVideoStreams(bool mute) override;
  int setDefaultMuteAllRemoteVideoStreams(bool mute) override;
  int enableDualStreamMode(bool enabled) override;
  int startScreenCapture(void* permission_data, const ScreenCaptureParameters& params) override;
  // Disables and unpublishes the screen track; the engine keeps it for the
  // next start. 0 also without one.
  int stopScreenCapture() override;
  // After its checks -4: a screen track takes no parameter commands.
  int updateScreenCaptureParameters(const ScreenCaptureParameters& params) override;
  int setDumpVideoFrames(int enabled) override;
  // The camera track for the main channel, made when the local track
  // manager has none; -8 unless the role is broadcaster.
  int createLocalCameraTrackForDefaultChannel();
  int startPreview() override;
  int stopPreview() override;
  int switchCamera() override;
  int setupLocalVideo(const VideoCanvas& canvas) override;
  int setLocalRenderMode(int render_mode) override;
  int setLocalVideoMirrorMode(int mirror_mode) override;
  // -121 for uid 0.
  int setupRemoteVideo(const VideoCanvas& canvas, conn_id_t connection_id) override;
  int setRemoteRenderMode(uint32_t uid, int render_mode, conn_id_t connection_id) override;
  int muteRemoteVideoStream(uint32_t uid, bool mute, conn_id_t connection_id) override;
  // Subscribes the main channel's user with that stream type.
  int setRemoteVideoStreamType(uint32_t uid, int stream_type) override;
  // Taken by the next main-channel join.
  int setRemoteDefaultVideoStreamType(int stream_type) override;
  // The bitrate in kbit/s (above 0) reaches the camera track and the
  // connection in bit/s; the local track manager keeps the configuration
  // for later camera tracks even when the connection refuses it (-2).
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                   conn_id_t connection_id) override;
  // Video filters by name and provider (null: the builtin one). The local
  // ones join the camera track at every main-channel join; the remote ones
  // join remote video tracks as they are made. -1 for a filter the engine
  // does not hold.
  int enableLocalVideoFilter(const char* name, const char* provider, bool enable) override;
  int setLocalVideoFilterProperty(const char* name, const char* provider, const char* key,
                                  const void* value, size_t size) override;
  int getLocalVideoFilterProperty(const char* name, const char* provider, const char* key,
                                  void* value, size_t size) override;
  int enableRemoteVideoFilter(const char* name, const char* provider, bool enable) override;
  int setRemoteVideoFilterProperty(const char* name, const char* provider, const char* key,
                                   const void* value, size_t size) override;
  int getRemoteVideoFilterProperty(const char* name, const char* provider, const char* key,
                                   void* value, size_t size) override;

  // Audio mixing and effects: the media player manager plays, the engine
  // keeps the main connection's publishing in step (rtc_engine_mixing.cc).
  int startAudioMixing(const char* file_path, bool loopback, bool replace, int cycle) override;
  int stopAudioMixing() override;
  int pauseAudioMixing() override;
  int resumeAudioMixing() override;
  int adjustAudioMixingVolume(int volume) override;
  int adjustAudioMixingPublishVolume(int volume) override;
  int adjustAudioMixingPlayoutVolume(int volume) override;
  int getAudioMixingPublishVolume() override;
  int getAudioMixingPlayoutVolume() override;
  int getAudioMixingDuration() override;
  int getAudioMixingCurrentPosition() override;
  int setAudioMixingPosition(int pos) override;
  int preloadEffect(int sound_id, const char* file_path) override;
  int playEffect(int sound_id, const char* file_path, int loop_count, double pitch, double pan,
                 int gain, bool publish) override;
  int playAllEffects(int loop_count, double pitch, double pan, int gain, bool publish) override;
  int pauseEffect(int sound_id) override;
  int pauseAllEffects() override;
  int resumeEffect(int sound_id) override;
  int resumeAllEffects() override;
  int stopEffect(int sound_id) override;
  int stopAllEffects() override;
  int unloadEffect(int sound_id) override;
  int unloadAllEffects() override;
  int getEffectsVolume() override;
  int setEffectsVolume(int volume) override;
  int getVolumeOfEffect(int sound_id) override;
  int setVolumeOfEffect(int sound_id, int volume) override;
  // The application's own players (type 0, frames to the video frame
  // observer): null before initialisation or when none can be made.
  qovix_refptr<IMediaPlayerSource> createMediaPlayerSource() override;
  qovix_refptr<IMediaPlayerSource> getMediaPlayerSource(int source_id) override;
  // Stops and forgets the player; 0 also for one the engine does not hold,
  // -7 before initialisation.
  int destroyMediaPlayerSource(const qovix_refptr<IMediaPlayerSource>& source) override;
  // Takes an effect player's audio off the main connection; -1 for a sound
  // id without an effect player.
  int unpublishAudioEffect(int sound_id);

  // Media.
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int setExternalAudioSource(bool enabled, int sample_rate, int channels,
                             int source_number) override;
  int setExternalVideoSource(bool enabled, bool use_texture, bool encoded) override;
  // What the media interface forwards to; null before initialisation.
  ChannelManager* channelManager() const { return channel_manager_.get(); }
  LocalTrackManager* localTrackManager() const { return local_track_manager_.get(); }
  MediaPlayerManager* mediaPlayerManager() const { return media_player_manager_.get(); }

  // What the last successful initializeEx() stored.
  RtcEngineContextEx storedContext() const { return stored_context_; }
  // The main channel's options as the engine keeps them.
  ChannelMediaOptions defaultMediaOptions();
  bool initialized() const { return initialized_.load(); }
  // The video options the channel manager keeps (none before start-up).
  VideoOptions storedVideoOptions();

 private:
  // The service's audio session store, where the platform's routing
  // events go; null before start-up.
  base::AudioSessionStore* sessionStore() const;
  int startService(const RtcEngineContextEx& context);
  int createService(const RtcEngineContextEx& context);
  // The main connection with its local user: ok, or the channel manager's
  // code when it could not be made, kErrNotInitialized when it has no local
  // user (nothing could be published or observed on it).
  Status createDefaultConnection(const RtcEngineContextEx& context);
  int stopService();
  int joinMain(const char* token, const char* channel_id, uint32_t uid, const char* user_id,
               const ChannelMediaOptions& options);
  int joinEx(const char* token, const char* channel_id, uint32_t uid, const char* user_id,
             const ChannelMediaOptions& options, IRtcEngineEventHandler* handler,
             conn_id_t* connection_id);
  // The engine-level keys of a parameter object, each read from its own
  // value: the degradation preference and the four audio processing
  // switches (only when `audio_switches`).
  void applyEngineParameters(const cJSON* root, bool audio_switches);
  // Every remote stream of one kind muted or not: the default for the next
  // join (`subscribe`) and, in a call, the main channel's option.
  int muteAllRemote(absl::optional<bool> ChannelMediaOptions::*subscribe, bool mute,
                    const char* kind);
  // The default alone, refused (-8) once the main channel is not disconnected.
  int setDefaultMuteAllRemote(absl::optional<bool> ChannelMediaOptions::*subscribe, bool mute);
  // Posts `task` to the major worker: 0 when queued, -7 otherwise.
  int postToMajor(const commons::Location& where, std::function<void()> task);
  // The main connection's state (1 disconnected) on the major worker.
  int mainConnectionState();
  // A one-member JSON parameter through the engine's parameter path.
  int setJsonParameter(const char* key, cJSON* value);
  // The hardware encoder choices the main connection's parameters hold,
  // handed to the video options.
  void applyHardwareEncoderHints(IChannelConnection* connection);

  // An API call report through the main connection.
  void report(int result, const char* api);
  // The device as the platform names it ("" before start-up).
  std::string deviceId() const;
  // Sets one parameter on every connection (a one-member JSON object).
  int setParameterText(const std::string& json);
  std::shared_ptr<IChannelConnection> defaultConnection();
  // Hands the options set in `only` to the main connection. What the
  // application is answered is the engine's stored defaults: a connection
  // that cannot take them now (not in a channel) gets them at its join.
  void updateMainMediaOptions(const ChannelMediaOptions& only);
  // Runs `task` on the major worker with the main connection's local
  // user; -7 without one.
  int withDefaultLocalUser(const commons::Location& where,
                           const std::function<int(ILocalUser*)>& task);
  // One voice effect on the microphone track (`name`), switching the
  // other one (`other`) off; `store` keeps the preset for a later track.
  int setVoiceEffect(const char* name, const char* other, int preset,
                     int (LocalTrackManager::*store)(int));
  // Sends the mixing player's publishing and the microphone's, as the
  // default options hold them, to the main connection.
  void sendMixingOptions();
  // The six-argument play of a preloaded effect.
  int playPreloadedEffect(int sound_id, int loop_count, double pitch, double pan, int gain,
                          bool publish);
  // Publishes the effect's player audio on the main connection.
  void publishAudioEffect(int sound_id);
  // Makes the live stream proxy over the main connection (replacing one it
  // had); null without a service or main connection.
  LiveStreamProxy* makeLiveStreamProxy() REQUIRES(live_stream_mutex_);

  std::atomic<bool> initialized_{false};
  // What the device and service reports need, set before the engine
  // registers for them (they arrive on the callback worker).
  std::atomic<IRtcEngineEventHandler*> observer_handler_{nullptr};
  std::atomic<bool> observer_pass_through_{false};
  std::atomic<int> current_audio_route_{-1};
  // 1 earpiece, 3 speakerphone; handed to the audio device manager.
  std::atomic<int> default_audio_route_{-1};
  std::atomic<bool> default_route_set_by_app_{false};
  // In-ear monitoring as the application asked for it; a route change to
  // the loudspeaker switches it off and the next one back on.
  std::atomic<bool> in_ear_monitoring_enabled_{false};
  std::atomic<bool> in_ear_include_audio_filter_{true};
  // The service's audio device manager, with the engine as its observer.
  qovix_refptr<IAudioDeviceManager> audio_device_manager_;
  base::QovixService* service_ = nullptr;
  RtcEngineContextEx stored_context_;
  std::shared_ptr<MediaPlayerManager> media_player_manager_;
  std::unique_ptr<LocalTrackManager> local_track_manager_;
  std::unique_ptr<ChannelManager> channel_manager_;
  // Major worker, all below.
  std::shared_ptr<IChannelConnection> default_connection_;
  conn_id_t default_connection_id_ = 0;
  ChannelMediaOptions default_options_;
  // A replacing mixing took the microphone off the main connection.
  bool mixing_replaced_microphone_ = false;
  // The recording signal's mute, and the publish volume its unmute
  // restores.
  bool recording_signal_muted_ = false;
  int recording_signal_volume_ = 100;
  std::string channel_id_;
  // The screen track of the last startScreenCapture.
  qovix_refptr<ILocalVideoTrack> screen_track_;
  // The local video filters, for the camera track of every main-channel
  // join; any thread (the registry has its own lock).
  const std::unique_ptr<ExtensionFilterRegistry> local_video_filters_;
  // Made by the first publishing call; guarded by its own mutex because
  // those calls come from any application thread.
  commons::Mutex live_stream_mutex_;
  std::unique_ptr<LiveStreamProxy> live_stream_proxy_ GUARDED_BY(live_stream_mutex_);
};

// The maker of the real engine, as createQovixRtcEngine() uses it.
RtcEngine* makeRtcEngine();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_RTC_ENGINE_IMPL_H_
