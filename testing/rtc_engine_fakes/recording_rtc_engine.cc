#include "testing/rtc_engine_fakes/recording_rtc_engine.h"

#include <cstdio>
#include <cstring>

namespace qovix {
namespace testing {

namespace {

std::mutex g_mutex;
RecordingRtcEngine* g_last = nullptr;
RecordingRtcEngine::Script g_script;
RecordingRtcEngine::Lines g_released;

std::string text(const char* s) { return s == nullptr ? "(null)" : s; }

rtc::RtcEngine* makeFake() { return new RecordingRtcEngine(); }

template <typename T>
std::string member(const char* name, const absl::optional<T>& value) {
  return std::string(name) + "=" + (value ? std::to_string(static_cast<int>(*value)) : "-");
}

}  // namespace

// The media-engine interface: records into its engine.
class RecordingRtcEngine::MediaEngine : public rtc::IMediaEngine {
 public:
  explicit MediaEngine(RecordingRtcEngine* engine) : engine_(engine) {}
  int setExternalVideoSource(bool enabled, bool use_texture, bool encoded) override {
    commons::MutexLock lock(&engine_->mutex_);
    std::string line = "setExternalVideoSource " + std::to_string(enabled) + " " +
                       std::to_string(use_texture) + " " + std::to_string(encoded);
    engine_->media_calls_.push_back(line);
    engine_->calls_.push_back("media " + line);
    return 0;
  }
  int registerAudioFrameObserver(rtc::IAudioFrameObserver* observer) override {
    int result = note("registerAudioFrameObserver", observer != nullptr ? "observer" : "null");
    if (result == 0) {
      commons::MutexLock lock(&engine_->mutex_);
      engine_->audio_observer_ = observer;
    }
    return result;
  }
  int registerVideoFrameObserver(rtc::IVideoFrameObserver* observer) override {
    int result = note("registerVideoFrameObserver", observer != nullptr ? "observer" : "null");
    if (result == 0) {
      commons::MutexLock lock(&engine_->mutex_);
      engine_->video_observer_ = observer;
    }
    return result;
  }
  int registerVideoEncodedImageReceiver(rtc::IVideoEncodedImageReceiver* receiver) override {
    int result =
        note("registerVideoEncodedImageReceiver", receiver != nullptr ? "receiver" : "null");
    if (result == 0) {
      commons::MutexLock lock(&engine_->mutex_);
      engine_->image_receiver_ = receiver;
    }
    return result;
  }
  // Records the frame's fields and the sum of its bytes.
  int pushAudioFrame(int source_type, rtc::IAudioFrameObserver::AudioFrame* frame, bool wrap,
                     int source_id, rtc::conn_id_t connection_id) override {
    size_t bytes = static_cast<size_t>(frame->samplesPerChannel) * frame->bytesPerSample;
    char line[160];
    std::snprintf(line, sizeof(line),
                  "%d type=%d samples=%d bytes=%d channels=%d rate=%d sum=%u "
                  "render=%lld sync=%d wrap=%d source=%d conn=%u",
                  source_type, frame->type, frame->samplesPerChannel, frame->bytesPerSample,
                  frame->channels, frame->samplesPerSec, byteSum(frame->buffer, bytes),
                  static_cast<long long>(frame->renderTimeMs), frame->avsync_type, wrap ? 1 : 0,
                  source_id, connection_id);
    return note("pushAudioFrame", line);
  }
  int setExternalAudioSource(bool enabled, int sample_rate, int channels,
                             int source_number) override {
    std::string line;
    appendArgs(&line, enabled, sample_rate, channels, source_number);
    return note("setExternalAudioSource", line);
  }
  int pushVideoFrame(const util::ExternalVideoFrame* frame, rtc::conn_id_t connection_id) override {
    char line[160];
    size_t bytes = static_cast<size_t>(frame->stride) * frame->height;
    std::snprintf(line, sizeof(line),
                  "type=%d format=%d stride=%d height=%d crop=%d,%d,%d,%d "
                  "rotation=%d sum=%u conn=%u",
                  frame->buffer_type, frame->format, frame->stride, frame->height, frame->crop_left,
                  frame->crop_top, frame->crop_right, frame->crop_bottom, frame->rotation,
                  frame->buffer == nullptr ? 0u : byteSum(frame->buffer, bytes), connection_id);
    return note("pushVideoFrame", line);
  }
  int pushVideoFrameEx(const webrtc::VideoFrame& frame, rtc::conn_id_t connection_id) override {
    std::string line;
    appendArgs(&line, frame.width(), frame.height(), connection_id);
    return note("pushVideoFrameEx", line);
  }
  int pushEncodedVideoImage(const uint8_t* image, size_t length,
                            const rtc::EncodedVideoFrameInfo& i,
                            rtc::conn_id_t connection_id) override {
    std::string line;
    appendArgs(&line, length, byteSum(image, length), i.codecType, i.width, i.height,
               i.framesPerSecond, i.frameType, i.rotation, i.trackId,
               static_cast<int64_t>(i.captureTimeMs), static_cast<unsigned>(i.uid), connection_id);
    return note("pushEncodedVideoImage", line);
  }
  void release() override {
    {
      commons::MutexLock lock(&engine_->mutex_);
      engine_->media_calls_.push_back("release");
      engine_->calls_.push_back("media release");
    }
    delete this;
  }

