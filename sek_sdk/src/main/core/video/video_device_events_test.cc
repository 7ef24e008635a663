#include "sek_sdk/src/main/core/video/video_device_events.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

// Keeps every payload of type T it is handed; read after draining the worker.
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
  std::vector<T> got_;
};

class VideoDeviceEventsTest : public ::testing::Test {
 protected:
  commons::EventBus bus_;
  testing::TestWorker worker_{"VideoEventsWorker"};
};

TEST_F(VideoDeviceEventsTest, PostWithoutSubscribersReachesNobody) {
  EXPECT_EQ(bus_.post(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindFailure, -5}), 0);
  EXPECT_EQ(bus_.post(commons::kEventFrameReport, cameraFrameReport(1, 640, 360, 0)), 0);
  EXPECT_EQ(bus_.idCount(), 0u);
}

TEST_F(VideoDeviceEventsTest, DoubleSubscriptionDeliversOnceWithWholePayload) {
  auto keeper = std::make_shared<Keeper<FacesEvent>>();
  ASSERT_EQ(bus_.subscribe(commons::kEventFaces, keeper, worker_.shared()), 0);
  ASSERT_EQ(bus_.subscribe(commons::kEventFaces, keeper, worker_.shared()), 0);
  FacesEvent faces;
  faces.imageWidth = 1280;
  faces.imageHeight = 720;
  addFaceFromCorners(&faces, 10, 20, 110, 170);
  addFaceFromCorners(&faces, -50, -40, 30, 60);
  EXPECT_EQ(bus_.post(commons::kEventFaces, faces), 1);
  worker_.drain();
  const std::vector<FacesEvent> got = keeper->got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].imageWidth, 1280);
  EXPECT_EQ(got[0].imageHeight, 720);
  ASSERT_EQ(got[0].rectangles.size(), 2u);
  EXPECT_EQ(got[0].rectangles[0].x, 10);
  EXPECT_EQ(got[0].rectangles[0].y, 20);
  EXPECT_EQ(got[0].rectangles[0].width, 100);
  EXPECT_EQ(got[0].rectangles[0].height, 150);
  EXPECT_EQ(got[0].rectangles[1].width, 80);
  EXPECT_EQ(got[0].rectangles[1].height, 100);
  EXPECT_EQ(got[0].distances, (std::vector<int32_t>{0, 0}));
}

TEST_F(VideoDeviceEventsTest, ReleasingTheLastSubscriberForgetsTheId) {
  auto first = std::make_shared<Keeper<CameraFocusAreaEvent>>();
  auto second = std::make_shared<Keeper<CameraFocusAreaEvent>>();
  ASSERT_EQ(bus_.subscribe(commons::kEventCameraFocusArea, first, worker_.shared()), 0);
  ASSERT_EQ(bus_.subscribe(commons::kEventCameraFocusArea, second, worker_.shared()), 0);
  first.reset();
  EXPECT_EQ(bus_.post(commons::kEventCameraFocusArea, CameraFocusAreaEvent{640, 480, 3, 4}), 1);
  EXPECT_EQ(bus_.subscriptionCount(commons::kEventCameraFocusArea), 1u);
  worker_.drain();
  ASSERT_EQ(second->got().size(), 1u);
  EXPECT_EQ(second->got()[0].x, 3);
  EXPECT_EQ(second->got()[0].y, 4);
  second.reset();
  EXPECT_EQ(bus_.post(commons::kEventCameraFocusArea, CameraFocusAreaEvent{}), 0);
  EXPECT_EQ(bus_.idCount(), 0u);
}

TEST_F(VideoDeviceEventsTest, CameraFrameReportIsKindZeroOriginZero) {
  auto keeper = std::make_shared<Keeper<FrameReportEvent>>();
  ASSERT_EQ(bus_.subscribe(commons::kEventFrameReport, keeper, worker_.shared()), 0);
  EXPECT_EQ(bus_.post(commons::kEventFrameReport, cameraFrameReport(77, 1280, 720, 90)), 1);
  worker_.drain();
  const std::vector<FrameReportEvent> got = keeper->got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, kFrameReportCapture);
  EXPECT_EQ(got[0].origin, 0u);
  EXPECT_EQ(got[0].timeMs, 77);
  EXPECT_EQ(got[0].width, 1280);
  EXPECT_EQ(got[0].height, 720);
  EXPECT_EQ(got[0].rotation, 90);
}

TEST_F(VideoDeviceEventsTest, HandlerOfAnotherPayloadIsSkipped) {
  auto keeper = std::make_shared<Keeper<FrameReportEvent>>();
  ASSERT_EQ(bus_.subscribe(commons::kEventCaptureState, keeper, worker_.shared()), 0);
  EXPECT_EQ(bus_.post(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindFailure, 3}), 0);
  worker_.drain();
  EXPECT_TRUE(keeper->got().empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
