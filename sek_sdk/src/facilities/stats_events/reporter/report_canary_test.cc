// Secrets planted in every record that can hold one never reach a packed
// envelope or a log line, whichever road the record takes.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/diagnostic_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/media_flow_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/media_stream_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/nested_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/peer_status_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/rating_report.h"
#include "sek_sdk/src/facilities/stats_events/reporter/rtc_event_reporter_pravik.h"
#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kToken[] = "CANARYTOKEN";
constexpr char kDevice[] = "CANARYDEVICE";
constexpr char kQuery[] = "CANARYQUERY";
constexpr char kUser[] = "CANARYUSER";

template <typename R>
std::shared_ptr<ReportEventInfo> planted(void (*fill)(R&)) {
  auto r = std::make_shared<R>();
  r->id = R::kEventId;
  r->spaceId = 1;
  fill(*r);
  return r;
}

std::vector<std::shared_ptr<ReportEventInfo>> plantedRecords() {
  return {
      planted<SessionReportEvent>([](SessionReportEvent& r) {
        r.did = kDevice;
        r.installId = kDevice;
      }),
      planted<RenewTokenReportEvent>([](RenewTokenReportEvent& r) { r.token = kToken; }),
      planted<PPrivilegeWillExpireReportEvent>([](PPrivilegeWillExpireReportEvent& r) {
        r.token = kToken;
        r.privilegeExpireInfos = {{1, 2, 3}};
      }),
      planted<CrashEventReportEvent>(
          [](CrashEventReportEvent& r) { r.session.deviceid = kDevice; }),
      planted<WorkerEventReportEvent>([](WorkerEventReportEvent& r) {
        r.url = std::string("https://") + kUser + ":pw@worker.example/p?" + kQuery + "=1";
        r.payload = std::string("{\"token\":\"") + kToken + "\"}";
      }),
  };
}

bool holdsCanary(const std::string& text) {
  for (const char* canary : {kToken, kDevice, kQuery, kUser}) {
    if (text.find(canary) != std::string::npos) return true;
  }
  return false;
}

class EnvelopeSink : public IReportService {
 public:
  int32_t SendReport(const uint8_t*, uint32_t, int32_t, int32_t, int32_t,
                     const uint32_t*) override {
    return 0;
  }
  int32_t ReportEvent(const ReportEventInfo* event) override {
    envelopes.push_back(event->convert());
    return 0;
  }
  std::vector<std::string> envelopes;  // written on the worker, read after its calls
};

TEST(ReportCanaryTest, PlantedSecretsNeverLeave) {
  testing::LogCapture capture;
  static commons::IoEngineFactory* const kFactory =
      new commons::IoEngineFactory{[] { return new commons::NetworkEngine(false); }};
  auto worker = std::make_shared<commons::BaseWorker>(kFactory, "major", 1);
  EnvelopeSink sink;
  {
    EventReporterPravik reporter(&sink, nullptr, worker);
    ReportEventListeners listeners;
    listeners.add(&reporter);
    for (const auto& record : plantedRecords()) {
      const std::string envelope = record->convert();
      EXPECT_FALSE(envelope.empty()) << record->id;
      EXPECT_FALSE(holdsCanary(envelope)) << record->id;
      listeners.notify(*record);
    }
    listeners.remove(&reporter);
  }
  worker->stop();
  EXPECT_EQ(sink.envelopes.size(), plantedRecords().size());
  for (const std::string& envelope : sink.envelopes) EXPECT_FALSE(holdsCanary(envelope));
  EXPECT_FALSE(holdsCanary(capture.text()));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
