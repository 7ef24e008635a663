#include "sek_sdk/src/facilities/stats_events/reporter/stats_reporter_dolvin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_workers.h"
#include "testing/stats_tool/stats_tool.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::StatsTool;
using Kind = StatsServiceMessageKind;

constexpr const char* kSecret = "0123456789abcdef-test";

// The diagnostic service as the reporter sees it: a fixed connection list
// and a record of the dumps asked for; the test ends dumps itself.
class FakeDiagnostics : public IStatsServiceDiagnostics {
 public:
  struct Start {
    std::string channel, user, location, uuid;
    int64_t duration = 0;
  };
  std::vector<Connection> connections() override { return list; }
  int registerAudioDumpObserver(IAudioFrameDumpObserver* observer) override {
    commons::MutexLock lock(&mutex_);
    observer_ = observer;
    ++registrations_;
    return 0;
  }
  int unregisterAudioDumpObserver(IAudioFrameDumpObserver* observer) override {
    commons::MutexLock lock(&mutex_);
    if (observer_ == observer) observer_ = nullptr;
    return 0;
  }
  // The call sections of a live pass: one camera of this width.
  void addCallSections(StatsDumpSnapshot* snapshot) override {
    if (cameraWidth == 0) return;
    DumpCameraInfo camera;
    camera.values[0] = cameraWidth;
    snapshot->cameras.push_back(camera);
  }
  uint32_t cameraWidth = 0;
  int startAudioFrameDump(const std::string& channel, const std::string& user,
                          const std::string& location, const std::string& uuid,
                          const std::string& /*extra*/, int64_t duration,
                          bool auto_upload) override {
    EXPECT_FALSE(auto_upload);
    commons::MutexLock lock(&mutex_);
    starts_.push_back({channel, user, location, uuid, duration});
    return startResult.load();
  }
  // What the next starts answer.
  std::atomic<int> startResult{0};
  // Ends a dump as the diagnostic service would, from the calling thread.
  bool finish(const Start& start, const std::vector<std::string>& files) {
    IAudioFrameDumpObserver* observer = nullptr;
    {
      commons::MutexLock lock(&mutex_);
      observer = observer_;
    }
    if (observer == nullptr) return false;
    observer->OnAudioFrameDumped(start.channel.c_str(), start.user.c_str(), start.location,
                                 start.uuid, files);
    return true;
  }
  std::vector<Start> starts() {
    commons::MutexLock lock(&mutex_);
    return starts_;
  }
  bool observed() {
    commons::MutexLock lock(&mutex_);
    return observer_ != nullptr;
  }

  std::vector<Connection> list;

 private:
  commons::Mutex mutex_;
  IAudioFrameDumpObserver* observer_ GUARDED_BY(mutex_) = nullptr;
  int registrations_ GUARDED_BY(mutex_) = 0;
  std::vector<Start> starts_ GUARDED_BY(mutex_);
};

std::string member(const std::string& json, const char* name) {
  commons::JsonDocument document(json);
  commons::JsonDocument result = document.getObject("result");
  if (result.isValid() && result.getItem(name) != nullptr) document = result;
  cJSON* item = document.getItem(name);
  if (item == nullptr) return "<none>";
  commons::JsonDocument view(item, false);
  return view.isString() ? view.asString("") : view.toString(false);
}

class StatsReporterDolvinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = qovix::testing::makeTestWorker("stats_major");
    settings_.enabled = true;
    settings_.secret = kSecret;
    diagnostics_->list = {{"ch\"1", "u1"}, {"ch2", "u2"}};
  }
  void TearDown() override {
    if (reporter_) {
      run([this] { reporter_->stop(); });
      run([this] { reporter_.reset(); });
    }
    worker_->stop();
  }

  void run(const std::function<void()>& task) {
    worker_->syncCall(QOVIX_FROM_HERE, [&task] {
      task();
      return 0;
    });
  }

  void startReporter() {
    StatsReporterDolvinOptions options;
    options.worker = worker_;
    options.settings = [this] { return settings_; };
    options.diagnostics = diagnostics_;
    options.nowMs = [this] { return now_.load(); };
    options.subscribeLogLines = [this](std::function<void(const char*)> callback) {
      log_line_ = std::move(callback);
      return int64_t{1};
    };
    options.unsubscribeLogLines = [](int64_t) {};
    // As the product does: the folder is asked for when dumps are enabled.
    options.dumpFolder = [this] { return folder_.path(); };
    reporter_ = StatsReporterDolvin::create(options);
    run([this] {
      reporter_->start();
      listening_ = reporter_->listening();
      address_ = reporter_->localAddress();
    });
  }

  std::unique_ptr<StatsTool> tool() {
    auto made = std::make_unique<StatsTool>();
    EXPECT_TRUE(made->valid());
    made->setTarget("127.0.0.1", address_.port());
    return made;
  }

  std::unique_ptr<StatsTool> peer() {
    auto made = tool();
    EXPECT_TRUE(made->connect(kSecret));
    return made;
  }

  // True when `tool` got no message for its requests since `before`: the
  // answer to a following "connect" is the very next message of the
  // reporter.
  void expectNoAnswerSince(StatsTool* sender, uint64_t before) {
    StatsTool::Message challenge;
    ASSERT_TRUE(sender->request(R"({"req": "connect"})", &challenge));
    EXPECT_EQ(member(challenge.text, "status"), "challenge");
    EXPECT_EQ(challenge.sequence, static_cast<uint32_t>(before + 1));
  }

  uint64_t sequence() {
    uint64_t value = 0;
    run([this, &value] { value = reporter_->sequence(); });
    return value;
  }

  qovix::testing::ScopedTempDir folder_{"stats_reporter"};
  std::shared_ptr<commons::BaseWorker> worker_;
  StatsServiceSettings settings_;
  std::shared_ptr<FakeDiagnostics> diagnostics_ = std::make_shared<FakeDiagnostics>();
  std::atomic<int64_t> now_{1000000};
  std::function<void(const char*)> log_line_;
  std::shared_ptr<StatsReporterDolvin> reporter_;
  bool listening_ = false;
  commons::SocketAddress address_;
};

TEST_F(StatsReporterDolvinTest, OpensOnlyWhenSwitchedOnWithALongSecret) {
  struct Case {
    const char* name;
    bool enabled;
    std::string secret;
    bool listens;
  };
  const std::vector<Case> cases = {
      {"default settings", false, "", false},
      {"secret without the switch", false, kSecret, false},
      {"switch with a 15-byte secret", true, std::string(15, 'k'), false},
      {"switch with a 16-byte secret", true, std::string(16, 'k'), true},
  };
  EXPECT_FALSE(StatsServiceSettings().enabled);
  EXPECT_FALSE(StatsServiceSettings().allowAudioDumps);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    settings_.enabled = test.enabled;
    settings_.secret = test.secret;
    startReporter();
    EXPECT_EQ(listening_, test.listens);
    if (test.listens) {
      EXPECT_EQ(commons::formatSocketAddress(address_).rfind("127.0.0.1:", 0), 0u);
      EXPECT_GE(address_.port(), 12321);
      EXPECT_LE(address_.port(), 12351);
    }
    run([this] {
      reporter_->stop();
      reporter_.reset();
    });
  }
}

TEST_F(StatsReporterDolvinTest, ListensOnLoopbackOnly) {
  startReporter();
  ASSERT_TRUE(listening_);
  auto bind_to = [this](const char* ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(address_.port());
    inet_pton(AF_INET, ip, &address.sin_addr);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
  };
  // The any-address clashes with the reporter's port, so the probe sees a
  // port in use; 127.0.0.2 is free, so the reporter does not hold it.
  EXPECT_FALSE(bind_to("0.0.0.0"));
  EXPECT_TRUE(bind_to("127.0.0.2"));
}

