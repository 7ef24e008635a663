// The engine facade's services end to end, each through the engine's own
// operations with the loopback stand-ins of the servers: the application's
// packet observer on both directions of a two-engine call, extra event
// handlers and the callback trace, joins by user account, the session of
// the configuration requests, the last-mile probe a join stops, the report
// statistics a leave leaves behind, and the relays' key-frame requests.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"
#include "testing/lastmile_server/lastmile_server.h"
#include "testing/relay_server/relay_server.h"
#include "testing/report_server/report_envelopes.h"
#include "testing/report_server/report_route.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t linesStarting(const EngineEventRecorder& handler, const std::string& prefix) {
  const std::vector<std::string> lines = handler.lines();
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// An application's packet observer that scrambles what it sends and
// unscrambles what it receives (the same byte mask both ways), so media
// only plays when both ends changed every payload; it counts each
// direction. Called on the engines' workers.
class ScramblingObserver : public rtc::ITransportPacketObserver {
 public:
  bool onSendAudioPacket(std::string& payload) override { return scramble(payload, &sent_audio); }
  bool onSendVideoPacket(std::string& payload) override { return scramble(payload, &sent_video); }
  bool onReceiveAudioPacket(std::string& payload) override {
    return scramble(payload, &received_audio);
  }
  bool onReceiveVideoPacket(std::string& payload) override {
    return scramble(payload, &received_video);
  }

  std::atomic<int> sent_audio{0};
  std::atomic<int> sent_video{0};
  std::atomic<int> received_audio{0};
  std::atomic<int> received_video{0};

 private:
  static bool scramble(std::string& payload, std::atomic<int>* count) {
    for (char& c : payload) c = static_cast<char>(c ^ 0x5A);
    ++*count;
    return true;
  }
};

class TwoEngineObserverTest : public TwoEngineTest {};

// Each engine's observer scrambles every payload it sends and unscrambles
// every one it receives: the pictures still render at their quality and the
// tones are still decoded, so every packet of both media passed both
// observers, in both directions, and what they wrote is what travelled.
// One engine's connection muted and unmuted all remote video before the
// other's video began: its leave statistics time the video's return after
// the unmute, from the connection's packets and its local user's video
// milestones.
TEST_F(TwoEngineObserverTest, ObserversSeeBothWaysOfBothMediaAndWhatTheyWriteTravels) {
  ASSERT_EQ(exchange_.start(folder_.path(), 2 * kVideoFps), "");
  ScramblingObserver observers[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(exchange_.engine(k)->registerPacketObserver(&observers[k]), 0);
  }
  ASSERT_NE(exchange_.connection(0), nullptr);
  exchange_.connection(0)->muteAllRemoteVideo(true);
  exchange_.connection(0)->muteAllRemoteVideo(false);
  exchange_.run(nullptr, 2);

  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid));
    EXPECT_TRUE(r.audioDecoding) << ::testing::PrintToString(r.events);
    EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(r.wrongSize, 0u);
    EXPECT_GE(r.averagePsnr, 30.0) << "worst " << r.worstPsnr;
    const ScramblingObserver& o = observers[k];
    EXPECT_GT(o.sent_audio.load(), 50);
    EXPECT_GT(o.sent_video.load(), 2 * kVideoFps);
    EXPECT_GT(o.received_audio.load(), 50);
    EXPECT_GT(o.received_video.load(), 2 * kVideoFps);
  }
  int32_t unmute[4] = {};
  ASSERT_TRUE(exchange_.leave(0, unmute));
  // The first packet after the unmute, then the first frame decoded and the
  // first rendered (each told on its own road, in either order).
  SCOPED_TRACE(::testing::PrintToString(std::vector<int32_t>(unmute, unmute + 4)));
  EXPECT_GT(unmute[0], 0);
  EXPECT_GE(unmute[2], unmute[0]);
  EXPECT_GE(unmute[3], unmute[0]);
  EXPECT_LT(unmute[2], 30000);
  EXPECT_LT(unmute[3], 30000);
}

// What an application's observer was shown, kept apart from it so that it
// can be read once the observer is freed. Any thread.
struct ShownPackets {
  Notifier notifier;
  int shown = 0;       // GUARDED_BY(notifier)
  bool freed = false;  // GUARDED_BY(notifier)
  int afterFree = 0;   // GUARDED_BY(notifier)
};