 private:
  static unsigned byteSum(const void* data, size_t size) {
    unsigned sum = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    return sum;
  }
  // Records "name line" in both lists; answers the result scripted under
  // "media.name".
  int note(const char* name, const std::string& line) {
    int result = 0;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = g_script.results.find(std::string("media.") + name);
      if (it != g_script.results.end()) result = it->second;
    }
    commons::MutexLock lock(&engine_->mutex_);
    engine_->media_calls_.push_back(std::string(name) + " " + line);
    engine_->calls_.push_back(std::string("media ") + name + " " + line);
    return result;
  }

  RecordingRtcEngine* engine_;
};

void RecordingRtcEngine::install() { rtc::setRtcEngineMaker(&makeFake); }

void RecordingRtcEngine::uninstall() {
  rtc::setRtcEngineMaker(nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_script = Script();
  g_released.clear();
}

RecordingRtcEngine::Script& RecordingRtcEngine::script() { return g_script; }

std::mutex& RecordingRtcEngine::scriptMutex() { return g_mutex; }

RecordingRtcEngine* RecordingRtcEngine::last() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_last;
}

RecordingRtcEngine::Lines RecordingRtcEngine::releasedCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_released;
}

RecordingRtcEngine::RecordingRtcEngine() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_last = this;
}

RecordingRtcEngine::~RecordingRtcEngine() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_last == this) g_last = nullptr;
}

RecordingRtcEngine::Lines RecordingRtcEngine::calls() const {
  commons::MutexLock lock(&mutex_);
  return calls_;
}

RecordingRtcEngine::Lines RecordingRtcEngine::mediaCalls() const {
  commons::MutexLock lock(&mutex_);
  return media_calls_;
}

rtc::IRtcEngineEventHandler* RecordingRtcEngine::defaultHandler() const {
  commons::MutexLock lock(&mutex_);
  return default_handler_;
}

rtc::IRtcEngineEventHandler* RecordingRtcEngine::lastExHandler() const {
  commons::MutexLock lock(&mutex_);
  return last_ex_handler_;
}

bool RecordingRtcEngine::fireEvent(rtc::IRtcEngineEventHandler* handler, int event_id,
                                   const std::string* record) {
  return handler != nullptr && handler->onEvent(event_id, record);
}

