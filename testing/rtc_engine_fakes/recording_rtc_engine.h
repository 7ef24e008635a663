#ifndef TESTING_RTC_ENGINE_FAKES_RECORDING_RTC_ENGINE_H_
#define TESTING_RTC_ENGINE_FAKES_RECORDING_RTC_ENGINE_H_

// A fake RTC engine for the natives' tests: it writes each call as one line
// ("joinChannelEx tok room 7 camera=1 ..."), answers scripted results, and
// fires scripted events at the handlers it was given.
//
//   RecordingRtcEngine::install();                 // createQovixRtcEngine() makes fakes
//   RecordingRtcEngine::script().results["joinChannelEx"] = -17;
//   ... native calls ...
//   RecordingRtcEngine* engine = RecordingRtcEngine::last();
//   EXPECT_EQ(engine->calls(), (Lines{"initializeEx ...", "joinChannelEx ..."}));
//   engine->fireEvent(engine->defaultHandler(), 13013, &record);
//
// initializeEx answers like the engine: -101 for an app id that is not 32
// characters, -2 without a handler, else the scripted result.
//
// Thread: any thread (calls are recorded under a lock).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace testing {

class RecordingRtcEngine : public rtc::RtcEngine {
 public:
  using Lines = std::vector<std::string>;

  // What the next engines answer.
  struct Script {
    // By operation name; absent names answer 0.
    std::map<std::string, int> results;
    // Connection ids the Ex joins hand out, in order (then 100, 101, ...).
    std::vector<rtc::conn_id_t> connectionIds;
    // Users the user-info queries find.
    std::map<uint32_t, std::string> users;
    // Texts the text queries write (getParameters, getProfile, getCallId,
    // getAudioOptionParams, getAudioSessionParams), by operation name.
    std::map<std::string, std::string> texts;
    // What createDataStream writes as the new stream's id.
    int dataStreamId = 0;
    // What isSpeakerphoneEnabled answers.
    bool speakerphone = false;
    // What getPlayPosition writes and getState answers on player sources.
    int64_t playPosition = 0;
  };

  // Makes createQovixRtcEngine() build fakes; uninstall() clears the maker
  // and the script.
  static void install();
  static void uninstall();
  static Script& script();
  // The lock of the script (held by the fake while it reads the script).
  static std::mutex& scriptMutex();
  // The engine made last while it exists, else null.
  static RecordingRtcEngine* last();
  // Lines of every engine released so far (release is the last line).
  static Lines releasedCalls();

  RecordingRtcEngine();
  ~RecordingRtcEngine() override;

  Lines calls() const;
  rtc::IRtcEngineEventHandler* defaultHandler() const;
  // The handler of the last Ex join (even a failed one).
  rtc::IRtcEngineEventHandler* lastExHandler() const;
  // Hands `record` to `handler`'s packed-event operation; answers its result.
  static bool fireEvent(rtc::IRtcEngineEventHandler* handler, int event_id,
                        const std::string* record);
  // Lines of the media-engine interface ("setExternalVideoSource 0 0 0",
  // "release"); calls() has them too, prefixed "media ".
  Lines mediaCalls() const;

