#include "sek_sdk/src/main/core/video/video_local_track_screen.h"

#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/tools/video_parameters.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_screen_source.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"

namespace qovix {
namespace rtc {
namespace {

// A capture module that records what the screen source asks of it.
class RecordingModule : public webrtc::VideoCaptureModule {
 public:
  void AddRef() const override { refs_.fetch_add(1); }
  int Release() const override {
    if (refs_.fetch_sub(1) == 1) {
      delete this;
      return 0;
    }
    return 1;
  }
  void RegisterFrameSink(const std::shared_ptr<webrtc::VideoFrameSink>& sink) override {
    std::lock_guard<std::mutex> lock(*mutex);
    sinks->push_back(sink.get());
  }
  int32_t DeregisterFrameSink(const webrtc::VideoFrameSink*) override { return 0; }
  int32_t StartCapture(const webrtc::CaptureCapability& capability) override {
    std::lock_guard<std::mutex> lock(*mutex);
    starts->push_back(capability);
    return 0;
  }
  int32_t StopCapture() override {
    std::lock_guard<std::mutex> lock(*mutex);
    ++*stops;
    return 0;
  }
  const char* CurrentDeviceId() const override { return nullptr; }
  bool IsCapturing() override { return false; }
  int32_t CurrentCapability(webrtc::CaptureCapability*) override { return -1; }
  bool SetRotationApplied(bool) override { return true; }
  bool RotationApplied() const override { return false; }
  bool isZoomSupported() override { return false; }
  int32_t setZoom(float) override { return -1; }
  float getMaxZoom() override { return 0.0f; }
  bool isFocusSupported() override { return false; }
  int32_t setFocus(float, float) override { return -1; }
  bool isAutoFaceFocusSupported() override { return false; }
  int32_t setAutoFaceFocus(bool) override { return -1; }
  int32_t setFaceDetection(bool) override { return -1; }

  // Outlive the module, which the source releases on its own schedule.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  // Addresses only: the module must not keep a sink alive.
  std::shared_ptr<std::vector<const webrtc::VideoFrameSink*>> sinks =
      std::make_shared<std::vector<const webrtc::VideoFrameSink*>>();
  std::shared_ptr<std::vector<webrtc::CaptureCapability>> starts =
      std::make_shared<std::vector<webrtc::CaptureCapability>>();
  std::shared_ptr<int> stops = std::make_shared<int>(0);

 private:
  mutable std::atomic<int> refs_{0};
};

class NullSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame&) override {}
};

// A screen source that knows the screen's size.
class SizedScreenSource : public VideoScreenSource {
 public:
  explicit SizedScreenSource(std::shared_ptr<commons::BaseWorker> worker, VideoDimensions screen)
      : VideoScreenSource(std::move(worker)), screen_(screen) {}
  int getScreenDimensions(VideoDimensions* dimensions) override {
    *dimensions = screen_;
    return 0;
  }

 private:
  VideoDimensions screen_;
};

class ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
    setVideoEncoderNodeMaker(
        [this](const std::shared_ptr<commons::BaseWorker>&, int content, bool) {
          encoder_->content_type.store(content);
          return encoder_;
        });
  }
  void TearDown() override {
    setScreenModuleMaker(nullptr);
    setVideoEncoderNodeMaker(nullptr);
    commons::setProcessEventBus(nullptr);
  }

  std::shared_ptr<commons::EventBus> bus_;
  std::shared_ptr<testing::RecordingVideoEncoderNode> encoder_ =
      std::make_shared<testing::RecordingVideoEncoderNode>();
  testing::TestWorker device_{"VideoSourceDeviceWorker"};
};

TEST_F(ScreenTest, SourceNeedsPermissionDataAndAModule) {
  testing::LogLines logs;
  ::rtc::scoped_refptr<VideoScreenSource> source = VideoScreenSource::create(device_.shared());
  int permission = 0;
  EXPECT_EQ(source->initWithMediaProjectionPermissionResultData(nullptr, {1280, 720}), -2);
  // No maker, or a maker that makes nothing: no capturer.
  EXPECT_EQ(source->initWithMediaProjectionPermissionResultData(&permission, {1280, 720}), -1);
  void* seen = nullptr;
  setScreenModuleMaker([&seen](void* data) {
    seen = data;
    return ::rtc::scoped_refptr<webrtc::VideoCaptureModule>();
  });
  EXPECT_EQ(source->setupCapture(&permission, {800, 600, 5, 0}), -1);
  EXPECT_EQ(seen, &permission);
  EXPECT_EQ(logs.count("[LSS]: Can not create screen capturer"), 2);
  EXPECT_EQ(source->startCapture(), -1);
  EXPECT_EQ(source->stopCapture(), 0);
  EXPECT_EQ(logs.count("[LSS]: Screen capturer not initialized"), 2);
  VideoDimensions untouched{1, 2};
  EXPECT_EQ(source->getScreenDimensions(&untouched), -4);
  EXPECT_EQ(untouched.width, 1);
}

