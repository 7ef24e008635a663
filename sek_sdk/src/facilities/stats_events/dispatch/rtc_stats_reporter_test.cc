#include "sek_sdk/src/facilities/stats_events/dispatch/rtc_stats_reporter.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

// Records which snapshots it saw and whether each came on the worker.
class Recorder : public IStatsObserver {
 public:
  explicit Recorder(commons::BaseWorker* worker) : worker_(worker) {}
  void start() override {}
  void stop() override {}
  void OnStats(const StatsBundle& snapshot) override {
    seen.push_back(snapshot.number);
    const commons::WorkerThreadContext* current = commons::currentWorker();
    onWorker = onWorker && current != nullptr && current->worker == worker_;
  }
  std::vector<uint64_t> seen;
  bool onWorker = true;

 private:
  commons::BaseWorker* worker_;
};

TEST(RtcStatsReporterTest, EachReporterSeesEachSnapshotOnceOnTheWorker) {
  testing::TestWorker worker;
  StatsReporterList list(worker.shared());
  Recorder a(worker.get());
  Recorder b(worker.get());
  auto owned = std::make_shared<Recorder>(worker.get());
  RtcStatsReporter::AddOwnedReporter(list, owned);
  RtcStatsReporter::AddReporter(list, &a);
  RtcStatsReporter::AddReporter(list, &a);  // twice: still once per snapshot
  RtcStatsReporter::AddReporter(list, &b);
  StatsBundle first;
  first.number = 1;
  // Posted from another thread than the worker and the test's.
  std::thread poster([&] { RtcStatsReporter::PostStats(list, first); });
  poster.join();
  RtcStatsReporter::RemoveReporter(list, &b);
  RtcStatsReporter::RemoveReporter(list, &b);
  StatsBundle second;
  second.number = 2;
  RtcStatsReporter::PostStats(list, second);
  worker.run([&] {
    EXPECT_EQ(a.seen, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(b.seen, (std::vector<uint64_t>{1}));
    EXPECT_EQ(owned->seen, (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(a.onWorker && b.onWorker && owned->onWorker);
  });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
