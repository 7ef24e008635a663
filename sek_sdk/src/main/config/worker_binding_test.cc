#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/parameter_items.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace base {
namespace {

using commons::BaseWorker;
using commons::JsonDocument;

std::string threadName() {
  commons::WorkerThreadContext* context = commons::currentWorker();
  return context != nullptr && context->worker != nullptr ? context->worker->name()
                                                          : "not a worker";
}

// Notes the thread of every call.
class ThreadRecorder : public IParameterObserver, public IParameterResultSink {
 public:
  bool onValue(const ParameterValue&) override {
    threads.push_back(threadName());
    return true;
  }
  bool provideValue(ParameterValue&) override {
    threads.push_back(threadName());
    return false;
  }
  void setQuiet(bool on) override { quiet = on; }
  bool isQuiet() override { return quiet; }
  void onApiCallResult(int code, const char* api, const char*) override {
    results.push_back(std::string(api) + "=" + std::to_string(code) + (quiet ? " quietly" : ""));
  }

  bool quiet = false;
  std::vector<std::string> threads;
  std::vector<std::string> results;
};

class WorkerBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    major_ = commons::utilitiesContext()->threadPool->majorWorker();
    ASSERT_TRUE(major_);
  }
  void TearDown() override {
    major_.reset();
    commons::uninitUtilities();
  }

  // Keeps the worker busy until the returned promise is set.
  std::shared_ptr<std::promise<void>> blockWorker() {
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    EXPECT_EQ(major_->asyncCall(QOVIX_FROM_HERE,
                                [gate, started] {
                                  started->set_value();
                                  gate.wait_for(qovix::testing::kWaitLimit);
                                }),
              0);
    EXPECT_EQ(started->get_future().wait_for(qovix::testing::kWaitLimit),
              std::future_status::ready);
    return release;
  }

  std::shared_ptr<BaseWorker> major_;
};

TEST_F(WorkerBindingTest, RoutedSetsAndGetsRunOnTheMajorWorker) {
  ParameterEngine engine;
  ThreadRecorder recorder;
  IntParameter fps(&engine, "rtc.video.fps", kParameterObserved, 15);
  fps.setObserver(&recorder, false);
  bindToWorker(&engine, major_, &recorder, /*quiet=*/true);

  EXPECT_EQ(engine.routeSet("{\"rtc.video.fps\":30,\"rtc.none\":1}"), -4);
  EXPECT_EQ(engine.routeSet("{\"rtc.video.fps\":\"x\"}"), -2);
  EXPECT_EQ(engine.routeSet("not json"), -2);
  JsonDocument output;
  EXPECT_EQ(engine.routeGet("[\"rtc.video.fps\"]", output), 0);
  EXPECT_EQ(output.toString(), "{\"rtc.video.fps\":30}");

  std::vector<std::string> threads = {"QovixMajorWorker", "QovixMajorWorker"};
  EXPECT_EQ(recorder.threads, threads);
  std::vector<std::string> results = {"rtc.video.fps=0 quietly", "rtc.none=-4 quietly",
                                      "rtc.video.fps=-2 quietly"};
  EXPECT_EQ(recorder.results, results);
  EXPECT_FALSE(recorder.quiet);

  // From a task of the worker itself the call runs inline.
  int inlineResult = 1;
  ASSERT_EQ(major_
                ->syncCall(QOVIX_FROM_HERE,
                           [&] {
                             inlineResult = engine.routeSet("{\"rtc.video.fps\":60}");
                             return 0;
                           })
                .status,
            commons::SyncCallStatus::kRan);
  EXPECT_EQ(inlineResult, 0);
  EXPECT_EQ(fps.value(), 60);

  // Unbinding returns to direct calls on the caller's thread.
  bindToWorker(&engine, nullptr, nullptr, true);
  EXPECT_EQ(engine.routeSet("{\"rtc.video.fps\":24}"), 0);
  EXPECT_EQ(recorder.threads.back(), "not a worker");
  // The worker is flushed so that no task of this test outlives its locals.
  major_->flushTasks(QOVIX_FROM_HERE);
}

TEST_F(WorkerBindingTest, TimedOutGetNeverWritesIntoTheCallersOutput) {
  ParameterEngine engine;
  ThreadRecorder recorder;
  IntParameter fps(&engine, "rtc.video.fps", kParameterObserved, 15);
  fps.setObserver(&recorder, false);
  bindToWorker(&engine, major_, nullptr, true, /*getTimeoutMs=*/20);

  auto release = blockWorker();
  JsonDocument output("{\"before\":1}");
  EXPECT_EQ(engine.routeGet("[\"rtc.video.fps\"]", output), commons::kWorkerTimedOut);
  release->set_value();
  ASSERT_EQ(major_->flushTasks(QOVIX_FROM_HERE), 0);
  // The late task ran (the observer was asked for the value) but answered
  // into its own document.
  EXPECT_EQ(recorder.threads, std::vector<std::string>{"QovixMajorWorker"});
  EXPECT_EQ(output.toString(), "{\"before\":1}");
}

// The engine's own answers come through unchanged, also one equal to a
// worker code: an empty set answers -1, the value of a time-out.
TEST_F(WorkerBindingTest, EnginesAnswerEqualToAWaitCodeComesThroughAsItIs) {
  ParameterEngine engine;
  ThreadRecorder recorder;
  ASSERT_EQ(engine.routeSet("{}"), kParameterEmptyDocument);
  bindToWorker(&engine, major_, &recorder, true, /*getTimeoutMs=*/20);
  EXPECT_EQ(engine.routeSet("{}"), kParameterEmptyDocument);
  EXPECT_TRUE(recorder.results.empty());
}

TEST_F(WorkerBindingTest, LateTaskOfADestroyedEngineDoesNothing) {
  auto engine = std::make_unique<ParameterEngine>();
  bindToWorker(engine.get(), major_, nullptr, true, /*getTimeoutMs=*/20);
  auto release = blockWorker();
  {
    auto output = std::make_unique<JsonDocument>();
    EXPECT_EQ(engine->routeGet("[\"rtc.a\"]", *output), commons::kWorkerTimedOut);
  }
  // The worker is blocked, so destroying the engine here races with nothing.
  engine.reset();
  release->set_value();
  EXPECT_EQ(major_->flushTasks(QOVIX_FROM_HERE), 0);
}

TEST_F(WorkerBindingTest, StoppedWorkerRefusesRoutedCalls) {
  std::shared_ptr<BaseWorker> worker =
      commons::utilitiesContext()->threadPool->getOrCreateWorker("ParameterTestWorker", 0);
  ASSERT_TRUE(worker);
  ParameterEngine engine;
  bindToWorker(&engine, worker, nullptr, true);
  worker->stop();
  JsonDocument output;
  EXPECT_EQ(engine.routeSet("{\"rtc.a\":1}"), commons::kWorkerNotValid);
  EXPECT_EQ(engine.routeGet("[\"rtc.a\"]", output), commons::kWorkerNotValid);
  worker.reset();
  commons::utilitiesContext()->threadPool->releaseUnflaggedWorkers();
  EXPECT_EQ(engine.routeSet("{\"rtc.a\":1}"), commons::kWorkerNotValid);
}

}  // namespace
}  // namespace base
}  // namespace qovix