// An observer that counts every packet it is shown and keeps each one.
class CountingObserver : public rtc::ITransportPacketObserver {
 public:
  explicit CountingObserver(std::shared_ptr<ShownPackets> record) : record_(std::move(record)) {}
  ~CountingObserver() override {
    record_->notifier.update([&] { record_->freed = true; });
  }
  bool onSendAudioPacket(std::string&) override { return count(); }
  bool onSendVideoPacket(std::string&) override { return count(); }
  bool onReceiveAudioPacket(std::string&) override { return count(); }
  bool onReceiveVideoPacket(std::string&) override { return count(); }

 private:
  bool count() {
    record_->notifier.update([&] { ++(record_->freed ? record_->afterFree : record_->shown); });
    return true;
  }
  const std::shared_ptr<ShownPackets> record_;
};

// While both engines send and receive audio and video, each application
// clears its observer (registerPacketObserver(nullptr)) and frees it at
// once: no packet reaches it after the call returned (under the address
// sanitizer a late call is a use after free), and the media go on.
TEST_F(TwoEngineObserverTest, AClearedObserverIsNeverCalledAgainAndMayBeFreedAtOnce) {
  ASSERT_EQ(exchange_.start(folder_.path(), 3 * kVideoFps), "");
  std::shared_ptr<ShownPackets> records[2] = {std::make_shared<ShownPackets>(),
                                              std::make_shared<ShownPackets>()};
  CountingObserver* observers[2] = {new CountingObserver(records[0]),
                                    new CountingObserver(records[1])};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(exchange_.engine(k)->registerPacketObserver(observers[k]), 0);
  }
  std::thread media([&] { exchange_.run(nullptr, 3); });
  for (const auto& record : records) {
    EXPECT_TRUE(record->notifier.waitUntil([&] { return record->shown >= 50; }));
  }
  const int64_t cleared_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(exchange_.engine(k)->registerPacketObserver(nullptr), 0);
    delete observers[k];
  }
  media.join();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("engine " + std::to_string(k));
    auto lock = records[k]->notifier.lock();
    EXPECT_EQ(records[k]->afterFree, 0) << records[k]->shown << " shown before";
    const std::vector<int64_t> rendered = exchange_.renderTimesMs(k);
    const auto after = std::count_if(rendered.begin(), rendered.end(),
                                     [&](int64_t at) { return at > cleared_ms + 500; });
    EXPECT_GT(after, kVideoFps / 2) << rendered.size() << " rendered in all";
  }
}

// The bytes of video (uri 148) `uid` sent the relay that arrived in
// [from_ms, to_ms) of its clock, in kbit/s.
double videoKbpsAtRelay(RelayServer& relay, uint32_t uid, uint64_t from_ms, uint64_t to_ms) {
  size_t bytes = 0;
  for (const RelayServer::Received& r : relay.received(rtc::kKemVideoHeaderPacketUri)) {
    if (r.bytes.size() < 14 || RelayServer::readU32(r.bytes.data() + 10) != uid) continue;
    if (r.arrivalMs >= from_ms && r.arrivalMs < to_ms) bytes += r.bytes.size();
  }
  return to_ms > from_ms ? 8.0 * static_cast<double>(bytes) / static_cast<double>(to_ms - from_ms)
                         : 0.0;
}

// The newest arrival at the relay of video that `uid` sent (0: none yet).
uint64_t lastVideoArrivalMs(RelayServer& relay, uint32_t uid) {
  uint64_t last = 0;
  for (const RelayServer::Received& r : relay.received(rtc::kKemVideoHeaderPacketUri)) {
    if (r.bytes.size() >= 14 && RelayServer::readU32(r.bytes.data() + 10) == uid) {
      last = std::max(last, r.arrivalMs);
    }
  }
  return last;
}

class TwoEngineUplinkTest : public TwoEngineTest {};

