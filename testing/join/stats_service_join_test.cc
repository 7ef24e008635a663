// The statistics service of a running SDK watched during a live call: two
// connections join through the loopback stand-ins with the real media and
// send each other a tone; the application has switched the statistics
// service on with its secret and allowed audio dumps. The tool stand-in
// finds the SDK's port in its range, proves the secret, reads the
// connections, the task history and the JSON statistics dump with the
// call's sections (python3 must parse it), then has a 3 s audio dump of
// the call made and fetches it.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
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
constexpr uint32_t kAudioDumpResult = 7;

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
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t littleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return value;
}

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

TEST_F(StatsServiceJoinTest, ToolReadsTheCallsDumpAndFetchesAnAudioDumpOfIt) {
  exchange_ = std::make_unique<ToneExchange>(service_->service());
  ASSERT_EQ(exchange_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");
  // 1001's application lets its call's diagnostics run; 1002's turns them
  // off.
  ASSERT_EQ(exchange_->client(0)->setParameters(R"({"rtc.debug.enable":true})"), 0);
  ASSERT_EQ(exchange_->client(1)->setParameters(R"({"rtc.debug.enable":false})"), 0);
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

  // A 3 s audio dump of what user 1001's track pushes, fetched by the tool
  // and equal to the file on disk, and one of its encoded payloads.
  // Answered failed at once: user 1002, whose application turned its call's
  // diagnostics off.
  ASSERT_TRUE(tool.requestKind(R"({"req": "audio_dump_enable"})", kResponse, &message));
  EXPECT_EQ(message.text, R"({"resp": "audio_dump_enable", "status": "ok"})");
  ASSERT_TRUE(tool.requestKind(
      R"({"req": "audio_dump", "params": {"dump_configs": [{"chid": "m1-room", "userid": "1001", )"
      R"("locations": [{"location": "enc", "uuid": "live-enc", "duration": 3000}, )"
      R"({"location": "record_origin", "uuid": "live-origin", "duration": 3000}]}, )"
      R"({"chid": "m1-room", "userid": "1002", "locations": [)"
      R"({"location": "record_origin", "uuid": "live-off", "duration": 3000}]}]}})",
      kResponse, &message));
  EXPECT_EQ(message.text, R"({"resp": "audio_dump", "status": "ok", "msg": "success"})");
  std::map<std::string, std::string> results;  // by uuid
  while (results.size() < 3) {
    StatsTool::Message each;
    ASSERT_TRUE(tool.receiveKind(kAudioDumpResult, &each)) << results.size() << " results";
    results[StatsTool::stringMember(each.text, "uuid")] = each.text;
  }
  ASSERT_EQ(StatsTool::stringMember(results["live-enc"], "status"), "ok") << results["live-enc"];
  // The encoder's point holds the payloads as sent: raw bytes, no header.
  const std::string encoded = readFile(StatsTool::stringMember(results["live-enc"], "file_path"));
  EXPECT_GT(encoded.size(), 100u);
  EXPECT_NE(encoded.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(StatsTool::stringMember(results["live-off"], "status"), "failed")
      << results["live-off"];
  StatsTool::Message result;
  result.text = results["live-origin"];
  ASSERT_EQ(StatsTool::stringMember(result.text, "status"), "ok") << result.text;
  const std::string path = StatsTool::stringMember(result.text, "file_path");
  const std::string on_disk = readFile(path);
  // A WAV file of 48 kHz mono PCM. How much of the 3 s the side pushed
  // depends on the machine's load: a tenth of a second at least.
  constexpr size_t kTenth = kToneRate / 10;
  ASSERT_GE(on_disk.size(), 44u + 2 * kTenth) << path;
  EXPECT_EQ(on_disk.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(littleEndian32(on_disk, 24), kToneRate);
  EXPECT_EQ(littleEndian32(on_disk, 40), on_disk.size() - 44);
  const size_t file_size_at = result.text.find(R"("file_size": )");
  const size_t file_no_at = result.text.find(R"("file_no": )");
  ASSERT_NE(file_size_at, std::string::npos);
  ASSERT_NE(file_no_at, std::string::npos);
  EXPECT_EQ(std::stoll(result.text.substr(file_size_at + 13)),
            static_cast<long long>(on_disk.size()));
  const std::string file_no = std::to_string(std::stoi(result.text.substr(file_no_at + 11)));
  // The answer and the file's chunks come together: the chunks are taken
  // as they come, the answer among the other messages.
  ASSERT_TRUE(tool.send(
      R"({"req": "get_dump_file", "params": {"file_configs": {"fileno": )" + file_no +
      R"(, "nonce": 77, "chid": "m1-room", "userid": "1001", "location": "record_origin", )"
      R"("uuid": "live-origin"}}})"));
  std::string fetched;
  std::vector<StatsTool::Message> others;
  ASSERT_TRUE(tool.fetchFile(std::stoi(file_no), 77, static_cast<int64_t>(on_disk.size()), &fetched,
                             &others));
  EXPECT_TRUE(fetched == on_disk);
  bool answered = false;
  for (const StatsTool::Message& other : others) {
    answered =
        answered ||
        (other.kind == kResponse &&
         other.text == R"({"resp": "get_dump_file", "status": "ok", "code": 0, "msg": "success"})");
  }
  EXPECT_TRUE(answered);
  // What was dumped is the 1000 Hz tone the side pushes.
  const auto* samples = reinterpret_cast<const int16_t*>(on_disk.data() + 44);
  EXPECT_GT(goertzelShare(samples, kTenth, 1000.0, kToneRate), 0.8);
  // The file lies in the SDK's log folder: deleting it removes it.
  ASSERT_TRUE(tool.requestKind(
      R"({"req": "delete_dump_file", "params": {"delete_file_configs": {"fileno": )" + file_no +
          "}}}",
      kResponse, &message));
  EXPECT_EQ(message.text,
            R"({"resp": "delete_dump_file", "status": "ok", "code": 0, "msg": "success"})");
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path;

  ASSERT_TRUE(tool.requestKind(R"({"req": "disconnect"})", kResponse, &message));
  EXPECT_EQ(message.text, R"({"resp": "disconnect", "status": "ok"})");
}

}  // namespace
}  // namespace testing
}  // namespace qovix