TEST_F(ScreenTest, SourceStartsTheModuleWithTheRequestedSizeAndSink) {
  auto* module = new RecordingModule();
  auto starts = module->starts;
  auto stops = module->stops;
  auto sinks = module->sinks;
  auto mutex = module->mutex;
  ::rtc::scoped_refptr<webrtc::VideoCaptureModule> held(module);
  setScreenModuleMaker([&held](void*) { return held; });
  ::rtc::scoped_refptr<VideoScreenSource> source = VideoScreenSource::create(device_.shared());
  int permission = 0;
  ASSERT_EQ(source->setupCapture(&permission, {1280, 720, 15, 0}), 0);
  held = nullptr;  // the source holds the only reference now

  auto sink = std::make_shared<NullSink>();
  source->setFrameOutput(sink);
  EXPECT_EQ(source->startCapture(), 0);
  EXPECT_EQ(source->stopCapture(), 0);
  {
    std::lock_guard<std::mutex> lock(*mutex);
    ASSERT_EQ(starts->size(), 1u);
    EXPECT_EQ((*starts)[0].width, 1280);
    EXPECT_EQ((*starts)[0].height, 720);
    EXPECT_EQ((*starts)[0].max_fps, 0);
    ASSERT_EQ(sinks->size(), 1u);
    EXPECT_EQ((*sinks)[0], sink.get());
    EXPECT_EQ(*stops, 1);
  }
  // A sink that is gone is not registered; the last release stops the module.
  sink.reset();
  EXPECT_EQ(source->startCapture(), 0);
  source = nullptr;
  std::lock_guard<std::mutex> lock(*mutex);
  EXPECT_EQ(sinks->size(), 1u);
  EXPECT_EQ(*stops, 2);
}

TEST(ScreenParameterRulesTest, AspectAndBitrate) {
  struct Aspect {
    int32_t screen_w, screen_h, w, h;
    bool fitted;
    int32_t out_w, out_h;
  };
  const Aspect aspects[] = {
      {1920, 1080, 1280, 720, true, 1280, 720},
      {1920, 1080, 640, 480, true, 739, 415},  // same area, the screen's shape
      {1080, 1920, 640, 480, true, 415, 739},
      {1920, 0, 640, 480, false, 640, 480},  // an unknown screen height keeps the size
      {0, 1080, 640, 480, false, 640, 480},
      {1920, 1080, 0, 480, false, 0, 480},
  };
  for (const Aspect& a : aspects) {
    int32_t w = a.w;
    int32_t h = a.h;
    EXPECT_EQ(fitToScreenAspect(a.screen_w, a.screen_h, &w, &h), a.fitted);
    EXPECT_EQ(w, a.out_w);
    EXPECT_EQ(h, a.out_h);
  }
  struct Rate {
    int32_t kbps;
    int result;
    int32_t bps;
  };
  const Rate rates[] = {{2000, 0, 2000000},
                        {2147483, 0, 2147483000},
                        {2147484, -2, 7},
                        {2200000, -2, 7},
                        {std::numeric_limits<int32_t>::max(), -2, 7},
                        {0, 0, 0},
                        {-1, 0, -1}};
  for (const Rate& r : rates) {
    int32_t bps = 7;
    EXPECT_EQ(kbpsToBps(r.kbps, &bps), r.result) << r.kbps;
    EXPECT_EQ(bps, r.bps) << r.kbps;
  }
}