// The relay reports heavy loss on the uplink and a rate to fall to (a
// bandwidth report): the call's encoder setting takes the video encoders of
// both engines there, and what reaches the relay drops to it.
TEST_F(TwoEngineUplinkTest, ARelaysHeavyLossReportLowersTheVideoItReceives) {
  ASSERT_EQ(exchange_.start(folder_.path(), 2 * kVideoFps), "");
  RelayServer& relay = servers_.relay();
  std::thread media([&] { exchange_.runFor(9, nullptr); });
  uint64_t first = 0;
  ASSERT_TRUE(relay.waitUntil([&] {
    const uint64_t last = lastVideoArrivalMs(relay, kEngineUidA);
    if (first == 0) first = last;
    return first != 0 && last >= first + 2500;
  }));
  const uint64_t reported = lastVideoArrivalMs(relay, kEngineUidA);
  const double before = videoKbpsAtRelay(relay, kEngineUidA, reported - 1500, reported);
  RelayServer::BandwidthSample heavy;
  heavy.lossLevel = 20;
  heavy.lowerKbps = 100;
  for (size_t client = 0; client < relay.clientCount(); ++client) {
    relay.sendBandwidthReport(client, 0, 0, {heavy});
  }
  const bool went_on =
      relay.waitUntil([&] { return lastVideoArrivalMs(relay, kEngineUidA) >= reported + 3000; });
  media.join();
  ASSERT_TRUE(went_on);
  const double after = videoKbpsAtRelay(relay, kEngineUidA, reported + 1500, reported + 3000);
  std::printf("video at the relay: %.0f kbit/s before the report, %.0f kbit/s after\n", before,
              after);
  // 105 kbit/s asked (the report's 100 and 5 %), with the packets' heads.
  EXPECT_LT(after, 170.0);
  EXPECT_LT(after, 0.7 * before);
}

// One engine joining the stand-ins, its events heard by `handler`.
class EngineServicesTest : public StandInsTest {
 protected:
  void releaseEngines() override { releaseEngine(); }

  // A broadcaster heard by `handler` (null: handler_).
  void startEngine(rtc::IRtcEngineEventHandler* handler = nullptr, bool video = false) {
    engine_ = rtc::createQovixRtcEngine();
    ASSERT_NE(engine_, nullptr);
    rtc::RtcEngineContextEx context;
    context.eventHandler = handler != nullptr ? handler : &handler_;
    context.appId = kEngineAppId;
    context.channelProfile = 1;
    context.enableAudio = true;
    context.enableVideo = video;
    ASSERT_EQ(engine_->initializeEx(context), 0);
    ASSERT_EQ(engine_->setClientRole(1), 0);
  }
  void releaseEngine() {
    if (engine_ != nullptr) engine_->release(true);
    engine_ = nullptr;
  }
  void join(uint32_t uid) {
    ASSERT_EQ(engine_->joinChannel(nullptr, kEngineChannel, "", uid), 0);
    ASSERT_TRUE(
        handler_.waitForLine(std::string("join ") + kEngineChannel + " " + std::to_string(uid)))
        << ::testing::PrintToString(handler_.lines());
  }
  void leave() {
    handler_.clear();
    ASSERT_EQ(engine_->leaveChannel(), 0);
    ASSERT_TRUE(handler_.waitForLine("leave"));
  }

  EngineEventRecorder handler_;
  rtc::RtcEngine* engine_ = nullptr;
};

// A handler registered twice hears the connection's events twice, as typed
// callbacks; one unregistration removes one entry. Not before the engine
// is initialised. The API log shows the callbacks coming up as it shows
// the calls going down.
TEST_F(EngineServicesTest, AddedHandlersHearTheConnectionsEventsPerEntryAndCallbacksAreTraced) {
  EngineEventRecorder extra;
  rtc::RtcEngine* idle = rtc::createQovixRtcEngine();
  EXPECT_FALSE(idle->registerEventHandler(&extra));
  EXPECT_FALSE(idle->unregisterEventHandler(&extra));
  idle->release(true);

  startEngine();
  EXPECT_TRUE(engine_->registerEventHandler(&extra));
  EXPECT_TRUE(engine_->registerEventHandler(&extra));
  join(1001);
  const std::string joined = std::string("join ") + kEngineChannel + " 1001";
  ASSERT_TRUE(extra.waitUntilCount(joined, 2)) << ::testing::PrintToString(extra.lines());
  ASSERT_TRUE(extra.waitUntilCount("state 3 1", 2)) << ::testing::PrintToString(extra.lines());
  EXPECT_EQ(handler_.count(joined), 1u);

  EXPECT_TRUE(engine_->unregisterEventHandler(&extra));
  extra.clear();
  leave();
  // The leave's state change was told before leaveChannel returned; the
  // entry left hears it once.
  EXPECT_EQ(linesStarting(extra, "state 1 "), 1u) << ::testing::PrintToString(extra.lines());
  EXPECT_TRUE(engine_->unregisterEventHandler(&extra));
  EXPECT_TRUE(engine_->unregisterEventHandler(&extra));  // none left: still true
  releaseEngine();
  spdlog::shutdown();

  const std::string api = fileText(folder_.file("qovixapi.log"));
  EXPECT_NE(api.find(std::string("ChannelProxy::onConnected->onJoinChannelSuccess(this:")),
            std::string::npos)
      << api;
  EXPECT_NE(api.find(std::string("channel:\"") + kEngineChannel + "\", userId:\"1001\""),
            std::string::npos);
  EXPECT_NE(api.find("ChannelProxy::emitConnStateChanged->onConnectionStateChanged(this:"),
            std::string::npos);
  EXPECT_NE(api.find("state:3, reason:1)"), std::string::npos);
  EXPECT_NE(api.find("ChannelProxy::onDisconnected->onLeaveChannel(this:"), std::string::npos);
}

