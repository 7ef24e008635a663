#include "sek_sdk/src/facilities/stats_events/reporter/rtc_event_reporter_pravik.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using commons::BaseWorker;

struct TestEvent : ReportEventInfo {
  TestEvent(int64_t space, int32_t event_id) {
    spaceId = space;
    id = event_id;
  }
  std::string convert() const override { return "envelope:" + std::to_string(id); }
};

// Keeps the envelope of every event it is handed.
class RecordingReportService : public IReportService {
 public:
  int32_t SendReport(const uint8_t*, uint32_t, int32_t, int32_t, int32_t,
                     const uint32_t*) override {
    return 0;
  }
  int32_t ReportEvent(const ReportEventInfo* event) override {
    qovix::commons::MutexLock lock(&mutex_);
    envelopes_.push_back(event->convert());
    return 0;
  }
  std::vector<std::string> envelopes() {
    qovix::commons::MutexLock lock(&mutex_);
    return envelopes_;
  }

 private:
  qovix::commons::Mutex mutex_;
  std::vector<std::string> envelopes_;
};

// A configuration with the one rule document and its change observers.
class RuleConfig : public IConfigService {
 public:
  std::string getCdsValue(const std::string&) override { return std::string(); }
  std::string getTdsValue(const std::string& plan, int group, const std::string& key) override {
    ++reads;
    if (plan != EventReporterPravik::kRulePlan || group != 0 ||
        key != EventReporterPravik::kRuleKey) {
      return std::string();
    }
    return document;
  }
  uint64_t registerObserver(std::function<void()> observer) override {
    observers[++next_id] = std::move(observer);
    return next_id;
  }
  int unregisterObserver(uint64_t id) override { return static_cast<int>(observers.erase(id)); }
  // On the worker, as the real service calls its observers.
  void change(BaseWorker& worker, const std::string& text) {
    worker.syncCall(QOVIX_FROM_HERE, [&] {
      document = text;
      for (auto& observer : observers) observer.second();
      return 0;
    });
  }

  std::string document;
  std::map<uint64_t, std::function<void()>> observers;
  uint64_t next_id = 0;
  int reads = 0;
};

commons::IoEngineFactory* engineFactory() {
  static commons::IoEngineFactory* factory =
      new commons::IoEngineFactory{[] { return new commons::NetworkEngine(false); }};
  return factory;
}

std::string envelope(int32_t id) { return "envelope:" + std::to_string(id); }

class EventReporterTest : public ::testing::Test {
 protected:
  void make(const EventReporterSettings& settings = EventReporterSettings()) {
    reporter_ = std::make_unique<EventReporterPravik>(&sink_, &config_, worker_, settings);
    listeners_.add(reporter_.get());
  }
  void send(int64_t space, int32_t id) {
    TestEvent event(space, id);
    listeners_.notify(event);
  }
  // Reads the reporter_'s state where it lives.
  template <typename F>
  void onWorker(F f) {
    worker_->syncCall(QOVIX_FROM_HERE, [&] {
      f();
      return 0;
    });
  }
  void TearDown() override {
    if (reporter_) listeners_.remove(reporter_.get());
    reporter_.reset();
    EXPECT_TRUE(config_.observers.empty()) << "the observer outlives the reporter";
  }

  std::shared_ptr<BaseWorker> worker_ = std::make_shared<BaseWorker>(engineFactory(), "major", 1);
  RecordingReportService sink_;
  RuleConfig config_;
  ReportEventListeners listeners_;
  std::unique_ptr<EventReporterPravik> reporter_;
};

constexpr char kDocument[] =
    R"({"data.report.event.all":{"id":-1,"report_count":1,"report_interval":100},
        "data.report.event.999":{"id":999,"report_count":2,"report_interval":100}})";

