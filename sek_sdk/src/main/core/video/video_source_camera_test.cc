#include "sek_sdk/src/main/core/video/video_source_camera.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/fake_camera.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

template <typename T>
class Keeper : public commons::EventHandler<T> {
 public:
  void onEvent(const T& payload) override {
    commons::MutexLock lock(&mutex_);
    got_.push_back(payload);
  }
  std::vector<T> got() {
    commons::MutexLock lock(&mutex_);
    return got_;
  }

 private:
  commons::Mutex mutex_;
  std::vector<T> got_ GUARDED_BY(mutex_);
};

class RecordingCameraObserver : public ICameraCaptureObserver {
 public:
  void onCameraFocusAreaChanged(int image_width, int image_height, int x, int y) override {
    focus.push_back({image_width, image_height, x, y});
  }
  void onCameraStarted(int source) override { sources.push_back(source); }
  void onFacePositionChanged(int32_t, int32_t, const std::vector<FaceRectangle>& rectangles,
                             const std::vector<int32_t>&, int32_t faces) override {
    face_counts.push_back(faces);
    face_rects = rectangles;
  }
  // Written on the device worker, read after it is drained.
  std::vector<std::vector<int>> focus;
  std::vector<int> sources;
  std::vector<int32_t> face_counts;
  std::vector<FaceRectangle> face_rects;
};

class CameraNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
    capture_events_ = std::make_shared<Keeper<CaptureStateEvent>>();
    frame_reports_ = std::make_shared<Keeper<FrameReportEvent>>();
    bus_->subscribe(commons::kEventCaptureState, capture_events_, events_.shared());
    bus_->subscribe(commons::kEventFrameReport, frame_reports_, events_.shared());
    camera_ = std::make_shared<testing::FakeCamera>();
    camera_->script->devices = {"camera-back-1", "camera-front-0"};
    node_ = VideoModuleSourceCamera::create(device_.shared(), camera_);
    node_->setDataWorker(data_.shared());
  }
  void TearDown() override {
    node_ = nullptr;
    commons::setProcessEventBus(nullptr);
  }
  void settle() {
    device_.run([] {});
    data_.run([] {});
    device_.run([] {});
    // The node's commands run one at a time on the device worker, each
    // posting the next as it ends: follow the chain to its end.
    for (int i = 0; i < 100 && node_ && node_->busy(); ++i) device_.run([] {});
    ASSERT_FALSE(node_ && node_->busy());
    events_.drain();
  }
  // One frame at a time: the frame pipe drops a third frame in flight.
  void emitFrames(testing::RecordingFrameSink* sink, int count) {
    const size_t had = sink->frames().size();
    for (int i = 1; i <= count; ++i) {
      camera_->emit(1);
      ASSERT_TRUE(sink->waitFor(had + static_cast<size_t>(i)));
    }
  }
  size_t startCount() {
    std::lock_guard<std::mutex> lock(camera_->script->mutex);
    return camera_->script->starts.size();
  }

  testing::TestWorker device_{"VideoSourceDeviceWorker"};
  testing::TestWorker data_{"CameraData"};
  testing::TestWorker events_{"CameraEvents"};
  std::shared_ptr<commons::EventBus> bus_;
  std::shared_ptr<Keeper<CaptureStateEvent>> capture_events_;
  std::shared_ptr<Keeper<FrameReportEvent>> frame_reports_;
  std::shared_ptr<testing::FakeCamera> camera_;
  ::rtc::scoped_refptr<VideoModuleSourceCamera> node_;
};

TEST_F(CameraNodeTest, SourceSelection) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    int source;
    bool started;
    std::string device;
  };
  const std::vector<Case> cases = {
      {"front of one", {"cam-front-0"}, 0, true, "cam-front-0"},
      {"back needs two devices", {"cam-front-0"}, 1, false, ""},
      {"front found after back", {"x-back", "y-front"}, 0, true, "y-front"},
      {"back", {"x-back", "y-front"}, 1, true, "x-back"},
      {"no id with the word", {"a", "b"}, 1, false, ""},
      {"unrecognised source", {"x-back", "y-front"}, 7, false, ""},
      {"no camera", {}, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera_->script->devices = c.devices;
    auto node = VideoModuleSourceCamera::create(device_.shared(), camera_);
    node->setDataWorker(data_.shared());
    EXPECT_EQ(node->isZoomSupported(), false);
    EXPECT_EQ(node->getMaxZoom(), 0.0f);
    node->setCameraSource(c.source);
    node->start();
    settle();
    EXPECT_EQ(node->started(), c.started);
    EXPECT_EQ(node->deviceId(), c.device);
    if (c.started) {
      EXPECT_TRUE(node->isZoomSupported());
      EXPECT_EQ(node->getMaxZoom(), 4.0f);
    }
    node->stop();
    settle();
  }
  EXPECT_TRUE(capture_events_->got().empty()) << "a device not found posts no event";
}