TEST_F(StatsReporterDolvinTest, RequestTableWithAndWithoutPeerRights) {
  startReporter();
  ASSERT_TRUE(listening_);
  const std::string port = std::to_string(address_.port());
  struct Case {
    std::string request;
    bool answered;
    Kind kind;
    std::string text;  // exact answer, or a piece of it when `exact` is false
    bool exact;
  };
  const std::vector<Case> cases = {
      {R"({"req": "enum"})", true, Kind::kResponse,
       "{\"resp\": \"enum\",\"status\": \"ok\",\"params\": {\"ip\":\"127.0.0.1\",\"port\":\"" +
           port + "\",\"pid\":\"0\",\"system\":\"android\"}}",
       true},
      {R"({"req": "Enum"})", false, Kind::kResponse, "", true},
      {R"({"req": " enum"})", false, Kind::kResponse, "", true},
      {R"({"req": "nothing"})", false, Kind::kResponse, "", true},
      {R"({"req": "get_invokers"})", true, Kind::kInvokers, "", false},
      {R"({"req": "get_connections"})", true, Kind::kConnections,
       "{\"resp\": \"get_connections\", \"status\": \"ok\",\"code\": 200, \"connections\":["
       "{\"chid\":\"ch\\\"1\",\"userid\":\"u1\"},{\"chid\":\"ch2\",\"userid\":\"u2\"}]}",
       true},
      {R"({"req": "audio_dump_enable"})", true, Kind::kResponse,
       R"({"resp": "audio_dump_enable", "status": "failed", "msg": "not allowed"})", true},
      {R"({"req": "audio_dump_disable"})", true, Kind::kResponse,
       R"({"resp": "audio_dump_disable", "status": "ok"})", true},
      {R"({"req": "audio_dump", "params": {"dump_configs": []}})", true, Kind::kResponse,
       R"({"resp": "audio_dump", "status": "failed", "msg": "invalid state"})", true},
      {R"({"req": "get_dump_file", "params": {"file_configs": {}}})", true, Kind::kResponse,
       R"({"resp": "get_dump_file", "status": "failed", "code": -1, "msg": "invalid state"})",
       true},
      {R"({"req": "get_dump_file_seg"})", true, Kind::kResponse,
       R"({"resp": "get_dump_file_seg", "status": "failed", "code": -1, "msg": "invalid state"})",
       true},
      {R"({"req": "get_dump_file_end"})", true, Kind::kResponse,
       R"({"resp": "finish_get_dump_file", "status": "failed", "code": -1, "msg": "invalid state"})",
       true},
      {R"({"req": "delete_dump_file"})", true, Kind::kResponse,
       R"({"resp": "delete_dump_file", "status": "failed", "code": -1, "msg": "invalid state"})",
       true},
      {R"({"req": "disconnect"})", true, Kind::kResponse,
       R"({"resp": "disconnect", "status": "ok"})", true},
  };
  // Without peer rights nothing but "connect" is answered.
  auto outsider = tool();
  for (const Case& test : cases) {
    SCOPED_TRACE("outsider " + test.request);
    const uint64_t before = sequence();
    ASSERT_TRUE(outsider->send(test.request));
    expectNoAnswerSince(outsider.get(), before);
  }
  auto member_tool = peer();
  for (const Case& test : cases) {
    SCOPED_TRACE("peer " + test.request);
    const uint64_t before = sequence();
    if (!test.answered) {
      ASSERT_TRUE(member_tool->send(test.request));
      expectNoAnswerSince(member_tool.get(), before);
      continue;
    }
    StatsTool::Message answer;
    ASSERT_TRUE(member_tool->request(test.request, &answer));
    EXPECT_EQ(answer.kind, static_cast<uint32_t>(test.kind));
    EXPECT_EQ(answer.sequence, static_cast<uint32_t>(before + 1));
    if (test.exact) {
      EXPECT_EQ(answer.text, test.text);
    } else {
      EXPECT_FALSE(answer.text.empty());
    }
  }
  // The last request was "disconnect": the tool is no peer any more.
  const uint64_t before = sequence();
  ASSERT_TRUE(member_tool->send(R"({"req": "enum"})"));
  expectNoAnswerSince(member_tool.get(), before);
}

