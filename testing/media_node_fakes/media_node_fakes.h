#ifndef TESTING_MEDIA_NODE_FAKES_MEDIA_NODE_FAKES_H_
#define TESTING_MEDIA_NODE_FAKES_MEDIA_NODE_FAKES_H_

// Recording stand-ins of the SDK's media nodes: a memory renderer (views,
// render modes, mirror flags, frames), capturers, tracks, filters, sinks,
// a recording device source, a media player source, extension providers and
// the extension control that finds them by vendor. Each keeps a call log
// ("setViewEx 0x..", "addRenderer 8", ...) under its own lock; any thread.
// Create them with `makeFake<T>(args...)`, which returns a held reference.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace testing {

template <typename T, typename... Args>
::rtc::scoped_refptr<::rtc::RefCountedObject<T>> makeFake(Args&&... args) {
  return ::rtc::scoped_refptr<::rtc::RefCountedObject<T>>(
      new ::rtc::RefCountedObject<T>(std::forward<Args>(args)...));
}

class CallLog {
 public:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& c : calls_) n += c == call ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

inline std::string pointerText(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

class MemoryRenderer : public rtc::IVideoRenderer {
 public:
  int setRenderMode(int render_mode) override {
    std::lock_guard<std::mutex> lock(mutex);
    modes.push_back(render_mode);
    return render_mode_answer;
  }
  int setMirror(bool mirror) override {
    std::lock_guard<std::mutex> lock(mutex);
    mirrors.push_back(mirror);
    return 0;
  }
  int setViewEx(void* view) override {
    std::lock_guard<std::mutex> lock(mutex);
    views.push_back(view);
    return 0;
  }
  int setView(view_t view) override { return setViewEx(view); }
  int unsetView() override { return setViewEx(nullptr); }
  int onFrame(const media::base::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(frame);
    return 0;
  }
  void* lastView() {
    std::lock_guard<std::mutex> lock(mutex);
    return views.empty() ? nullptr : views.back();
  }
  bool skipsStreamInfo() override { return skips_stream_info.load(); }
  void setStreamInfo(uint32_t owner_uid, uint64_t call_context) override {
    std::lock_guard<std::mutex> lock(mutex);
    stream_infos.emplace_back(owner_uid, call_context);
  }
  std::vector<std::pair<uint32_t, uint64_t>> streamInfos() {
    std::lock_guard<std::mutex> lock(mutex);
    return stream_infos;
  }

  std::atomic<bool> skips_stream_info{false};
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint64_t>> stream_infos;
  std::vector<void*> views;
  std::vector<int> modes;
  std::vector<bool> mirrors;
  std::vector<media::base::VideoFrame> frames;
  int render_mode_answer = 0;
};

class FakeCameraCapturer : public rtc::ICameraCapturer {
 public:
  int setCameraSource(int source) override {
    log.record("setCameraSource " + std::to_string(source));
    source_ = source;
    return 0;
  }
  int getCameraSource() const override { return source_; }
  int switchCamera() override {
    log.record("switchCamera");
    source_ = source_ == 0 ? 1 : 0;
    return 0;
  }
  bool isZoomSupported() const override { return false; }
  int setZoom(float zoom) override {
    log.record("setZoom " + std::to_string(zoom));
    return 0;
  }
  float getMaxZoom() const override { return 1.0f; }
  bool isFocusSupported() const override { return false; }
  int setFocus(float x, float y) override {
    log.record("setFocus " + std::to_string(x) + " " + std::to_string(y));
    return 0;
  }
  bool isAutoFaceFocusSupported() const override { return false; }
  int setAutoFaceFocus(bool enable) override {
    log.record(std::string("setAutoFaceFocus ") + (enable ? "1" : "0"));
    return 0;
  }
  int setFaceDetection(bool enable) override {
    log.record(std::string("setFaceDetection ") + (enable ? "1" : "0"));
    return 0;
  }
  void setCaptureFormat(const rtc::VideoFormat& format) override { format_ = format; }
  rtc::VideoFormat getCaptureFormat() override { return format_; }
  int registerCameraObserver(rtc::ICameraCaptureObserver* observer) override {
    if (observer == nullptr) return -2;
    log.record("registerCameraObserver");
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(observer);
    return 0;
  }
  int unregisterCameraObserver(rtc::ICameraCaptureObserver* observer) override {
    if (observer == nullptr) return -2;
    log.record("unregisterCameraObserver");
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if (*it == observer) {
        observers_.erase(it);
        break;
      }
    }
    return 0;
  }
  void setCaptureOption(bool platform_frames) override {
    log.record(std::string("setCaptureOption ") + (platform_frames ? "1" : "0"));
  }
  // What a starting capture does: reports the camera source.
  void reportSource(int source) {
    source_ = source;
    std::vector<rtc::ICameraCaptureObserver*> observers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      observers = observers_;
    }
    for (rtc::ICameraCaptureObserver* o : observers) o->onCameraStarted(source);
  }
  size_t observerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return observers_.size();
  }
  CallLog log;

 private:
  std::mutex mutex_;
  std::vector<rtc::ICameraCaptureObserver*> observers_;
  int source_ = 0;
  rtc::VideoFormat format_;
};