TEST_F(CameraNodeTest, SwitchFromUnknownSourceGoesFront) {
  RecordingCameraObserver observer;
  ASSERT_EQ(node_->registerCameraObserver(&observer), 0);
  EXPECT_EQ(node_->registerCameraObserver(nullptr), -2);
  node_->setCameraSource(7);
  node_->switchCamera();
  settle();
  EXPECT_EQ(node_->getCameraSource(), 0);
  EXPECT_TRUE(node_->started());
  node_->switchCamera();
  settle();
  EXPECT_EQ(node_->getCameraSource(), 1);
  EXPECT_EQ(node_->deviceId(), "camera-back-1");
  EXPECT_EQ(observer.sources, (std::vector<int>{0, 1}));
  ASSERT_EQ(node_->unregisterCameraObserver(&observer), 0);
}

TEST_F(CameraNodeTest, CaptureFormatNegotiation) {
  camera_->script->capabilities = {{1280, 720, 24, webrtc::VideoType::kI420, false}};
  node_->setCaptureFormat({1280, 720, 30});
  node_->start();
  settle();
  ASSERT_EQ(startCount(), 1u);
  EXPECT_EQ(camera_->script->starts[0].max_fps, 24);
  EXPECT_EQ(node_->getCaptureFormat().fps, 24);
  EXPECT_EQ(node_->getCaptureFormat().width, 1280);
}

TEST_F(CameraNodeTest, FpsZeroFailsWithoutEvent) {
  node_->setCaptureFormat({640, 360, 0});
  node_->start();
  settle();
  EXPECT_FALSE(node_->started());
  EXPECT_EQ(startCount(), 0u);
  EXPECT_TRUE(capture_events_->got().empty());
}

TEST_F(CameraNodeTest, RestartOnlyForALargerFormatWhileStarted) {
  node_->setCaptureFormat({640, 360, 15});  // the first never restarts
  node_->start();
  settle();
  ASSERT_EQ(startCount(), 1u);
  node_->setCaptureFormat({640, 360, 15});
  settle();
  EXPECT_EQ(startCount(), 1u);
  node_->setCaptureFormat({1280, 720, 15});
  settle();
  ASSERT_EQ(startCount(), 2u) << "larger: capture reopened";
  EXPECT_EQ(camera_->script->starts[1].width, 1280);
  node_->setCaptureFormat({640, 360, 15});
  settle();
  EXPECT_EQ(startCount(), 2u) << "smaller: waits for the next start";
  node_->stop();
  settle();
  node_->setCaptureFormat({1920, 1080, 30});
  settle();
  EXPECT_EQ(startCount(), 2u) << "stopped: nothing restarts";
  node_->start();
  settle();
  ASSERT_EQ(startCount(), 3u);
  EXPECT_EQ(camera_->script->starts[2].width, 1920);
}

TEST_F(CameraNodeTest, StartAndStopFailuresPostTheirCode) {
  camera_->script->start_result = -17;
  node_->start();
  settle();
  EXPECT_FALSE(node_->started());
  node_->stop();  // a failed start is left by a stop
  settle();
  camera_->script->start_result = 0;
  camera_->script->stop_result = 5;
  node_->start();
  settle();
  EXPECT_TRUE(node_->started());
  node_->stop();
  settle();
  const std::vector<CaptureStateEvent> got = capture_events_->got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, kCaptureKindFailure);
  EXPECT_EQ(got[0].code, -17);
  EXPECT_EQ(got[1].code, 5);
}

