// The recording fake's control, filter, metadata and player-source
// operations (see recording_rtc_engine.h).

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "testing/rtc_engine_fakes/recording_rtc_engine.h"

namespace qovix {
namespace testing {

namespace {

std::string bytesText(const void* data, size_t size) {
  return data == nullptr ? "(null)" : std::string(static_cast<const char*>(data), size);
}

}  // namespace

// A player source that records its calls into its engine.
class RecordingRtcEngine::PlayerSource : public rtc::IMediaPlayerSource {
 public:
  PlayerSource(RecordingRtcEngine* engine, int id, int64_t position)
      : engine_(engine), id_(id), position_(position) {}
  int getSourceId() const override { return id_; }
  int setView(void* view) override { return call("setView", view != nullptr); }
  int open(const char* url, int64_t start_position) override {
    return call("open", url, start_position);
  }
  int play() override { return call("play"); }
  int pause() override { return call("pause"); }
  int stop() override { return call("stop"); }
  int resume() override { return call("resume"); }
  int seek(int64_t position) override { return call("seek", position); }
  int getPlayPosition(int64_t& position) override {
    int result = call("getPlayPosition");
    if (result == 0) position = position_;
    return result;
  }
  media::base::MEDIA_PLAYER_STATE getState() override {
    return static_cast<media::base::MEDIA_PLAYER_STATE>(call("getState"));
  }
  void AddRef() const override { refs_.fetch_add(1); }
  int Release() const override {
    int left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  template <typename... Args>
  int call(const char* name, const Args&... args) {
    std::string line;
    appendArgs(&line, id_, args...);
    return engine_->record(std::string("player.") + name, line);
  }

  RecordingRtcEngine* const engine_;
  const int id_;
  const int64_t position_;
  mutable std::atomic<int> refs_{0};
};

std::string RecordingRtcEngine::argText(const char* value) {
  return value == nullptr ? "(null)" : value;
}
std::string RecordingRtcEngine::argText(bool value) { return value ? "1" : "0"; }
std::string RecordingRtcEngine::argText(int value) { return std::to_string(value); }
std::string RecordingRtcEngine::argText(unsigned value) { return std::to_string(value); }
std::string RecordingRtcEngine::argText(int64_t value) { return std::to_string(value); }
std::string RecordingRtcEngine::argText(unsigned long value) { return std::to_string(value); }
std::string RecordingRtcEngine::argText(unsigned long long value) { return std::to_string(value); }
std::string RecordingRtcEngine::argText(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

int RecordingRtcEngine::writeText(const std::string& name, const std::string& line, char* out,
                                  size_t size) {
  int result = record(name, line);
  if (result != 0) return result;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(scriptMutex());
    auto it = script().texts.find(name);
    if (it != script().texts.end()) text = it->second;
  }
  if (out == nullptr || text.size() + 1 > size) return -2;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

int RecordingRtcEngine::setChannelProfile(int profile) {
  return recordCall("setChannelProfile", profile);
}
int RecordingRtcEngine::setClientRole(int role) { return recordCall("setClientRole", role); }
int RecordingRtcEngine::getConnectionState(rtc::conn_id_t connection_id) {
  return recordCall("getConnectionState", connection_id);
}
int RecordingRtcEngine::setLogFile(const char* file_path) {
  return recordCall("setLogFile", file_path);
}
int RecordingRtcEngine::setLogFilter(unsigned filter) { return recordCall("setLogFilter", filter); }
int RecordingRtcEngine::setLogFileSize(unsigned file_size_in_kbytes) {
  return recordCall("setLogFileSize", file_size_in_kbytes);
}
int RecordingRtcEngine::enableAudio() { return recordCall("enableAudio"); }
int RecordingRtcEngine::disableAudio() { return recordCall("disableAudio"); }
int RecordingRtcEngine::enableVideo() { return recordCall("enableVideo"); }
int RecordingRtcEngine::disableVideo() { return recordCall("disableVideo"); }
int RecordingRtcEngine::startPreview() { return recordCall("startPreview"); }
int RecordingRtcEngine::stopPreview() { return recordCall("stopPreview"); }
int RecordingRtcEngine::enableLocalAudio(bool enabled) {
  return recordCall("enableLocalAudio", enabled);
}
int RecordingRtcEngine::muteLocalAudioStream(bool mute) {
  return recordCall("muteLocalAudioStream", mute);
}
int RecordingRtcEngine::muteAllRemoteAudioStreams(bool mute) {
  return recordCall("muteAllRemoteAudioStreams", mute);
}
int RecordingRtcEngine::setDefaultMuteAllRemoteAudioStreams(bool mute) {
  return recordCall("setDefaultMuteAllRemoteAudioStreams", mute);
}
int RecordingRtcEngine::muteRemoteAudioStream(uint32_t uid, bool mute,
                                              rtc::conn_id_t connection_id) {
  return recordCall("muteRemoteAudioStream", uid, mute, connection_id);
}
int RecordingRtcEngine::muteLocalVideoStream(bool mute) {
  return recordCall("muteLocalVideoStream", mute);
}
int RecordingRtcEngine::enableDualStreamMode(bool enabled) {
  return recordCall("enableDualStreamMode", enabled);
}
int RecordingRtcEngine::startAudioMixing(const char* file_path, bool loopback, bool replace,
                                         int cycle) {
  return recordCall("startAudioMixing", file_path, loopback, replace, cycle);
}
int RecordingRtcEngine::stopAudioMixing() { return recordCall("stopAudioMixing"); }
int RecordingRtcEngine::addPublishStreamUrl(const char* url, bool transcoding_enabled) {
  return recordCall("addPublishStreamUrl", url, transcoding_enabled);
}
int RecordingRtcEngine::removePublishStreamUrl(const char* url) {
  return recordCall("removePublishStreamUrl", url);
}
int RecordingRtcEngine::setExternalAudioSource(bool enabled, int sample_rate, int channels,
                                               int source_number) {
  return recordCall("setExternalAudioSource", enabled, sample_rate, channels, source_number);
}
int RecordingRtcEngine::setExternalVideoSource(bool enabled, bool use_texture, bool encoded) {
  return recordCall("setExternalVideoSource", enabled, use_texture, encoded);
}
int RecordingRtcEngine::enableAudioVolumeIndication(int interval, int smooth) {
  return recordCall("enableAudioVolumeIndication", interval, smooth);
}
int RecordingRtcEngine::setAudioProfile(int profile) {
  return recordCall("setAudioProfile", profile);
}
int RecordingRtcEngine::setAudioProfile(int profile, int scenario) {
  return recordCall("setAudioProfile", profile, scenario);
}
int RecordingRtcEngine::adjustRecordingSignalVolume(int volume) {
  return recordCall("adjustRecordingSignalVolume", volume);
}
int RecordingRtcEngine::adjustPlaybackSignalVolume(int volume) {
  return recordCall("adjustPlaybackSignalVolume", volume);
}
int RecordingRtcEngine::muteRecordingSignal(bool mute) {
  return recordCall("muteRecordingSignal", mute);
}
int RecordingRtcEngine::setRecordingAudioFrameParameters(int sample_rate, int channel, int mode,
                                                         int samples_per_call) {
  return recordCall("setRecordingAudioFrameParameters", sample_rate, channel, mode,
                    samples_per_call);
}
int RecordingRtcEngine::setPlaybackAudioFrameParameters(int sample_rate, int channel, int mode,
                                                        int samples_per_call) {
  return recordCall("setPlaybackAudioFrameParameters", sample_rate, channel, mode,
                    samples_per_call);
}
int RecordingRtcEngine::setMixedAudioFrameParameters(int sample_rate, int channel,
                                                     int samples_per_call) {
  return recordCall("setMixedAudioFrameParameters", sample_rate, channel, samples_per_call);
}
int RecordingRtcEngine::setPlaybackAudioFrameBeforeMixingParameters(int sample_rate, int channel) {
  return recordCall("setPlaybackAudioFrameBeforeMixingParameters", sample_rate, channel);
}
int RecordingRtcEngine::enableInEarMonitoring(bool enabled, bool include_audio_filter) {
  return recordCall("enableInEarMonitoring", enabled, include_audio_filter);
}
int RecordingRtcEngine::setInEarMonitoringVolume(int volume) {
  return recordCall("setInEarMonitoringVolume", volume);
}
int RecordingRtcEngine::setEnableSpeakerphone(bool speaker_on) {
  return recordCall("setEnableSpeakerphone", speaker_on);
}
int RecordingRtcEngine::setDefaultAudioRouteToSpeakerphone(bool default_to_speaker) {
  return recordCall("setDefaultAudioRouteToSpeakerphone", default_to_speaker);
}
int RecordingRtcEngine::setLocalVoiceChanger(int voice_changer) {
  return recordCall("setLocalVoiceChanger", voice_changer);
}
int RecordingRtcEngine::setLocalVoiceReverbPreset(int reverb_preset) {
  return recordCall("setLocalVoiceReverbPreset", reverb_preset);
}
int RecordingRtcEngine::setAudioOptionParams(const char* params) {
  return recordCall("setAudioOptionParams", params);
}
int RecordingRtcEngine::setAudioSessionParams(const char* params) {
  return recordCall("setAudioSessionParams", params);
}
int RecordingRtcEngine::startEchoTest() { return recordCall("startEchoTest"); }
int RecordingRtcEngine::stopEchoTest() { return recordCall("stopEchoTest"); }
int RecordingRtcEngine::stopLastmileProbeTest() { return recordCall("stopLastmileProbeTest"); }
int RecordingRtcEngine::pauseAudioMixing() { return recordCall("pauseAudioMixing"); }
int RecordingRtcEngine::resumeAudioMixing() { return recordCall("resumeAudioMixing"); }
int RecordingRtcEngine::adjustAudioMixingVolume(int volume) {
  return recordCall("adjustAudioMixingVolume", volume);
}
int RecordingRtcEngine::adjustAudioMixingPublishVolume(int volume) {
  return recordCall("adjustAudioMixingPublishVolume", volume);
}
int RecordingRtcEngine::getAudioMixingPublishVolume() {
  return recordCall("getAudioMixingPublishVolume");
}
int RecordingRtcEngine::adjustAudioMixingPlayoutVolume(int volume) {
  return recordCall("adjustAudioMixingPlayoutVolume", volume);
}
int RecordingRtcEngine::getAudioMixingPlayoutVolume() {
  return recordCall("getAudioMixingPlayoutVolume");
}
int RecordingRtcEngine::getAudioMixingDuration() { return recordCall("getAudioMixingDuration"); }
int RecordingRtcEngine::getAudioMixingCurrentPosition() {
  return recordCall("getAudioMixingCurrentPosition");
}
int RecordingRtcEngine::setAudioMixingPosition(int pos) {
  return recordCall("setAudioMixingPosition", pos);
}
int RecordingRtcEngine::getEffectsVolume() { return recordCall("getEffectsVolume"); }
int RecordingRtcEngine::setEffectsVolume(int volume) {
  return recordCall("setEffectsVolume", volume);
}
int RecordingRtcEngine::getVolumeOfEffect(int sound_id) {
  return recordCall("getVolumeOfEffect", sound_id);
}
int RecordingRtcEngine::setVolumeOfEffect(int sound_id, int volume) {
  return recordCall("setVolumeOfEffect", sound_id, volume);
}
int RecordingRtcEngine::playEffect(int sound_id, const char* file_path, int loop_count,
                                   double pitch, double pan, int gain, bool publish) {
  return recordCall("playEffect", sound_id, file_path, loop_count, pitch, pan, gain, publish);
}
int RecordingRtcEngine::playAllEffects(int loop_count, double pitch, double pan, int gain,
                                       bool publish) {
  return recordCall("playAllEffects", loop_count, pitch, pan, gain, publish);
}
int RecordingRtcEngine::preloadEffect(int sound_id, const char* file_path) {
  return recordCall("preloadEffect", sound_id, file_path);
}
int RecordingRtcEngine::stopEffect(int sound_id) { return recordCall("stopEffect", sound_id); }
int RecordingRtcEngine::stopAllEffects() { return recordCall("stopAllEffects"); }
int RecordingRtcEngine::unloadEffect(int sound_id) { return recordCall("unloadEffect", sound_id); }
int RecordingRtcEngine::unloadAllEffects() { return recordCall("unloadAllEffects"); }
int RecordingRtcEngine::pauseEffect(int sound_id) { return recordCall("pauseEffect", sound_id); }
int RecordingRtcEngine::pauseAllEffects() { return recordCall("pauseAllEffects"); }
int RecordingRtcEngine::resumeEffect(int sound_id) { return recordCall("resumeEffect", sound_id); }
int RecordingRtcEngine::resumeAllEffects() { return recordCall("resumeAllEffects"); }
int RecordingRtcEngine::enableLocalVideo(bool enabled) {
  return recordCall("enableLocalVideo", enabled);
}
int RecordingRtcEngine::muteAllRemoteVideoStreams(bool mute) {
  return recordCall("muteAllRemoteVideoStreams", mute);
}
int RecordingRtcEngine::setDefaultMuteAllRemoteVideoStreams(bool mute) {
  return recordCall("setDefaultMuteAllRemoteVideoStreams", mute);
}
int RecordingRtcEngine::setRemoteDefaultVideoStreamType(int stream_type) {
  return recordCall("setRemoteDefaultVideoStreamType", stream_type);
}
int RecordingRtcEngine::setRemoteVideoStreamType(uint32_t uid, int stream_type) {
  return recordCall("setRemoteVideoStreamType", uid, stream_type);
}
int RecordingRtcEngine::muteRemoteVideoStream(uint32_t uid, bool mute,
                                              rtc::conn_id_t connection_id) {
  return recordCall("muteRemoteVideoStream", uid, mute, connection_id);
}
int RecordingRtcEngine::switchCamera() { return recordCall("switchCamera"); }
int RecordingRtcEngine::setLocalRenderMode(int render_mode) {
  return recordCall("setLocalRenderMode", render_mode);
}
int RecordingRtcEngine::setRemoteRenderMode(uint32_t uid, int render_mode,
                                            rtc::conn_id_t connection_id) {
  return recordCall("setRemoteRenderMode", uid, render_mode, connection_id);
}
int RecordingRtcEngine::setLocalVideoMirrorMode(int mirror_mode) {
  return recordCall("setLocalVideoMirrorMode", mirror_mode);
}
int RecordingRtcEngine::setVideoProfileEx(int width, int height, int frame_rate, int bitrate) {
  return recordCall("setVideoProfileEx", width, height, frame_rate, bitrate);
}
int RecordingRtcEngine::clearVideoWatermarks() { return recordCall("clearVideoWatermarks"); }
int RecordingRtcEngine::setRemoteUserPriority(uint32_t uid, int user_priority) {
  return recordCall("setRemoteUserPriority", uid, user_priority);
}
int RecordingRtcEngine::stopScreenCapture() { return recordCall("stopScreenCapture"); }
int RecordingRtcEngine::setEncryptionSecret(const char* secret) {
  return recordCall("setEncryptionSecret", secret);
}
int RecordingRtcEngine::setEncryptionMode(const char* encryption_mode) {
  return recordCall("setEncryptionMode", encryption_mode);
}
int RecordingRtcEngine::setLogLevel(unsigned level) { return recordCall("setLogLevel", level); }
int RecordingRtcEngine::setProfile(const char* profile, bool merge) {
  return recordCall("setProfile", profile, merge);
}
int RecordingRtcEngine::rate(const char* call_id, int rating, const char* description) {
  return recordCall("rate", call_id, rating, description);
}
int RecordingRtcEngine::complain(const char* call_id, const char* description) {
  return recordCall("complain", call_id, description);
}
int RecordingRtcEngine::sendCustomReportMessage(const char* id, const char* category,
                                                const char* event, const char* label, int value,
                                                rtc::conn_id_t connection_id) {
  return recordCall("sendCustomReportMessage", id, category, event, label, value, connection_id);
}
// Like the engine: the operation is not supported.
int RecordingRtcEngine::removeInjectStreamUrl(const char* url) {
  recordCall("removeInjectStreamUrl", url);
  return kNotSupported;
}
int RecordingRtcEngine::enableLocalVideoFilter(const char* name, const char* provider,
                                               bool enable) {
  return recordCall("enableLocalVideoFilter", name, provider, enable);
}
int RecordingRtcEngine::enableRemoteVideoFilter(const char* name, const char* provider,
                                                bool enable) {
  return recordCall("enableRemoteVideoFilter", name, provider, enable);
}
bool RecordingRtcEngine::isSpeakerphoneEnabled() {
  record("isSpeakerphoneEnabled", "");
  std::lock_guard<std::mutex> lock(scriptMutex());
  return script().speakerphone;
}

int RecordingRtcEngine::getParameters(const char* key, char* out, size_t size) {
  return writeText("getParameters", argText(key), out, size);
}

int RecordingRtcEngine::getAudioOptionParams(char* out, size_t size) {
  return writeText("getAudioOptionParams", "", out, size);
}

int RecordingRtcEngine::getAudioSessionParams(char* out, size_t size) {
  return writeText("getAudioSessionParams", "", out, size);
}

int RecordingRtcEngine::getProfile(char* out, size_t size) {
  return writeText("getProfile", "", out, size);
}

int RecordingRtcEngine::getCallId(std::string* call_id) {
  int result = record("getCallId", "");
  if (result != 0) return result;
  std::lock_guard<std::mutex> lock(scriptMutex());
  *call_id = script().texts["getCallId"];
  return 0;
}

int RecordingRtcEngine::startLastmileProbeTest(const rtc::LastmileProbeConfig& config) {
  return recordCall("startLastmileProbeTest", config.probeUplink, config.probeDownlink,
                    static_cast<unsigned>(config.expectedUplinkBitrate),
                    static_cast<unsigned>(config.expectedDownlinkBitrate));
}

int RecordingRtcEngine::enableEncryption(bool enabled, const rtc::EncryptionConfig& config,
                                         rtc::conn_id_t connection_id) {
  return recordCall("enableEncryption", enabled, static_cast<int>(config.mode), config.key,
                    connection_id);
}

int RecordingRtcEngine::createDataStream(int* stream_id, bool reliable, bool ordered,
                                         rtc::conn_id_t connection_id) {
  int result = recordCall("createDataStream", *stream_id, reliable, ordered, connection_id);
  if (result == 0) {
    std::lock_guard<std::mutex> lock(scriptMutex());
    *stream_id = script().dataStreamId;
  }
  return result;
}

int RecordingRtcEngine::sendStreamMessage(int stream_id, const char* data, size_t length,
                                          rtc::conn_id_t connection_id) {
  return recordCall("sendStreamMessage", stream_id, length,
                    std::string(data == nullptr ? "" : std::string(data, length)).c_str(),
                    connection_id);
}

int RecordingRtcEngine::setupLocalVideo(const rtc::VideoCanvas& canvas) {
  return recordCall("setupLocalVideo", canvas.view != nullptr ? "view" : "null",
                    static_cast<int>(canvas.renderMode), static_cast<unsigned>(canvas.uid),
                    canvas.priv != nullptr);
}

int RecordingRtcEngine::setupRemoteVideo(const rtc::VideoCanvas& canvas,
                                         rtc::conn_id_t connection_id) {
  return recordCall("setupRemoteVideo", canvas.view != nullptr ? "view" : "null",
                    static_cast<int>(canvas.renderMode), static_cast<unsigned>(canvas.uid),
                    canvas.priv != nullptr, connection_id);
}

int RecordingRtcEngine::setVideoEncoderConfiguration(const rtc::VideoEncoderConfiguration& c,
                                                     rtc::conn_id_t connection_id) {
  return recordCall("setVideoEncoderConfiguration", static_cast<int>(c.codecType),
                    static_cast<int>(c.dimensions.width), static_cast<int>(c.dimensions.height),
                    static_cast<int>(c.frameRate), static_cast<int>(c.bitrate),
                    static_cast<int>(c.minBitrate), static_cast<int>(c.orientationMode),
                    static_cast<int>(c.degradationPreference), static_cast<int>(c.mirrorMode),
                    connection_id);
}

int RecordingRtcEngine::addVideoWatermark(const rtc::TranscodingImage& image) {
  return recordCall("addVideoWatermark", image.url, image.x, image.y, image.width, image.height);
}

int RecordingRtcEngine::setLiveTranscoding(const rtc::LiveTranscoding& t) {
  std::string line;
  appendArgs(&line, t.width, t.height, t.videoBitrate, t.videoFramerate, t.lowLatency, t.videoGop,
             t.videoCodecProfile, t.backgroundColor, t.transcodingExtraInfo, t.metadata,
             t.audioSampleRate, t.audioBitrate, t.audioChannels, t.audioCodecProfile);
  line += " users";
  for (unsigned i = 0; i < t.userCount; ++i) {
    const rtc::TranscodingUser& u = t.transcodingUsers[i];
    std::string user;
    appendArgs(&user, u.uid, u.x, u.y, u.width, u.height, u.zOrder, u.alpha, u.audioChannel);
    line += " [" + user + "]";
  }
  auto images = [&line](const char* label, const rtc::TranscodingImage* list, int count) {
    line += label;
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i) {
      std::string image;
      appendArgs(&image, list[i].url, list[i].x, list[i].y, list[i].width, list[i].height,
                 list[i].zOrder);
      line += " [" + image + "]";
    }
  };
  images(" images", t.images, t.imageCount);
  images(" extra", t.extraImages, t.extraImageCount);
  return record("setLiveTranscoding", line);
}

int RecordingRtcEngine::addInjectStreamUrl(const char* url, const rtc::InjectStreamConfig& c) {
  std::string line;
  appendArgs(&line, url, static_cast<unsigned>(c.serverType), static_cast<unsigned>(c.uri));
  for (uint32_t value : c.values) appendArgs(&line, static_cast<unsigned>(value));
  record("addInjectStreamUrl", line);
  return kNotSupported;
}

int RecordingRtcEngine::startScreenCapture(void* permission_data,
                                           const rtc::ScreenCaptureParameters& p) {
  return recordCall("startScreenCapture", permission_data != nullptr, static_cast<int>(p.width),
                    static_cast<int>(p.height), static_cast<int>(p.frameRate),
                    static_cast<int>(p.bitrate));
}

int RecordingRtcEngine::registerMediaMetadataObserver(rtc::IMetadataObserver* observer, int type) {
  int result = recordCall("registerMediaMetadataObserver", observer != nullptr, type);
  if (result == 0) {
    commons::MutexLock lock(&mutex_);
    metadata_observer_ = observer;
  }
  return result;
}

int RecordingRtcEngine::setLocalVideoFilterProperty(const char* name, const char* provider,
                                                    const char* key, const void* value,
                                                    size_t size) {
  return recordCall("setLocalVideoFilterProperty", name, provider, key, size,
                    bytesText(value, size).c_str());
}

int RecordingRtcEngine::getLocalVideoFilterProperty(const char* name, const char* provider,
                                                    const char* key, void* value, size_t size) {
  std::string line;
  appendArgs(&line, name, provider, key, size);
  return writeText("getLocalVideoFilterProperty", line, static_cast<char*>(value), size);
}

int RecordingRtcEngine::setRemoteVideoFilterProperty(const char* name, const char* provider,
                                                     const char* key, const void* value,
                                                     size_t size) {
  return recordCall("setRemoteVideoFilterProperty", name, provider, key, size,
                    bytesText(value, size).c_str());
}

int RecordingRtcEngine::getRemoteVideoFilterProperty(const char* name, const char* provider,
                                                     const char* key, void* value, size_t size) {
  std::string line;
  appendArgs(&line, name, provider, key, size);
  return writeText("getRemoteVideoFilterProperty", line, static_cast<char*>(value), size);
}

qovix_refptr<rtc::IMediaPlayerSource> RecordingRtcEngine::createMediaPlayerSource() {
  if (record("createMediaPlayerSource", "") != 0) return nullptr;
  int64_t position = 0;
  {
    std::lock_guard<std::mutex> lock(scriptMutex());
    position = script().playPosition;
  }
  commons::MutexLock lock(&mutex_);
  int id = next_player_id_++;
  qovix_refptr<rtc::IMediaPlayerSource> source(new PlayerSource(this, id, position));
  players_[id] = source;
  return source;
}

qovix_refptr<rtc::IMediaPlayerSource> RecordingRtcEngine::getMediaPlayerSource(int source_id) {
  commons::MutexLock lock(&mutex_);
  auto it = players_.find(source_id);
  return it == players_.end() ? nullptr : it->second;
}

int RecordingRtcEngine::destroyMediaPlayerSource(
    const qovix_refptr<rtc::IMediaPlayerSource>& source) {
  int id = source != nullptr ? source->getSourceId() : -1;
  int result = recordCall("destroyMediaPlayerSource", id);
  commons::MutexLock lock(&mutex_);
  players_.erase(id);
  return result;
}

rtc::IMetadataObserver* RecordingRtcEngine::metadataObserver() const {
  commons::MutexLock lock(&mutex_);
  return metadata_observer_;
}

rtc::IAudioFrameObserver* RecordingRtcEngine::audioFrameObserver() const {
  commons::MutexLock lock(&mutex_);
  return audio_observer_;
}

rtc::IVideoFrameObserver* RecordingRtcEngine::videoFrameObserver() const {
  commons::MutexLock lock(&mutex_);
  return video_observer_;
}

rtc::IVideoEncodedImageReceiver* RecordingRtcEngine::encodedImageReceiver() const {
  commons::MutexLock lock(&mutex_);
  return image_receiver_;
}

}  // namespace testing
}  // namespace qovix