class FakeScreenCapturer : public rtc::IScreenCapturer {
 public:
  void setFrameOutput(const std::shared_ptr<webrtc::VideoFrameSink>&) override {}
  int startCapture() override { return 0; }
  int stopCapture() override { return 0; }
  int setupCapture(void* permission_data, const rtc::ScreenCaptureParameters& p) override {
    log.record("setupCapture " + pointerText(permission_data) + " " + std::to_string(p.width) +
               "x" + std::to_string(p.height));
    return 0;
  }
  CallLog log;
};

class FakeAudioFilter : public rtc::IAudioFilter {
 public:
  explicit FakeAudioFilter(std::string name) : name_(std::move(name)) {}
  bool hasOneRef() const override { return false; }
  bool adaptAudioFrame(const rtc::AudioPcmFrame&, rtc::AudioPcmFrame&) override { return true; }
  void setEnabled(bool enabled) override {
    log.record(std::string("setEnabled ") + (enabled ? "1" : "0"));
  }
  bool isEnabled() const override { return true; }
  int setProperty(const char* key, const void* value, int size) override {
    int v = 0;
    if (size == 4) memcpy(&v, value, 4);
    log.record(std::string("setProperty ") + key + " " + std::to_string(v) + " size " +
               std::to_string(size));
    return 0;
  }
  int getProperty(const char*, void*, int) const override { return -1; }
  const char* getName() const override { return name_.c_str(); }
  CallLog log;

 private:
  std::string name_;
};

class FakeVideoFilter : public rtc::IVideoFilter {
 public:
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    out = in;
    return true;
  }
  void setEnabled(bool enabled) override {
    log.record(std::string("setEnabled ") + (enabled ? "1" : "0"));
  }
  CallLog log;
};

class FakeVideoSink : public rtc::IVideoSinkBase {
 public:
  int onFrame(const media::base::VideoFrame&) override { return 0; }
};

class FakeLocalAudioTrack : public rtc::ILocalAudioTrack {
 public:
  void setEnabled(bool enabled) override {
    log.record(std::string("setEnabled ") + (enabled ? "1" : "0"));
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
  }
  bool isEnabled() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
  }
  bool addAudioFilter(const ::rtc::scoped_refptr<rtc::IAudioFilter>& filter,
                      int position) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!filter || enabled_) return false;
    log.record(std::string("addAudioFilter ") + filter->getName() + " " + std::to_string(position));
    filters_.push_back(filter);
    return true;
  }
  ::rtc::scoped_refptr<rtc::IAudioFilter> getAudioFilter(const char* name) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& f : filters_) {
      if (std::string(f->getName()) == name) return f;
    }
    return nullptr;
  }
  int enableEarMonitor(bool enabled, bool include_audio_filter) override {
    log.record(std::string("enableEarMonitor ") + (enabled ? "1" : "0") + " " +
               (include_audio_filter ? "1" : "0"));
    return 0;
  }
  int adjustPlayoutVolume(int volume) override {
    log.record("adjustPlayoutVolume " + std::to_string(volume));
    return 0;
  }
  CallLog log;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::vector<::rtc::scoped_refptr<rtc::IAudioFilter>> filters_;
};

