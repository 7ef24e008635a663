#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtmp_streaming_kit/src/main/low_level_sdk_api.h"
#include "rtmp_streaming_kit/src/main/streaming_kit_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/recording_rtmp_sender.h"

namespace qovix {
namespace streaming {
namespace {

using qovix::testing::Notifier;
using qovix::testing::RecordingRtmpSender;

// Calls as text, from whichever thread made them.
class CallLog {
 public:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> calls;
    calls.swap(calls_);
    return calls;
  }
  int count(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& c : calls_) n += c == call ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeCameraDevice : public rtmp::ICameraDevice {
 public:
  int setCameraSource(int source) override {
    log.add("setCameraSource " + std::to_string(source));
    source_ = source;
    return 0;
  }
  int getCameraSource() override { return source_; }
  int switchCamera() override {
    log.add("switchCamera");
    return 0;
  }
  bool isZoomSupported() override { return true; }
  int setZoom(float zoom) override {
    log.add("setZoom " + std::to_string(static_cast<int>(zoom * 10)));
    return 0;
  }
  float getMaxZoom() override { return 4.7f; }
  bool isFocusSupported() override { return true; }
  int setFocus(float x, float y) override {
    log.add("setFocus " + std::to_string(static_cast<int>(x * 100)) + " " +
            std::to_string(static_cast<int>(y * 100)));
    return 0;
  }
  bool isAutoFaceFocusSupported() override { return false; }
  int setAutoFaceFocus(bool enabled) override { return enabled ? 0 : 1; }
  int setFaceDetection(bool enabled) override { return enabled ? 0 : 1; }
  void setCaptureFormat(const VideoFormat& format) override {
    log.add("setCaptureFormat " + std::to_string(format.width) + "x" +
            std::to_string(format.height) + "@" + std::to_string(format.fps));
    format_ = format;
  }
  VideoFormat getCaptureFormat() override { return format_; }
  int registerCameraObserver(rtc::ICameraCaptureObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(observer);
    return 0;
  }
  int unregisterCameraObserver(rtc::ICameraCaptureObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if (*it == observer) {
        observers_.erase(it);
        return 0;
      }
    }
    return -1;
  }
  size_t observerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return observers_.size();
  }
  // What a real camera does once frames flow: reports its source from its
  // own thread.
  void reportStarted() {
    std::vector<rtc::ICameraCaptureObserver*> observers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      observers = observers_;
    }
    const int source = source_;
    std::thread capture([observers, source] {
      for (rtc::ICameraCaptureObserver* observer : observers) observer->onCameraStarted(source);
    });
    capture.join();
  }

  CallLog log;

 private:
  std::mutex mutex_;
  std::vector<rtc::ICameraCaptureObserver*> observers_;
  std::atomic<int> source_{0};
  VideoFormat format_;
};

// A camera track that starts its camera when it is enabled.
class FakeCameraTrack : public rtc::ILocalVideoTrack {
 public:
  explicit FakeCameraTrack(std::shared_ptr<FakeCameraDevice> device) : device_(std::move(device)) {}
  void setEnabled(bool enabled) override {
    log.add(std::string("setEnabled ") + (enabled ? "1" : "0"));
    if (enabled) device_->reportStarted();
  }
  bool addVideoFilter(const qovix_refptr<rtc::IVideoFilter>&, rtc::VIDEO_MODULE_POSITION) override {
    return true;
  }
  bool addRenderer(const qovix_refptr<rtc::IVideoSinkBase>&,
                   rtc::VIDEO_MODULE_POSITION position) override {
    log.add("addRenderer " + std::to_string(position));
    return true;
  }
  bool removeRenderer(const qovix_refptr<rtc::IVideoSinkBase>&,
                      rtc::VIDEO_MODULE_POSITION position) override {
    log.add("removeRenderer " + std::to_string(position));
    return true;
  }
  bool isAttached() const override { return false; }
  int setVideoEncoderConfiguration(const rtc::VideoEncoderConfiguration&) override { return 0; }

  CallLog log;

 private:
  std::shared_ptr<FakeCameraDevice> device_;
};