TEST_F(StatsReporterDolvinTest, ConnectSecurity) {
  startReporter();
  ASSERT_TRUE(listening_);
  auto proof_request = [](const std::string& proof) {
    return R"({"req": "connect", "params": {"proof": ")" + proof + "\"}}";
  };
  struct Case {
    const char* name;
    std::function<std::string(StatsTool*)> proof;
    const char* msg;
  };
  std::string replayed;
  const std::vector<Case> cases = {
      {"no challenge asked", [](StatsTool*) { return std::string(64, '0'); }, "not allowed"},
      {"wrong secret",
       [](StatsTool* t) {
         std::string challenge;
         EXPECT_TRUE(t->requestChallenge(&challenge));
         return StatsTool::proofFor("another secret of length", challenge);
       },
       "not allowed"},
      {"proof cut short",
       [](StatsTool* t) {
         std::string challenge;
         EXPECT_TRUE(t->requestChallenge(&challenge));
         return StatsTool::proofFor(kSecret, challenge).substr(0, 62);
       },
       "not allowed"},
      {"replayed proof",
       [&replayed](StatsTool* t) {
         std::string challenge;
         EXPECT_TRUE(t->requestChallenge(&challenge));
         replayed = StatsTool::proofFor(kSecret, challenge);
         StatsTool::Message answer;
         EXPECT_TRUE(t->request(R"({"req": "connect", "params": {"proof": ")" + replayed + "\"}}",
                                &answer));
         EXPECT_EQ(member(answer.text, "status"), "ok");
         EXPECT_TRUE(t->request(R"({"req": "disconnect"})", &answer));
         return replayed;
       },
       "not allowed"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto t = tool();
    StatsTool::Message answer;
    ASSERT_TRUE(t->request(proof_request(test.proof(t.get())), &answer));
    EXPECT_EQ(member(answer.text, "status"), "failed");
    EXPECT_EQ(member(answer.text, "msg"), test.msg);
    const uint64_t before = sequence();
    ASSERT_TRUE(t->send(R"({"req": "enum"})"));
    expectNoAnswerSince(t.get(), before);
  }

  // Four peers at most; a known peer may connect again.
  std::vector<std::unique_ptr<StatsTool>> peers;
  for (size_t i = 0; i < StatsReporterDolvin::kMaxPeers; ++i) peers.push_back(peer());
  EXPECT_TRUE(peers[0]->connect(kSecret));
  auto fifth = tool();
  std::string challenge;
  ASSERT_TRUE(fifth->requestChallenge(&challenge));
  StatsTool::Message answer;
  ASSERT_TRUE(fifth->request(proof_request(StatsTool::proofFor(kSecret, challenge)), &answer));
  EXPECT_EQ(answer.text, R"({"resp": "connect", "status": "failed", "msg": "too many peers"})");

  // Silent for 60 s: dropped, and the place is free again.
  now_ += StatsReporterDolvin::kPeerIdleMs;
  const uint64_t before = sequence();
  ASSERT_TRUE(peers[1]->send(R"({"req": "enum"})"));
  expectNoAnswerSince(peers[1].get(), before);
  EXPECT_TRUE(fifth->connect(kSecret));
  size_t count = 0;
  run([this, &count] { count = reporter_->peerCount(); });
  EXPECT_EQ(count, 1u);
}

