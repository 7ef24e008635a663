#include "rtmp_streaming_kit/src/main/sdk_device_makers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "rtmp_streaming_kit/src/main/streaming_kit_impl.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_screen_source.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/recording_rtmp_sender.h"
#include "testing/video_node_fakes/fake_camera.h"

namespace qovix {
namespace streaming {
namespace {

using qovix::testing::RecordingRtmpSender;

// The kit over the product's devices: the SDK service started by init, its
// folders those of the capture.
class SdkDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    log_ = std::make_unique<testing::LogCapture>();
    auto provider = std::make_shared<platform::LinuxContextProvider>();
    provider->setFolders(log_->folder(), log_->folder(), "");
    platform::setContextProvider(provider);
  }
  void TearDown() override {
    rtc::setScreenModuleMaker(nullptr);
    platform::setContextProvider(nullptr);
    log_.reset();
    commons::uninitUtilities();
  }

  static VideoStreamConfiguration videoConfig() {
    VideoStreamConfiguration video;
    video.width = 640;
    video.height = 360;
    video.orientationMode = 0;
    video.videoEncodingMode = 2;
    return video;
  }

  std::unique_ptr<testing::LogCapture> log_;
};

TEST_F(SdkDevicesTest, InitMovesTheLogAndAnswersTheServiceInstallIdAndFolder) {
  std::string first_id;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LowLevelSdk sdk(sdkDeviceOptions());
    EXPECT_EQ(sdk.getInstallId(), "");
    EXPECT_EQ(sdk.getConfigDirectory(), "");
    ASSERT_EQ(sdk.init(nullptr, false, true, AudioStreamConfiguration{}, videoConfig()), 0);
    const std::string id = sdk.getInstallId();
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(sdk.getInstallId(), id);
    // The service keeps its id in the cache files of the data folder: the
    // next service reads the same one.
    if (round == 0) first_id = id;
    EXPECT_EQ(id, first_id);
    EXPECT_EQ(sdk.getConfigDirectory(), log_->folder());
    sdk.release();
    EXPECT_EQ(sdk.getInstallId(), "");
    EXPECT_EQ(sdk.getConfigDirectory(), "");
  }
  const std::string kit_log = log_->fileText("streaming-kit.log");
  EXPECT_NE(kit_log.find("[LowLevelSdk] successfully initialize qovix service"), std::string::npos)
      << kit_log;
  EXPECT_NE(kit_log.find("[LowLevelSdk] release"), std::string::npos);
}

// The screen's capture module: the fake camera module with its script,
// telling the test when the screen track's nodes (on their own worker)
// start and stop it, and painting frames on the pump's thread. The pump
// holds the node's sink only while it delivers, outside every lock: the
// last reference to the node may be dropped there, and the source's
// destruction stops the module from another worker.
class ScreenModule : public testing::FakeCaptureModule {
 public:
  ScreenModule(std::shared_ptr<testing::FakeCameraScript> script,
               std::shared_ptr<testing::Notifier> notifier)
      : FakeCaptureModule(std::move(script), "screen"), notifier_(std::move(notifier)) {}
  void RegisterFrameSink(const std::shared_ptr<webrtc::VideoFrameSink>& sink) override {
    FakeCaptureModule::RegisterFrameSink(sink);
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
  }
  int32_t StartCapture(const webrtc::CaptureCapability& capability) override {
    const int32_t result = FakeCaptureModule::StartCapture(capability);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      capability_ = capability;
    }
    notifier_->notify();
    return result;
  }
  int32_t StopCapture() override {
    const int32_t result = FakeCaptureModule::StopCapture();
    notifier_->notify();
    return result;
  }
  // One frame to the sink, while capturing.
  void deliver(int number) {
    std::shared_ptr<webrtc::VideoFrameSink> sink;
    webrtc::CaptureCapability capability;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = sink_.lock();
      capability = capability_;
    }
    if (!sink || !IsCapturing()) return;
    webrtc::VideoFrame frame(testing::cameraPattern(capability.width, capability.height, number),
                             webrtc::kVideoRotation_0, 0);
    sink->OnFrame(frame);
  }

 private:
  const std::shared_ptr<testing::Notifier> notifier_;
  std::mutex mutex_;
  std::weak_ptr<webrtc::VideoFrameSink> sink_;
  webrtc::CaptureCapability capability_;
};

