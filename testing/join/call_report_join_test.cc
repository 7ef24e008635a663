// Two connections join one channel through the loopback stand-ins and
// leave again: each call's report hooks send their events through the
// process's listener registry, with the call's own session id.

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/main/config/deployment_settings.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

// Any thread: the hooks notify on the major worker.
class EventLog : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEventInfo& event) override {
    std::string envelope = event.convert();
    std::lock_guard<std::mutex> lock(mutex_);
    ids_by_sid_[event.sid].push_back(event.id);
    envelopes_.push_back(std::move(envelope));
    changed_.notify_all();
  }
  // Waits (at most `limit`) until two sessions each reported every id of
  // `ids`.
  bool waitForTwoSessionsWith(const std::set<int32_t>& ids, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sessionsWith(ids) >= 2; });
  }
  std::map<std::string, std::vector<int32_t>> idsBySid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_by_sid_;
  }
  std::vector<std::string> envelopes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return envelopes_;
  }

 private:
  int sessionsWith(const std::set<int32_t>& ids) const {
    int count = 0;
    for (const auto& entry : ids_by_sid_) {
      if (entry.first.empty()) continue;
      bool all = true;
      for (int32_t id : ids) {
        all = all && std::find(entry.second.begin(), entry.second.end(), id) != entry.second.end();
      }
      if (all) ++count;
    }
    return count;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<int32_t>> ids_by_sid_;
  std::vector<std::string> envelopes_;
};

TEST(CallReportJoinTest, BothCallsReportTheirCourseAndStatistics) {
  ScopedTempDir folder("qovix_callrep");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  // A report server address gives the service its report service, whose
  // pending callback carries each call's statistics event.
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  settings.reportServers = {"127.0.0.1"};
  commons::DeploymentSettings::install(settings);
  EventLog log;
  {
    JoinService service(folder.path());
    ASSERT_EQ(service.result(), 0);
    std::shared_ptr<rtc::ReportEventListeners> listeners =
        rtc::RtcGlobals::instance().reportEventListeners();
    ASSERT_NE(listeners, nullptr);
    listeners->add(&log);
    {
      JoinClient alice(service, 1001);
      JoinClient bob(service, 1002);
      ASSERT_EQ(alice.join(kChannel, "canary-token-5d1e"), 0);
      ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
      ASSERT_EQ(bob.join(kChannel, "canary-token-5d1e"), 0);
      ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
      ASSERT_EQ(bob.leave(), 0);
      ASSERT_EQ(alice.leave(), 0);
      // Session, gateway, relay, first join, quit; statistics: Bob's when
      // Alice's call ends, Alice's once its delay has passed.
      EXPECT_TRUE(log.waitForTwoSessionsWith({3, 5, 6, 194, 4, 145}, std::chrono::seconds(15)))
          << ::testing::PrintToString(log.idsBySid());
    }
    listeners->remove(&log);
  }
  servers.stop();
  for (const auto& entry : log.idsBySid()) {
    if (entry.first.empty()) continue;
    const std::vector<int32_t>& ids = entry.second;
    auto at = [&](int32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    if (at(4) == static_cast<std::ptrdiff_t>(ids.size())) continue;
    EXPECT_LT(at(194), at(6)) << entry.first;  // the first join before its login event
    EXPECT_LT(at(4), at(145)) << entry.first;  // quit before the statistics
  }
  for (const std::string& envelope : log.envelopes()) {
    EXPECT_EQ(envelope.find("canary-token-5d1e"), std::string::npos);
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