std::string RecordingRtcEngine::describe(const rtc::ChannelMediaOptions& o) {
  return member("camera", o.publishCamera) + " " + member("screen", o.publishScreen) + " " +
         member("customAudio", o.publishCustomAudio) + " " +
         member("customVideo", o.publishCustomVideo) + " " +
         member("encoded", o.publishEncodedVideo) + " " + member("audio", o.publishAudio) + " " +
         member("subAudio", o.autoSubscribeAudio) + " " + member("subVideo", o.autoSubscribeVideo) +
         " " + member("playerAudio", o.publishMediaPlayerAudio) + " " +
         member("playerVideo", o.publishMediaPlayerVideo) + " " +
         member("playerId", o.publishMediaPlayerId) + " " +
         member("recording", o.enableAudioRecordingOrPlayout) + " " +
         member("role", o.clientRoleType) + " " + member("stream", o.defaultVideoStreamType) + " " +
         member("profile", o.channelProfile);
}

int RecordingRtcEngine::record(const std::string& name, const std::string& line) {
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_script.results.find(name);
    if (it != g_script.results.end()) result = it->second;
  }
  commons::MutexLock lock(&mutex_);
  calls_.push_back(line.empty() ? name : name + " " + line);
  return result;
}

int RecordingRtcEngine::initializeEx(const rtc::RtcEngineContextEx& c) {
  char line[256];
  std::snprintf(line, sizeof(line),
                "app=%s context=%d audio=%d video=%d profile=%d scenario=%d area=%d ex=%d "
                "stringUid=%d alt=%d conn=%u bitrate=%d roots=%zu name=%s",
                text(c.appId).c_str(), c.context != nullptr ? 1 : 0, c.enableAudio ? 1 : 0,
                c.enableVideo ? 1 : 0, c.channelProfile, c.audioScenario, c.areaCode,
                c.isExHandler ? 1 : 0, c.useStringUid ? 1 : 0,
                c.forceAlternativeNetworkEngine ? 1 : 0, c.connectionId, c.maxOutputBitrateKpbs,
                c.tlsRootCertificates != nullptr ? std::strlen(c.tlsRootCertificates) : 0,
                text(c.tlsServerName).c_str());
  int result = record("initializeEx", line);
  if (c.appId == nullptr || std::strlen(c.appId) != 32) return -101;
  if (c.eventHandler == nullptr) return -2;
  if (result == 0) {
    commons::MutexLock lock(&mutex_);
    initialized_ = true;
    default_handler_ = c.eventHandler;
  }
  return result;
}

int RecordingRtcEngine::queryInterface(int id, void** out) {
  int result = record("queryInterface", std::to_string(id));
  {
    commons::MutexLock lock(&mutex_);
    if (!initialized_) return -7;
  }
  if (result != 0) return result;
  if (id != rtc::kMediaEngineInterfaceId) return -2;
  *out = static_cast<rtc::IMediaEngine*>(new MediaEngine(this));
  return 0;
}

void RecordingRtcEngine::release(bool sync) {
  record("release", std::to_string(sync ? 1 : 0));
  Lines lines = calls();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_released.insert(g_released.end(), lines.begin(), lines.end());
  }
  delete this;
}

int RecordingRtcEngine::joinChannel(const char* token, const char* channel_id, const char* info,
                                    uint32_t uid) {
  return record("joinChannel", text(token) + " " + text(channel_id) + " " + text(info) + " " +
                                   std::to_string(uid));
}

int RecordingRtcEngine::joinChannel(const char* token, const char* channel_id, uint32_t uid,
                                    const rtc::ChannelMediaOptions& options) {
  return record("joinChannel2", text(token) + " " + text(channel_id) + " " + std::to_string(uid) +
                                    " " + describe(options));
}

int RecordingRtcEngine::exJoin(const std::string& name, const std::string& line,
                               rtc::IRtcEngineEventHandler* handler,
                               rtc::conn_id_t* connection_id) {
  int result = record(name, line);
  commons::MutexLock lock(&mutex_);
  last_ex_handler_ = handler;
  if (result != 0) return result;
  size_t index = next_connection_++;
  rtc::conn_id_t id = static_cast<rtc::conn_id_t>(100 + index);
  {
    std::lock_guard<std::mutex> script_lock(g_mutex);
    if (index < g_script.connectionIds.size()) id = g_script.connectionIds[index];
  }
  *connection_id = id;
  return 0;
}

