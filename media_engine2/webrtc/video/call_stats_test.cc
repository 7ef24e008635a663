#include "media_engine2/webrtc/call/call_stats.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/key_frame_request_limiter.h"
#include "media_engine2/webrtc/video/video_stream_encoder_interface.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

// Runs queued tasks when the test says so and records registrations.
class FakeProcessThread : public ProcessThread {
 public:
  void Start() override {}
  void Stop() override {}
  void WakeModule(ProcessModule*) override { ++wakes; }
  void QueueTask(std::unique_ptr<ProcessTask> task) override { tasks.push_back(std::move(task)); }
  void AddModule(ProcessModule*, const rtc::SourceLocation& from) override {
    ++adds;
    last_from = from.function_name();
  }
  void RemoveModule(ProcessModule*) override { ++removes; }

  void RunTasks() {
    for (auto& task : tasks) task->Run();
    tasks.clear();
  }

  std::vector<std::unique_ptr<ProcessTask>> tasks;
  int wakes = 0;
  int adds = 0;
  int removes = 0;
  std::string last_from;
};

class RecordingObserver : public CallStatsObserver {
 public:
  void OnRoundTripTimes(int64_t avg, int64_t max) override { calls.emplace_back(avg, max); }
  std::vector<std::pair<int64_t, int64_t>> calls;
};

class CallStatsTest : public ::testing::Test {
 protected:
  CallStatsTest() : clock_(12345000000), stats_(new CallStats(&clock_, &thread_)) {
    stats_->AddObserver(&observer_);
  }
  ~CallStatsTest() override { delete stats_; }

  void Report(int64_t rtt) {
    stats_->ReportRtt(rtt);
    thread_.RunTasks();
  }
  void Update(int64_t advance_ms) {
    clock_.AdvanceTimeMilliseconds(advance_ms);
    stats_->Process();
  }

  SimulatedClock clock_;
  FakeProcessThread thread_;
  RecordingObserver observer_;
  CallStats* stats_;
};

TEST_F(CallStatsTest, AverageAndMaximumOfRecentReports) {
  EXPECT_EQ(stats_->TimeUntilNextProcess(), 1000);
  Update(1000);
  EXPECT_TRUE(observer_.calls.empty());
  EXPECT_EQ(stats_->LastAverageRtt(), -1);

  Report(100);
  EXPECT_EQ(thread_.wakes, 1);
  Update(1000);
  EXPECT_EQ(observer_.calls.back(), std::make_pair(int64_t{100}, int64_t{100}));
  Report(200);
  Update(1000);  // the 100 is 2000 ms old: only 200 counts
  EXPECT_EQ(observer_.calls.back(), std::make_pair(int64_t{130}, int64_t{200}));
  EXPECT_EQ(stats_->LastAverageRtt(), 130);

  Update(2000);  // nothing recent
  EXPECT_EQ(stats_->LastAverageRtt(), -1);
  EXPECT_EQ(observer_.calls.size(), 2u);

  Report(100);
  Report(201);
  Update(1500);  // exactly 1500 ms old still counts
  EXPECT_EQ(observer_.calls.back(), std::make_pair(int64_t{150}, int64_t{201}));
}

TEST_F(CallStatsTest, ObserversAreDistinctAndRemovable) {
  stats_->AddObserver(&observer_);
  RecordingObserver second;
  stats_->AddObserver(&second);
  Report(50);
  Update(1000);
  EXPECT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 1u);
  stats_->RemoveObserver(&observer_);
  Report(50);
  Update(1000);
  EXPECT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 2u);
  // Not attached to a running thread: the list changed in place.
  EXPECT_EQ(thread_.removes, 0);

  stats_->ProcessThreadAttached(&thread_);
  stats_->AddObserver(&observer_);
  EXPECT_EQ(thread_.removes, 1);
  EXPECT_EQ(thread_.adds, 1);
  EXPECT_EQ(thread_.last_from, "~TemporaryDeregistration");
}

