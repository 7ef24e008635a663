// Publishing a channel's streams to a CDN, end to end: a broadcaster joined
// through the access-point, gateway and relay stand-ins asks the engine to
// publish to nginx's RTMP module. The live stream finds its worker through
// the access point, signals it over TLS (the messaging service of the
// built-in settings is not reached here: the TCP path carries), and the
// worker stand-in pushes a stream to the published URL with ffmpeg.
// The worker token and the CDN's stream key are canaries: no log line and
// no report may carry them.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/core/live_stream_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/log_canary/log_canary.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/worker_server/live_worker.h"
#include "testing/worker_server/worker_server.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kWorkerToken[] = "wrkTokCanary5Hn8Vb3Xc1Qz";
constexpr char kMixKey[] = "mixKeyCanary7Qx2Lm9Zt4Rw";
constexpr char kRawKey[] = "rawKeyCanary3Jd6Pf1Ys8Kv";
constexpr char kNextKey[] = "nxtKeyCanary9Tb4Gh2Wn5Ce";
// The relay's refusal of a banned client, and the public address the relay
// stand-in gives every client.
constexpr uint32_t kBanned = 14;
constexpr char kRelayWanAddress[] = "203.0.113.7";
constexpr std::chrono::seconds kLimit{60};

// The engine's events as lines: those of the recorder, and the four CDN
// events from their typed slots (the recorder declines packed records):
// "1110 <url> <error>", "1111 <url>", "1112", "1120 <url> <state> <reason>".
class CdnHandler : public EngineEventRecorder {
 public:
  void onEvent1110(const char* url, int error) override {
    addCdn("1110 " + std::string(url) + " " + std::to_string(error));
  }
  void onEvent1111(const char* url) override { addCdn("1111 " + std::string(url)); }
  void onEvent1112() override { addCdn("1112"); }
  void onEvent1120(const char* url, int state, int reason) override {
    addCdn("1120 " + std::string(url) + " " + std::to_string(state) + " " + std::to_string(reason));
  }
  bool waitForCdn(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return countLocked(line) > 0; });
  }
  size_t countCdn(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return countLocked(line);
  }
  std::vector<std::string> cdnLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void addCdn(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }
  size_t countLocked(const std::string& line) const {
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Every report the process sends, as its envelope, and the event ids.
class ReportLog : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEventInfo& event) override {
    std::string envelope = event.convert();
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(event.id);
    envelopes_.push_back(std::move(envelope));
  }
  int count(int32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(ids_.begin(), ids_.end(), id));
  }
  std::vector<std::string> envelopes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return envelopes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int32_t> ids_;
  std::vector<std::string> envelopes_;
};

// The access point's allocation answer: one worker at the stand-in's TLS
// port.
std::string allocation(uint16_t port) {
  return std::string(R"({"code":200,"workerToken":")") + kWorkerToken +
         R"(","vid":77,"servers":[{"veskAccount":"cdn-worker-1","address":"127.0.0.1","tcps":)" +
         std::to_string(port) + R"(,"tcp":)" + std::to_string(port) + "}]}";
}

std::string ffprobeCodecs(const std::string& path) {
  const PeerRun run = runPeer(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "default=nw=1", path},
      std::chrono::seconds(60));
  return run.output + run.error_output;
}