TEST_F(EventReporterTest, SpacesAreMadeOnFirstEventFromTheCurrentDocument) {
  testing::LogCapture capture;
  config_.document = kDocument;
  make();
  EXPECT_EQ(config_.reads, 1);
  EXPECT_EQ(config_.observers.size(), 1U);
  // Supported ids take the global rule; 999 its own; id 1 has no rule and
  // is only recorded.
  for (int32_t id : {3, 3, 999, 999, 999, 1, 1}) send(7, id);
  EXPECT_EQ(sink_.envelopes(),
            (std::vector<std::string>{envelope(3), envelope(999), envelope(999)}));
  // Another space limits separately.
  send(8, 3);
  EXPECT_EQ(sink_.envelopes().size(), 4U);
  onWorker([&] {
    EXPECT_EQ(reporter_->spaceCount(), 2U);
    const EventRule* unknown = reporter_->ruleOf(7, 1);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->sink(), nullptr);
    EXPECT_EQ(unknown->history().size(), 1U);
    EXPECT_EQ(reporter_->ruleOf(7, 144)->rule(), ReportRule(true, 1, 100, false));
  });
  EXPECT_EQ(capture.count("[RERA]: initialize event rule for space id:7"), 1);
  EXPECT_EQ(capture.count("[RERA]: initialize event rule for space id:8"), 1);
}

TEST_F(EventReporterTest, WithoutDocumentEverySupportedIdPasses) {
  make();
  for (int i = 0; i < 5; ++i) send(1, 3);
  send(1, 1);  // not supported, not named
  EXPECT_EQ(sink_.envelopes().size(), 5U);
  onWorker([&] { EXPECT_TRUE(reporter_->ruleOf(1, 3)->history().empty()); });
}

TEST_F(EventReporterTest, ConfigChangesReloadTheRulesOfKnownSpaces) {
  config_.document = kDocument;
  make();
  send(1, 3);
  send(1, 3);
  EXPECT_EQ(sink_.envelopes().size(), 1U);
  // A new document restarts every window; an id it names first is reported
  // like the others.
  config_.change(*worker_,
                 R"({"data.report.event.3":{"id":3,"report_count":2,"report_interval":100},
                             "data.report.event.777":{"id":777,"report_count":5,"report_interval":1}})");
  for (int i = 0; i < 3; ++i) send(1, 3);
  send(1, 777);
  EXPECT_EQ(sink_.envelopes().size(), 4U);
  onWorker([&] { EXPECT_EQ(reporter_->ruleOf(1, 777)->history().size(), 1U); });
  // An empty document leaves space 1 as it is; a new space gets the
  // default rule.
  config_.change(*worker_, "");
  send(1, 3);
  for (int i = 0; i < 3; ++i) send(2, 3);
  EXPECT_EQ(sink_.envelopes().size(), 7U);
  EXPECT_EQ(config_.reads, 3);
}

TEST_F(EventReporterTest, NullEventsAreLoggedAndDropped) {
  testing::LogCapture capture;
  make();
  listeners_.notify(static_cast<const ReportEventInfo*>(nullptr));
  reporter_->OnEvent(nullptr);
  EXPECT_TRUE(sink_.envelopes().empty());
  EXPECT_EQ(reporter_->droppedEvents(), 0U);
  EXPECT_EQ(capture.count("[RERA]: event to report is null"), 2);
}

TEST_F(EventReporterTest, TheLeastRecentlyUsedSpaceMakesRoom) {
  testing::LogCapture capture;
  config_.document = kDocument;
  EventReporterSettings settings;
  settings.max_spaces = 2;
  make(settings);
  send(1, 3);
  send(2, 3);
  send(1, 4);  // space 1 is now the most recently used
  send(3, 3);  // drops space 2
  onWorker([&] {
    EXPECT_EQ(reporter_->spaceCount(), 2U);
    EXPECT_EQ(reporter_->ruleOf(2, 3), nullptr);
    ASSERT_NE(reporter_->ruleOf(1, 3), nullptr);
    EXPECT_EQ(reporter_->ruleOf(1, 3)->history().size(), 1U);
  });
  send(1, 3);  // still limited: space 1 kept its history
  send(2, 3);  // space 2 starts over
  EXPECT_EQ(sink_.envelopes().size(), 5U);
  EXPECT_EQ(capture.count("dropping least recently used space id:2"), 1);
}

