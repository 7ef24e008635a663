#include "sek_sdk/src/main/core/diagnostic_service.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/main/core/diagnostic_stats_bridge.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

// A connection with fixed information whose local user records the
// diagnostic calls it gets.
class FakeDiagnosticConnection : public IRtcConnection, public IDiagnosticTarget {
 public:
  FakeDiagnosticConnection(conn_id_t id, std::string channel, std::string user)
      : id_(id), channel_(std::move(channel)), user_(std::move(user)) {}

  int initialize(const base::QovixServiceConfiguration&,
                 const RtcConnectionConfiguration&) override {
    return 0;
  }
  int initializeEx(const base::QovixServiceConfiguration&,
                   const RtcConnectionConfigurationEx&) override {
    return 0;
  }
  int connect(const char*, const char*, user_id_t) override { return 0; }
  int disconnect() override { return 0; }
  int renewToken(const char*) override { return 0; }
  int registerObserver(IRtcConnectionObserver*) override { return 0; }
  int unregisterObserver(IRtcConnectionObserver*) override { return 0; }
  TConnectionInfo getConnectionInfo() override {
    TConnectionInfo info;
    info.id = id_;
    info.channelId = channel_;
    info.state = 3;
    info.localUserId = user_;
    return info;
  }
  conn_id_t getConnId() override { return id_; }
  CallStatsRecord getLastCallStats() override { return CallStatsRecord(); }
  int registerNetworkObserver(INetworkObserver*) override { return 0; }
  int unregisterNetworkObserver(INetworkObserver*) override { return 0; }
  base::ParameterHelper* getParameterHelper() override { return nullptr; }

