#include "media_engine2/webrtc/modules/video_coding/utility/quality_scaler.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

constexpr char kExperiment[] =
    "WebRTC-Video-QualityScaling/Enabled-1,2,3,4,5,6,7,8,0.9995,0.9999,0/";
constexpr char kExperimentAllDrops[] =
    "WebRTC-Video-QualityScaling/Enabled-1,2,3,4,5,6,7,8,0.9995,0.9999,1/";

// Holds delayed tasks until the test runs them, as the encoder's queue would.
class ManualQueue {
 public:
  QualityScaler::DelayedPoster Poster() {
    return [this](std::unique_ptr<rtc::PostedTask> task, uint32_t delay_ms) {
      tasks_.push_back(std::move(task));
      delays_.push_back(delay_ms);
    };
  }
  // Runs the oldest task; a task that answers true is finished and deleted,
  // one that answers false has handed itself back to the queue.
  void RunNext() {
    ASSERT_FALSE(tasks_.empty());
    rtc::PostedTask* task = tasks_.front().release();
    tasks_.pop_front();
    if (task->Run()) delete task;
  }
  size_t pending() const { return tasks_.size(); }
  uint32_t last_delay() const { return delays_.back(); }

 private:
  std::deque<std::unique_ptr<rtc::PostedTask>> tasks_;
  std::vector<uint32_t> delays_;
};

class RecordingObserver : public AdaptationObserverInterface {
 public:
  void AdaptUp(AdaptReason reason) override {
    ++ups;
    EXPECT_EQ(reason, kQuality);
  }
  void AdaptDown(AdaptReason reason) override {
    ++downs;
    EXPECT_EQ(reason, kQuality);
  }
  int ups = 0;
  int downs = 0;
};

// One input step of a scenario: frames reported before the next check.
struct Step {
  int qp_frames;
  int qp;
  int media_opt_drops;
  int encoder_drops;
  int expect_ups;  // totals after the check
  int expect_downs;
};

struct Scenario {
  const char* name;
  const char* trials;
  std::vector<Step> steps;
};

class QualityScalerTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(QualityScalerTest, Decides) {
  const Scenario& s = GetParam();
  qovix::testing::ScopedFieldTrials trials(s.trials);
  SimulatedClock clock(1000000);
  ManualQueue queue;
  RecordingObserver observer;
  QualityScaler scaler(&observer, {20, 40}, QualityScaler::kDefaultSamplingPeriodMs, &clock,
                       queue.Poster());
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    for (int f = 0; f < step.qp_frames; ++f) {
      clock.AdvanceTimeMilliseconds(33);
      scaler.ReportQp(step.qp);
    }
    for (int f = 0; f < step.media_opt_drops; ++f) scaler.ReportDroppedFrameByMediaOpt();
    for (int f = 0; f < step.encoder_drops; ++f) scaler.ReportDroppedFrameByEncoder();
    queue.RunNext();
    EXPECT_EQ(observer.ups, step.expect_ups) << s.name << " step " << i;
    EXPECT_EQ(observer.downs, step.expect_downs) << s.name << " step " << i;
    ASSERT_EQ(queue.pending(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QualityScalerTest,
    ::testing::Values(
        Scenario{
            "no decision under 15 samples", nullptr, {{14, 5, 0, 0, 0, 0}, {1, 5, 0, 0, 1, 0}}},
        Scenario{"60 % drops beat a low QP", nullptr, {{6, 5, 9, 0, 0, 1}}},
        Scenario{"59 % drops do not", nullptr, {{7, 30, 10, 0, 0, 0}}},
        Scenario{
            "averages restart after each report",
            nullptr,
            {{15, 50, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, {14, 5, 0, 0, 0, 1}, {1, 5, 0, 0, 1, 1}}},
        Scenario{"encoder drops ignored by default",
                 nullptr,
                 {{6, 30, 0, 9, 0, 0}, {9, 30, 0, 0, 0, 0}}},
        Scenario{"encoder drops count with all drop reasons",
                 kExperimentAllDrops,
                 {{6, 30, 0, 9, 0, 1}}},
        Scenario{"high threshold exclusive, low inclusive",
                 nullptr,
                 {{15, 40, 0, 0, 0, 0},
                  {150, 41, 0, 0, 0, 1},
                  {15, 21, 0, 0, 0, 1},
                  {150, 20, 0, 0, 1, 1}}},
        Scenario{"experiment smooths the QP",
                 kExperiment,
                 {{1, 90, 0, 0, 0, 0}, {14, 30, 0, 0, 0, 1}, {15, 10, 0, 0, 1, 1}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::to_string(info.index); });

TEST(QualityScaler, SamplingPeriods) {
  const struct {
    const char* trials;
    uint32_t before_downscale;
    uint32_t after_downscale;
  } cases[] = {{nullptr, 1200, 1200}, {kExperiment, 1200, 600}};
  for (const auto& c : cases) {
    qovix::testing::ScopedFieldTrials trials(c.trials);
    SimulatedClock clock(1000000);
    ManualQueue queue;
    RecordingObserver observer;
    QualityScaler scaler(&observer, {20, 40}, QualityScaler::kDefaultSamplingPeriodMs, &clock,
                         queue.Poster());
    EXPECT_EQ(queue.last_delay(), c.before_downscale);
    for (int i = 0; i < 15; ++i) scaler.ReportDroppedFrameByMediaOpt();
    queue.RunNext();
    ASSERT_EQ(observer.downs, 1);
    EXPECT_EQ(queue.last_delay(), 1200u);
    // The next check finds the samples cleared.
    queue.RunNext();
    EXPECT_EQ(queue.last_delay(), c.after_downscale);
    // With 15 samples again the full period applies.
    for (int i = 0; i < 15; ++i) scaler.ReportQp(30);
    queue.RunNext();
    EXPECT_EQ(queue.last_delay(), 1200u);
  }
}

TEST(QualityScaler, QueuedCheckOutlivesTheScaler) {
  ManualQueue queue;
  RecordingObserver observer;
  {
    SimulatedClock clock(0);
    QualityScaler scaler(&observer, {20, 40}, 1000, &clock, queue.Poster());
    for (int i = 0; i < 20; ++i) scaler.ReportQp(50);
  }
  ASSERT_EQ(queue.pending(), 1u);
  queue.RunNext();  // sees the stop flag only; ASan flags any touch of the scaler
  EXPECT_EQ(queue.pending(), 0u);
  EXPECT_EQ(observer.downs, 0);
}

TEST(QualityScaler, RunsOnARealTaskQueue) {
  // A short period so the check comes quickly; the test waits on the report.
  rtc::TaskQueue queue("EncoderQueue");
  struct Signal : AdaptationObserverInterface {
    void AdaptUp(AdaptReason) override {}
    void AdaptDown(AdaptReason) override {
      std::lock_guard<std::mutex> lock(mutex);
      down = true;
      cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool down = false;
  } observer;
  std::unique_ptr<QualityScaler> scaler;
  queue.Post([&] {
    scaler = std::make_unique<QualityScaler>(&observer, ScalingSettings::QpThresholds(20, 40), 5);
    for (int i = 0; i < 20; ++i) scaler->ReportQp(50);
  });
  {
    std::unique_lock<std::mutex> lock(observer.mutex);
    observer.cv.wait(lock, [&] { return observer.down; });
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  queue.Post([&] {
    scaler.reset();
    std::lock_guard<std::mutex> lock(done_mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

TEST(MovingAverage, WindowAndReset) {
  MovingAverage average(3);
  EXPECT_FALSE(average.GetAverage());
  for (int s : {1, 2, 3, 10}) average.AddSample(s);
  EXPECT_EQ(average.Size(), 3u);
  EXPECT_EQ(*average.GetAverage(), 5);  // (2 + 3 + 10) / 3
  average.AddSample(-30);
  EXPECT_EQ(*average.GetAverage(), -5);  // (3 + 10 - 30) / 3 rounds toward zero
  average.Reset();
  EXPECT_EQ(average.Size(), 0u);
  EXPECT_FALSE(average.GetAverage());
}

}  // namespace
}  // namespace webrtc