TEST_F(CameraNodeTest, FramesFlowAndSizeIsReportedOnce) {
  testing::RecordingFrameSink sink;
  ASSERT_EQ(node_->connectDownstream(&sink), 0);
  EXPECT_EQ(node_->connectDownstream(nullptr), -2);
  node_->start();
  settle();
  ASSERT_NO_FATAL_FAILURE(emitFrames(&sink, 3));
  EXPECT_EQ(sink.frames()[0].width(), 640);
  EXPECT_EQ(sink.frames()[0].height(), 360);
  EXPECT_EQ(node_->captureStats().frames, 3u);
  node_->stop();
  settle();
  EXPECT_EQ(node_->captureStats().frames, 0u) << "stop clears the record";
  node_->start();
  settle();
  camera_->emit(1);
  ASSERT_TRUE(sink.waitFor(4));
  settle();
  std::vector<FrameReportEvent> reports = frame_reports_->got();
  ASSERT_EQ(reports.size(), 1u) << "same size after a restart: no second report";
  EXPECT_EQ(reports[0].kind, kFrameReportCapture);
  EXPECT_EQ(reports[0].origin, 0u);
  EXPECT_EQ(reports[0].width, 640);
  EXPECT_EQ(reports[0].height, 360);

  camera_->script->rotation = webrtc::kVideoRotation_90;
  camera_->emit(1);
  ASSERT_TRUE(sink.waitFor(5));
  settle();
  reports = frame_reports_->got();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].rotation, 90);
  node_->disconnectDownstream(&sink);
}

TEST_F(CameraNodeTest, FocusAndFaceEventsReachObservers) {
  RecordingCameraObserver observer;
  node_->registerCameraObserver(&observer);
  bus_->post(commons::kEventCameraFocusArea, CameraFocusAreaEvent{1280, 720, 10, 20});
  FacesEvent faces;
  addFaceFromCorners(&faces, 1, 2, 11, 22);
  faces.distances.push_back(3);  // more distances than faces
  bus_->post(commons::kEventFaces, faces);
  settle();
  ASSERT_EQ(observer.focus.size(), 1u);
  // Image size first, then the focus point.
  EXPECT_EQ(observer.focus[0], (std::vector<int>{1280, 720, 10, 20}));
  ASSERT_EQ(observer.face_counts, (std::vector<int32_t>{1}));
  EXPECT_EQ(observer.face_rects[0].width, 10);
  node_->unregisterCameraObserver(&observer);
}

TEST_F(CameraNodeTest, ReleasedWhileStartedClosesTheCamera) {
  node_->start();
  settle();
  ASSERT_TRUE(node_->started());
  node_ = nullptr;
  EXPECT_EQ(camera_->script->stops, 1);
  EXPECT_EQ(bus_->post(commons::kEventCameraFocusArea, CameraFocusAreaEvent{}), 0);
  EXPECT_EQ(bus_->post(commons::kEventFaces, FacesEvent{}), 0);
}

// A start that found no camera leaves the module failed; the stop that
// leaves that state succeeds although no camera was open, so the camera
// can be opened again (by a plain start, or by switching to one that exists).
TEST_F(CameraNodeTest, AFailedStartWithoutCameraCanBeRetried) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    int source;
    bool use_switch;
    std::string opened;
  };
  const Case cases[] = {
      {"no camera yet, then one", {}, 0, false, "cam-front"},
      {"back asked of one front camera, then switched", {"cam-front"}, 1, true, "cam-front"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera_->script->devices = c.devices;
    node_ = VideoModuleSourceCamera::create(device_.shared(), camera_);
    node_->setDataWorker(data_.shared());
    node_->setCameraSource(c.source);
    node_->start();
    settle();
    ASSERT_EQ(node_->deviceId(), "");
    EXPECT_FALSE(node_->busy());
    EXPECT_FALSE(node_->started());
    camera_->script->devices = {"cam-front"};
    if (c.use_switch) {
      node_->switchCamera();
    } else {
      node_->stop();
      settle();
      EXPECT_FALSE(node_->started());
      node_->start();
    }
    settle();
    EXPECT_TRUE(node_->started());
    EXPECT_EQ(node_->deviceId(), c.opened);
    node_->stop();
    settle();
    EXPECT_FALSE(node_->started());
  }
}

// Holds the device worker inside the first start, after the camera opened
// (the observers hear of it last), until the gate opens.
class HoldingCameraObserver : public RecordingCameraObserver {
 public:
  void onCameraStarted(int source) override {
    RecordingCameraObserver::onCameraStarted(source);
    if (sources.size() > 1) return;
    inside.set();
    gate.wait(testing::kWaitLimitMs);
  }
  commons::OneShotEvent inside;
  commons::OneShotEvent gate;
};

