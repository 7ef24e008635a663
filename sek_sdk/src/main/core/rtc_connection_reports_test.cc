#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/rating_report.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk_private/src/call_types/video_stream_record.h"

namespace qovix {
namespace rtc {
namespace {

using testing_support::ConnectionFixture;

// Records every SendReport with the thread it came on.
class RecordingReportService : public IReportService {
 public:
  struct Call {
    std::string payload;
    int32_t priority, kind, retries;
    bool words;
    uint32_t word4, word5;
    std::thread::id thread;
  };
  int32_t SendReport(const uint8_t* payload, uint32_t length, int32_t priority, int32_t kind,
                     int32_t retries, const uint32_t* words) override {
    qovix::commons::MutexLock lock(&mutex);
    if (payload == nullptr || length == 0) return -2;
    calls.push_back({std::string(reinterpret_cast<const char*>(payload), length), priority, kind,
                     retries, words != nullptr, words != nullptr ? words[0] : 0,
                     words != nullptr ? words[1] : 0, std::this_thread::get_id()});
    return answer;
  }
  qovix::commons::Mutex mutex;
  std::vector<Call> calls;
  int32_t answer = 0;
};

// Keeps the ratings the listeners hear.
class RatingListener : public IReportEventListener {
 public:
  void onReportEvent(const ReportEvent& event) override {
    const auto* rating = dynamic_cast<const RatingReportEvent*>(&event);
    if (rating != nullptr)
      ratings.push_back(rating->sid + "|" + rating->vk + "|" + std::to_string(rating->rating) +
                        "|" + rating->description);
  }
  std::vector<std::string> ratings;
};

class VideoRecordCallManager : public testing::FakeCallManager {
 public:
  std::shared_ptr<const VideoStreamRecord> onVideoStreamRecord(
      const VideoStreamRecord& record) override {
    kept = std::make_shared<const VideoStreamRecord>(record);
    return kept;
  }
  std::shared_ptr<const VideoStreamRecord> kept;
};

class RtcConnectionReportsTest : public ConnectionFixture {
 protected:
  void linkReportService() {
    base::BaseContextLinks links;
    links.reportService = [this]() -> IReportService* { return &reports_; };
    base_context_->setLinks(std::move(links));
  }
  RecordingReportService reports_;
};

TEST_F(RtcConnectionReportsTest, ReportsGoToTheContextsReportServiceOnTheMajorWorker) {
  RtcConnectionImpl& before = makeConnection(false);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(before.sendReport(bytes, 3, 10, 2, 2, nullptr), -7) << "no connection context yet";
  RtcConnectionImpl& unlinked = makeConnection();
  EXPECT_EQ(unlinked.sendReport(bytes, 3, 10, 2, 2, nullptr), -1) << "no report service";

  linkReportService();
  RtcConnectionImpl& connection = makeConnection();
  const uint32_t words[2] = {0x01020304u, 0xA0B0C0D0u};
  EXPECT_EQ(connection.sendReport(bytes, 3, 10, 2, 2, words), 0);
  reports_.answer = -4;
  EXPECT_EQ(connection.sendReport(bytes, 2, 1, 1, 0, nullptr), -4) << "the service's answer";
  EXPECT_EQ(connection.sendReport(nullptr, 0, 1, 1, 0, nullptr), -2);

  std::thread::id major;
  onMajor([&] { major = std::this_thread::get_id(); });
  ASSERT_EQ(reports_.calls.size(), 2u);
  EXPECT_EQ(reports_.calls[0].payload, std::string("\x01\x02\x03", 3));
  EXPECT_EQ(reports_.calls[0].priority, 10);
  EXPECT_EQ(reports_.calls[0].kind, 2);
  EXPECT_EQ(reports_.calls[0].retries, 2);
  EXPECT_TRUE(reports_.calls[0].words);
  EXPECT_EQ(reports_.calls[0].word4, 0x01020304u);
  EXPECT_EQ(reports_.calls[0].word5, 0xA0B0C0D0u);
  EXPECT_EQ(reports_.calls[1].payload, std::string("\x01\x02", 2));
  EXPECT_FALSE(reports_.calls[1].words);
  for (const auto& call : reports_.calls) EXPECT_EQ(call.thread, major);
}

TEST_F(RtcConnectionReportsTest, RatingsReachTheReportListeners) {
  RtcGlobals& globals = RtcGlobals::instance();
  globals.initialize();
  RatingListener listener;
  std::shared_ptr<ReportEventListeners> listeners = globals.reportEventListeners();
  ASSERT_NE(listeners, nullptr);
  onMajor([&] { listeners->add(&listener); });

  RtcConnectionImpl& connection = makeConnection();
  EXPECT_EQ(connection.rate("call-1", 5, "crisp"), 0);
  EXPECT_EQ(connection.rate("", 5, "crisp"), -2);
  EXPECT_EQ(connection.rate(nullptr, 5, nullptr), -2);
  EXPECT_EQ(connection.rate("call-2", 1, nullptr), 0);
  onMajor([&] {
    EXPECT_EQ(listener.ratings, (std::vector<std::string>{"call-1|" + app_id_ + "|5|crisp",
                                                          "call-2|" + app_id_ + "|1|"}));
    listeners->remove(&listener);
  });
  globals.uninitialize();
}

TEST_F(RtcConnectionReportsTest, RatingWithoutAnApplicationIdIsRefused) {
  app_id_.clear();
  base::QovixServiceConfigEx config;
  config.appId = "";
  base_context_ = std::make_unique<base::BaseContext>(nullptr, config, nullptr);
  RtcConnectionImpl& connection = makeConnection();
  EXPECT_EQ(connection.rate("", 3, "x"), -101);
  EXPECT_EQ(connection.rate("call-1", 3, "x"), -101);
}

TEST_F(RtcConnectionReportsTest, VideoStreamRecordsReachTheCallManager) {
  RtcConnectionImpl& connection = makeConnection();
  VideoStreamRecord record;
  record.data = "layers";
  EXPECT_EQ(connection.forwardVideoStreamRecord(record), nullptr) << "outside a call";
  VideoRecordCallManager manager;
  onMajor([&] {
    CallContext* call = connection.getCallContext();
    call->setCallManager(&manager);
    call->setCallState(CallState::kCall);
  });
  std::shared_ptr<const VideoStreamRecord> kept = connection.forwardVideoStreamRecord(record);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->data, "layers");
  onMajor([&] {
    EXPECT_EQ(manager.kept, kept);
    connection.getCallContext()->setCallManager(nullptr);
  });
}

TEST_F(RtcConnectionReportsTest, TheLoginServerTimeIsReadAsItsLow32Bits) {
  RtcConnectionImpl& before = makeConnection(false);
  EXPECT_EQ(before.getKemLoginServerTimeLow(), 0u);
  RtcConnectionImpl& connection = makeConnection();
  EXPECT_EQ(connection.getKemLoginServerTimeLow(), 0u);
  onMajor([&] { connection.getCallContext()->noteKemLoginServerTime(0x0000019A12345678ull); });
  EXPECT_EQ(connection.getKemLoginServerTimeLow(), 0x12345678u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
