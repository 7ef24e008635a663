// The live stream's signalling to its worker over the operator's messaging
// service: a broadcaster publishes a URL and the worker's answer comes back
// over the messaging path alone ("rtc.dual_signaling_mode" 1) or over both
// paths at once (3, the default), the second copy passed over. The
// messaging service and the worker are loopback stand-ins; the SDK's own
// messaging client logs in over TLS.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/live_stream_impl.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/main/worker_manager/vesk_messaging.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/vesk_server/vesk_server.h"
#include "testing/worker_server/live_worker.h"
#include "testing/worker_server/worker_server.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kWorkerAccount[] = "cdn-worker-1";
constexpr std::chrono::seconds kLimit{60};

// The CDN events the engine reports: "1110 <url> <error>".
class PublishHandler : public EngineEventRecorder {
 public:
  void onEvent1110(const char* url, int error) override {
    const std::string line = std::string(url) + " " + std::to_string(error);
    published_.update([&] { lines_.push_back(line); });
  }
  bool waitForPublished(const std::string& line) {
    return published_.waitUntil([&] { return count(line) > 0; });
  }
  size_t countPublished(const std::string& line) {
    std::unique_lock<std::mutex> lock = published_.lock();
    return count(line);
  }

 private:
  size_t count(const std::string& line) const {
    size_t n = 0;
    for (const std::string& l : lines_) n += l == line ? 1 : 0;
    return n;
  }
  Notifier published_;
  std::vector<std::string> lines_;
};

std::string allocation(uint16_t port) {
  return std::string(R"({"code":200,"workerToken":"wt-1","vid":77,"servers":[{"veskAccount":")") +
         kWorkerAccount + R"(","address":"127.0.0.1","tcps":)" + std::to_string(port) +
         R"(,"tcp":)" + std::to_string(port) + "}]}";
}

TEST(LiveSignalingJoinTest, TheWorkersAnswerComesOverTheMessagingServiceInEitherMode) {
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  settings.edgeTlsServerName = TestPki::kHostName;
  WorkerServer worker_server(WorkerServer::kTls, WorkerServer::kSignalingServerType);
  LiveWorker worker(&worker_server);
  ASSERT_TRUE(worker_server.start());
  servers.accessPoint().setWorkerManagerAnswer(allocation(worker_server.port()));
  VeskServer vesk;
  // The worker's account answers as the worker's own server does.
  vesk.addPeer(kWorkerAccount, [&worker](const std::string&, const std::string& text) {
    const std::string command = WorkerServer::requestCommand(text);
    if (command == "ping") return std::vector<std::string>{WorkerServer::pongFor(text)};
    return worker.answer(command, text);
  });
  ASSERT_TRUE(vesk.start());
  settings.veskHost = "127.0.0.1";
  settings.veskPort = vesk.port();
  commons::DeploymentSettings::install(settings);

  const rtc::ServiceTrackMakers before = rtc::serviceTrackMakers();
  live_stream::LiveStreamEnvironment environment;
  environment.hasApConfig = true;
  environment.apConfig.domains.clear();
  environment.apConfig.ipv4Addresses = {"127.0.0.1"};
  rtc::installLiveStreamMaker(environment);
  // Where the worker would push: nobody listens, the push ends at once.
  uint16_t closed_port = 0;
  close(bindLoopback(SOCK_STREAM, &closed_port));

  // The mode, and whether the worker's own server is signalled as well.
  struct Case {
    int mode;
    bool overTcp;
  };
  for (const Case& c : {Case{1, false}, Case{3, true}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    ScopedTempDir folder("qovix_live_signaling");
    const std::string url =
        "rtmp://127.0.0.1:" + std::to_string(closed_port) + "/live/m" + std::to_string(c.mode);
    const int tcp_before = worker_server.connections();
    const int tcp_publishes_before = worker_server.count("PublishStream");
    const size_t logins_before = vesk.logins().size();
    const int worker_publishes_before = worker.count("PublishStream");
    const size_t vesk_before = vesk.messages().size();
    {
      ProviderScope provider(folder.path());
      PublishHandler handler;
      rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
      ASSERT_NE(engine, nullptr);
      rtc::RtcEngineContextEx context;
      context.eventHandler = &handler;
      context.appId = kEngineAppId;
      context.channelProfile = 1;
      ASSERT_EQ(engine->initializeEx(context), 0);
      ASSERT_EQ(engine->setParameters(
                    ("{\"rtc.dual_signaling_mode\":" + std::to_string(c.mode) + "}").c_str()),
                0);
      ASSERT_EQ(engine->setClientRole(1), 0);
      ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
      ASSERT_TRUE(handler.waitForLine("state 3 1", kLimit))
          << ::testing::PrintToString(handler.lines());
      EXPECT_EQ(engine->addPublishStreamUrl(url.c_str(), false), 0);
      EXPECT_TRUE(handler.waitForPublished(url + " 0"))
          << vesk.logins().size() << " logins, " << vesk.messages().size() << " messages";
      EXPECT_EQ(handler.countPublished(url + " 0"), 1u) << "one answer, whichever path";
      // Both paths come up (in dual mode the worker's own server too).
      EXPECT_TRUE(vesk.waitUntil([&] { return vesk.logins().size() > logins_before; }));
      if (c.overTcp) {
        EXPECT_TRUE(
            worker_server.waitUntil([&] { return worker_server.connections() > tcp_before; }));
      }
      EXPECT_EQ(engine->leaveChannel(), 0);
      EXPECT_TRUE(handler.waitForLine("leave", kLimit));
      engine->release(true);
    }
    // The messaging client logged in with the SDK's identifier; the publish
    // went to the worker's account over it, or (in dual mode, whichever path
    // was up first) to the worker's own server.
    const std::vector<VeskServer::Login> logins = vesk.logins();
    ASSERT_GT(logins.size(), logins_before);
    EXPECT_EQ(logins.back().appIdentifier, worker_manager::kVeskAppIdentifier);
    const std::vector<VeskServer::Message> sent = vesk.messages();
    bool via_messaging = false;
    for (size_t i = vesk_before; i < sent.size(); ++i) {
      via_messaging = via_messaging || (sent[i].to == kWorkerAccount &&
                                        sent[i].text.find("PublishStream") != std::string::npos &&
                                        sent[i].text.find(url) != std::string::npos);
    }
    const bool via_tcp = worker_server.count("PublishStream") > tcp_publishes_before;
    EXPECT_GT(worker.count("PublishStream"), worker_publishes_before);
    if (!c.overTcp) {
      EXPECT_TRUE(via_messaging && !via_tcp);
    }
    EXPECT_EQ(worker_server.connections() > tcp_before, c.overTcp);
    EXPECT_EQ(vesk.refusals(), 0);
  }
  rtc::setServiceTrackMakers(before);
  vesk.stop();
  worker_server.stop();
  servers.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
