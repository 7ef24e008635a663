#include "sek_sdk/src/main/core/video/video_renderer.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

// Draws every frame from the second on, and records the setters.
class CountingPlatformRenderer : public webrtc::VideoRenderer {
 public:
  void OnFrame(const webrtc::VideoFrame&) override { received++; }
  int32_t SetRenderMode(int32_t mode) override {
    calls.update([&] { log.push_back("mode " + std::to_string(mode)); });
    return 0;
  }
  int32_t SetMirror(bool mirror) override {
    calls.update([&] { log.push_back(std::string("mirror ") + (mirror ? "1" : "0")); });
    return 0;
  }
  int32_t SetView(void* view) override {
    calls.update([&] { log.push_back(view != nullptr ? "view" : "view null"); });
    return 0;
  }
  int32_t UnsetView() override {
    calls.update([&] { log.push_back("unset"); });
    return 0;
  }
  int32_t GetFrameDrawn() override { return received.load() > 1 ? received.load() - 1 : 0; }
  std::atomic<int32_t> received{0};
  testing::Notifier calls;
  std::vector<std::string> log;
};

webrtc::VideoFrame frameOf(int width, int height) {
  auto buffer = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::FillBlack(buffer.get());
  return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 0);
}

class VideoRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void TearDown() override {
    webrtc::SetPlatformVideoRendererMaker(nullptr);
    setProcessReportSinks(ProcessReportSinks());
  }
  std::shared_ptr<commons::BaseWorker> worker(const char* name) {
    return commons::utilitiesContext()->threadPool->getOrCreateWorker(name, 0);
  }
};

TEST_F(VideoRendererTest, FactoryFallsBackToTheNullRenderer) {
  std::shared_ptr<webrtc::VideoRenderer> renderer = webrtc::CreateVideoRenderer(nullptr);
  ASSERT_TRUE(renderer);
  EXPECT_EQ(renderer->SetRenderMode(2), 0);
  EXPECT_EQ(renderer->SetMirror(true), 0);
  EXPECT_EQ(renderer->SetView(this), 0);
  EXPECT_EQ(renderer->UnsetView(), 0);
  renderer->OnFrame(frameOf(16, 16));
  EXPECT_EQ(renderer->GetFrameDrawn(), 0);

  auto platform = std::make_shared<CountingPlatformRenderer>();
  std::shared_ptr<commons::BaseWorker> given;
  webrtc::SetPlatformVideoRendererMaker(
      [&](const std::shared_ptr<commons::BaseWorker>& w) -> std::shared_ptr<webrtc::VideoRenderer> {
        given = w;
        return platform;
      });
  auto w = worker("RendererFactoryTest");
  EXPECT_EQ(webrtc::CreateVideoRenderer(w), platform);
  EXPECT_EQ(given, w);
}

TEST_F(VideoRendererTest, SettersRunInOrderOnTheWorker) {
  auto platform = std::make_shared<CountingPlatformRenderer>();
  webrtc::SetPlatformVideoRendererMaker(
      [&](const std::shared_ptr<commons::BaseWorker>&) { return platform; });
  auto renderer = makeVideoRendererWrapper(worker("RendererOrderTest"));
  EXPECT_EQ(renderer->setRenderMode(1), 0);
  EXPECT_EQ(renderer->setMirror(true), 0);
  EXPECT_EQ(renderer->setViewEx(this), 0);
  EXPECT_EQ(renderer->setViewEx(nullptr), 0);
  EXPECT_EQ(renderer->unsetView(), 0);
  auto guard = platform->calls.lock();
  EXPECT_EQ(platform->log,
            (std::vector<std::string>{"mode 1", "mirror 1", "view", "view null", "unset"}));
}