class FakeRenderer : public rtc::IVideoRenderer {
 public:
  int onFrame(const media::base::VideoFrame&) override { return 0; }
  int setRenderMode(int mode) override {
    log.add("setRenderMode " + std::to_string(mode));
    return 0;
  }
  int setMirror(bool mirror) override {
    log.add(std::string("setMirror ") + (mirror ? "1" : "0"));
    return 0;
  }
  int setViewEx(void* view) override {
    log.add(view != nullptr ? "setView view" : "setView null");
    return 0;
  }
  int setView(view_t view) override { return setViewEx(view); }
  int unsetView() override { return setViewEx(nullptr); }
  CallLog log;
};

// Records each device error with whether it arrived on the major worker.
class DeviceEvents : public IVideoDeviceEventObserver {
 public:
  void onVideoDeviceError(int error) override {
    const bool on_major = commons::majorWorker()->onOwnThread();
    notifier.update(
        [&] { errors.push_back(std::to_string(error) + (on_major ? "" : " off-major")); });
  }
  Notifier notifier;
  std::vector<std::string> errors;
};

class CameraPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    device_ = std::make_shared<FakeCameraDevice>();
    renderer_ = new ::rtc::RefCountedObject<FakeRenderer>();
    std::shared_ptr<RecordingRtmpSender> sender = std::make_shared<RecordingRtmpSender>();
    options_.senderFactory = [sender] { return sender; };
    std::shared_ptr<FakeCameraDevice> device = device_;
    options_.cameraMaker = [this, device] {
      ++cameras_made_;
      return device;
    };
    options_.cameraTrackMaker = [this](const std::shared_ptr<rtmp::ICameraDevice>&) {
      track_ = new ::rtc::RefCountedObject<FakeCameraTrack>(device_);
      return qovix_refptr<rtc::ILocalVideoTrack>(track_.get());
    };
    options_.videoRendererMaker = [this] {
      ++renderers_made_;
      return qovix_refptr<rtc::IVideoRenderer>(renderer_.get());
    };
    options_.trackObserverHook = [this](const qovix_refptr<rtc::ILocalVideoTrack>&,
                                        const std::shared_ptr<LocalVideoTrackObserver>& observer,
                                        bool on) { track_observer_ = on ? observer : nullptr; };
  }
  void TearDown() override {
    if (kit_ != nullptr) kit_->release(false);
    kit_ = nullptr;
    commons::uninitUtilities();
  }
  StreamingKitImpl* makeKit(int mirror_mode = 0) {
    kit_ = new StreamingKitImpl(options_);
    StreamingContext context;
    context.videoStreamConfiguration.width = 640;
    context.videoStreamConfiguration.height = 360;
    context.videoStreamConfiguration.mirrorMode = mirror_mode;
    EXPECT_EQ(kit_->initialize(context), 0);
    return kit_;
  }
  void settle() {
    for (int i = 0; i < 3; ++i) qovix::testing::runOnMajorWorker([] {});
  }

  LowLevelSdkOptions options_;
  std::shared_ptr<FakeCameraDevice> device_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeRenderer>> renderer_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeCameraTrack>> track_;
  std::shared_ptr<LocalVideoTrackObserver> track_observer_;
  std::atomic<int> cameras_made_{0};
  std::atomic<int> renderers_made_{0};
  StreamingKitImpl* kit_ = nullptr;
};