TEST_F(EventReporterTest, MonotonicWindowIgnoresWallClockSteps) {
  config_.document = R"({"data.report.event.3":{"id":3,"report_count":2,"report_interval":10}})";
  int64_t now = 1000;
  EventReporterSettings settings;
  settings.monotonic_ms = [&now] { return now; };
  make(settings);
  const int64_t wall = 1700000000000;
  for (int i = 0; i < 6; ++i) {
    TestEvent event(1, 3);
    event.lts = (i < 2 ? wall : wall - 10000) + i;  // wall clock steps back 10 s
    now += 6000;
    listeners_.notify(event);
  }
  EXPECT_EQ(sink_.envelopes().size(), 6U);
}

// Producers on their own threads, while the worker is busy.
TEST_F(EventReporterTest, ForeignThreadsWaitBoundedAndNeverTouchAnAbandonedEvent) {
  EventReporterSettings settings;
  settings.event_wait_ms = 20;
  make(settings);
  commons::OneShotEvent release;
  commons::OneShotEvent busy;
  worker_->asyncCall(QOVIX_FROM_HERE, [&] {
    busy.set();
    release.wait(-1);
  });
  ASSERT_EQ(busy.wait(-1), 0);
  std::thread producer([&] {
    // Gone before the worker gets to it: the task must leave it alone.
    auto event = std::make_unique<TestEvent>(1, 3);
    listeners_.notify(*event);
  });
  producer.join();
  EXPECT_EQ(reporter_->droppedEvents(), 1U);
  release.set();
  listeners_.remove(reporter_.get());
  reporter_.reset();
  EXPECT_TRUE(sink_.envelopes().empty());

  // With a free worker and a wait no slow machine reaches, several
  // producers and a listener being added and removed on the side all get
  // through.
  settings.event_wait_ms = 600000;
  make(settings);
  class Counting : public IReportEventListener {
   public:
    void onReportEvent(const ReportEvent&) override {}
  } side;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) send(10 + t, 3);
    });
  }
  for (int i = 0; i < 50; ++i) {
    listeners_.add(&side);
    listeners_.remove(&side);
  }
  for (std::thread& p : producers) p.join();
  EXPECT_EQ(sink_.envelopes().size(), 40U);
  EXPECT_EQ(reporter_->droppedEvents(), 0U);
}

TEST_F(EventReporterTest, RegistryKeepsEachListenerOnce) {
  make();
  EXPECT_EQ(listeners_.size(), 1U);
  listeners_.add(reporter_.get());
  listeners_.add(nullptr);
  EXPECT_EQ(listeners_.size(), 1U);
  class Other : public IReportEventListener {
   public:
    void onReportEvent(const ReportEvent&) override {}
  } other;
  listeners_.remove(&other);
  EXPECT_EQ(listeners_.size(), 1U);
  send(1, 3);
  EXPECT_EQ(sink_.envelopes().size(), 1U);
  listeners_.remove(reporter_.get());
  send(1, 3);
  EXPECT_EQ(sink_.envelopes().size(), 1U);
}

TEST(EventReporterMakerTest, InstalledMakerBuildsTheReporter) {
  setEventReporterMaker(nullptr);
  EXPECT_EQ(makeEventReporter(nullptr, nullptr), nullptr);
  installEventReporterPravik();
  std::unique_ptr<IReportEventListener> made = makeEventReporter(nullptr, nullptr);
  EXPECT_NE(dynamic_cast<EventReporterPravik*>(made.get()), nullptr);
  made.reset();
  setEventReporterMaker(nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