TEST_F(StatsReporterDolvinTest, RequestsAreCappedPerPeerAndSecond) {
  startReporter();
  ASSERT_TRUE(listening_);
  auto busy = peer();
  auto witness = peer();
  // The connect itself was the first answered request of the second.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(busy->send(R"({"req": "get_connections"})"));
  // Datagrams are handled in arrival order: once the witness has its answer,
  // every answer to the busy tool is already queued at it.
  StatsTool::Message answer;
  ASSERT_TRUE(witness->request(R"({"req": "enum"})", &answer));
  int answered = 0;
  while (busy->receiveNow(&answer)) ++answered;
  EXPECT_EQ(answered, StatsReporterDolvin::kMaxRequestsPerSecond - 1);
  now_ += 1000;
  ASSERT_TRUE(busy->request(R"({"req": "get_connections"})", &answer));
  EXPECT_EQ(answer.kind, static_cast<uint32_t>(Kind::kConnections));

  // Tools that are no peer share one cap on their connect requests.
  now_ += 1000;
  auto outsider = tool();
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(outsider->send(R"({"req": "connect"})"));
  ASSERT_TRUE(witness->request(R"({"req": "enum"})", &answer));
  int challenges = 0;
  while (outsider->receiveNow(&answer)) ++challenges;
  EXPECT_EQ(challenges, StatsReporterDolvin::kMaxOutsiderConnectsPerSecond);
}

TEST_F(StatsReporterDolvinTest, MessagesAreFragmentedAndRepeated) {
  startReporter();
  ASSERT_TRUE(listening_);
  auto t = peer();
  commons::SocketAddress to = commons::makeSocketAddress("127.0.0.1", t->localPort());
  struct Case {
    size_t length;
    uint32_t fragments;
  };
  for (const Case& test : std::vector<Case>{{1024, 1}, {1025, 2}, {5000, 5}}) {
    SCOPED_TRACE(test.length);
    std::string text(test.length, 'x');
    text.front() = '<';
    text.back() = '>';
    run([&] { reporter_->SendMessage(to, Kind::kResponse, text, 3); });
    StatsTool::Message message;
    ASSERT_TRUE(t->receive(&message));
    EXPECT_EQ(message.text, text);
    EXPECT_EQ(message.fragments, test.fragments);
    // A later message shows that every repeat has come in.
    StatsTool::Message marker;
    run([&] { reporter_->SendMessage(to, Kind::kResponse, "marker", 1); });
    ASSERT_TRUE(t->receive(&marker));
    EXPECT_EQ(t->datagramsOf(message.sequence), test.fragments * 3);
  }
  const uint64_t before = sequence();
  run([&] { reporter_->SendMessage(to, Kind::kResponse, "", 3); });
  EXPECT_EQ(sequence(), before);
}

TEST_F(StatsReporterDolvinTest, StatsDumpsAndLogLinesReachPeersOnly) {
  startReporter();
  ASSERT_TRUE(listening_);
  StatsBundle bundle;
  bundle.dataVersion = 3;
  const uint64_t before = sequence();
  run([&] { reporter_->OnStats(bundle); });
  log_line_("no peer yet");
  run([] {});
  EXPECT_EQ(sequence(), before);

  auto t = peer();
  // A two-call snapshot spans several fragments; the tool's reassembly must
  // give a document python reads.
  StatsDumpSnapshot snapshot;
  snapshot.connections.resize(2);
  snapshot.audioSendStreams.resize(2);
  snapshot.audioReceiveStreams.resize(2);
  snapshot.videoSendStreams.resize(2);
  snapshot.videoReceiveStreams.resize(2);
  snapshot.systemInfo.minorWorkers.emplace_back("odd \"name\"", DumpWorker());
  run([&] { reporter_->OnStatsDump(snapshot); });
  StatsTool::Message dump;
  ASSERT_TRUE(t->receive(&dump));
  EXPECT_EQ(dump.kind, static_cast<uint32_t>(Kind::kStatsDump));
  EXPECT_GT(dump.fragments, 1u);
  const std::string path = folder_.file("received.json");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(dump.text.data(), 1, dump.text.size(), file);
  fclose(file);
  EXPECT_EQ(std::system(("python3 -c \"import json,sys; json.loads(open(sys.argv[1],'rb')."
                         "read().decode('utf-8'))\" " +
                         path)
                            .c_str()),
            0);

  // A snapshot of the collector brings the call sections of its pass.
  diagnostics_->cameraWidth = 1234;
  run([&] { reporter_->OnStats(bundle); });
  ASSERT_TRUE(t->receive(&dump));
  EXPECT_EQ(dump.kind, static_cast<uint32_t>(Kind::kStatsDump));
  EXPECT_NE(dump.text.find("\"data_version\":\"3\""), std::string::npos);
  EXPECT_NE(dump.text.find("\"CameraInfo\":{\"dummy\":{},\"frame_width\":\"1234\""),
            std::string::npos)
      << dump.text;

  log_line_("join token:006abcdefghijklmn uid 7");
  StatsTool::Message line;
  ASSERT_TRUE(t->receive(&line));
  EXPECT_EQ(line.kind, static_cast<uint32_t>(Kind::kLogLine));
  EXPECT_EQ(line.text.find("006abcdefghijklmn"), std::string::npos) << line.text;
  EXPECT_NE(line.text.find("uid 7"), std::string::npos);
}

