// Two connections join one channel through the loopback stand-ins and
// leave again: each call's report hooks send their events through the
// process's listener registry, with the call's own session id, and the
// report service carries them to the report-server stand-in. Neither the
// token nor the install id travels or is logged in the clear, nor is the
// app id logged whole.

#include <dirent.h>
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
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"
#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "testing/join/join_fixture.h"
#include "testing/log_canary/log_canary.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/report_server/report_envelopes.h"
#include "testing/report_server/report_route.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kProtoDir[] = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";
constexpr char kCanaryAppId[] = "c4n4ryApp7e1d5e7f9a0b1c2d3e4f5a6";
constexpr char kCanaryToken[] = "canary-token-5d1e8q";

// The events each call must send, with their message types.
const std::map<int32_t, std::string>& callEvents() {
  static const std::map<int32_t, std::string> kEvents = {
      {3, "Session"}, {144, "APEvent"},    {5, "Tarv"}, {6, "Kem"}, {194, "FirstJoinKemSuccess"},
      {4, "Quit"},    {145, "ReportStats"}};
  return kEvents;
}

// Any thread: the hooks notify on the major worker.
class EventLog : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEventInfo& event) override {
    std::string envelope = event.convert();
    std::lock_guard<std::mutex> lock(mutex_);
    ids_by_sid_[event.sid].push_back(event.id);
    envelopes_.push_back(std::move(envelope));
    if (const auto* session = dynamic_cast<const rtc::SessionReportEvent*>(&event)) {
      install_ids_.insert(session->installId);
    }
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
  // The install ids the session hooks put into their records.
  std::set<std::string> installIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return install_ids_;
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
  std::set<std::string> install_ids_;
};

using Arrived = ArrivedReportEvent;

// The call events among the packets the report server received (counter
// reports and other ids are passed over).
std::vector<Arrived> callEventsIn(const std::vector<ReceivedReport>& packets) {
  std::vector<Arrived> out;
  for (Arrived& arrived : reportEventsIn(packets)) {
    if (callEvents().count(arrived.id) == 0 || arrived.sid.empty()) continue;
    out.push_back(std::move(arrived));
  }
  return out;
}

// The call event ids that arrived, by session.
std::map<std::string, std::set<int32_t>> idsBySession(const std::vector<Arrived>& events) {
  std::map<std::string, std::set<int32_t>> ids;
  for (const Arrived& event : events) ids[event.sid].insert(event.id);
  return ids;
}

// How many sessions reported the course of a call (session, gateway,
// relay, first join, quit, statistics) with every call event of theirs
// arriving. A call's access-point event is among them when its
// access-point client answered the call itself.
int completeSessions(const std::map<std::string, std::vector<int32_t>>& reported,
                     const std::vector<Arrived>& events) {
  const std::map<std::string, std::set<int32_t>> arrived = idsBySession(events);
  int count = 0;
  for (const auto& entry : reported) {
    std::set<int32_t> wanted;
    for (int32_t id : entry.second) {
      if (callEvents().count(id) != 0) wanted.insert(id);
    }
    const std::set<int32_t> course = {3, 5, 6, 194, 4, 145};
    if (!std::includes(wanted.begin(), wanted.end(), course.begin(), course.end())) continue;
    auto got = arrived.find(entry.first);
    if (got != arrived.end() &&
        std::includes(got->second.begin(), got->second.end(), wanted.begin(), wanted.end())) {
      ++count;
    }
  }
  return count;
}

// The log files the service wrote below `folder`.
std::vector<std::string> logFiles(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.find(".log") != std::string::npos) out.push_back((folder + "/").append(name));
  }
  closedir(dir);
  return out;
}