TEST(LiveStreamCdnJoinTest, ABroadcasterPublishesThroughTheWorkerToNginx) {
  ScopedTempDir folder("qovix_cdn_join");
  ScopedTempDir cdn_folder("qovix_cdn_nginx");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  // The worker's certificate is the test CA's good one (restored by stop()).
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  settings.edgeTlsServerName = TestPki::kHostName;
  commons::DeploymentSettings::install(settings);

  NginxRtmpServer nginx(cdn_folder.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  WorkerServer worker_server(WorkerServer::kTls, WorkerServer::kSignalingServerType);
  LiveWorker worker(&worker_server);
  ASSERT_TRUE(worker_server.start());
  servers.accessPoint().setWorkerManagerAnswer(allocation(worker_server.port()));

  // The one seam: the live streams ask the access-point stand-in for their
  // workers; everything else is the product's.
  const rtc::ServiceTrackMakers before = rtc::serviceTrackMakers();
  live_stream::LiveStreamEnvironment environment;
  environment.hasApConfig = true;
  environment.apConfig.domains.clear();
  environment.apConfig.ipv4Addresses = {"127.0.0.1"};
  rtc::installLiveStreamMaker(environment);

  LogCanary canary;
  ASSERT_TRUE(canary.plant("workerToken", kWorkerToken));
  for (const char* key : {kMixKey, kRawKey, kNextKey}) ASSERT_TRUE(canary.plant("streamKey", key));
  const std::string mix_url = nginx.url(kMixKey);
  const std::string raw_url = nginx.url(kRawKey);
  const std::string next_url = nginx.url(kNextKey);
  ReportLog reports;
  {
    ProviderScope provider(folder.path());
    CdnHandler handler;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    ASSERT_NE(engine, nullptr);
    rtc::RtcEngineContextEx context;
    context.eventHandler = &handler;
    context.appId = kEngineAppId;
    context.channelProfile = 1;
    context.enableAudio = true;
    ASSERT_EQ(engine->initializeEx(context), 0);
    std::shared_ptr<rtc::ReportEventListeners> listeners =
        rtc::RtcGlobals::instance().reportEventListeners();
    ASSERT_NE(listeners, nullptr);
    listeners->add(&reports);
    ASSERT_EQ(engine->setClientRole(1), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine("state 3 1", kLimit))
        << ::testing::PrintToString(handler.lines());

    // A transcoded URL (the mix worker) and a plain one (the raw worker).
    rtc::TranscodingUser user;
    user.uid = 1001;
    user.width = 320;
    user.height = 240;
    rtc::LiveTranscoding transcoding;
    transcoding.width = 320;
    transcoding.height = 240;
    transcoding.userCount = 1;
    transcoding.transcodingUsers = &user;
    EXPECT_EQ(engine->setLiveTranscoding(transcoding), 0);
    EXPECT_EQ(engine->addPublishStreamUrl(mix_url.c_str(), true), 0);
    EXPECT_EQ(engine->addPublishStreamUrl(raw_url.c_str(), false), 0);
    for (const std::string& url : {mix_url, raw_url}) {
      EXPECT_TRUE(handler.waitForCdn("1110 " + url + " 0"))
          << ::testing::PrintToString(handler.cdnLines());
      EXPECT_TRUE(handler.waitForCdn("1120 " + url + " 2 0"))
          << ::testing::PrintToString(handler.cdnLines());
      EXPECT_EQ(handler.countCdn("1110 " + url + " 0"), 1u);
    }
    // The worker heard both URLs (again only if a link had to log in anew),
    // the transcoded one with its layout, each with the worker's token.
    const std::vector<std::string> publishes = worker.requests("PublishStream");
    ASSERT_GE(publishes.size(), 2u) << ::testing::PrintToString(publishes);
    int mixes = 0;
    for (const std::string& text : publishes) {
      EXPECT_NE(text.find(kWorkerToken), std::string::npos) << text;
      const bool mix = text.find(mix_url) != std::string::npos;
      mixes += mix ? 1 : 0;
      EXPECT_TRUE(mix || text.find(raw_url) != std::string::npos) << text;
      EXPECT_EQ(text.find("\"transcodingConfig\"") != std::string::npos, mix) << text;
    }
    EXPECT_GE(mixes, 1);
    EXPECT_GE(worker_server.connections(), 2);

    // Removing the transcoded URL: both workers are asked, one removal is
    // reported.
    EXPECT_EQ(engine->removePublishStreamUrl(mix_url.c_str()), 0);
    EXPECT_TRUE(handler.waitForCdn("1111 " + mix_url))
        << ::testing::PrintToString(handler.cdnLines());
    EXPECT_TRUE(worker.waitUntil([&] { return worker.count("UnpublishStream") >= 2; }));

    // The relay bans the client: both joined services quit their workers
    // (three copies each). The answer names the client's public address as
    // the relay's every answer does.
    rtc::KemLoginResponse ban;
    ban.result = kBanned;
    ban.serverTime = 1;
    ban.details = {{rtc::kKemWanAddressKey, kRelayWanAddress}};
    servers.relay().sendToClient(0, ban);
    EXPECT_TRUE(handler.waitForLine("state 5 3", kLimit))
        << ::testing::PrintToString(handler.lines());
    EXPECT_TRUE(worker.waitUntil([&] { return worker.count("DestroyLiveStream") >= 6; }))
        << worker.count("DestroyLiveStream");
    EXPECT_EQ(handler.countCdn("1111 " + mix_url), 1u);

    // Back in the channel, the next URL goes through new managers: a new
    // worker login and a new publish.
    const int allocations = servers.accessPoint().count(base::kApWorkerManagerReqUri);
    const int publishes_before = worker.count("PublishStream");
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave", kLimit));
    handler.clear();
    ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine("state 3 1", kLimit))
        << ::testing::PrintToString(handler.lines());
    EXPECT_EQ(engine->addPublishStreamUrl(next_url.c_str(), false), 0);
    EXPECT_TRUE(handler.waitForCdn("1110 " + next_url + " 0"))
        << ::testing::PrintToString(handler.cdnLines());
    EXPECT_GT(servers.accessPoint().count(base::kApWorkerManagerReqUri), allocations);
    const std::vector<std::string> after = worker.requests("PublishStream");
    ASSERT_GT(after.size(), static_cast<size_t>(publishes_before));
    EXPECT_NE(after.back().find(next_url), std::string::npos) << after.back();

    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave", kLimit));
    // Each accepted publish pushed to nginx for its seconds.
    ASSERT_TRUE(worker.waitForPushes(3));
    listeners->remove(&reports);
    engine->release(true);
  }
  for (const LiveWorker::Push& push : worker.pushes()) {
    EXPECT_EQ(push.exitCode, 0) << push.url << "\n" << push.errors;
  }
  ASSERT_TRUE(nginx.stop());
  EXPECT_NE(ffprobeCodecs(nginx.recordPath(kMixKey)).find("codec_name=h264"), std::string::npos)
      << ffprobeCodecs(nginx.recordPath(kMixKey)) << nginx.errorLog();
  rtc::setServiceTrackMakers(before);

  // The task events were reported, without the secrets.
  EXPECT_GE(reports.count(156), 4);
  for (const std::string& envelope : reports.envelopes()) canary.scanText("report", envelope);
  spdlog::shutdown();
  canary.scanFolder(folder.path());
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
  servers.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
