// The report service sending report events: each event through the table
// row its description gives, counters with their fixed rules, every send
// through the worker hop.

#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/pravik/report_service_test_support.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {
namespace {

struct TestEvent : ReportEventInfo {
  std::string convert() const override { return "envelope-" + std::to_string(id); }
};

TEST_F(ReportServiceTest, EventsAreSentWithTheirTableRowAndCountersWithFixedRules) {
  int describes = 0;
  int worker_runs = 0;
  ReportService::Env env;
  env.wallMs = [this] { return wall; };
  env.monotonicMs = [this] { return tick; };
  env.networkType = [](int* type) {
    *type = 2;
    return true;
  };
  env.runOnWorker = [&](const std::function<void()>& task) {
    ++worker_runs;
    task();
  };
  env.describeEvent = [&](const ReportEventInfo& event, ReportEventSend* out) {
    ++describes;
    out->id = event.id;
    if (event.id == 9999) return false;
    out->priority = event.id == 144 ? 0 : 10;
    out->retries = 5;
    out->envelope = event.convert();
    out->words[0] = static_cast<uint32_t>(event.gatewayNumber);
    out->words[1] = static_cast<uint32_t>(event.cid);
    return true;
  };
  service = std::make_unique<ReportService>(env, &links, &cache);

  EXPECT_EQ(service->ReportEvent(nullptr), -1);
  EXPECT_EQ(describes, 0);
  TestEvent event;
  event.id = 9999;
  EXPECT_EQ(service->ReportEvent(&event), -1);
  EXPECT_TRUE(links.packets.empty());

  event.id = 144;
  event.gatewayNumber = 0x100000007LL;
  event.cid = 42;
  EXPECT_EQ(service->ReportEvent(&event), kReportSent);
  ASSERT_EQ(links.packets.size(), 1u);
  EXPECT_EQ(links.packets[0].flags, 1);  // priority 0, acknowledged
  EXPECT_EQ(links.packets[0].kind, kReportKindEvent);
  EXPECT_EQ(links.packets[0].word4, 7u);
  EXPECT_EQ(links.packets[0].word5, 42u);
  EXPECT_EQ(links.packets[0].payload, "envelope-144");

  EXPECT_EQ(service->ReportCounters("", 1), -1);
  EXPECT_EQ(service->ReportCounters("counters", 0x1122334455667788ULL), kReportSent);
  ASSERT_EQ(links.packets.size(), 2u);
  EXPECT_EQ(links.packets[1].flags, 21);
  EXPECT_EQ(links.packets[1].kind, kReportKindCounter);
  EXPECT_EQ(links.packets[1].word4, 0x11223344u);
  EXPECT_EQ(links.packets[1].word5, 0x55667788u);
  // Every send went through the worker hop, refused ones included.
  EXPECT_EQ(worker_runs, 3);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
