#include "sek_sdk_private/src/live_stream/live_stream_reporter.h"

#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk_private/src/live_stream/live_stream_test_support.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace live_stream {
namespace {

constexpr char kStreamKey[] = "stream-key-canary-5150";
constexpr char kWorkerToken[] = "worker-token-canary-77";

class RecordingListener : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEvent& event) override {
    if (const auto* worker = dynamic_cast<const rtc::WorkerEventReportEvent*>(&event)) {
      reports.push_back(*worker);
      converted.push_back(worker->convert());
    }
  }
  std::vector<rtc::WorkerEventReportEvent> reports;
  std::vector<std::string> converted;
};

class LiveStreamReporterTest : public LiveStreamTest {
 protected:
  void SetUp() override {
    LiveStreamTest::SetUp();
    listeners_.add(&listener_);
    environment_.listeners = [this] { return &listeners_; };
    environment_.wallMs = [] { return uint64_t{1700000000123}; };
    makeLive(kStreamTypeRaw);
    testing::runOnMajorWorker([this] {
      live_->start();
      live_->start();  // the second start keeps the reporter
    });
  }

  rtc::ReportEventListeners listeners_;
  RecordingListener listener_;
};

TEST_F(LiveStreamReporterTest, TaskEventsBecomeScrubbedWorkerEvents) {
  testing::LogLines lines;
  const std::string url = std::string("rtmp://user:pw@cdn.example:1935/live/") + kStreamKey +
                          "?token=" + kWorkerToken + "#x";
  const std::string body = std::string(R"({"command":"PublishStream","url":")") + url +
                           R"(","workerToken":")" + kWorkerToken + R"(","lbesChannelKey":")" +
                           kWorkerToken + R"(","nested":{"authToken":"t"},"seq":3})";
  testing::runOnMajorWorker([&] {
    live_->startTimeMs = timers_.clock.now - 250;
    LiveStreamEvent request;
    request.command = "PublishStream";
    request.action = "request";
    request.streamType = kStreamTypeRaw;
    request.url = url;
    request.body = body;
    request.result = 0;
    request.serverCode = 0;
    live_->publishEvent.emit(request);
    LiveStreamEvent response = request;
    response.action = "response";
    response.serverCode = 200;
    response.result = 1;
    live_->serviceEvent.emit(response);
  });
  ASSERT_EQ(listener_.reports.size(), 2u);
  const rtc::WorkerEventReportEvent& first = listener_.reports[0];
  EXPECT_EQ(first.id, 156);
  EXPECT_EQ(first.command, "PublishStream");
  EXPECT_EQ(first.actionType, "request");
  EXPECT_EQ(first.url, "rtmp://cdn.example:1935/live");
  EXPECT_EQ(
      first.payload,
      R"({"command":"PublishStream","url":"rtmp://cdn.example:1935/live","nested":{},"seq":3})");
  EXPECT_EQ(first.workerType, kStreamTypeRaw);
  EXPECT_EQ(first.lts, 1700000000123);
  EXPECT_EQ(first.elapse, 250);
  EXPECT_EQ(first.sid, "sid-1");
  EXPECT_EQ(first.cname, "room");
  EXPECT_EQ(listener_.reports[1].actionType, "response");
  EXPECT_EQ(listener_.reports[1].server_code, 200);
  EXPECT_EQ(listener_.reports[1].code, 1);
  for (const auto& report : listener_.reports) {
    for (const std::string& field : {report.url, report.payload}) {
      EXPECT_EQ(field.find(kStreamKey), std::string::npos);
      EXPECT_EQ(field.find(kWorkerToken), std::string::npos);
    }
  }
  for (const std::string& packed : listener_.converted) {
    EXPECT_EQ(packed.find(kStreamKey), std::string::npos);
    EXPECT_EQ(packed.find(kWorkerToken), std::string::npos);
  }
  EXPECT_EQ(lines.count(kStreamKey), 0);
  EXPECT_EQ(lines.count(kWorkerToken), 0);
}

TEST_F(LiveStreamReporterTest, LongTextsAreCutAndBodiesThatAreNotJsonGiveTheirLength) {
  const struct {
    const char* name;
    std::string url;
    std::string body;
    std::string reportedUrl;
    std::string reportedBody;
  } cases[] = {
      {"long url and short body", "rtmp://" + std::string(300, 'h') + "/app/key", "{\"a\":1}",
       "rtmp://" + std::string(249, 'h'), "{\"a\":1}"},
      {"text body", "rtmp://h/app", "not json " + std::string(kWorkerToken), "rtmp://h/app",
       "(31 bytes)"},
      {"empty", "", "", "", ""},
  };
  for (const auto& c : cases) {
    listener_.reports.clear();
    testing::runOnMajorWorker([&] {
      LiveStreamEvent event;
      event.url = c.url;
      event.body = c.body;
      live_->publishEvent.emit(event);
    });
    ASSERT_EQ(listener_.reports.size(), 1u) << c.name;
    EXPECT_EQ(listener_.reports[0].url, c.reportedUrl) << c.name;
    EXPECT_EQ(listener_.reports[0].payload, c.reportedBody) << c.name;
  }
}

TEST_F(LiveStreamReporterTest, TimersRunOnTheWorkerTakenOnce) {
  environment_.signaling.clock = worker_manager::WorkerClock();  // the real worker's timers
  makeLive();
  testing::Notifier notifier;
  int fired = 0;
  worker_manager::TimerHandle first;
  worker_manager::TimerHandle second;
  testing::runOnMajorWorker([&] {
    first = live_->createTimer([&] { notifier.update([&] { ++fired; }); }, 1, 0);
    second = live_->createTimer([] {}, 1000, 0);
    EXPECT_EQ(live_->workerTakes(), 1);
  });
  EXPECT_TRUE(notifier.waitUntil([&] { return fired >= 2; }));  // periodic
  testing::runOnMajorWorker([&] {
    first.reset();
    second.reset();
  });
}

TEST(LiveStreamScrubTest, UrlsLoseUserInfoQueryAndStreamKey) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"rtmp://cdn.example/live/key", "rtmp://cdn.example/live"},
      {"rtmp://u:p@cdn.example/live/key?a=b", "rtmp://cdn.example/live"},
      {"rtmp://cdn.example/live", "rtmp://cdn.example/live"},
      {"rtmp://cdn.example", "rtmp://cdn.example"},
      {"rtmp://cdn.example/a/b/c", "rtmp://cdn.example/a/b"},
      {"cdn.example/live/key#f", "cdn.example/live"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrubStreamUrl(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace live_stream
}  // namespace qovix