class FakeLocalVideoTrack : public rtc::ILocalVideoTrack {
 public:
  void setEnabled(bool enabled) override {
    log.record(std::string("setEnabled ") + (enabled ? "1" : "0"));
  }
  bool addVideoFilter(const ::rtc::scoped_refptr<rtc::IVideoFilter>& filter,
                      rtc::VIDEO_MODULE_POSITION position) override {
    log.record("addVideoFilter " + pointerText(filter.get()) + " " + std::to_string(position));
    return filter != nullptr;
  }
  bool addRenderer(const ::rtc::scoped_refptr<rtc::IVideoSinkBase>& sink,
                   rtc::VIDEO_MODULE_POSITION position) override {
    log.record("addRenderer " + pointerText(sink.get()) + " " + std::to_string(position));
    return sink != nullptr;
  }
  bool removeRenderer(const ::rtc::scoped_refptr<rtc::IVideoSinkBase>& sink,
                      rtc::VIDEO_MODULE_POSITION position) override {
    log.record("removeRenderer " + pointerText(sink.get()) + " " + std::to_string(position));
    return sink != nullptr;
  }
  bool isAttached() const override { return attached; }
  int setVideoEncoderConfiguration(const rtc::VideoEncoderConfiguration& config) override {
    log.record("setVideoEncoderConfiguration " + std::to_string(config.dimensions.width) + "x" +
               std::to_string(config.dimensions.height));
    std::lock_guard<std::mutex> lock(config_mutex_);
    last_config_ = config;
    return config_answer;
  }
  // The configuration of the last setVideoEncoderConfiguration.
  rtc::VideoEncoderConfiguration lastConfig() {
    std::lock_guard<std::mutex> lock(config_mutex_);
    return last_config_;
  }
  void setupEncodedImagePipeline() override { log.record("setupEncodedImagePipeline"); }
  int enableSimulcastStream(bool enabled, const rtc::SimulcastStreamConfig& config) override {
    log.record(std::string("enableSimulcastStream ") + (enabled ? "1 " : "0 ") +
               std::to_string(config.dimensions.width) + "x" +
               std::to_string(config.dimensions.height) + " " + std::to_string(config.bitrate));
    return simulcast_answer;
  }
  // kNoEntry: the track has no command entry; kEmptyEntry: an empty one;
  // otherwise an entry that records each command and answers
  // `command_applied`.
  enum ScreenEntry { kNoEntry, kEmptyEntry, kRecordingEntry };
  bool screenCommandEntry(rtc::ScreenCommandEntry* entry) override {
    if (screen_entry == kNoEntry) return false;
    *entry = nullptr;
    if (screen_entry == kRecordingEntry) {
      *entry = [this](const rtc::ScreenCaptureCommand& command) {
        const rtc::ScreenCaptureParameters& p = command.parameters;
        log.record("screenCommand " + std::to_string(command.kind) + " " + std::to_string(p.width) +
                   "x" + std::to_string(p.height) + " " + std::to_string(p.frameRate) + " " +
                   std::to_string(p.bitrate));
        return command_applied.load();
      };
    }
    return true;
  }
  bool attached = false;
  std::atomic<int> config_answer{0};
  std::atomic<int> simulcast_answer{0};
  std::atomic<ScreenEntry> screen_entry{kNoEntry};
  std::atomic<bool> command_applied{true};
  CallLog log;

 private:
  std::mutex config_mutex_;
  rtc::VideoEncoderConfiguration last_config_;
};

class FakeRemoteVideoTrack : public rtc::IRemoteVideoTrack {
 public:
  bool addVideoFilter(const ::rtc::scoped_refptr<rtc::IVideoFilter>& filter,
                      rtc::VIDEO_MODULE_POSITION position) override {
    log.record("addVideoFilter " + pointerText(filter.get()) + " " + std::to_string(position));
    return true;
  }
  bool addRenderer(const ::rtc::scoped_refptr<rtc::IVideoSinkBase>& sink,
                   rtc::VIDEO_MODULE_POSITION position) override {
    log.record("addRenderer " + pointerText(sink.get()) + " " + std::to_string(position));
    return true;
  }
  bool getStatistics(rtc::RemoteVideoTrackStats& stats) override {
    log.record("getStatistics");
    stats.values[2] = width;
    stats.values[3] = height;
    return true;
  }
  int registerVideoEncodedImageReceiver(rtc::IVideoEncodedImageReceiver* r) override {
    log.record("registerVideoEncodedImageReceiver " + pointerText(r));
    return 0;
  }
  int unregisterVideoEncodedImageReceiver(rtc::IVideoEncodedImageReceiver* r) override {
    log.record("unregisterVideoEncodedImageReceiver " + pointerText(r));
    return 0;
  }
  int width = 0;
  int height = 0;
  CallLog log;
};