struct ScreenModules {
  std::mutex mutex;
  void* data = nullptr;
  ::rtc::scoped_refptr<ScreenModule> module;
  std::shared_ptr<testing::FakeCameraScript> script = std::make_shared<testing::FakeCameraScript>();
  std::shared_ptr<testing::Notifier> notifier = std::make_shared<testing::Notifier>();

  ::rtc::scoped_refptr<ScreenModule> current() {
    std::lock_guard<std::mutex> lock(mutex);
    return module;
  }
  // Waits until the module was started (or stopped) `count` times.
  bool waitForStarts(size_t count) {
    return notifier->waitUntil([&] {
      std::lock_guard<std::mutex> lock(script->mutex);
      return script->starts.size() >= count;
    });
  }
  bool waitForStops(int count) {
    return notifier->waitUntil([&] {
      std::lock_guard<std::mutex> lock(script->mutex);
      return script->stops >= count;
    });
  }
};

TEST_F(SdkDevicesTest, ScreenCaptureStreamsThroughTheScreenTrackAndStops) {
  auto sender = std::make_shared<RecordingRtmpSender>();
  LowLevelSdkOptions options = sdkDeviceOptions();
  options.senderFactory = [sender] { return sender; };
  auto* kit = new StreamingKitImpl(options);
  StreamingContext context;
  context.enableAudioStreaming = false;
  context.videoStreamConfiguration = videoConfig();
  ASSERT_EQ(kit->initialize(context), 0);
  const auto sources = [kit] { return kit->lowLevelSdkForTesting()->getEnabledVideoSources(); };

  // No platform screen: the source fails and stays off.
  int token = 0;
  EXPECT_EQ(kit->startScreenCapture(&token, 360, 640), -1);
  EXPECT_EQ(sources(), 0);

  auto screens = std::make_shared<ScreenModules>();
  rtc::setScreenModuleMaker([screens](void* data) {
    ::rtc::scoped_refptr<ScreenModule> module(
        new ::rtc::RefCountedObject<ScreenModule>(screens->script, screens->notifier));
    std::lock_guard<std::mutex> lock(screens->mutex);
    screens->data = data;
    screens->module = module;
    return ::rtc::scoped_refptr<webrtc::VideoCaptureModule>(module);
  });
  EXPECT_EQ(kit->startScreenCapture(nullptr, 360, 640), -2);
  // A phone's screen, upright: the screen stream is fixed portrait.
  ASSERT_EQ(kit->startScreenCapture(&token, 360, 640), 0);
  EXPECT_EQ(sources(), 2);
  {
    std::lock_guard<std::mutex> lock(screens->mutex);
    EXPECT_EQ(screens->data, &token);
  }
  // The track's source node starts the module on its own worker.
  ASSERT_TRUE(screens->waitForStarts(1));
  {
    std::lock_guard<std::mutex> lock(screens->script->mutex);
    ASSERT_EQ(screens->script->starts.size(), 1u);
    EXPECT_EQ(screens->script->starts[0].width, 360);
    EXPECT_EQ(screens->script->starts[0].height, 640);
  }

  ASSERT_EQ(kit->startStreaming("rtmp://127.0.0.1/live/screen"), 0);
  {
    std::vector<rtmp::IRtmpSenderObserver*> observers;
    {
      auto lock = sender->notifier().lock();
      observers = sender->observers();
    }
    ASSERT_EQ(observers.size(), 1u);
    observers[0]->onRtmpSocketStateChanged(rtmp::kRtmpSenderStateOpened);
  }
  std::atomic<bool> pumping{true};
  // The screen's own pace, about 30 frames a second.
  std::thread pump([&] {
    for (int number = 0; pumping.load(); ++number) {
      if (auto module = screens->current()) module->deliver(number);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  });
  const bool encoded = sender->notifier().waitUntil([&] { return sender->video().size() >= 3; });
  pumping = false;
  pump.join();
  ASSERT_TRUE(encoded) << log_->fileText("streaming-kit.log");
  {
    auto lock = sender->notifier().lock();
    EXPECT_TRUE(sender->video()[0].key);
  }

  kit->stopScreenCapture();
  EXPECT_EQ(sources(), 0);
  EXPECT_TRUE(screens->waitForStops(1));
  EXPECT_EQ(kit->stopStreaming(), 0);
  kit->release(false);
  {
    std::lock_guard<std::mutex> lock(screens->mutex);
    screens->module = nullptr;
  }
}

// Counts the frames it sees and passes them on as they are.
class CountingFilter : public rtc::IVideoFilter {
 public:
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    out = in;
    calls_.fetch_add(1);
    return true;
  }
  int calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
};