// A join by user account registers it with the access point; a join with
// the same account on another connection takes the uid that registration
// got and asks nobody, while a new account is registered again.
// An update of the media options answers the failure of a publish inside
// it: a connection publishes one video track, so asking for the pushed
// frames and the pushed encoded images at once is refused for the second
// (the first is published); an update that asks only for what is possible
// answers 0.
TEST_F(EngineServicesTest, AMediaOptionsUpdateAnswersAPublishThatFailed) {
  startEngine(nullptr, true);
  join(1001);
  rtc::ChannelMediaOptions both;
  both.publishCustomVideo = true;
  both.publishEncodedVideo = true;
  EXPECT_EQ(engine_->updateChannelMediaOptions(both, 0), -1);
  rtc::ChannelMediaOptions frames_only;
  frames_only.publishCustomVideo = true;
  frames_only.publishEncodedVideo = false;
  EXPECT_EQ(engine_->updateChannelMediaOptions(frames_only, 0), 0);
  leave();
}

TEST_F(EngineServicesTest, AJoinWithAnAccountAlreadyRegisteredDoesNotRegisterItAgain) {
  servers_.accessPoint().setAccountUids({{"alice-5151", 5151}, {"bob-5252", 5252}});
  startEngine();
  ASSERT_EQ(engine_->joinChannelWithUserAccount(nullptr, kEngineChannel, "alice-5151"), 0);
  ASSERT_TRUE(handler_.waitForLine(std::string("join ") + kEngineChannel + " 5151"))
      << ::testing::PrintToString(handler_.lines());
  EXPECT_EQ(servers_.accessPoint().count(base::kApUserAccountReqUri), 1);
  leave();

  EngineEventRecorder second;
  rtc::ChannelMediaOptions options;
  options.clientRoleType = 1;
  rtc::conn_id_t id = 0;
  ASSERT_EQ(engine_->joinChannelWithUserAccountEx(nullptr, kEngineChannel, "alice-5151", options,
                                                  &second, &id),
            0);
  ASSERT_TRUE(second.waitForLine(std::string("join ") + kEngineChannel + " 5151"))
      << ::testing::PrintToString(second.lines());
  EXPECT_EQ(servers_.accessPoint().count(base::kApUserAccountReqUri), 1);
  ASSERT_EQ(engine_->leaveChannelEx(kEngineChannel, id), 0);
  ASSERT_TRUE(second.waitForLine("leave"));

  ASSERT_EQ(engine_->joinChannelWithUserAccount(nullptr, kEngineChannel, "bob-5252"), 0);
  ASSERT_TRUE(handler_.waitForLine(std::string("join ") + kEngineChannel + " 5252"));
  EXPECT_EQ(servers_.accessPoint().count(base::kApUserAccountReqUri), 2);
  leave();
  releaseEngine();  // before the second connection's handler goes
}

// A probe the application started before joining stops when the join
// starts: the probe server hears nothing more once the call is connected.
TEST_F(EngineServicesTest, ALastMileProbeStartedBeforeAJoinStopsWhenTheJoinStarts) {
  LastmileServer probe_server;
  ASSERT_TRUE(probe_server.start());
  commons::ApAddressEntry entry;
  entry.ip = {127, 0, 0, 1};
  entry.port = probe_server.port();
  entry.ticket = "probe-ticket";
  servers_.accessPoint().setServers({entry});
  startEngine();
  rtc::LastmileProbeConfig config;
  config.probeUplink = true;
  config.probeDownlink = true;
  config.expectedUplinkBitrate = 500000;
  config.expectedDownlinkBitrate = 500000;
  ASSERT_EQ(engine_->startLastmileProbeTest(config), 0);
  // Running: its ping-pong comes first, the bandwidth stages after it.
  ASSERT_TRUE(probe_server.waitUntil([&] { return probe_server.pings() > 0; }));
  // The join's own servers again.
  servers_.accessPoint().setServers(
      {GatewayServer::server("127.0.0.1", servers_.gateway().port(), "m1-gateway")});
  join(1001);
  const int heard = probe_server.uplinkDatagrams() + probe_server.pings();
  EXPECT_FALSE(probe_server.waitUntil(
      [&] { return probe_server.uplinkDatagrams() + probe_server.pings() > heard; },
      std::chrono::milliseconds(600)));
  leave();
  probe_server.stop();
}