TEST(CallReportJoinTest, BothCallsReportTheirCourseAndStatistics) {
  ScopedTempDir folder("qovix_callrep");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  ReportServer report_server;
  ASSERT_TRUE(report_server.start());
  // A report server address gives the service its report service, whose
  // pending callback carries each call's statistics event; its links reach
  // the stand-in over plain UDP.
  auto route = std::make_unique<ReportRoute>(report_server);
  EventLog log;
  std::vector<Arrived> arrived;
  {
    JoinService service(folder.path(), kCanaryAppId);
    ASSERT_EQ(service.result(), 0);
    std::shared_ptr<rtc::ReportEventListeners> listeners =
        rtc::RtcGlobals::instance().reportEventListeners();
    ASSERT_NE(listeners, nullptr);
    listeners->add(&log);
    {
      JoinClient alice(service, 1001);
      JoinClient bob(service, 1002);
      ASSERT_EQ(alice.join(kChannel, kCanaryToken), 0);
      ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
      ASSERT_EQ(bob.join(kChannel, kCanaryToken), 0);
      ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
      ASSERT_EQ(bob.leave(), 0);
      ASSERT_EQ(alice.leave(), 0);
      // Session, gateway, relay, first join, quit; statistics: Bob's when
      // Alice's call ends, Alice's once its delay has passed.
      EXPECT_TRUE(log.waitForTwoSessionsWith({3, 5, 6, 194, 4, 145}, std::chrono::seconds(15)))
          << ::testing::PrintToString(log.idsBySid());
    }
    // Each bounded wait is kWaitLimit; a loaded machine may need a few.
    bool complete = false;
    for (int round = 0; round < 6 && !complete; ++round) {
      complete = report_server.waitUntil([&] {
        return completeSessions(log.idsBySid(), callEventsIn(report_server.packets())) >= 2;
      });
    }
    arrived = callEventsIn(report_server.packets());
    int access_point_events = 0;
    for (const Arrived& event : arrived) access_point_events += event.id == 144 ? 1 : 0;
    EXPECT_GE(access_point_events, 1) << "the calls' access-point answers are reported";
    EXPECT_TRUE(complete) << ::testing::PrintToString(idsBySession(arrived)) << " arrived, "
                          << ::testing::PrintToString(log.idsBySid()) << " reported";
    listeners->remove(&log);
  }
  route.reset();
  servers.stop();
  report_server.stop();

  for (const auto& entry : log.idsBySid()) {
    if (entry.first.empty()) continue;
    const std::vector<int32_t>& ids = entry.second;
    auto at = [&](int32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    if (at(4) == static_cast<std::ptrdiff_t>(ids.size())) continue;
    EXPECT_LT(at(194), at(6)) << entry.first;  // the first join before its login event
    EXPECT_LT(at(4), at(145)) << entry.first;  // quit before the statistics
  }
  for (const std::string& envelope : log.envelopes()) {
    EXPECT_EQ(envelope.find(kCanaryToken), std::string::npos);
  }

  // What the report server got reads as the report envelope around each
  // event's own message.
  std::vector<ProtocCli::Decoding> envelopes;
  std::vector<ProtocCli::Decoding> messages;
  for (const Arrived& event : arrived) {
    envelopes.push_back({"io.qovix.pb.message.Message", event.envelope});
    messages.push_back({"io.qovix.pb.kemsdk." + callEvents().at(event.id), event.message});
  }
  ProtocCli envelope_protoc(kProtoDir, "report_message.proto");
  ProtocCli message_protoc(kProtoDir, "report_kemsdk.proto");
  const std::vector<ProtocRun> envelope_runs = envelope_protoc.decodeAll(envelopes);
  const std::vector<ProtocRun> message_runs = message_protoc.decodeAll(messages);
  ASSERT_EQ(envelope_runs.size(), arrived.size());
  ASSERT_EQ(message_runs.size(), arrived.size());
  const std::set<std::string> install_ids = log.installIds();
  ASSERT_EQ(install_ids.size(), 1u) << "both calls of the process carry its install id";
  const std::string install_id = *install_ids.begin();
  ASSERT_GE(install_id.size(), kCanaryWindow);
  const std::string hashed_install_id = rtc::reportIdHash(install_id);
  int sessions = 0;
  for (size_t i = 0; i < arrived.size(); ++i) {
    const Arrived& event = arrived[i];
    EXPECT_TRUE(envelope_runs[i].ok) << event.id << ": " << envelope_runs[i].error;
    EXPECT_EQ(envelope_runs[i].output.rfind("id: " + std::to_string(event.id) + "\n", 0), 0u)
        << envelope_runs[i].output;
    ASSERT_TRUE(message_runs[i].ok) << event.id << ": " << message_runs[i].error;
    const std::string& text = message_runs[i].output;
    EXPECT_NE(text.find("sid: \"" + event.sid + "\""), std::string::npos) << text;
    EXPECT_EQ(event.envelope.find(kCanaryToken), std::string::npos) << text;
    EXPECT_EQ(event.envelope.find(install_id), std::string::npos) << text;
    if (event.id == 3) {
      ++sessions;
      EXPECT_NE(text.find("installId: \"" + hashed_install_id + "\""), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("vk: \"") + kCanaryAppId + "\""), std::string::npos) << text;
    }
    // The relay's address comes from the login's own link.
    if (event.id == 6 || event.id == 194) {
      EXPECT_NE(text.find("serverIp: \"127.0.0.1\""), std::string::npos) << text;
    }
  }
  EXPECT_GE(sessions, 2);

  // The logs, flushed when the service went: the token and the install id
  // never whole, the app id only masked.
  LogCanary canary;
  ASSERT_TRUE(canary.plant("token", kCanaryToken));
  ASSERT_TRUE(canary.plant("install id", install_id));
  ASSERT_TRUE(canary.plant("app id", kCanaryAppId));
  for (const std::string& path : logFiles(folder.path())) canary.scanFile(path);
  EXPECT_FALSE(canary.scanned().empty()) << "the service writes its log";
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