TEST_F(CallStatsTest, ObserverChangingTheListFromTheCallbackIsRefused) {
  class SelfRemoving : public CallStatsObserver {
   public:
    explicit SelfRemoving(CallStats* stats) : stats_(stats) {}
    void OnRoundTripTimes(int64_t, int64_t) override {
      ++calls;
      stats_->RemoveObserver(this);
    }
    CallStats* stats_;
    int calls = 0;
  };
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  SelfRemoving self(stats_);
  stats_->AddObserver(&self);
  stats_->ProcessThreadAttached(&thread_);
  Report(10);
  Update(1000);
  EXPECT_TRUE(log.contains("RemoveObserver from OnRoundTripTimes refused"));
  Report(10);
  Update(1000);
  EXPECT_EQ(self.calls, 2);  // still registered
  stats_->RemoveObserver(&self);
}

TEST_F(CallStatsTest, HistogramOfCallsOfTenSecondsOrMore) {
  metrics::Enable();
  const char* const kName = "WebRTC.Video.AverageRoundTripTimeInMilliseconds";
  struct Case {
    int64_t call_ms;
    bool sample;
  };
  for (const Case& c : {Case{9900, false}, Case{10000, true}}) {
    const std::map<int, int> before = metrics::Samples(kName);
    auto* stats = new CallStats(&clock_, &thread_);
    stats->ReportRtt(100);
    thread_.RunTasks();
    clock_.AdvanceTimeMilliseconds(1000);
    stats->Process();
    stats->ReportRtt(200);
    thread_.RunTasks();
    clock_.AdvanceTimeMilliseconds(1000);
    stats->Process();                                  // averages 100 and 130: reported mean 115
    clock_.AdvanceTimeMilliseconds(c.call_ms - 2000);  // call_ms after the first report
    delete stats;
    std::map<int, int> after = metrics::Samples(kName);
    const int added = after[115] - (before.count(115) ? before.at(115) : 0);
    EXPECT_EQ(added, c.sample ? 1 : 0) << c.call_ms;
  }
}

TEST(CallStatsThreadTest, RealProcessThreadDeliversReports) {
  std::unique_ptr<ProcessThread> thread = ProcessThread::Create("ModuleProcessThread");
  CallStats stats(RealTimeClock(), thread.get());
  class Signalling : public CallStatsObserver {
   public:
    void OnRoundTripTimes(int64_t avg, int64_t) override {
      if (avg == 42) done.Set();
    }
    rtc::Event done{false, false};
  } observer;
  thread->AddModule(&stats, RTC_FROM_HERE);
  thread->Start();
  stats.AddObserver(&observer);  // while the thread runs
  stats.ReportRtt(42);
  EXPECT_TRUE(observer.done.Wait(rtc::Event::kForever));
  stats.RemoveObserver(&observer);
  thread->Stop();
  thread->RemoveModule(&stats);
  EXPECT_EQ(stats.LastAverageRtt(), 42);
}

class CountingEncoder : public VideoStreamEncoderInterface {
 public:
  void OnKeyFrameRequest() override { ++requests; }
  std::atomic<int> requests{0};
};

TEST(KeyFrameRequestLimiterTest, OncePer300MsPerSsrc) {
  SimulatedClock clock(1000000);
  CountingEncoder encoder;
  KeyFrameRequestLimiter limiter(&clock, {1, 2}, &encoder);
  std::vector<int64_t> forwarded;
  int64_t t = 0;
  for (int64_t at : {0, 100, 299, 300, 650}) {
    clock.AdvanceTimeMilliseconds(at - t);
    t = at;
    const int before = encoder.requests;
    limiter.OnIntraFrameRequest(1);
    if (encoder.requests > before) forwarded.push_back(at);
  }
  EXPECT_EQ(forwarded, (std::vector<int64_t>{0, 300, 650}));

  clock.AdvanceTimeMilliseconds(10);
  limiter.OnIntraFrameRequest(2);  // its own timer
  EXPECT_EQ(encoder.requests, 4);
  limiter.OnIntraFrameRequest(99);  // not configured: shares the first timer
  EXPECT_EQ(encoder.requests, 4);

  // A clock that starts at 0 still forwards the first request.
  SimulatedClock zero(0);
  KeyFrameRequestLimiter early(&zero, {1}, &encoder);
  early.OnIntraFrameRequest(1);
  EXPECT_EQ(encoder.requests, 5);
}

}  // namespace
}  // namespace webrtc
