// The statistics service of a running SDK watched during a live call: two
// connections join through the loopback stand-ins with the real media and
// send each other a tone; the application has switched the statistics
// service on with its secret and allowed audio dumps. The tool stand-in
// finds the SDK's port in its range, proves the secret, reads the
// connections, the task history and the JSON statistics dump with the
// call's sections (python3 must parse it).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/engine/connection_media.h"
#include "testing/join/join_fixture.h"
#include "testing/join/stats_service_setup.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/stats_tool/stats_tool.h"

namespace qovix {
namespace testing {
namespace {

// Message kinds of the service.
constexpr uint32_t kResponse = 0;
constexpr uint32_t kStatsDump = 1;
constexpr uint32_t kInvokers = 3;
constexpr uint32_t kConnections = 4;

bool pythonParses(const std::string& document, const std::string& path) {
  {
    std::ofstream out(path, std::ios::binary);
    out << document;
  }
  const std::string command =
      "python3 -c \"import json,sys; json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\" " +
      path;
  return std::system(command.c_str()) == 0;
}

// The number of times `needle` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class StatsServiceJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the product's start-up installs, and the application's
    // switches.
    rtc::installConnectionMedia();
    installStatsService(secret_);
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    exchange_.reset();
    service_.reset();
    servers_.stop();
    uninstallStatsService();
  }

  // Keeps the tone flowing on another thread while the tool works.
  class Clock {
   public:
    explicit Clock(ToneExchange* exchange)
        : thread_([this, exchange] {
            while (!stop_.load()) {
              exchange->run(std::chrono::seconds(30), nullptr, std::chrono::seconds(1));
            }
          }) {}
    ~Clock() {
      stop_.store(true);
      thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  // Each run its own secret: another process's SDK in the port range
  // refuses the proof.
  const std::string secret_ = "stats-join-secret-" + std::to_string(getpid());
  ScopedTempDir folder_{"qovix_stats_join"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ToneExchange> exchange_;
};

TEST_F(StatsServiceJoinTest, ToolFindsTheSdkAndReadsTheCallsDump) {
  exchange_ = std::make_unique<ToneExchange>(service_->service());
  ASSERT_EQ(exchange_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");
  // The application lets its call's diagnostics run.
  ASSERT_EQ(exchange_->client(0)->setParameters(R"({"rtc.debug.enable":true})"), 0);
  ASSERT_TRUE(exchange_->run(std::chrono::seconds(30), nullptr)) << "the tones did not cross";
  Clock clock(exchange_.get());

  StatsTool tool;
  ASSERT_TRUE(tool.valid());
  ASSERT_TRUE(tool.discover(secret_, 12321, 12351)) << "no SDK took the proof";

  StatsTool::Message message;
  ASSERT_TRUE(tool.requestKind(R"({"req": "get_connections"})", kConnections, &message));
  EXPECT_NE(message.text.find(R"({"chid":"m1-room","userid":"1001"})"), std::string::npos)
      << message.text;
  EXPECT_NE(message.text.find(R"({"chid":"m1-room","userid":"1002"})"), std::string::npos)
      << message.text;
  ASSERT_TRUE(tool.requestKind(R"({"req": "get_invokers"})", kInvokers, &message));
  EXPECT_NE(message.text.find("<System information>:"), std::string::npos);

  // The next statistics dump shows the call: both connections and the two
  // published tracks, in a document python reads.
  ASSERT_TRUE(tool.receiveKind(kStatsDump, &message));
  const std::string& dump = message.text;
  EXPECT_TRUE(pythonParses(dump, folder_.path() + "/dump.json")) << dump.substr(0, 2000);
  EXPECT_EQ(dump.rfind(R"({"dummy":{},"MetaInfo":{)", 0), 0u) << dump.substr(0, 200);
  EXPECT_NE(dump.find(R"("MajorWorker":{"dummy":{},"queuedSize":)"), std::string::npos);
  EXPECT_EQ(occurrences(dump, R"("Connection_)"), 2u) << dump;
  for (int side = 0; side < 2; ++side) {
    const std::string id = std::to_string(exchange_->client(side)->connection()->getConnId());
    EXPECT_NE(dump.find("\"Connection_" + id + "\":{\"dummy\":{},\"duration\":\""),
              std::string::npos)
        << id << " in " << dump;
  }
  EXPECT_EQ(occurrences(dump, R"("LocalAudioTrack_)"), 2u) << dump;
  EXPECT_NE(dump.find(R"("DetailProfiler":{"dummy":{})"), std::string::npos);

  ASSERT_TRUE(tool.requestKind(R"({"req": "disconnect"})", kResponse, &message));
  EXPECT_EQ(message.text, R"({"resp": "disconnect", "status": "ok"})");
}

}  // namespace
}  // namespace testing
}  // namespace qovix