class AudioDumpTest : public StatsReporterDolvinTest {
 protected:
  void SetUp() override {
    StatsReporterDolvinTest::SetUp();
    settings_.allowAudioDumps = true;
    startReporter();
    ASSERT_TRUE(listening_);
    tool_ = peer();
  }
  void TearDown() override {
    tool_.reset();
    StatsReporterDolvinTest::TearDown();
  }
  std::string ask(const std::string& request) {
    StatsTool::Message answer;
    EXPECT_TRUE(tool_->request(request, &answer));
    return answer.text;
  }
  static std::string dumpRequest(const std::string& configs) {
    return R"({"req": "audio_dump", "params": {"dump_configs": )" + configs + "}}";
  }
  // Ends the dump and returns the tool's "audio_dump_result".
  std::string finish(const FakeDiagnostics::Start& start, const std::vector<std::string>& files) {
    EXPECT_TRUE(diagnostics_->finish(start, files));
    StatsTool::Message result;
    EXPECT_TRUE(tool_->receive(&result));
    EXPECT_EQ(result.kind, static_cast<uint32_t>(Kind::kAudioDumpResult));
    return result.text;
  }

  std::unique_ptr<StatsTool> tool_;
};

TEST_F(AudioDumpTest, DumpIsFetchedByteForByte) {
  EXPECT_EQ(ask(R"({"req": "audio_dump_enable"})"),
            R"({"resp": "audio_dump_enable", "status": "ok"})");
  EXPECT_TRUE(diagnostics_->observed());
  const std::string configs =
      R"([{"chid": "room", "userid": "7", "locations": [)"
      R"({"location": "pre_apm", "uuid": "d-1", "duration": 3000},)"
      R"({"location": "", "uuid": "d-2", "duration": 3000}]},)"
      R"({"chid": "", "userid": "8", "locations": [{"location": "x", "uuid": "y"}]}])";
  EXPECT_EQ(ask(dumpRequest(configs)),
            R"({"resp": "audio_dump", "status": "ok", "msg": "success"})");
  // The same channel, user and location again starts nothing.
  EXPECT_EQ(ask(dumpRequest(configs)),
            R"({"resp": "audio_dump", "status": "ok", "msg": "success"})");
  const std::vector<FakeDiagnostics::Start> starts = diagnostics_->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].location, "pre_apm");
  EXPECT_EQ(starts[0].duration, 3000);

  // Three seconds of 16 kHz mono 16-bit audio.
  std::string pcm(3 * 16000 * 2, '\0');
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>((i * 31) ^ (i >> 9));
  const std::string path = folder_.file("audio_dump_pre_apm.pcm");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(pcm.data(), 1, pcm.size(), file);
  fclose(file);
  const std::string result = finish(starts[0], {path});
  EXPECT_EQ(member(result, "status"), "ok");
  EXPECT_EQ(member(result, "file_path"), path);
  EXPECT_EQ(member(result, "file_size"), std::to_string(pcm.size()));
  const int32_t file_no = std::stoi(member(result, "file_no"));
  ASSERT_GT(file_no, 0);

  const std::string no = std::to_string(file_no);
  const std::string file_configs = R"({"fileno": )" + no +
                                   R"(, "nonce": 4242, "chid": "room", "userid": "7", )"
                                   R"("location": "pre_apm", "uuid": "d-1"})";
  EXPECT_EQ(ask(R"({"req": "get_dump_file", "params": {"file_configs": )" + file_configs + "}}"),
            R"({"resp": "get_dump_file", "status": "ok", "code": 0, "msg": "success"})");
  std::string fetched;
  std::vector<StatsTool::Message> others;
  ASSERT_TRUE(tool_->fetchFile(file_no, 4242, static_cast<int64_t>(pcm.size()), &fetched, &others));
  EXPECT_TRUE(fetched == pcm);
  EXPECT_TRUE(others.empty());

  struct Step {
    std::string request;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {R"({"req": "get_dump_file", "params": {"file_configs": )" + file_configs + "}}",
       R"({"resp": "get_dump_file", "status": "failed", "code": -8, "msg": "start send file failed"})"},
      {R"({"req": "get_dump_file_seg", "params": {"file_seg_configs": {"fileno": )" + no +
           R"(, "nonce": 1, "start_pos": 0, "end_pos": 960}}})",
       R"({"resp": "get_dump_file_seg", "status": "failed", "code": -9, "msg": "request send file segment failed"})"},
      {R"({"req": "get_dump_file_seg", "params": {"file_seg_configs": {"fileno": )" + no +
           R"(, "nonce": 4242, "start_pos": 10, "end_pos": 10}}})",
       R"({"resp": "get_dump_file_seg", "status": "failed", "code": -2, "msg": "request send file segment failed"})"},
      {R"({"req": "get_dump_file_end", "params": {"finish_file_configs": {"fileno": )" + no + "}}}",
       R"({"resp": "finish_get_dump_file", "status": "ok", "code": 0, "msg": "success"})"},
      {R"({"req": "get_dump_file_seg", "params": {"file_seg_configs": {"fileno": )" + no + "}}}",
       R"({"resp": "get_dump_file_seg", "status": "failed", "code": -8, "msg": "request send file segment failed"})"},
      {R"({"req": "delete_dump_file"})",
       R"({"resp": "delete_dump_file", "status": "failed", "code": -1, "msg": "invalid arguments"})"},
      {R"({"req": "delete_dump_file", "params": {"delete_file_configs": {"fileno": )" + no + "}}}",
       R"({"resp": "delete_dump_file", "status": "ok", "code": 0, "msg": "success"})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request);
    EXPECT_EQ(ask(step.request), step.answer);
  }
  // The file lay in the SDK's dump folder, so deleting it removed it.
  EXPECT_FALSE(commons::fileExists(path));
}