TEST_F(ScreenTest, CaptureParametersBecomeTheScreenConfiguration) {
  ::rtc::scoped_refptr<SizedScreenSource> source(new ::rtc::RefCountedObject<SizedScreenSource>(
      device_.shared(), VideoDimensions{1920, 1080}));
  qovix_refptr<LocalVideoTrackScreenImpl> track = LocalVideoTrackScreenImpl::create(source);
  ASSERT_TRUE(track);
  track->setDefaultEncoderConfiguration();
  EXPECT_EQ(encoder_->contentType(), 1);
  const VideoEncoderConfiguration initial = track->requestedConfiguration();
  EXPECT_EQ(initial.dimensions.width, 640);
  EXPECT_EQ(initial.dimensions.height, 360);
  EXPECT_EQ(initial.mirrorMode, 2);

  struct Case {
    ScreenCaptureParameters parameters;
    int result;
    int32_t width, height, bitrate_kbps;
  };
  const Case cases[] = {
      {{1280, 720, 15, 2000}, 0, 1280, 720, 2000},
      {{640, 480, 10, 800}, 0, 739, 415, 800},
      {{1280, 720, 15, 2200000}, -2, 0, 0, 0},  // refused, request unchanged
  };
  VideoEncoderConfiguration last = initial;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters.bitrate);
    EXPECT_EQ(track->applyCaptureParameters(c.parameters), c.result);
    const VideoEncoderConfiguration now = track->requestedConfiguration();
    if (c.result != 0) {
      EXPECT_EQ(now.dimensions.width, last.dimensions.width);
      EXPECT_EQ(now.bitrate, last.bitrate);
      continue;
    }
    // What the screen rules make of the fitted request.
    int32_t w = c.width;
    int32_t h = c.height;
    int32_t fps = c.parameters.frameRate;
    int32_t bitrate = c.bitrate_kbps * 1000;
    util::validateVideoParameters(w, h, fps, bitrate, true, 0);
    EXPECT_EQ(now.dimensions.width, w);
    EXPECT_EQ(now.dimensions.height, h);
    EXPECT_EQ(now.frameRate, fps);
    EXPECT_EQ(now.bitrate, bitrate);
    EXPECT_GT(now.minBitrate, 0);
    ASSERT_FALSE(encoder_->configurations.empty());
    EXPECT_EQ(encoder_->configurations.back().dimensions.width, w);
    last = now;
  }

  ScreenCaptureCommand command;
  command.kind = kScreenCommandParameters;
  command.parameters = {1280, 720, 15, 2200000};
  EXPECT_FALSE(track->handleScreenCaptureCommand(command));
  command.parameters.bitrate = 1000;
  EXPECT_TRUE(track->handleScreenCaptureCommand(command));
  command.kind = 9;
  EXPECT_FALSE(track->handleScreenCaptureCommand(command));
  command.kind = kScreenCommandContentHint;
  command.contentHint = 0;
  EXPECT_TRUE(track->handleScreenCaptureCommand(command));

  // The entry the engine sends its updates through, seen as any local
  // video track.
  ScreenCommandEntry entry;
  ASSERT_TRUE(static_cast<ILocalVideoTrack*>(track.get())->screenCommandEntry(&entry));
  ASSERT_TRUE(entry);
  command.kind = kScreenCommandParameters;
  command.parameters = {1280, 720, 10, 1500};
  EXPECT_TRUE(entry(command));
  EXPECT_EQ(track->requestedConfiguration().bitrate, 1500000);
  command.parameters.bitrate = 2200000;
  EXPECT_FALSE(entry(command)) << "a bitrate beyond 32 bits once in bit/s";
}

TEST_F(ScreenTest, ScreenWithoutSizeKeepsTheRequestAndNullCapturerIsRefused) {
  testing::LogLines logs;
  qovix_refptr<LocalVideoTrackScreenImpl> track =
      LocalVideoTrackScreenImpl::create(VideoScreenSource::create(device_.shared()));
  track->setDefaultEncoderConfiguration();
  EXPECT_EQ(track->applyCaptureParameters({640, 480, 10, 500}), 0);
  EXPECT_GT(logs.count("Failed to GetScreenDimensions, skip adjusting dimension"), 0);
  EXPECT_EQ(track->requestedConfiguration().dimensions.width, 640);
  EXPECT_EQ(track->requestedConfiguration().dimensions.height, 480);

  qovix_refptr<LocalVideoTrackScreenImpl> orphan = LocalVideoTrackScreenImpl::create(nullptr);
  ASSERT_TRUE(orphan);
  EXPECT_GT(logs.count("LocalVideoTrackScreenImpl: no screen capturer"), 0);
  ScreenCaptureCommand command;
  command.kind = kScreenCommandParameters;
  EXPECT_FALSE(orphan->handleScreenCaptureCommand(command));
  EXPECT_EQ(orphan->applyCaptureParameters({640, 480, 10, 500}), -1);
  // It has an entry, with nothing behind it.
  ScreenCommandEntry entry = [](const ScreenCaptureCommand&) { return true; };
  EXPECT_TRUE(orphan->screenCommandEntry(&entry));
  EXPECT_FALSE(entry);
}

TEST_F(ScreenTest, MakersInstallTheScreenSourceAndTrack) {
  installScreenCapturerMaker();
  installScreenVideoTrackMaker();
  MediaNodeMakers nodes = mediaNodeMakers();
  ASSERT_TRUE(nodes.screenCapturer);
  qovix_refptr<IScreenCapturer> capturer = nodes.screenCapturer(device_.shared());
  EXPECT_NE(dynamic_cast<VideoScreenSource*>(capturer.get()), nullptr);
  ServiceTrackMakers tracks = serviceTrackMakers();
  ASSERT_TRUE(tracks.screenVideoTrack);
  qovix_refptr<ILocalVideoTrack> track = tracks.screenVideoTrack(capturer);
  EXPECT_NE(dynamic_cast<LocalVideoTrackScreenImpl*>(track.get()), nullptr);
  track = nullptr;
  nodes.screenCapturer = nullptr;
  setMediaNodeMakers(nodes);
  tracks.screenVideoTrack = nullptr;
  setServiceTrackMakers(tracks);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