TEST_F(VideoRendererTest, StatisticsAreReadWhileFramesArrive) {
  auto platform = std::make_shared<CountingPlatformRenderer>();
  webrtc::SetPlatformVideoRendererMaker(
      [&](const std::shared_ptr<commons::BaseWorker>&) { return platform; });
  auto w = worker("RendererStatsTest");
  auto renderer = makeVideoRendererWrapper(w);
  // Let the construction task publish the platform renderer.
  w->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  renderer->setStreamInfo(42, 0x99);
  std::atomic<bool> done{false};
  std::thread frames([&] {
    for (int i = 0; i < 300; ++i) {
      renderer->onEngineFrame(frameOf(i % 2 == 0 ? 32 : 64, i % 2 == 0 ? 16 : 32));
    }
    done = true;
  });
  while (!done.load()) {
    RendererStats stats = renderer->renderStats();
    // Width and height always come from the same frame.
    if (stats.width != 0) {
      EXPECT_EQ(stats.height, stats.width / 2);
    }
    EXPECT_LE(stats.framesDrawn, static_cast<int32_t>(stats.frames));
  }
  frames.join();
  RendererStats stats = renderer->renderStats();
  EXPECT_EQ(stats.frames, 300u);
  EXPECT_EQ(stats.framesDrawn, 299);
  EXPECT_EQ(stats.ownerUid, 42u);
  EXPECT_EQ(stats.callContext, 0x99u);
}

// The process collector reads a wrapper's figures from its making to its
// release, and nothing of it afterwards.
TEST_F(VideoRendererTest, TheCollectorReadsTheWrapperWhileItLives) {
  StatsCollectorOptions options;
  options.readers.renderer = readVideoRendererStats;
  auto collector = std::make_shared<StatsCollectorImpl>(std::move(options));
  setProcessReportSinks(
      {[collector]() -> std::shared_ptr<StatsCollector> { return collector; }, nullptr});
  const StatsCategories& categories = collector->categories();
  auto platform = std::make_shared<CountingPlatformRenderer>();
  webrtc::SetPlatformVideoRendererMaker(
      [&](const std::shared_ptr<commons::BaseWorker>&) { return platform; });
  auto w = worker("RendererCollectorTest");
  auto renderer = makeVideoRendererWrapper(w);
  w->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  ASSERT_EQ(categories.renderers.size(), 1u);
  renderer->setStreamInfo(42, 0x0000000500000009ull);
  for (int i = 0; i < 3; ++i) renderer->onEngineFrame(frameOf(64, 32));
  collector->collectSnapshot();
  const auto pairs = categories.renderers.results();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].previous.renderedFrames, 0) << "paired with the starting record";
  EXPECT_EQ(pairs[0].current.renderedFrames, 3);
  EXPECT_EQ(pairs[0].current.drawnFrames, 2);
  EXPECT_EQ(pairs[0].current.width, 64);
  EXPECT_EQ(pairs[0].current.height, 32);
  EXPECT_EQ(pairs[0].current.uid, 42u);
  EXPECT_EQ(pairs[0].current.spaceLow, 9u);
  EXPECT_EQ(pairs[0].current.spaceHigh, 5u);

  renderer = nullptr;
  EXPECT_EQ(categories.renderers.size(), 0u);
  collector->collectSnapshot();
  EXPECT_TRUE(categories.renderers.results().empty());
}

TEST_F(VideoRendererTest, StuckWorkerTimesOutAndCallsOnTheWorkerRunInline) {
  webrtc::SetPlatformVideoRendererMaker([](const std::shared_ptr<commons::BaseWorker>&) {
    return std::make_shared<CountingPlatformRenderer>();
  });
  auto w = worker("RendererStuckTest");
  auto renderer = makeVideoRendererWrapper(w);
  // A call made on the worker itself runs at once.
  EXPECT_EQ(w->syncCall(QOVIX_FROM_HERE, [&] { return renderer->setViewEx(this); }).value, 0);

  testing::Notifier release;
  bool released = false;
  w->asyncCall(QOVIX_FROM_HERE, [&] { release.waitUntil([&] { return released; }); });
  EXPECT_EQ(renderer->setViewEx(this), -1);
  release.update([&] { released = true; });
  EXPECT_EQ(renderer->unsetView(), 0);
}

TEST_F(VideoRendererTest, FactorySlotMakesTheWrapper) {
  const MediaNodeMakers saved = mediaNodeMakers();
  installVideoRendererMaker();
  auto w = worker("RendererSlotTest");
  qovix_refptr<IVideoRenderer> made = mediaNodeMakers().videoRenderer(w);
  EXPECT_NE(dynamic_cast<VideoRendererWrapper*>(made.get()), nullptr);
  made = nullptr;
  setMediaNodeMakers(saved);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