  int initializeEx(const rtc::RtcEngineContextEx& context) override;
  int queryInterface(int id, void** out) override;
  void release(bool sync) override;
  int joinChannel(const char* token, const char* channel_id, const char* info,
                  uint32_t uid) override;
  int joinChannel(const char* token, const char* channel_id, uint32_t uid,
                  const rtc::ChannelMediaOptions& options) override;
  int joinChannelEx(const char* token, const char* channel_id, uint32_t uid,
                    const rtc::ChannelMediaOptions& options, rtc::IRtcEngineEventHandler* handler,
                    rtc::conn_id_t* connection_id) override;
  int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                 const char* user_account) override;
  int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                 const char* user_account,
                                 const rtc::ChannelMediaOptions& options) override;
  int joinChannelWithUserAccountEx(const char* token, const char* channel_id,
                                   const char* user_account,
                                   const rtc::ChannelMediaOptions& options,
                                   rtc::IRtcEngineEventHandler* handler,
                                   rtc::conn_id_t* connection_id) override;
  int updateChannelMediaOptions(const rtc::ChannelMediaOptions& options,
                                rtc::conn_id_t connection_id) override;
  int leaveChannel() override;
  int leaveChannel(const rtc::LeaveChannelOptions& options) override;
  int leaveChannelEx(const char* channel_id, rtc::conn_id_t connection_id) override;
  int registerLocalUserAccount(const char* app_id, const char* user_account) override;
  int getUserInfoByUserAccount(const char* user_account, rtc::UserInfo* info,
                               rtc::conn_id_t connection_id) override;
  int getUserInfoByUid(uint32_t uid, rtc::UserInfo* info, rtc::conn_id_t connection_id) override;
  int renewToken(const char* token) override;
  int setParameters(const char* parameters) override;

  // The control operations: each records "name arg arg ..." (texts as they
  // came, "(null)" for null; booleans 0/1) and answers the scripted result.
  int setChannelProfile(int profile) override;
  int setClientRole(int role) override;
  int getConnectionState(rtc::conn_id_t connection_id) override;
  int setLogFile(const char* file_path) override;
  int setLogFilter(unsigned filter) override;
  int setLogFileSize(unsigned file_size_in_kbytes) override;
  int enableAudio() override;
  int disableAudio() override;
  int enableVideo() override;
  int disableVideo() override;
  int startPreview() override;
  int stopPreview() override;
  int enableLocalAudio(bool enabled) override;
  int muteLocalAudioStream(bool mute) override;
  int muteAllRemoteAudioStreams(bool mute) override;
  int setDefaultMuteAllRemoteAudioStreams(bool mute) override;
  int muteRemoteAudioStream(uint32_t uid, bool mute, rtc::conn_id_t connection_id) override;
  int muteLocalVideoStream(bool mute) override;
  int enableDualStreamMode(bool enabled) override;
  int startAudioMixing(const char* file_path, bool loopback, bool replace, int cycle) override;
  int stopAudioMixing() override;
  int addPublishStreamUrl(const char* url, bool transcoding_enabled) override;
  int removePublishStreamUrl(const char* url) override;
  int setExternalAudioSource(bool enabled, int sample_rate, int channels,
                             int source_number) override;
  int setExternalVideoSource(bool enabled, bool use_texture, bool encoded) override;
  int enableAudioVolumeIndication(int interval, int smooth) override;
  int setAudioProfile(int profile) override;
  int setAudioProfile(int profile, int scenario) override;
  int adjustRecordingSignalVolume(int volume) override;
  int adjustPlaybackSignalVolume(int volume) override;
  int muteRecordingSignal(bool mute) override;
  int setRecordingAudioFrameParameters(int sample_rate, int channel, int mode,
                                       int samples_per_call) override;
  int setPlaybackAudioFrameParameters(int sample_rate, int channel, int mode,
                                      int samples_per_call) override;
  int setMixedAudioFrameParameters(int sample_rate, int channel, int samples_per_call) override;
  int setPlaybackAudioFrameBeforeMixingParameters(int sample_rate, int channel) override;
  int enableInEarMonitoring(bool enabled, bool include_audio_filter) override;
  int setInEarMonitoringVolume(int volume) override;
  int setEnableSpeakerphone(bool speaker_on) override;
  int setDefaultAudioRouteToSpeakerphone(bool default_to_speaker) override;
  int setLocalVoiceChanger(int voice_changer) override;
  int setLocalVoiceReverbPreset(int reverb_preset) override;
  int setAudioOptionParams(const char* params) override;
  int setAudioSessionParams(const char* params) override;
  int startEchoTest() override;
  int stopEchoTest() override;
  int stopLastmileProbeTest() override;
  int pauseAudioMixing() override;
  int resumeAudioMixing() override;
  int adjustAudioMixingVolume(int volume) override;
  int adjustAudioMixingPublishVolume(int volume) override;
  int getAudioMixingPublishVolume() override;
  int adjustAudioMixingPlayoutVolume(int volume) override;
  int getAudioMixingPlayoutVolume() override;
  int getAudioMixingDuration() override;
  int getAudioMixingCurrentPosition() override;
  int setAudioMixingPosition(int pos) override;
  int getEffectsVolume() override;
  int setEffectsVolume(int volume) override;
  int getVolumeOfEffect(int sound_id) override;
  int setVolumeOfEffect(int sound_id, int volume) override;
  int playEffect(int sound_id, const char* file_path, int loop_count, double pitch, double pan,
                 int gain, bool publish) override;
  int playAllEffects(int loop_count, double pitch, double pan, int gain, bool publish) override;
  int preloadEffect(int sound_id, const char* file_path) override;
  int stopEffect(int sound_id) override;
  int stopAllEffects() override;
  int unloadEffect(int sound_id) override;
  int unloadAllEffects() override;
  int pauseEffect(int sound_id) override;
  int pauseAllEffects() override;
  int resumeEffect(int sound_id) override;
  int resumeAllEffects() override;
  int enableLocalVideo(bool enabled) override;
  int muteAllRemoteVideoStreams(bool mute) override;
  int setDefaultMuteAllRemoteVideoStreams(bool mute) override;
  int setRemoteDefaultVideoStreamType(int stream_type) override;
  int setRemoteVideoStreamType(uint32_t uid, int stream_type) override;
  int muteRemoteVideoStream(uint32_t uid, bool mute, rtc::conn_id_t connection_id) override;
  int switchCamera() override;
  int setLocalRenderMode(int render_mode) override;
  int setRemoteRenderMode(uint32_t uid, int render_mode, rtc::conn_id_t connection_id) override;
  int setLocalVideoMirrorMode(int mirror_mode) override;
  int setVideoProfileEx(int width, int height, int frame_rate, int bitrate) override;
  int clearVideoWatermarks() override;
  int setRemoteUserPriority(uint32_t uid, int user_priority) override;
  int stopScreenCapture() override;
  int setEncryptionSecret(const char* secret) override;
  int setEncryptionMode(const char* encryption_mode) override;
  int setLogLevel(unsigned level) override;
  int setProfile(const char* profile, bool merge) override;
  int rate(const char* call_id, int rating, const char* description) override;
  int complain(const char* call_id, const char* description) override;
  int sendCustomReportMessage(const char* id, const char* category, const char* event,
                              const char* label, int value, rtc::conn_id_t connection_id) override;
  int removeInjectStreamUrl(const char* url) override;
  int enableLocalVideoFilter(const char* name, const char* provider, bool enable) override;
  int enableRemoteVideoFilter(const char* name, const char* provider, bool enable) override;
  bool isSpeakerphoneEnabled() override;
  int getParameters(const char* key, char* out, size_t size) override;
  int getAudioOptionParams(char* out, size_t size) override;
  int getAudioSessionParams(char* out, size_t size) override;
  int getProfile(char* out, size_t size) override;
  int getCallId(std::string* call_id) override;
  int startLastmileProbeTest(const rtc::LastmileProbeConfig& config) override;
  int enableEncryption(bool enabled, const rtc::EncryptionConfig& config,
                       rtc::conn_id_t connection_id) override;
  int createDataStream(int* stream_id, bool reliable, bool ordered,
                       rtc::conn_id_t connection_id) override;
  // Records the message's length and bytes as text.
  int sendStreamMessage(int stream_id, const char* data, size_t length,
                        rtc::conn_id_t connection_id) override;
  // Records "view" or "null" for the view and whether priv was set.
  int setupLocalVideo(const rtc::VideoCanvas& canvas) override;
  int setupRemoteVideo(const rtc::VideoCanvas& canvas, rtc::conn_id_t connection_id) override;
  int setVideoEncoderConfiguration(const rtc::VideoEncoderConfiguration& config,
                                   rtc::conn_id_t connection_id) override;
  int addVideoWatermark(const rtc::TranscodingImage& image) override;
  int setLiveTranscoding(const rtc::LiveTranscoding& transcoding) override;
  int addInjectStreamUrl(const char* url, const rtc::InjectStreamConfig& config) override;
  int startScreenCapture(void* permission_data,
                         const rtc::ScreenCaptureParameters& params) override;
  int registerMediaMetadataObserver(rtc::IMetadataObserver* observer, int type) override;
  // The property setters record the value's bytes as text; the getters
  // write the scripted text of their name into the buffer.
  int setLocalVideoFilterProperty(const char* name, const char* provider, const char* key,
                                  const void* value, size_t size) override;
  int getLocalVideoFilterProperty(const char* name, const char* provider, const char* key,
                                  void* value, size_t size) override;
  int setRemoteVideoFilterProperty(const char* name, const char* provider, const char* key,
                                   const void* value, size_t size) override;
  int getRemoteVideoFilterProperty(const char* name, const char* provider, const char* key,
                                   void* value, size_t size) override;
  // Player sources with ids 1, 2, ...; their calls are recorded here too
  // ("player.play 1"; results scripted under "player.play").
  qovix_refptr<rtc::IMediaPlayerSource> createMediaPlayerSource() override;
  qovix_refptr<rtc::IMediaPlayerSource> getMediaPlayerSource(int source_id) override;
  int destroyMediaPlayerSource(const qovix_refptr<rtc::IMediaPlayerSource>& source) override;
  // The metadata observer registered last (null when none).
  rtc::IMetadataObserver* metadataObserver() const;
  // The media interface's registered observers (null when none).
  rtc::IAudioFrameObserver* audioFrameObserver() const;
  rtc::IVideoFrameObserver* videoFrameObserver() const;
  rtc::IVideoEncodedImageReceiver* encodedImageReceiver() const;

  template <typename... Args>
  int recordCall(const char* name, const Args&... args) {
    std::string line;
    appendArgs(&line, args...);
    return record(name, line);
  }

  // "camera=1 audio=0 ..." of the present members; "-" for an absent one.
  static std::string describe(const rtc::ChannelMediaOptions& options);

 private:
  class MediaEngine;
  class PlayerSource;
  static void appendArgs(std::string* line) { (void)line; }
  template <typename First, typename... Rest>
  static void appendArgs(std::string* line, const First& first, const Rest&... rest) {
    if (!line->empty()) *line += ' ';
    *line += argText(first);
    appendArgs(line, rest...);
  }
  static std::string argText(const char* value);
  static std::string argText(bool value);
  static std::string argText(int value);
  static std::string argText(unsigned value);
  static std::string argText(int64_t value);
  // size_t and uint64_t, which are unsigned or unsigned long long on 32-bit
  // targets and unsigned long on 64-bit ones.
  static std::string argText(unsigned long value);
  static std::string argText(unsigned long long value);
  static std::string argText(double value);
  // Writes the scripted text of `name` terminated into `out`: -2 when it
  // does not fit, else the scripted result.
  int writeText(const std::string& name, const std::string& line, char* out, size_t size);
  int record(const std::string& name, const std::string& line);
  int exJoin(const std::string& name, const std::string& line, rtc::IRtcEngineEventHandler* handler,
             rtc::conn_id_t* connection_id);

  mutable commons::Mutex mutex_;
  Lines calls_ GUARDED_BY(mutex_);
  Lines media_calls_ GUARDED_BY(mutex_);
  rtc::IRtcEngineEventHandler* default_handler_ GUARDED_BY(mutex_) = nullptr;
  rtc::IRtcEngineEventHandler* last_ex_handler_ GUARDED_BY(mutex_) = nullptr;
  bool initialized_ GUARDED_BY(mutex_) = false;
  size_t next_connection_ GUARDED_BY(mutex_) = 0;
  rtc::IMetadataObserver* metadata_observer_ GUARDED_BY(mutex_) = nullptr;
  rtc::IAudioFrameObserver* audio_observer_ GUARDED_BY(mutex_) = nullptr;
  rtc::IVideoFrameObserver* video_observer_ GUARDED_BY(mutex_) = nullptr;
  rtc::IVideoEncodedImageReceiver* image_receiver_ GUARDED_BY(mutex_) = nullptr;
  std::map<int, qovix_refptr<rtc::IMediaPlayerSource>> players_ GUARDED_BY(mutex_);
  int next_player_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTC_ENGINE_FAKES_RECORDING_RTC_ENGINE_H_