class FakeRecordingDeviceSource : public rtc::IRecordingDeviceSource {
 public:
  int initRecording() override {
    log.record("initRecording");
    return init_answer;
  }
  int startRecording() override {
    log.record("startRecording");
    return 0;
  }
  int stopRecording() override {
    log.record("stopRecording");
    return 0;
  }
  ::rtc::scoped_refptr<rtc::IAudioPcmDataSender> getAudioPcmDataSender() override {
    return pcm_sender;
  }
  int init_answer = 0;
  ::rtc::scoped_refptr<rtc::IAudioPcmDataSender> pcm_sender;
  CallLog log;
};

class FakeMediaPlayerSource : public rtc::IMediaPlayerSource {
 public:
  explicit FakeMediaPlayerSource(int id = 0) : id_(id) {}
  int getSourceId() const override { return id_; }
  int setView(void* view) override {
    log.record("setView " + pointerText(view));
    return 0;
  }
  ::rtc::scoped_refptr<rtc::IAudioPcmDataSender> getAudioPcmDataSender() override {
    return pcm_sender;
  }
  ::rtc::scoped_refptr<rtc::IVideoFrameSender> getVideoFrameSender() override {
    return frame_sender;
  }
  ::rtc::scoped_refptr<rtc::IAudioPcmDataSender> pcm_sender;
  ::rtc::scoped_refptr<rtc::IVideoFrameSender> frame_sender;
  CallLog log;

 private:
  int id_;
};

// Makes fakes by name and remembers what it was asked.
class FakeExtensionProvider : public rtc::IExtensionProvider {
 public:
  ::rtc::scoped_refptr<rtc::IAudioFilter> createAudioFilter(const char* name) override {
    log.record(std::string("createAudioFilter ") + name);
    if (!make_audio_filters) return nullptr;
    auto filter = makeFake<FakeAudioFilter>(name);
    std::lock_guard<std::mutex> lock(mutex);
    audio_filters.push_back(filter);
    return filter;
  }
  ::rtc::scoped_refptr<rtc::IVideoFilter> createVideoFilter(const char* name) override {
    log.record(std::string("createVideoFilter ") + name);
    return makeFake<FakeVideoFilter>();
  }
  ::rtc::scoped_refptr<rtc::IVideoSinkBase> createVideoSink(const char* name) override {
    log.record(std::string("createVideoSink ") + name);
    return makeFake<FakeVideoSink>();
  }
  bool make_audio_filters = true;
  std::mutex mutex;
  std::vector<::rtc::scoped_refptr<::rtc::RefCountedObject<FakeAudioFilter>>> audio_filters;
  CallLog log;
};

// Finds providers by vendor; records the vendors asked.
class FakeExtensionControl : public rtc::IExtensionControl {
 public:
  void registerProvider(const std::string& vendor,
                        ::rtc::scoped_refptr<rtc::IExtensionProvider> provider) {
    std::lock_guard<std::mutex> lock(mutex_);
    providers_[vendor] = std::move(provider);
  }
  ::rtc::scoped_refptr<rtc::IExtensionProvider> getExtensionProvider(const char* vendor) override {
    log.record(std::string("getExtensionProvider ") + vendor);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = providers_.find(vendor);
    return it == providers_.end() ? nullptr : it->second;
  }
  CallLog log;

 private:
  std::mutex mutex_;
  std::map<std::string, ::rtc::scoped_refptr<rtc::IExtensionProvider>> providers_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_NODE_FAKES_MEDIA_NODE_FAKES_H_
