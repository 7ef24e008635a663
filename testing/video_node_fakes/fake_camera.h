#ifndef TESTING_VIDEO_NODE_FAKES_FAKE_CAMERA_H_
#define TESTING_VIDEO_NODE_FAKES_FAKE_CAMERA_H_

// A scriptable camera for the camera capturer node: a device list (ids with
// "front"/"back"), capabilities for best-match answers, start and stop
// results, and a capture module that paints a synthetic I420 pattern on its
// own thread. Frames go out only when the test asks (emit), so tests wait on
// their arrival, never on time.
//
//   auto camera = std::make_shared<FakeCamera>();
//   camera->devices = {"camera-front-0"};
//   auto node = VideoModuleSourceCamera::create(worker, camera);
//   ... node->start(); camera->emit(3);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/video/video_source_camera.h"

namespace qovix {
namespace testing {

// Luma x + 2y + frame number; chroma fixed: a picture whose every row and
// column differs, and whose frames differ from each other.
inline ::rtc::scoped_refptr<webrtc::I420Buffer> cameraPattern(int width, int height, int number) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  if (!buffer) return buffer;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer->MutableDataY() + y * buffer->StrideY();
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x + 2 * y + number);
  }
  for (int y = 0; y < (height + 1) / 2; ++y) {
    std::memset(buffer->MutableDataU() + y * buffer->StrideU(), 90, (width + 1) / 2);
    std::memset(buffer->MutableDataV() + y * buffer->StrideV(), 160, (width + 1) / 2);
  }
  return buffer;
}

struct FakeCameraScript {
  std::mutex mutex;
  std::vector<std::string> devices;
  // Best-match answers: the first capability of at least the requested
  // size; none: no match.
  std::vector<webrtc::CaptureCapability> capabilities;
  int32_t start_result = 0;
  int32_t stop_result = 0;
  webrtc::VideoRotation rotation = webrtc::kVideoRotation_0;
  // What the module was started with, per start.
  std::vector<webrtc::CaptureCapability> starts;
  int stops = 0;
  int zoom_calls = 0;
};

class FakeCaptureModule : public webrtc::VideoCaptureModule {
 public:
  FakeCaptureModule(std::shared_ptr<FakeCameraScript> script, std::string id)
      : script_(std::move(script)), id_(std::move(id)), thread_([this] { run(); }) {}

  void RegisterFrameSink(const std::shared_ptr<webrtc::VideoFrameSink>& sink) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
  }
  int32_t DeregisterFrameSink(const webrtc::VideoFrameSink*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_.reset();
    return 0;
  }
  int32_t StartCapture(const webrtc::CaptureCapability& capability) override {
    int32_t result = 0;
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      script_->starts.push_back(capability);
      result = script_->start_result;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = result == 0;
    capability_ = capability;
    return result;
  }
  int32_t StopCapture() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->stops += 1;
    std::lock_guard<std::mutex> own(mutex_);
    capturing_ = false;
    return script_->stop_result;
  }
  const char* CurrentDeviceId() const override { return id_.c_str(); }
  bool IsCapturing() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return capturing_;
  }
  int32_t CurrentCapability(webrtc::CaptureCapability* settings) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *settings = capability_;
    return 0;
  }
  bool SetRotationApplied(bool) override { return false; }
  bool RotationApplied() const override { return false; }
  bool isZoomSupported() override { return true; }
  int32_t setZoom(float) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->zoom_calls += 1;
    return 0;
  }
  float getMaxZoom() override { return 4.0f; }
  bool isFocusSupported() override { return true; }
  int32_t setFocus(float, float) override { return 0; }
  bool isAutoFaceFocusSupported() override { return false; }
  int32_t setAutoFaceFocus(bool) override { return 0; }
  int32_t setFaceDetection(bool) override { return 0; }

  // Paints and delivers `count` frames on the module's thread.
  void emit(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += count;
    cv_.notify_all();
  }

 protected:
  ~FakeCaptureModule() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

 private:
  void run() {
    int number = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || pending_ > 0; });
      if (quit_) return;
      pending_ -= 1;
      std::shared_ptr<webrtc::VideoFrameSink> sink = sink_.lock();
      const webrtc::CaptureCapability capability = capability_;
      const bool capturing = capturing_;
      lock.unlock();
      webrtc::VideoRotation rotation;
      {
        std::lock_guard<std::mutex> script_lock(script_->mutex);
        rotation = script_->rotation;
      }
      if (sink && capturing) {
        webrtc::VideoFrame frame(cameraPattern(capability.width, capability.height, number++),
                                 rotation, 0);
        sink->OnFrame(frame);
      }
      lock.lock();
    }
  }

  std::shared_ptr<FakeCameraScript> script_;
  const std::string id_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::weak_ptr<webrtc::VideoFrameSink> sink_;
  webrtc::CaptureCapability capability_;
  bool capturing_ = false;
  int pending_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