// switchCamera while a start is still opening the camera: the stop and
// start it queues behind that start must not cancel each other out.
TEST_F(CameraNodeTest, SwitchBehindARunningStartStillSwitches) {
  HoldingCameraObserver observer;
  ASSERT_EQ(node_->registerCameraObserver(&observer), 0);
  node_->start();
  ASSERT_EQ(observer.inside.wait(testing::kWaitLimitMs), 0);
  EXPECT_TRUE(node_->busy());
  node_->switchCamera();
  observer.gate.set();
  settle();
  EXPECT_TRUE(node_->started());
  EXPECT_EQ(node_->getCameraSource(), 1);
  EXPECT_EQ(node_->deviceId(), "camera-back-1");
  EXPECT_EQ(observer.sources, (std::vector<int>{0, 1})) << "opened front, then back";
  EXPECT_EQ(camera_->script->stops, 1);
  ASSERT_EQ(node_->unregisterCameraObserver(&observer), 0);
}

TEST_F(CameraNodeTest, DeviceSettingsWhileStoppedDoNothing) {
  // As an application holds it: through the capturer interface.
  ICameraCapturer* camera = node_.get();
  EXPECT_EQ(camera->setZoom(2.0f), 0);
  node_->start();
  settle();
  EXPECT_EQ(camera->setZoom(2.0f), 0);
  settle();
  EXPECT_EQ(camera_->script->zoom_calls, 1);
  EXPECT_TRUE(camera->isZoomSupported());
  EXPECT_EQ(camera->getMaxZoom(), 4.0f);
  VideoFormat format;
  format.width = 320;
  format.height = 240;
  format.fps = 15;
  camera->setCaptureFormat(format);
  settle();
  EXPECT_EQ(camera->getCaptureFormat().width, 320);
  EXPECT_EQ(camera->getCaptureFormat().height, 240);
}

// Records the camera sources' comings and goings and, at each leave, what
// the node still shows: whether its camera is still open and its record.
class CameraLeaveRecorder : public InertStatsCollector {
 public:
  explicit CameraLeaveRecorder(std::shared_ptr<testing::FakeCamera> camera)
      : camera_(std::move(camera)) {}
  void addCameraSource(CameraSourceStats* source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(source);
  }
  void removeCameraSource(CameraSourceStats* source) override {
    const CameraStatsRecord record = readCameraSourceStats(source);
    int stops = 0;
    {
      std::lock_guard<std::mutex> lock(camera_->script->mutex);
      stops = camera_->script->stops;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(std::remove(held_.begin(), held_.end(), source), held_.end());
    leaves_.push_back({stops, record.capturedFrames});
  }
  std::vector<CameraSourceStats*> held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  // {the camera's stop count, the frames read} at each leave.
  std::vector<std::pair<int, int64_t>> leaves() {
    std::lock_guard<std::mutex> lock(mutex_);
    return leaves_;
  }

 private:
  const std::shared_ptr<testing::FakeCamera> camera_;
  std::mutex mutex_;
  std::vector<CameraSourceStats*> held_;
  std::vector<std::pair<int, int64_t>> leaves_;
};

class CameraStatsTest : public CameraNodeTest {
 protected:
  void TearDown() override {
    CameraNodeTest::TearDown();
    setProcessReportSinks(ProcessReportSinks());
  }
  void useCollector(const std::shared_ptr<StatsCollector>& collector) {
    setProcessReportSinks(
        {[collector]() -> std::shared_ptr<StatsCollector> { return collector; }, nullptr});
  }
};

// The live collector reads a capturing camera's figures through its
// reader, and the camera is in it only from a start to its stop.
TEST_F(CameraStatsTest, TheCollectorReadsTheCameraWhileItCaptures) {
  StatsCollectorOptions options;
  options.readers.cameraSource = readCameraSourceStats;
  auto collector = std::make_shared<StatsCollectorImpl>(std::move(options));
  useCollector(collector);
  const StatsCategories& categories = collector->categories();
  testing::RecordingFrameSink sink;
  ASSERT_EQ(node_->connectDownstream(&sink), 0);
  EXPECT_EQ(categories.cameraSources.size(), 0u) << "made, not yet capturing";

  node_->start();
  settle();
  ASSERT_EQ(categories.cameraSources.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(emitFrames(&sink, 3));
  collector->collectSnapshot();
  const auto pairs = categories.cameraSources.results();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].previous.capturedFrames, 0) << "paired with the starting record";
  EXPECT_EQ(pairs[0].current.capturedFrames, 3);
  EXPECT_EQ(pairs[0].current.droppedFrames, 0);
  EXPECT_EQ(pairs[0].current.width, 640);
  EXPECT_EQ(pairs[0].current.height, 360);
  EXPECT_EQ(pairs[0].current.frameType, node_->captureStats().bufferType);