TEST_F(AudioDumpTest, RangeRequestDuringTransferResendsTheRange) {
  ask(R"({"req": "audio_dump_enable"})");
  ask(dumpRequest(
      R"([{"chid": "c", "userid": "u", "locations": [{"location": "l", "uuid": "i", "duration": 10}]}])"));
  const std::string path = folder_.file("seg.pcm");
  std::string bytes(2000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  const std::string no = member(finish(diagnostics_->starts()[0], {path}), "file_no");
  ask(R"({"req": "get_dump_file", "params": {"file_configs": {"fileno": )" + no +
      R"(, "nonce": 9, "chid": "c", "userid": "u", "location": "l", "uuid": "i"}}})");
  std::string fetched;
  ASSERT_TRUE(tool_->fetchFile(std::stoi(no), 9, 2000, &fetched, nullptr));
  EXPECT_EQ(ask(R"({"req": "get_dump_file_seg", "params": {"file_seg_configs": {"fileno": )" + no +
                R"(, "nonce": 9, "start_pos": 960, "end_pos": 1920}}})"),
            R"({"resp": "get_dump_file_seg", "status": "ok", "code": 0, "msg": "success"})");
  StatsTool::Message chunk_message;
  ASSERT_TRUE(tool_->receive(&chunk_message));
  StatsTool::Chunk chunk;
  ASSERT_TRUE(StatsTool::parseChunk(chunk_message.text, &chunk));
  EXPECT_EQ(chunk.offset, 960u);
  EXPECT_EQ(chunk.data, bytes.substr(960, 960));
}

TEST_F(AudioDumpTest, DumpsWithoutAUsableFileAreReportedFailed) {
  ask(R"({"req": "audio_dump_enable"})");
  const std::string empty_path = folder_.file("empty.pcm");
  FILE* file = fopen(empty_path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  struct Case {
    const char* location;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"empty", {empty_path}},
      {"missing", {folder_.file("missing.pcm")}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.location);
    ask(dumpRequest(std::string(R"([{"chid": "c", "userid": "u", "locations": [{"location": ")") +
                    test.location + R"(", "uuid": "i", "duration": 10}]}])"));
    const std::string result = finish({"c", "u", test.location, "i", 10}, test.files);
    EXPECT_EQ(member(result, "status"), "failed");
    EXPECT_EQ(member(result, "file_path"), "null");
    EXPECT_EQ(member(result, "file_no"), "-1");
    EXPECT_EQ(member(result, "file_size"), "0");
  }
}