// The listener registry's view of the report events, in the order the
// hooks told them. Any thread: the hooks notify on the major worker.
class SessionLog : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEventInfo& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({event.id, event.sid});
  }
  // Position of the first event `id` with `sid`; -1 when there is none.
  int position(int32_t id, const std::string& sid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == id && entries_[i].second == sid) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> entries_;
};

constexpr int32_t kApEvent = 144;
constexpr int32_t kSessionEvent = 3;
constexpr int32_t kReportStatsEvent = 145;

// The sessions of the report server's events `id`, in arrival order,
// once there are `n` of them (each bounded wait is the server's own).
std::vector<std::string> sessionsAt(ReportServer& server, int32_t id, size_t n) {
  std::vector<std::string> sids;
  auto collect = [&] {
    sids.clear();
    for (const ArrivedReportEvent& event : reportEventsIn(server.packets())) {
      if (event.id == id && !event.sid.empty() &&
          std::find(sids.begin(), sids.end(), event.sid) == sids.end()) {
        sids.push_back(event.sid);
      }
    }
    return sids.size() >= n;
  };
  for (int round = 0; round < 4 && !collect(); ++round) server.waitUntil(collect);
  return sids;
}

// The configuration requests of the engine's start (their access-point
// answers) and its first call report under one session at the report
// server; the second call under its own. The first call's report
// statistics, which its leave left waiting, go when the second call
// begins, ahead of that call's own records.
TEST_F(EngineServicesTest, TheFirstCallSharesTheConfigurationsSessionAndLeftStatisticsGoFirst) {
  ReportServer report_server;
  ASSERT_TRUE(report_server.start());
  ReportRoute route(report_server);
  // A configuration document to take, so that its answer is reported.
  servers_.accessPoint().setCdsText(R"({"configs":{"rtc.audio.admlayer":"4"},"version":"9"})");
  SessionLog log;
  startEngine();
  std::shared_ptr<rtc::ReportEventListeners> listeners =
      rtc::RtcGlobals::instance().reportEventListeners();
  ASSERT_NE(listeners, nullptr);
  listeners->add(&log);
  // Before any call: the configuration requests' answers.
  const std::vector<std::string> configuration = sessionsAt(report_server, kApEvent, 1);
  ASSERT_EQ(configuration.size(), 1u);

  join(1001);
  leave();
  join(1001);
  leave();
  const std::vector<std::string> calls = sessionsAt(report_server, kSessionEvent, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], configuration[0]);
  EXPECT_NE(calls[1], configuration[0]);
  const int left_statistics = log.position(kReportStatsEvent, calls[0]);
  ASSERT_GE(left_statistics, 0);
  EXPECT_LT(left_statistics, log.position(kSessionEvent, calls[1]));

  listeners->remove(&log);
  releaseEngine();
  report_server.stop();
}

// The handler that hears the local video's intra requests.
class IntraRequests : public EngineEventRecorder {
 public:
  void onEvent14044() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitForRequest() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The media relay asks the engine for a key frame of its video (uri 100,
// written here from the relay protocol's table): the local user's video
// hears it as a peer's intra request and tells the application.
TEST_F(EngineServicesTest, ARelaysKeyFrameRequestReachesTheLocalVideo) {
  IntraRequests requests;
  startEngine(&requests, true);
  ASSERT_EQ(engine_->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
  ASSERT_TRUE(requests.waitForLine(std::string("join ") + kEngineChannel + " 1001"));
  // u16 length, u16 server type 1, u16 uri 100, then cid, the asking uid,
  // the uid asked and the stream type.
  std::vector<uint8_t> request;
  auto put16 = [&](uint16_t v) {
    request.push_back(static_cast<uint8_t>(v));
    request.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  put16(22);
  put16(1);
  put16(100);
  put32(kJoinChannelId);
  put32(2002);
  put32(1001);
  put32(0);
  servers_.relay().sendRawToClient(0, request);
  EXPECT_TRUE(requests.waitForRequest());
  ASSERT_EQ(engine_->leaveChannel(), 0);
  EXPECT_TRUE(requests.waitForLine("leave"));
  releaseEngine();  // before its handler goes
}

}  // namespace
}  // namespace testing
}  // namespace qovix
