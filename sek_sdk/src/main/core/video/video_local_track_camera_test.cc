#include "sek_sdk/src/main/core/video/video_local_track_camera.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/fake_camera.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"

namespace qovix {
namespace rtc {
namespace {

class MemoryRenderer : public IVideoSinkBase {
 public:
  int onFrame(const media::base::VideoFrame&) override { return 0; }
  bool wantsPlainFrames() override { return false; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(frame);
    }
    cv_.notify_all();
    return 0;
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= count; });
  }
  std::vector<webrtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<webrtc::VideoFrame> frames_;
};

// Called on the major worker; read after flushing it.
class RecordingObserver : public IVideoTrackObserver {
 public:
  void onLocalVideoStateChanged(int32_t, int32_t state, int32_t error, int32_t) override {
    states.emplace_back(state, error);
  }
  void onFirstVideoFrameRendered(uid_t, int32_t, int32_t, int32_t) override {}
  void onSourceVideoSizeChanged(uid_t, int32_t width, int32_t height, int32_t rotation,
                                int32_t) override {
    sizes.push_back({width, height, rotation});
  }
  std::vector<std::pair<int32_t, int32_t>> states;
  std::vector<std::vector<int32_t>> sizes;
};

class CameraTrackTest : public ::testing::Test {
 protected:
  static ::rtc::scoped_refptr<MemoryRenderer> makeRenderer() {
    return ::rtc::scoped_refptr<MemoryRenderer>(new ::rtc::RefCountedObject<MemoryRenderer>());
  }
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }

  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
    setVideoEncoderNodeMaker(
        [this](const std::shared_ptr<commons::BaseWorker>&, int, bool) { return encoder_; });
    camera_ = std::make_shared<testing::FakeCamera>();
    camera_->script->devices = {"cam-back", "cam-front"};
    capturer_ = VideoModuleSourceCamera::create(device_.shared(), camera_);
    track_ = LocalVideoTrackCameraImpl::create(capturer_);
    ASSERT_TRUE(track_);
    track_->setDefaultEncoderConfiguration();
    observer_ = std::make_shared<RecordingObserver>();
    track_->registerTrackObserver(observer_);
  }
  void TearDown() override {
    track_ = nullptr;
    capturer_ = nullptr;
    setVideoEncoderNodeMaker(nullptr);
    commons::setProcessEventBus(nullptr);
  }
  void flushMajor() {
    commons::majorWorker()->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  }
  void settle() {
    device_.run([] {});
    track_->dataWorker()->syncCall(QOVIX_FROM_HERE, [] { return 0; });
    track_->controlWorker()->syncCall(QOVIX_FROM_HERE, [] { return 0; });
    device_.run([] {});
    // The camera's commands run one at a time on the device worker, each
    // posting the next as it ends: follow the chain to its end.
    for (int i = 0; i < 100 && capturer_ && capturer_->busy(); ++i) device_.run([] {});
    ASSERT_FALSE(capturer_ && capturer_->busy());
    flushMajor();
  }

  testing::TestWorker device_{"VideoSourceDeviceWorker"};
  std::shared_ptr<commons::EventBus> bus_;
  std::shared_ptr<testing::RecordingVideoEncoderNode> encoder_ =
      std::make_shared<testing::RecordingVideoEncoderNode>();
  std::shared_ptr<testing::FakeCamera> camera_;
  ::rtc::scoped_refptr<VideoModuleSourceCamera> capturer_;
  ::rtc::scoped_refptr<LocalVideoTrackCameraImpl> track_;
  std::shared_ptr<RecordingObserver> observer_;
};

TEST_F(CameraTrackTest, NullCapturerIsRefused) {
  EXPECT_FALSE(LocalVideoTrackCameraImpl::create(nullptr));
  const ServiceTrackMakers saved = serviceTrackMakers();
  installCameraVideoTrackMaker();
  ServiceTrackMakers makers = serviceTrackMakers();
  ASSERT_TRUE(makers.cameraVideoTrack);
  EXPECT_FALSE(makers.cameraVideoTrack(nullptr));
  EXPECT_TRUE(makers.cameraVideoTrack(capturer_));
  setServiceTrackMakers(saved);
}