// A dump the diagnostic service refuses at once (no such connection, a
// duration the local user refuses) is answered failed after the request's
// answer, and its location may be asked for again.
TEST_F(AudioDumpTest, RefusedStartsAreReportedFailedAndMayBeRetried) {
  ask(R"({"req": "audio_dump_enable"})");
  const std::string request = dumpRequest(
      R"([{"chid": "c", "userid": "u", "locations": [{"location": "enc", "uuid": "r-1"}]}])");
  diagnostics_->startResult.store(-8);
  EXPECT_EQ(ask(request), R"({"resp": "audio_dump", "status": "ok", "msg": "success"})");
  StatsTool::Message result;
  ASSERT_TRUE(tool_->receive(&result));
  EXPECT_EQ(result.kind, static_cast<uint32_t>(Kind::kAudioDumpResult));
  EXPECT_EQ(member(result.text, "status"), "failed");
  EXPECT_EQ(member(result.text, "uuid"), "r-1");
  EXPECT_EQ(member(result.text, "location"), "enc");
  EXPECT_EQ(member(result.text, "file_no"), "-1");
  // Nothing is left pending: the same dump starts again and, once taken,
  // ends with its own result.
  diagnostics_->startResult.store(0);
  EXPECT_EQ(ask(request), R"({"resp": "audio_dump", "status": "ok", "msg": "success"})");
  ASSERT_EQ(diagnostics_->starts().size(), 2u);
  EXPECT_EQ(member(finish(diagnostics_->starts()[1], {}), "status"), "failed");
}

TEST_F(AudioDumpTest, DumpEndingAfterStopFindsNoTransferService) {
  ask(R"({"req": "audio_dump_enable"})");
  ask(dumpRequest(
      R"([{"chid": "c", "userid": "u", "locations": [{"location": "l", "uuid": "i", "duration": 10}]}])"));
  const std::string path = folder_.file("late.pcm");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fputs("0123456789", file);
  fclose(file);
  run([this] {
    reporter_->stop();
    EXPECT_EQ(reporter_->fileTransfer(), nullptr);
  });
  const uint64_t before = sequence();
  ASSERT_TRUE(diagnostics_->finish({"c", "u", "l", "i", 10}, {path}));
  // The result task runs on the major worker; with no service and no socket
  // it registers nothing and sends nothing.
  run([] {});
  EXPECT_EQ(sequence(), before);
  EXPECT_TRUE(commons::fileExists(path));
}

TEST_F(AudioDumpTest, ObserverIsUnregisteredBeforeItGoes) {
  ask(R"({"req": "audio_dump_enable"})");
  EXPECT_TRUE(diagnostics_->observed());
  ask(R"({"req": "audio_dump_disable"})");
  EXPECT_FALSE(diagnostics_->observed());
  ask(R"({"req": "audio_dump_enable"})");
  EXPECT_TRUE(diagnostics_->observed());
  run([this] {
    reporter_->stop();
    reporter_.reset();
  });
  EXPECT_FALSE(diagnostics_->observed());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