int RecordingRtcEngine::joinChannelEx(const char* token, const char* channel_id, uint32_t uid,
                                      const rtc::ChannelMediaOptions& options,
                                      rtc::IRtcEngineEventHandler* handler,
                                      rtc::conn_id_t* connection_id) {
  return exJoin(
      "joinChannelEx",
      text(token) + " " + text(channel_id) + " " + std::to_string(uid) + " " + describe(options),
      handler, connection_id);
}

int RecordingRtcEngine::joinChannelWithUserAccount(const char* token, const char* channel_id,
                                                   const char* user_account) {
  return record("joinChannelWithUserAccount",
                text(token) + " " + text(channel_id) + " " + text(user_account) + " default");
}

int RecordingRtcEngine::joinChannelWithUserAccount(const char* token, const char* channel_id,
                                                   const char* user_account,
                                                   const rtc::ChannelMediaOptions& options) {
  return record("joinChannelWithUserAccount", text(token) + " " + text(channel_id) + " " +
                                                  text(user_account) + " " + describe(options));
}

int RecordingRtcEngine::joinChannelWithUserAccountEx(const char* token, const char* channel_id,
                                                     const char* user_account,
                                                     const rtc::ChannelMediaOptions& options,
                                                     rtc::IRtcEngineEventHandler* handler,
                                                     rtc::conn_id_t* connection_id) {
  return exJoin(
      "joinChannelWithUserAccountEx",
      text(token) + " " + text(channel_id) + " " + text(user_account) + " " + describe(options),
      handler, connection_id);
}

int RecordingRtcEngine::updateChannelMediaOptions(const rtc::ChannelMediaOptions& options,
                                                  rtc::conn_id_t connection_id) {
  return record("updateChannelMediaOptions",
                describe(options) + " " + std::to_string(connection_id));
}

int RecordingRtcEngine::leaveChannel() { return record("leaveChannel", ""); }

int RecordingRtcEngine::leaveChannel(const rtc::LeaveChannelOptions& options) {
  return record("leaveChannel", std::to_string(options.stopAudioMixing ? 1 : 0) + " " +
                                    std::to_string(options.stopMicrophoneRecording ? 1 : 0));
}

int RecordingRtcEngine::leaveChannelEx(const char* channel_id, rtc::conn_id_t connection_id) {
  return record("leaveChannelEx", text(channel_id) + " " + std::to_string(connection_id));
}

int RecordingRtcEngine::registerLocalUserAccount(const char* app_id, const char* user_account) {
  return record("registerLocalUserAccount", text(app_id) + " " + text(user_account));
}

int RecordingRtcEngine::getUserInfoByUserAccount(const char* user_account, rtc::UserInfo* info,
                                                 rtc::conn_id_t connection_id) {
  int result =
      record("getUserInfoByUserAccount", text(user_account) + " " + std::to_string(connection_id));
  if (result != 0) return result;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& user : g_script.users) {
    if (user_account != nullptr && user.second == user_account) {
      info->uid = user.first;
      std::snprintf(info->userAccount, sizeof(info->userAccount), "%s", user.second.c_str());
      return 0;
    }
  }
  return -2;
}

int RecordingRtcEngine::getUserInfoByUid(uint32_t uid, rtc::UserInfo* info,
                                         rtc::conn_id_t connection_id) {
  int result =
      record("getUserInfoByUid", std::to_string(uid) + " " + std::to_string(connection_id));
  if (result != 0) return result;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_script.users.find(uid);
  if (it == g_script.users.end()) return -2;
  info->uid = uid;
  std::snprintf(info->userAccount, sizeof(info->userAccount), "%s", it->second.c_str());
  return 0;
}

int RecordingRtcEngine::renewToken(const char* token) { return record("renewToken", text(token)); }

int RecordingRtcEngine::setParameters(const char* parameters) {
  return record("setParameters", text(parameters));
}

}  // namespace testing
}  // namespace qovix
