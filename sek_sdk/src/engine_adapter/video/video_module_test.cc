#include "sek_sdk/src/engine_adapter/video/video_module.h"

#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

using commons::StateMachine;
using testing::TestWorker;

class TestModule : public VideoModule {
 public:
  TestModule(std::shared_ptr<commons::BaseWorker> worker, void* owner, QualityCallback callback)
      : VideoModule("TestModule", std::move(worker), owner, std::move(callback)) {}
  void start() { postStart(); }
  void stop() { postStop(); }

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
};

class VideoModuleTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestModule> makeModule() {
    return std::make_shared<TestModule>(worker_.shared(), &owner_,
                                        [this](void* owner, const VideoQualityParams& params) {
                                          EXPECT_EQ(owner, &owner_);
                                          told_.push_back(params);
                                        });
  }
  void flush() {
    worker_.run([] {});
  }

  int owner_ = 0;
  std::vector<VideoQualityParams> told_;  // control worker only
  // Declared last so it stops first: a task a module's release leaves on the
  // worker still finds told_.
  TestWorker worker_{"VideoModuleControl"};
};

TEST_F(VideoModuleTest, AggregatesTheSmallestLimits) {
  auto module = makeModule();
  auto a = makeModule();
  auto b = makeModule();
  // Custom tasks run one after another: each report is applied before the next.
  module->incomingQualityParams(a.get(), {921600, {}, 30});
  flush();
  module->incomingQualityParams(b.get(), {230400, {}, 15});
  flush();
  ASSERT_EQ(told_.size(), 2u);
  EXPECT_EQ(told_.back(), (VideoQualityParams{230400, {}, 15}));
  // The same report again changes nothing.
  module->incomingQualityParams(b.get(), {230400, {}, 15});
  flush();
  EXPECT_EQ(told_.size(), 2u);
  // b withdraws: a's limits remain; a withdraws: all default.
  module->incomingQualityParams(b.get(), VideoQualityParams());
  flush();
  EXPECT_EQ(told_.back(), (VideoQualityParams{921600, {}, 30}));
  module->incomingQualityParams(a.get(), VideoQualityParams());
  flush();
  EXPECT_TRUE(told_.back().isDefault());
}

TEST_F(VideoModuleTest, TargetIsCappedByTheMaximum) {
  struct Case {
    std::vector<VideoQualityParams> reports;
    VideoQualityParams expected;
  };
  const Case cases[] = {
      {{{300000, 500000, INT_MAX}}, {300000, 300000, INT_MAX}},
      {{{INT_MAX, 500000, INT_MAX}, {INT_MAX, 200000, 20}}, {INT_MAX, 200000, 20}},
      {{{INT_MAX, 500000, INT_MAX}, {100000, {}, INT_MAX}}, {100000, 100000, INT_MAX}},
  };
  for (const Case& c : cases) {
    auto module = makeModule();
    std::vector<std::shared_ptr<TestModule>> reporters;
    for (const VideoQualityParams& report : c.reports) {
      reporters.push_back(makeModule());
      module->incomingQualityParams(reporters.back().get(), report);
      // Each report is applied before the next arrives.
      flush();
    }
    EXPECT_EQ(module->qualityParams(), c.expected);
  }
}

TEST_F(VideoModuleTest, ReportsTravelUpstreamAndAreWithdrawnOnDetach) {
  auto upstream = makeModule();
  auto module = makeModule();
  auto reporter = makeModule();
  module->setUpstreamModule(upstream);
  module->incomingQualityParams(reporter.get(), {230400, {}, 15});
  flush();
  flush();  // the upstream report is queued behind
  EXPECT_EQ(upstream->qualityParams(), (VideoQualityParams{230400, {}, 15}));
  module->setUpstreamModule(nullptr);
  flush();
  EXPECT_TRUE(upstream->qualityParams().isDefault());
}

TEST_F(VideoModuleTest, CustomTaskRunsOnlyInItsState) {
  auto module = makeModule();
  int ran = 0;
  auto task = [&ran, this](void* owner) {
    EXPECT_EQ(owner, &owner_);
    ++ran;
    return true;
  };
  module->performCustomizedTask(task, StateMachine::kStarted);
  module->performCustomizedTask(task, VideoModule::kAnyState);
  module->performCustomizedTask(nullptr, VideoModule::kAnyState);
  // Each command's completion posts the next one to the worker, which may
  // come after a single flush: the second flush is queued behind it.
  flush();
  flush();
  EXPECT_EQ(ran, 1);
  module->start();
  module->performCustomizedTask(task, StateMachine::kStarted);
  EXPECT_EQ(module->fence(), 0);
  flush();
  flush();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(module->currentState(), StateMachine::kStarted);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
