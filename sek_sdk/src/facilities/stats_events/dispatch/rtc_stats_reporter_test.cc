#include "sek_sdk/src/facilities/stats_events/dispatch/rtc_stats_reporter.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/counter_reporter_pravik.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

const char kProtoDir[] = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";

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

class RecordingService : public IReportService {
 public:
  int32_t SendReport(const uint8_t* payload, uint32_t length, int32_t priority, int32_t kind,
                     int32_t retries, const uint32_t* words) override {
    Sent sent;
    sent.payload.assign(reinterpret_cast<const char*>(payload), length);
    sent.priority = priority;
    sent.kind = kind;
    sent.retries = retries;
    sent.word4 = words != nullptr ? words[0] : 0;
    sent.word5 = words != nullptr ? words[1] : 0;
    reports.push_back(sent);
    return 0;
  }
  struct Sent {
    std::string payload;
    int32_t priority = 0, kind = 0, retries = 0;
    uint32_t word4 = 0, word5 = 0;
  };
  std::vector<Sent> reports;
};

TEST(CounterReporterPravikTest, ConvertersRunInOrderAndTheirCountersReachTheService) {
  RecordingService service;
  std::vector<int> order;
  std::array<CounterReporterPravik::Converter, 5> converters;
  for (int i = 0; i < 5; ++i) {
    converters[static_cast<size_t>(i)] = [&order, i](const StatsBundle& snapshot,
                                                     CounterReporterPravik::State* state,
                                                     std::vector<ReportCounter>* out) {
      order.push_back(i);
      // The state map lasts between snapshots: counts snapshots per converter.
      const int64_t seen = ++(*state)[i];
      if (i == 1 || i == 3) {
        ReportCounter counter;
        counter.lts = 1700000000000 + i;
        counter.id = 100 + i;
        counter.value = static_cast<int32_t>(seen * 10 + static_cast<int64_t>(snapshot.number));
        counter.routing = 0x0000000500000009ULL;
        out->push_back(counter);
      }
    };
  }
  CounterReporterPravik reporter(&service, converters);
  StatsBundle snapshot;
  snapshot.number = 0;
  reporter.OnStats(snapshot);
  reporter.OnStats(snapshot);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
  ASSERT_EQ(service.reports.size(), 2u);
  const RecordingService::Sent& sent = service.reports[1];
  EXPECT_EQ(sent.priority, 10);
  EXPECT_EQ(sent.kind, kReportKindCounter);
  EXPECT_EQ(sent.retries, 2);
  EXPECT_EQ(sent.word4, 5u);
  EXPECT_EQ(sent.word5, 9u);

  testing::ProtocCli message(kProtoDir, "report_message.proto");
  testing::ProtocRun envelope = message.decode("io.qovix.pb.message.Message", sent.payload);
  ASSERT_TRUE(envelope.ok) << envelope.error;
  EXPECT_NE(envelope.output.find("id: 1\n"), std::string::npos) << envelope.output;
  // The second snapshot: each converter's count is 2.
  const std::string counter_bytes = [&] {
    // The envelope's msg field (2, length-delimited) after id (field 1).
    const std::string& p = sent.payload;
    size_t at = 2;  // 0x08 0x01
    EXPECT_EQ(static_cast<uint8_t>(p[at]), 0x12);
    size_t length = 0;
    int shift = 0;
    ++at;
    while (at < p.size()) {
      const auto byte = static_cast<uint8_t>(p[at++]);
      length |= static_cast<size_t>(byte & 0x7f) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) break;
    }
    return p.substr(at, length);
  }();
  testing::ProtocCli counter(kProtoDir, "report_counter.proto");
  testing::ProtocRun items = counter.decode("io.qovix.pb.counter.Counter", counter_bytes);
  ASSERT_TRUE(items.ok) << items.error;
  EXPECT_EQ(items.output,
            "items {\n  lts: 1700000000001\n  id: 101\n  value: 20\n  tagErrorCode: 6\n}\n"
            "items {\n  lts: 1700000000003\n  id: 103\n  value: 20\n  tagErrorCode: 6\n}\n");
}

TEST(CounterReporterPravikTest, NoCountersSendNothing) {
  RecordingService service;
  CounterReporterPravik reporter(&service, {});
  reporter.OnStats(StatsBundle());
  EXPECT_TRUE(service.reports.empty());
  EXPECT_TRUE(buildCounterPayload({}).empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