  node_->stop();
  settle();
  EXPECT_EQ(categories.cameraSources.size(), 0u);
  node_->start();
  settle();
  EXPECT_EQ(categories.cameraSources.size(), 1u) << "a restart joins again";
  node_->disconnectDownstream(&sink);
  node_ = nullptr;
  EXPECT_EQ(categories.cameraSources.size(), 0u);
  collector->collectSnapshot();  // reads nothing that went
  EXPECT_TRUE(categories.cameraSources.results().empty());
}

// Released while capturing, the node leaves the collector it joined (even
// after the process changed collectors) before its camera closes, and is
// still readable while it leaves; a start that fails never joins.
TEST_F(CameraStatsTest, ANodeReleasedWhileCapturingLeavesItsCollectorFirst) {
  auto recorder = std::make_shared<CameraLeaveRecorder>(camera_);
  useCollector(recorder);
  testing::RecordingFrameSink sink;
  ASSERT_EQ(node_->connectDownstream(&sink), 0);
  camera_->script->start_result = 5;
  node_->start();
  settle();
  EXPECT_TRUE(recorder->held().empty()) << "a failed start does not join";
  node_->stop();  // a failed start is left by a stop
  settle();
  const int stops_before = camera_->script->stops;
  camera_->script->start_result = 0;
  node_->start();
  settle();
  ASSERT_TRUE(node_->started());
  ASSERT_EQ(recorder->held().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(emitFrames(&sink, 2));
  useCollector(std::make_shared<InertStatsCollector>());

  node_->disconnectDownstream(&sink);
  node_ = nullptr;
  EXPECT_TRUE(recorder->held().empty());
  const auto leaves = recorder->leaves();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].first, stops_before) << "left while the camera was still open";
  EXPECT_EQ(leaves[0].second, 2) << "read whole while leaving";
  EXPECT_EQ(camera_->script->stops, stops_before + 1);
}

TEST(CaptureStatsTest, JitterSamplingSkipsLongGaps) {
  CameraCaptureStats stats;
  int64_t now = 10000;
  stats.previousFrameTime = now;
  stats.windowStart = now;
  for (int i = 0; i < 30; ++i) updateCaptureStats(&stats, 640, 360, 1, now += 33, 30);
  EXPECT_EQ(stats.timestampCount, 30u);
  updateCaptureStats(&stats, 640, 360, 1, now += 1500, 30);
  EXPECT_EQ(stats.timestampCount, 30u) << "a frame 1.5 s after the last is not sampled";
  EXPECT_EQ(stats.intervalJitterPercent, 0);
  for (int i = 0; i < 30; ++i) updateCaptureStats(&stats, 640, 360, 1, now += 33, 30);
  EXPECT_EQ(stats.timestampCount, 60u);
  EXPECT_EQ(stats.intervalJitterPercent, 0) << "no jitter before 60 samples";
  updateCaptureStats(&stats, 640, 360, 1, now += 33, 30);
  EXPECT_EQ(stats.timestampCount, 0u);
  EXPECT_GT(stats.intervalJitterPercent, 0) << "the gap shows as jitter";
  EXPECT_EQ(stats.frames, 62u);

  CameraCaptureStats steady;
  now = 0;
  for (int i = 0; i < 61; ++i) updateCaptureStats(&steady, 640, 360, 1, now += 40, 25);
  EXPECT_EQ(steady.intervalJitterPercent, 0);
  EXPECT_EQ(steady.timestampCount, 0u);
  EXPECT_EQ(steady.measuredFps, 25u) << "50 frames in the 2 s window";
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