// A kit over the product's devices and a fake camera, its sender a
// recording one that the test opens.
class CameraKitTest : public SdkDevicesTest {
 protected:
  void SetUp() override {
    SdkDevicesTest::SetUp();
    camera_->script->devices = {"camera-front-0", "camera-back-1"};
    webrtc::CaptureCapability capability;
    capability.width = 640;
    capability.height = 360;
    capability.max_fps = 15;
    camera_->script->capabilities = {capability};
    rtc::installCameraCapturerMaker(camera_);
  }
  void TearDown() override {
    rtc::MediaNodeMakers makers = rtc::mediaNodeMakers();
    makers.cameraCapturer = nullptr;
    rtc::setMediaNodeMakers(std::move(makers));
    SdkDevicesTest::TearDown();
  }
  void openSender() {
    std::vector<rtmp::IRtmpSenderObserver*> observers;
    {
      auto lock = sender_->notifier().lock();
      observers = sender_->observers();
    }
    ASSERT_EQ(observers.size(), 1u);
    observers[0]->onRtmpSocketStateChanged(rtmp::kRtmpSenderStateOpened);
  }
  size_t encoded() {
    auto lock = sender_->notifier().lock();
    return sender_->video().size();
  }
  // Waits (twice the usual limit: 15 frames a second) for `more` pictures.
  bool waitForEncoded(size_t more) {
    const size_t target = encoded() + more;
    for (int i = 0; i < 2; ++i) {
      if (sender_->notifier().waitUntil([&] { return sender_->video().size() >= target; })) {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<testing::FakeCamera> camera_ = std::make_shared<testing::FakeCamera>();
  std::shared_ptr<RecordingRtmpSender> sender_ = std::make_shared<RecordingRtmpSender>();
};

TEST_F(CameraKitTest, ARemovedFilterSeesNoMoreFramesAndOneAddedAgainSeesEachOnce) {
  LowLevelSdkOptions options = sdkDeviceOptions();
  options.senderFactory = [this] { return sender_; };
  auto* kit = new StreamingKitImpl(options);
  StreamingContext context;
  context.enableAudioStreaming = false;
  context.videoStreamConfiguration = videoConfig();
  ASSERT_EQ(kit->initialize(context), 0);
  ASSERT_EQ(kit->enableVideoCapturing(true), 0);
  ASSERT_EQ(kit->startStreaming("rtmp://127.0.0.1/live/camera"), 0);
  openSender();
  qovix_refptr<CountingFilter> filter(new ::rtc::RefCountedObject<CountingFilter>());
  {
    testing::FakeCameraPacer pump(camera_.get(), 15);
    ASSERT_TRUE(kit->addVideoFilter(filter));
    ASSERT_TRUE(waitForEncoded(5)) << log_->fileText("streaming-kit.log");
    EXPECT_GT(filter->calls(), 0);

    EXPECT_TRUE(kit->removeVideoFilter(filter));
    // A frame already past the filter's place may still be on its way.
    ASSERT_TRUE(waitForEncoded(2));
    const int after_removal = filter->calls();
    ASSERT_TRUE(waitForEncoded(8));
    EXPECT_EQ(filter->calls(), after_removal) << "the removed filter still sees frames";

    ASSERT_TRUE(kit->addVideoFilter(filter));
    ASSERT_TRUE(waitForEncoded(2));
    const int calls = filter->calls();
    const size_t frames = encoded();
    ASSERT_TRUE(waitForEncoded(10));
    const int seen = filter->calls() - calls;
    const int passed = static_cast<int>(encoded() - frames);
    // Once per frame (the encoder may still drop one); twice would mean
    // the first addition never came off.
    EXPECT_GE(seen, passed - 1);
    EXPECT_LE(seen, passed + 2);
  }
  EXPECT_EQ(kit->stopStreaming(), 0);
  kit->release(false);
}

TEST_F(CameraKitTest, WithCameraAndScreenOnTheScreenIsPublishedAndAudioSetsTheSession) {
  LowLevelSdkOptions options = sdkDeviceOptions();
  options.senderFactory = [this] { return sender_; };
  auto screens = std::make_shared<ScreenModules>();
  rtc::setScreenModuleMaker([screens](void*) {
    ::rtc::scoped_refptr<ScreenModule> module(
        new ::rtc::RefCountedObject<ScreenModule>(screens->script, screens->notifier));
    std::lock_guard<std::mutex> lock(screens->mutex);
    screens->module = module;
    return ::rtc::scoped_refptr<webrtc::VideoCaptureModule>(module);
  });
  LowLevelSdk sdk(options);
  AudioStreamConfiguration audio;
  audio.sampleRateHz = 44100;
  audio.numberOfChannels = 1;
  ASSERT_EQ(sdk.init(nullptr, true, true, audio, videoConfig()), 0);
  int token = 0;
  int result = -1;
  rtmp::runOnMajor([&] {
    sdk.setScreenCaptureParameters(&token, 360, 640);
    result = sdk.setVideoEnabled(rtmp::VIDEO_TYPE_CAMERA, true);
    if (result == 0) result = sdk.setVideoEnabled(rtmp::VIDEO_TYPE_SCREEN, true);
    sdk.setVideoSourceEnabled(rtmp::VIDEO_TYPE_CAMERA | rtmp::VIDEO_TYPE_SCREEN, true);
    // The microphone track is made for a session at the stream's rate.
    if (result == 0) result = sdk.setAudioEnabled(rtmp::AUDIO_TYPE_RECORDING, true);
    if (result == 0) result = sdk.connect("rtmp://127.0.0.1/live/screen");
    return 0;
  });
  ASSERT_EQ(result, 0);
  openSender();
  ASSERT_TRUE(screens->waitForStarts(1));
  rtmp::runOnMajor([&] {
    result = sdk.publishRtmpVideo();
    return 0;
  });
  ASSERT_EQ(result, 0);
  // Only the screen paints: its pictures reach the sender only when its
  // track, not the camera's, is the one published.
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    for (int number = 0; pumping.load(); ++number) {
      if (auto module = screens->current()) module->deliver(number);
      std::this_thread::sleep_for(std::chrono::milliseconds(66));
    }
  });
  const bool published = waitForEncoded(3);
  pumping = false;
  pump.join();
  EXPECT_TRUE(published) << log_->fileText("streaming-kit.log");

  rtc::AudioSessionConfiguration session;
  ASSERT_EQ(base::QovixService::getInstance()->getAudioSessionConfiguration(&session), 0);
  EXPECT_EQ(session.sampleRate, std::optional<double>(44));
  EXPECT_EQ(session.inputNumberOfChannels, std::optional<int32_t>(1));
  rtmp::runOnMajor([&] {
    sdk.disconnect();
    return 0;
  });
  sdk.release();
  std::lock_guard<std::mutex> lock(screens->mutex);
  screens->module = nullptr;
}

}  // namespace
}  // namespace streaming
}  // namespace qovix