class FakeDeviceInfo : public webrtc::CaptureDeviceInfo {
 public:
  explicit FakeDeviceInfo(std::shared_ptr<FakeCameraScript> script) : script_(std::move(script)) {}
  int32_t DeviceCount() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return static_cast<int32_t>(script_->devices.size());
  }
  int32_t DeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id,
                     uint32_t unique_id_length, char*, uint32_t) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    if (index >= script_->devices.size()) return -1;
    const std::string& id = script_->devices[index];
    std::snprintf(name, name_length, "camera %u", index);
    std::snprintf(unique_id, unique_id_length, "%s", id.c_str());
    return 0;
  }
  int32_t CapabilityCount(const char*) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return static_cast<int32_t>(script_->capabilities.size());
  }
  int32_t CapabilityAt(const char*, uint32_t index, webrtc::CaptureCapability* c) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    if (index >= script_->capabilities.size()) return -1;
    *c = script_->capabilities[index];
    return 0;
  }
  int32_t QueryUnsupported(const char*, int32_t* value) override {
    *value = 0;
    return 0;
  }
  int32_t FindBestMatchingCapability(const char*, const webrtc::CaptureCapability& requested,
                                     webrtc::CaptureCapability* resulting) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    for (size_t i = 0; i < script_->capabilities.size(); ++i) {
      const webrtc::CaptureCapability& c = script_->capabilities[i];
      if (c.width >= requested.width && c.height >= requested.height) {
        *resulting = c;
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  }
  int32_t Initialize() override { return 0; }

 private:
  std::shared_ptr<FakeCameraScript> script_;
};

class FakeCamera : public rtc::ICaptureModuleMaker {
 public:
  FakeCamera() : script(std::make_shared<FakeCameraScript>()) {}
  std::unique_ptr<webrtc::CaptureDeviceInfo> createDeviceInfo() override {
    return std::make_unique<FakeDeviceInfo>(script);
  }
  ::rtc::scoped_refptr<webrtc::VideoCaptureModule> createCaptureModule(const char* id,
                                                                       bool) override {
    auto module = ::rtc::scoped_refptr<FakeCaptureModule>(
        new ::rtc::RefCountedObject<FakeCaptureModule>(script, id));
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = module;
    return module;
  }
  // The module of the last open; null before.
  ::rtc::scoped_refptr<FakeCaptureModule> lastModule() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  void emit(int count) {
    if (::rtc::scoped_refptr<FakeCaptureModule> module = lastModule()) module->emit(count);
  }

  std::shared_ptr<FakeCameraScript> script;

 private:
  std::mutex mutex_;
  ::rtc::scoped_refptr<FakeCaptureModule> last_;
};

// Paints the camera's pictures at `fps` a second on a thread of its own
// until destroyed: a live camera the code under test cannot outrun.
class FakeCameraPacer {
 public:
  FakeCameraPacer(FakeCamera* camera, int fps)
      : camera_(camera), fps_(fps), thread_([this] { run(); }) {}
  ~FakeCameraPacer() {
    stop_ = true;
    thread_.join();
  }
  FakeCameraPacer(const FakeCameraPacer&) = delete;
  FakeCameraPacer& operator=(const FakeCameraPacer&) = delete;

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; !stop_; ++frame) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(frame * 1000 / fps_));
      camera_->emit(1);
    }
  }
  FakeCamera* const camera_;
  const int fps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_NODE_FAKES_FAKE_CAMERA_H_