TEST_F(CameraPreviewTest, CameraArgumentChecksAndForwards) {
  ICameraCapturer* camera = makeKit()->getCameraCapturer();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(kit_->getCameraCapturer(), camera);
  EXPECT_EQ(cameras_made_.load(), 1);
  // The wrapper starts the device on the front camera.
  EXPECT_EQ(device_->log.take(), std::vector<std::string>({"setCameraSource 0"}));
  EXPECT_EQ(camera->getMaxZoom(), 4.0f);
  DeviceEvents stranger;
  struct Case {
    const char* name;
    int result;
    int expected;
  };
  const Case cases[] = {
      {"source -1", camera->setCameraSource(static_cast<ICameraCapturer::CAMERA_SOURCE>(-1)), -2},
      {"source 2", camera->setCameraSource(static_cast<ICameraCapturer::CAMERA_SOURCE>(2)), -2},
      {"zoom 4.5 above the whole maximum", camera->setZoom(4.5f), -2},
      {"zoom 0.5", camera->setZoom(0.5f), -2},
      {"zoom 2.0", camera->setZoom(2.0f), 0},
      {"focus 0.5 1.0", camera->setFocus(0.5f, 1.0f), 0},
      {"focus 1.01 0.5", camera->setFocus(1.01f, 0.5f), -2},
      {"focus 0.5 -0.1", camera->setFocus(0.5f, -0.1f), -2},
      {"capture observer null", camera->registerCameraCaptureObserverHandler(nullptr), 1},
      {"event observer null", camera->registerEventObserver(nullptr) ? 1 : 0, 0},
      {"unregister never registered", camera->unregisterEventObserver(&stranger) ? 1 : 0, 0},
      {"auto face focus", camera->setAutoFaceFocus(true), 0},
      {"face detection off", camera->setFaceDetection(false), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // Only the accepted values reached the device.
  EXPECT_EQ(device_->log.take(), std::vector<std::string>({"setZoom 20", "setFocus 50 100"}));
  camera->setCaptureFormat(VideoFormat{1280, 720, 30});
  const VideoFormat format = camera->getCaptureFormat();
  EXPECT_EQ(format.width, 1280);
  EXPECT_EQ(format.fps, 30);
  EXPECT_TRUE(camera->isZoomSupported());
  EXPECT_FALSE(camera->isAutoFaceFocusSupported());
}

TEST_F(CameraPreviewTest, EnablingTheCameraWaitsForItsStartAndTheFrontCameraIsMirrored) {
  makeKit();
  EXPECT_EQ(kit_->switchCamera(), -5);
  ASSERT_EQ(kit_->enableVideoCapturing(true), 0);
  // The start's task made the preview before it set the signal the call
  // waited on: it is there without any settling.
  EXPECT_EQ(renderers_made_.load(), 1);
  EXPECT_EQ(device_->log.take(),
            std::vector<std::string>({"setCameraSource 0", "setCaptureFormat 640x360@15"}));
  IVideoPreviewRenderer* preview = kit_->getVideoPreviewRenderer();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(renderer_->log.take(), std::vector<std::string>({"setMirror 1", "setMirror 1"}));
  EXPECT_EQ(kit_->switchCamera(), 0);
  EXPECT_EQ(device_->log.take(), std::vector<std::string>({"switchCamera"}));

  // Mode 0 follows the camera; the switch pauses the enabled camera track.
  ICameraCapturer* camera = kit_->getCameraCapturer();
  track_->log.take();
  EXPECT_EQ(camera->setCameraSource(ICameraCapturer::CAMERA_BACK), 0);
  EXPECT_EQ(camera->getCameraSource(), ICameraCapturer::CAMERA_BACK);
  EXPECT_EQ(track_->log.take(), std::vector<std::string>({"setEnabled 0", "setEnabled 1"}));
  settle();
  // The switch itself, then the restarted camera's report.
  EXPECT_EQ(renderer_->log.take(), std::vector<std::string>({"setMirror 0", "setMirror 0"}));
  // Mode 2 never mirrors, whichever camera runs.
  EXPECT_EQ(preview->setMirrorMode(2), 0);
  EXPECT_EQ(camera->setCameraSource(ICameraCapturer::CAMERA_FRONT), 0);
  settle();
  EXPECT_EQ(renderer_->log.take(), std::vector<std::string>({"setMirror 0", "setMirror 0"}));
  EXPECT_EQ(preview->setRenderMode(2), 0);
  EXPECT_EQ(preview->setRenderMode(7), 0);
  EXPECT_EQ(renderer_->log.take(),
            std::vector<std::string>({"setRenderMode 2", "setRenderMode 1"}));
}

TEST_F(CameraPreviewTest, MirroredStreamFixesThePreviewMode) {
  IVideoPreviewRenderer* preview = makeKit(1)->getVideoPreviewRenderer();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(renderer_->log.take(), std::vector<std::string>({"setMirror 0"}));
  for (int mode : {0, 1, 2}) EXPECT_EQ(preview->setMirrorMode(mode), -1) << mode;
  EXPECT_TRUE(renderer_->log.take().empty());
}

TEST_F(CameraPreviewTest, ViewAttachesThePreviewOnce) {
  IVideoPreviewRenderer* preview = makeKit()->getVideoPreviewRenderer();
  ASSERT_NE(preview, nullptr);
  int view_a = 0;
  int view_b = 0;
  track_->log.take();
  EXPECT_EQ(preview->setView(&view_a), 0);
  EXPECT_EQ(preview->setView(&view_b), 0);
  EXPECT_EQ(track_->log.take(), std::vector<std::string>({"addRenderer 4"}));
  EXPECT_EQ(preview->setView(nullptr), 0);
  EXPECT_EQ(track_->log.take(), std::vector<std::string>({"removeRenderer 4"}));
  EXPECT_EQ(preview->setView(nullptr), 0);
  EXPECT_TRUE(track_->log.take().empty());
}

TEST_F(CameraPreviewTest, DeviceErrorsReachObserversOnTheMajorWorker) {
  ICameraCapturer* camera = makeKit()->getCameraCapturer();
  ASSERT_EQ(kit_->enableVideoCapturing(true), 0);
  ASSERT_NE(track_observer_, nullptr);
  auto events = std::make_shared<DeviceEvents>();
  EXPECT_TRUE(camera->registerEventObserver(events));
  // A second registration replaces the first: one call per error.
  EXPECT_TRUE(camera->registerEventObserver(events));
  auto gone = std::make_shared<DeviceEvents>();
  EXPECT_TRUE(camera->registerEventObserver(gone));
  gone.reset();
  struct Case {
    int state;
    int error;
    const char* expected;  // null: nothing reported
  };
  const Case cases[] = {
      {2, 5, nullptr}, {3, 0, nullptr}, {3, 7, "1"}, {3, 2, "2"}, {3, 4, "4"}, {3, -1, "1"},
  };
  for (const Case& c : cases) {
    // From a track thread of its own, as a real track reports.
    std::thread track_thread(
        [&] { track_observer_->onLocalVideoStateChanged(c.state, c.error, 0); });
    track_thread.join();
    settle();
    auto lock = events->notifier.lock();
    if (c.expected == nullptr) {
      EXPECT_TRUE(events->errors.empty()) << c.state << " " << c.error;
    } else {
      EXPECT_EQ(events->errors, std::vector<std::string>({c.expected}))
          << c.state << " " << c.error;
    }
    events->errors.clear();
  }
  EXPECT_TRUE(camera->unregisterEventObserver(events.get()));
  EXPECT_FALSE(camera->unregisterEventObserver(events.get()));
  track_observer_->onLocalVideoStateChanged(3, 3, 0);
  settle();
  auto lock = events->notifier.lock();
  EXPECT_TRUE(events->errors.empty());
}

TEST_F(CameraPreviewTest, DevicesEndWithTheKit) {
  IVideoPreviewRenderer* preview = makeKit()->getVideoPreviewRenderer();
  ASSERT_NE(preview, nullptr);
  int view = 0;
  EXPECT_EQ(preview->setView(&view), 0);
  EXPECT_EQ(device_->observerCount(), 1u);
  EXPECT_FALSE(renderer_->HasOneRef());
  kit_->release(false);
  kit_ = nullptr;
  // The camera wrapper left the device, and the preview its renderer.
  EXPECT_EQ(device_->observerCount(), 0u);
  EXPECT_TRUE(renderer_->HasOneRef());
}

TEST_F(CameraPreviewTest, ReleasedPreviewIsMadeAgain) {
  IVideoPreviewRenderer* preview = makeKit()->getVideoPreviewRenderer();
  ASSERT_NE(preview, nullptr);
  preview->release();
  EXPECT_TRUE(renderer_->HasOneRef());
  ASSERT_NE(kit_->getVideoPreviewRenderer(), nullptr);
  EXPECT_EQ(renderers_made_.load(), 2);
}

TEST_F(CameraPreviewTest, WithoutACameraTheDevicesAreNull) {
  auto* idle = new StreamingKitImpl(options_);
  EXPECT_EQ(idle->getCameraCapturer(), nullptr);
  idle->release(false);
  options_.cameraMaker = nullptr;
  makeKit();
  EXPECT_EQ(kit_->getCameraCapturer(), nullptr);
  EXPECT_EQ(kit_->getVideoPreviewRenderer(), nullptr);
  EXPECT_EQ(kit_->enableVideoCapturing(true), -1);
  EXPECT_EQ(renderers_made_.load(), 0);
}

}  // namespace
}  // namespace streaming
}  // namespace qovix