  int addDiagnosticCommandObserver(uint32_t observer_id) override {
    add("add " + std::to_string(observer_id));
    if (onCall) onCall();
    return 0;
  }
  int removeDiagnosticCommandObserver(uint32_t observer_id) override {
    add("remove " + std::to_string(observer_id));
    if (onCall) onCall();
    return 0;
  }
  int startAudioDump(const char* location, const char* uuid, const char* passwd,
                     int64_t duration_ms, bool auto_upload) override {
    add(std::string("start ") + location + " " + uuid + " " + (passwd != nullptr ? passwd : "-") +
        " " + std::to_string(duration_ms) + " " + (auto_upload ? "1" : "0"));
    if (onCall) onCall();
    return dumpResult;
  }
  int stopAudioDump(const char* location) override {
    add(std::string("stop ") + location);
    if (onCall) onCall();
    return dumpResult;
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The observer id of the last registration.
  uint32_t lastObserverId() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if (it->rfind("add ", 0) == 0) return static_cast<uint32_t>(std::stoul(it->substr(4)));
    }
    return 0;
  }

  int dumpResult = 0;
  // Runs inside every local-user call (for re-entry).
  std::function<void()> onCall;

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(line);
  }
  conn_id_t id_;
  std::string channel_;
  std::string user_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class ResultObserver : public IDiagnosticObserver {
 public:
  void onDiagnosticCommandResult(const std::string& channel_id, const std::string& user_id,
                                 const std::string& uuid, const std::string& location,
                                 const std::vector<std::string>& files) override {
    std::string line = channel_id + " " + user_id + " " + uuid + " " + location;
    for (const std::string& file : files) line += " " + file;
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

std::string infoText(const TConnectionInfo& info) {
  return std::to_string(static_cast<int32_t>(info.id)) + " " + info.channelId + " " +
         std::to_string(info.state) + " " + info.localUserId;
}

TEST(DiagnosticServiceTest, ConnectionsRegisterOnceAndLeaveTheirLocalUsers) {
  DiagnosticServiceImpl service;
  FakeDiagnosticConnection a(1, "chan", "1001");
  FakeDiagnosticConnection b(2, "chan", "1002");
  EXPECT_EQ(service.addConnection(nullptr), kErrInvalidArgument);
  EXPECT_EQ(service.removeConnection(nullptr), kErrInvalidArgument);
  EXPECT_EQ(service.registerObserver(nullptr), kErrInvalidArgument);
  EXPECT_EQ(service.unregisterObserver(nullptr), kErrInvalidArgument);
  EXPECT_EQ(service.removeConnection(&a), kErrInvalidState);

  EXPECT_EQ(service.addConnection(&a), Status::ok());
  EXPECT_EQ(service.addConnection(&a), kErrInvalidState);
  EXPECT_EQ(service.addConnection(&b), Status::ok());
  EXPECT_EQ(a.calls(), std::vector<std::string>{"add 1"}) << "the first registration stays";
  EXPECT_EQ(service.getConnections()->size(), 2u);

  EXPECT_EQ(service.removeConnection(&a), Status::ok());
  EXPECT_EQ(service.removeConnection(&a), kErrInvalidState);
  EXPECT_EQ(a.calls(), (std::vector<std::string>{"add 1", "remove 1"}));

  std::unique_ptr<ConnectionInfoList> list = service.getConnections();
  ASSERT_TRUE(list);
  EXPECT_EQ(infoText(list->current()), "-1  1 ") << "before the first";
  EXPECT_TRUE(list->hasNext());
  EXPECT_EQ(list->moveNext(), 0);
  EXPECT_EQ(infoText(list->current()), "2 chan 3 1002");
  EXPECT_FALSE(list->hasNext());
  EXPECT_EQ(list->moveNext(), 0);
  EXPECT_EQ(infoText(list->current()), "2 chan 3 1002") << "the cursor stays on the last";

  service.stop();
  EXPECT_EQ(b.calls(), (std::vector<std::string>{"add 2", "remove 2"}));
  list = service.getConnections();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 0u);
  EXPECT_FALSE(list->hasNext());
  EXPECT_EQ(list->moveNext(), 0);
  EXPECT_EQ(infoText(list->current()), "-1  1 ");
}

TEST(DiagnosticServiceTest, AudioDumpsAddressOneOrAllConnections) {
  DiagnosticServiceImpl service;
  FakeDiagnosticConnection a(1, "chan", "1001");
  FakeDiagnosticConnection b(2, "chan", "1002");
  FakeDiagnosticConnection c(3, "other", "1001");
  for (FakeDiagnosticConnection* connection : {&a, &b, &c})
    ASSERT_EQ(service.addConnection(connection), Status::ok());
  // Every local user refuses: the one addressed connection answers for
  // itself; the all-connections form still answers 0.
  for (FakeDiagnosticConnection* connection : {&a, &b, &c}) connection->dumpResult = -8;
  service.enableRemoteDumps(true);

  struct Row {
    const char* name;
    const char* channel;
    const char* user;
    Status result;
    std::vector<std::string> a, b, c;
  };
  const Row rows[] = {
      {"one connection", "chan", "1002", kErrInvalidState, {}, {"start tx_mixer u pw 5000 1"}, {}},
      {"same user, other channel",
       "other",
       "1001",
       kErrInvalidState,
       {},
       {},
       {"start tx_mixer u pw 5000 1"}},
      {"no such user", "chan", "1003", kErrInvalidState, {}, {}, {}},
      {"user differs in case", "CHAN", "1002", kErrInvalidState, {}, {}, {}},
      {"channel only: all",
       "chan",
       nullptr,
       Status::ok(),
       {"start tx_mixer u1001 pw 5000 1"},
       {"start tx_mixer u1002 pw 5000 1"},
       {"start tx_mixer u1001 pw 5000 1"}},
      {"neither: all",
       nullptr,
       nullptr,
       Status::ok(),
       {"start tx_mixer u1001 pw 5000 1"},
       {"start tx_mixer u1002 pw 5000 1"},
       {"start tx_mixer u1001 pw 5000 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before_a = a.calls().size();
    const size_t before_b = b.calls().size();
    const size_t before_c = c.calls().size();
    testing::LogCapture capture;
    EXPECT_EQ(service.startAudioFrameDump(row.channel, row.user, "tx_mixer", "u", "pw", 5000, true),
              row.result);
    auto since = [](FakeDiagnosticConnection& connection, size_t before) {
      const std::vector<std::string> calls = connection.calls();
      return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                      calls.end());
    };
    EXPECT_EQ(since(a, before_a), row.a);
    EXPECT_EQ(since(b, before_b), row.b);
    EXPECT_EQ(since(c, before_c), row.c);
    const bool missing = row.a.empty() && row.b.empty() && row.c.empty();
    EXPECT_EQ(capture.count("[DiagSvr]: Cannot find connection channel"), missing ? 1 : 0);
  }
  for (FakeDiagnosticConnection* connection : {&a, &b, &c}) connection->dumpResult = 0;
  EXPECT_EQ(service.stopAudioFrameDump("chan", "1001", "tx_mixer"), Status::ok());
  EXPECT_EQ(a.calls().back(), "stop tx_mixer");
  EXPECT_EQ(service.stopAudioFrameDump("none", "1001", "tx_mixer"), kErrInvalidState);
  EXPECT_EQ(service.stopAudioFrameDump(nullptr, nullptr, "tx_mixer"), Status::ok());
  EXPECT_EQ(b.calls().back(), "stop tx_mixer");
  EXPECT_EQ(c.calls().back(), "stop tx_mixer");
}

TEST(DiagnosticServiceTest, RemoteDumpsWaitForTheApplicationAndKeepThePasswordOutOfLogs) {
  const std::string canary = "Canary-Passwd-5e1d";
  DiagnosticServiceImpl service;
  FakeDiagnosticConnection a(1, "chan", "1001");
  ASSERT_EQ(service.addConnection(&a), Status::ok());
  testing::LogCapture capture(0xFFFF);
  // An empty uuid is refused before anything else.
  EXPECT_EQ(service.startAudioFrameDump("chan", "none", "tx_mixer", "", "pw", 1000, false),
            kErrInvalidArgument);
  EXPECT_EQ(service.startAudioFrameDump("chan", "none", "tx_mixer", nullptr, "pw", 1000, false),
            kErrInvalidArgument);
  EXPECT_EQ(
      service.startAudioFrameDump("chan", "1001", "tx_mixer", "u", canary.c_str(), 1000, false),
      kErrNotSupported)
      << "off by default";
  EXPECT_EQ(a.calls(), std::vector<std::string>{"add 1"});
  // The application's own request needs no consent to remote dumps.
  EXPECT_EQ(service.startApplicationAudioDump("chan", "1001", "tx_mixer", "app", canary.c_str(),
                                              1000, true),
            Status::ok());
  EXPECT_EQ(a.calls().back(), "start tx_mixer app " + canary + " 1000 1");
  EXPECT_EQ(service.startApplicationAudioDump("chan", "1001", "tx_mixer", "", "pw", 1000, true),
            kErrInvalidArgument);
  service.enableRemoteDumps(true);
  EXPECT_EQ(
      service.startAudioFrameDump("chan", "1001", "tx_mixer", "u", canary.c_str(), 1000, false),
      Status::ok());
  EXPECT_EQ(a.calls().back(), "start tx_mixer u " + canary + " 1000 0");
  EXPECT_EQ(service.startAudioFrameDump("chan", "9", "tx_mixer", "u", canary.c_str(), 1000, false),
            kErrInvalidState);
  service.enableRemoteDumps(false);
  EXPECT_EQ(service.startAudioFrameDump(nullptr, nullptr, "tx_mixer", "u", "pw", 1000, false),
            kErrNotSupported);
  EXPECT_EQ(capture.count("Cannot find connection"), 1) << "only the unknown user was logged";
  EXPECT_EQ(capture.text().find(canary), std::string::npos);
  EXPECT_EQ(capture.apiText().find(canary), std::string::npos);
}

TEST(DiagnosticServiceTest, ResultsReachObserversThroughRegisteredRecordsOnly) {
  DiagnosticServiceImpl service;
  FakeDiagnosticConnection a(1, "chan", "1001");
  ResultObserver first;
  ResultObserver second;
  ASSERT_EQ(service.registerObserver(&first), Status::ok());
  ASSERT_EQ(service.registerObserver(&second), Status::ok());
  ASSERT_EQ(service.registerObserver(&second), Status::ok());
  ASSERT_EQ(service.addConnection(&a), Status::ok());
  const uint32_t id = a.lastObserverId();
  service.onDiagnosticCommandResult(id, "u", "tx_mixer", {"a.pcm", "b.pcm"});
  EXPECT_EQ(first.lines, std::vector<std::string>{"chan 1001 u tx_mixer a.pcm b.pcm"});
  EXPECT_EQ(second.lines.size(), 1u) << "a second registration is counted, not called twice";
  // One removal of two leaves `second` registered; the first removed.
  ASSERT_EQ(service.unregisterObserver(&second), Status::ok());
  ASSERT_EQ(service.unregisterObserver(&first), Status::ok());
  service.onDiagnosticCommandResult(id, "v", "rx", {});
  EXPECT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(second.lines.size(), 2u);

  // Once removed (and even when added again, under a new id), the old
  // record's results reach nobody.
  ASSERT_EQ(service.removeConnection(&a), Status::ok());
  service.onDiagnosticCommandResult(id, "w", "rx", {});
  ASSERT_EQ(service.addConnection(&a), Status::ok());
  EXPECT_NE(a.lastObserverId(), id);
  service.onDiagnosticCommandResult(id, "w", "rx", {});
  EXPECT_EQ(second.lines.size(), 2u);
  service.onDiagnosticCommandResult(a.lastObserverId(), "x", "rx", {});
  EXPECT_EQ(second.lines.size(), 3u);
}

TEST(DiagnosticServiceTest, ALocalUserCallThatComesBackIntoTheServiceDoesNotDeadlock) {
  DiagnosticServiceImpl service;
  FakeDiagnosticConnection a(1, "chan", "1001");
  std::atomic<int> listed{0};
  a.onCall = [&] {
    std::unique_ptr<ConnectionInfoList> list = service.getConnections();
    listed += static_cast<int>(list->size()) + 1;
    FakeDiagnosticConnection other(9, "x", "y");
    EXPECT_EQ(service.addConnection(&other), Status::ok());
    EXPECT_EQ(service.removeConnection(&other), Status::ok());
  };
  service.enableRemoteDumps(true);
  ASSERT_EQ(service.addConnection(&a), Status::ok());
  EXPECT_EQ(service.startAudioFrameDump("chan", "1001", "l", "u", nullptr, 1, false), Status::ok());
  EXPECT_EQ(service.startAudioFrameDump(nullptr, nullptr, "l", "u", nullptr, 1, false),
            Status::ok());
  EXPECT_EQ(service.stopAudioFrameDump("chan", "1001", "l"), Status::ok());
  a.onCall = nullptr;
  EXPECT_EQ(listed.load(), 4 * 2) << "add and three dump calls, each seeing one connection";
  service.stop();
}

TEST(DiagnosticServiceTest, AddsAndRemovesFromEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  DiagnosticServiceImpl service;
  std::vector<std::unique_ptr<FakeDiagnosticConnection>> connections;
  for (int i = 0; i < kThreads; ++i) {
    connections.push_back(std::make_unique<FakeDiagnosticConnection>(
        static_cast<conn_id_t>(i), "chan", std::to_string(1000 + i)));
  }
  FakeDiagnosticConnection shared(99, "chan", "shared");
  std::atomic<int> shared_added{0};
  std::atomic<int> shared_removed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(service.addConnection(connections[static_cast<size_t>(t)].get()), Status::ok());
        if (service.addConnection(&shared).isOk()) ++shared_added;
        EXPECT_NE(service.getConnections(), nullptr);
        EXPECT_EQ(service.removeConnection(connections[static_cast<size_t>(t)].get()),
                  Status::ok());
        if (service.removeConnection(&shared).isOk()) ++shared_removed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(service.getConnections()->size(), 0u);
  EXPECT_EQ(shared_added.load(), shared_removed.load());
  for (const auto& connection : connections) {
    EXPECT_EQ(connection->calls().size(), static_cast<size_t>(2 * kRounds));
  }
}

TEST(DiagnosticServiceTest, TheInertServiceRefusesEverything) {
  InertDiagnosticService inert;
  FakeDiagnosticConnection a(1, "chan", "1001");
  ResultObserver observer;
  EXPECT_EQ(inert.addConnection(&a), kErrNotSupported);
  EXPECT_EQ(inert.removeConnection(&a), kErrNotSupported);
  EXPECT_EQ(inert.registerObserver(&observer), kErrNotSupported);
  EXPECT_EQ(inert.unregisterObserver(&observer), kErrNotSupported);
  EXPECT_EQ(inert.getConnections(), nullptr);
  inert.enableRemoteDumps(true);
  EXPECT_EQ(inert.startAudioFrameDump("chan", "1001", "l", "u", "p", 1, true), kErrNotSupported);
  EXPECT_EQ(inert.stopAudioFrameDump("chan", "1001", "l"), kErrNotSupported);
  EXPECT_EQ(inert.startApplicationAudioDump("chan", "1001", "l", "u", "p", 1, true),
            kErrNotSupported);
  inert.stop();
  EXPECT_TRUE(a.calls().empty());
}

// What the statistics-service reporter hears of finished dumps.
class DumpedLines : public IAudioFrameDumpObserver {
 public:
  void OnAudioFrameDumped(const char* channel_id, const char* user_id, const std::string& location,
                          const std::string& uuid, const std::vector<std::string>& files) override {
    std::string line = std::string(channel_id) + " " + user_id + " " + location + " " + uuid;
    for (const std::string& file : files) line += " " + file;
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

TEST(DiagnosticStatsBridgeTest, TheDumpShowsTheLiveCollectorsLastPass) {
  StatsCollectorOptions options;  // no worker: the pass runs on this thread
  options.readers.cameraSource = [](CameraSourceStats*) {
    CameraStatsRecord camera;
    camera.width = 1234;
    return camera;
  };
  auto live = std::make_shared<StatsCollectorImpl>(options);
  std::shared_ptr<StatsCollector> current = live;
  DiagnosticStatsBridge bridge([] { return std::shared_ptr<DiagnosticService>(); },
                               [&current] { return current; });
  static char object;
  CameraSourceStats* camera = reinterpret_cast<CameraSourceStats*>(&object);
  live->addCameraSource(camera);
  live->collectSnapshot();
  StatsDumpSnapshot dump;
  bridge.addCallSections(&dump);
  ASSERT_EQ(dump.cameras.size(), 1u);
  EXPECT_EQ(dump.cameras[0].values[0], 1234u);
  live->removeCameraSource(camera);

  // The inert collector of a process winding down, and no collector at all,
  // show nothing.
  current = std::make_shared<InertStatsCollector>();
  StatsDumpSnapshot none;
  bridge.addCallSections(&none);
  EXPECT_TRUE(none.cameras.empty());
  DiagnosticStatsBridge without([] { return std::shared_ptr<DiagnosticService>(); });
  without.addCallSections(&none);
  EXPECT_TRUE(none.cameras.empty());
}

TEST(DiagnosticStatsBridgeTest, TheReporterSeesTheCurrentServicesConnectionsDumpsAndResults) {
  auto service = std::make_shared<DiagnosticServiceImpl>();
  std::shared_ptr<DiagnosticService> current = service;
  DiagnosticStatsBridge bridge([&current] { return current; });
  FakeDiagnosticConnection a(1, "chan", "1001");
  FakeDiagnosticConnection b(2, "other", "1002");
  ASSERT_EQ(service->addConnection(&a), Status::ok());
  ASSERT_EQ(service->addConnection(&b), Status::ok());
  std::vector<std::string> listed;
  for (const auto& connection : bridge.connections()) {
    listed.push_back(connection.channelId + " " + connection.userId);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"chan 1001", "other 1002"}));

  // A dump from the tool goes to the service with no password, and only
  // once the application allowed remote dumps.
  EXPECT_EQ(bridge.startAudioFrameDump("chan", "1001", "tx_mixer", "u1", "extra", 3000, false), -4);
  service->enableRemoteDumps(true);
  EXPECT_EQ(bridge.startAudioFrameDump("chan", "1001", "tx_mixer", "u1", "extra", 3000, false), 0);
  EXPECT_EQ(a.calls().back(), "start tx_mixer u1  3000 0");

  DumpedLines dumped;
  EXPECT_EQ(bridge.registerAudioDumpObserver(nullptr), -2);
  ASSERT_EQ(bridge.registerAudioDumpObserver(&dumped), 0);
  EXPECT_EQ(bridge.registerAudioDumpObserver(&dumped), -8);
  service->onDiagnosticCommandResult(a.lastObserverId(), "u1", "tx_mixer", {"d.wav"});
  EXPECT_EQ(dumped.lines, std::vector<std::string>{"chan 1001 tx_mixer u1 d.wav"});
  ASSERT_EQ(bridge.unregisterAudioDumpObserver(&dumped), 0);
  EXPECT_EQ(bridge.unregisterAudioDumpObserver(&dumped), -8);
  service->onDiagnosticCommandResult(a.lastObserverId(), "u2", "tx_mixer", {});
  EXPECT_EQ(dumped.lines.size(), 1u);

  // After the globals' wind-down the inert service answers.
  current = std::make_shared<InertDiagnosticService>();
  EXPECT_TRUE(bridge.connections().empty());
  EXPECT_EQ(bridge.startAudioFrameDump("chan", "1001", "tx_mixer", "u3", "", 3000, false), -4);
  current = nullptr;
  EXPECT_EQ(bridge.registerAudioDumpObserver(&dumped), -7);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