TEST_F(CameraTrackTest, CaptureFormatFollowsTheEncoderConfiguration) {
  settle();
  EXPECT_EQ(capturer_->getCaptureFormat().width, 640);
  EXPECT_EQ(capturer_->getCaptureFormat().height, 360);
  EXPECT_EQ(capturer_->getCaptureFormat().fps, 15);
  struct Case {
    const char* name;
    int width, height, fps, orientation;
    int result;
    int want_width, want_height, want_fps;
  };
  const Case cases[] = {
      {"720p at 60 is held to 30", 1280, 720, 60, 0, 0, 1280, 720, 30},
      {"portrait under a landscape orientation", 360, 640, 15, 1, 0, 640, 360, 15},
      {"width 0 becomes the smallest", 0, 360, 15, 0, 0, 64, 360, 15},
      {"orientation 3 refused, capture unchanged", 1920, 1080, 15, 3, -2, 64, 360, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoEncoderConfiguration config;
    config.dimensions = {c.width, c.height};
    config.frameRate = c.fps;
    config.orientationMode = c.orientation;
    EXPECT_EQ(track_->setVideoEncoderConfiguration(config), c.result);
    settle();
    EXPECT_EQ(capturer_->getCaptureFormat().width, c.want_width);
    EXPECT_EQ(capturer_->getCaptureFormat().height, c.want_height);
    EXPECT_EQ(capturer_->getCaptureFormat().fps, c.want_fps);
    EXPECT_EQ(track_->getConfiguredWidth(), c.want_width);
  }
}

TEST_F(CameraTrackTest, CaptureAndSizeEvents) {
  bus_->post(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindFailure, 4});
  bus_->post(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindDeviceChange, 9});
  FrameReportEvent rendered;
  rendered.kind = kFrameReportFirstRendered;
  bus_->post(commons::kEventFrameReport, rendered);
  bus_->post(commons::kEventFrameReport, cameraFrameReport(5, 1280, 720, 90));
  flushMajor();
  EXPECT_EQ(observer_->states, (std::vector<std::pair<int32_t, int32_t>>{{3, 4}}));
  EXPECT_EQ(track_->getState(), kLocalVideoStateFailed);
  EXPECT_EQ(observer_->sizes, (std::vector<std::vector<int32_t>>{{1280, 720, 90}}));

  track_ = nullptr;
  const size_t states = observer_->states.size();
  bus_->post(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindFailure, 7});
  flushMajor();
  EXPECT_EQ(observer_->states.size(), states) << "no events after the track is gone";
}

TEST_F(CameraTrackTest, CameraTracksShareTheirWorkers) {
  auto other = LocalVideoTrackCameraImpl::create(capturer_);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->controlWorker(), track_->controlWorker());
  EXPECT_EQ(other->dataWorker(), track_->dataWorker());
  EXPECT_NE(other->controlWorker(), other->dataWorker());
  EXPECT_NE(other->trackId(), track_->trackId());
}

// Fake camera -> camera track -> the encoder side, at the configured size;
// a camera that will not start fails the track with its code.
TEST_F(CameraTrackTest, EndToEndFromCameraToEncoderSide) {
  auto encoder_side = makeRenderer();
  ASSERT_TRUE(track_->addRenderer(encoder_side, POSITION_PRE_ENCODER));
  VideoEncoderConfiguration config;
  config.dimensions = {320, 180};
  config.frameRate = 15;
  ASSERT_EQ(track_->setVideoEncoderConfiguration(config), 0);
  track_->setEnabled(true);
  settle();
  ASSERT_TRUE(capturer_->started());
  camera_->emit(1);
  ASSERT_TRUE(encoder_side->waitFor(1));
  EXPECT_EQ(encoder_side->frames()[0].width(), 320);
  EXPECT_EQ(encoder_side->frames()[0].height(), 180);
  track_->setEnabled(false);
  settle();
  EXPECT_FALSE(capturer_->started());

  camera_->script->start_result = -13;
  track_->setEnabled(true);
  settle();
  ASSERT_FALSE(observer_->states.empty());
  EXPECT_EQ(observer_->states.back(), std::make_pair(kLocalVideoStateFailed, -13));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
