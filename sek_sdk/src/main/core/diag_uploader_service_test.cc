#include "sek_sdk/src/main/core/diag_uploader_service.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/debug_command.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

struct Queued {
  std::string uuid;
  DiagUploadRequest request;
  std::vector<std::string> files;
};

class RecordingQueue : public IDiagUploadQueue {
 public:
  void EnqueueFiles(const std::string& uuid, const DiagUploadRequest& request,
                    const std::vector<std::string>& files) override {
    items.push_back({uuid, request, files});
  }
  void EnqueueText(const std::string& uuid, const DiagUploadRequest& request,
                   const std::string&) override {
    items.push_back({uuid, request, {}});
  }
  void EnqueueFile(const std::string& uuid, const DiagUploadRequest& request,
                   const std::string& path) override {
    items.push_back({uuid, request, {path}});
  }
  std::vector<Queued> items;
};

class FakeConfigService : public IConfigService {
 public:
  std::string getCdsValue(const std::string& key) override { return cds[key]; }
  std::string getTdsValue(const std::string& plan, int, const std::string& key) override {
    return tds[plan + "/" + key];
  }
  uint64_t registerObserver(std::function<void()> observer) override {
    observers[++last_id] = std::move(observer);
    return last_id;
  }
  int unregisterObserver(uint64_t id) override { return observers.erase(id) != 0 ? 1 : 0; }
  void change() {
    std::map<uint64_t, std::function<void()>> now = observers;
    for (auto& entry : now) entry.second();
  }
  std::map<std::string, std::string> cds;
  std::map<std::string, std::string> tds;
  std::map<uint64_t, std::function<void()>> observers;
  uint64_t last_id = 0;
};

class DiagUploaderServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    call_ = std::make_unique<CallContext>(&engine_, &notification_, std::move(services));
  }
  void TearDown() override {
    service_.reset();
    call_.reset();
    commons::setCrashDumpSwitches(false, false);
  }

  void makeService(const std::function<void(DiagUploaderServiceConfig*)>& adjust = nullptr) {
    DiagUploaderServiceConfig config;
    config.call = call_.get();
    config.configService = &config_service_;
    config.queue = queue_;
    config.logFolder = [] { return std::string("/logs"); };
    config.startAudioDump = [this](const std::string& location, int64_t) {
      started_.push_back(location);
      return 0;
    };
    config.identityFields = [](std::map<std::string, std::string>* fields) {
      (*fields)["appId"] = "app-1";
    };
    if (adjust) adjust(&config);
    service_ = std::make_unique<DiagUploaderService>(std::move(config));
  }

  int set(const char* json) { return call_->getCallParameterHelper().setParameters(json); }

  testing::LogCapture capture_;
  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  std::unique_ptr<CallContext> call_;
  FakeConfigService config_service_;
  std::shared_ptr<RecordingQueue> queue_ = std::make_shared<RecordingQueue>();
  std::vector<std::string> started_;
  std::unique_ptr<DiagUploaderService> service_;
};

TEST_F(DiagUploaderServiceTest, CallCommandsReachTheUploaderOnceTheApplicationAllowsDebugging) {
  makeService();
  // A call starts with debugging on; the application can turn it off.
  EXPECT_TRUE(service_->uploader().debugMode());
  ASSERT_EQ(0, set(R"({"rtc.debug.enable":false})"));
  EXPECT_FALSE(service_->uploader().debugMode());
  ASSERT_EQ(0, set(R"({"rtc.debug.command":{"command":"collect.log","uuid":"c-1"}})"));
  EXPECT_TRUE(queue_->items.empty());
  ASSERT_EQ(0, set(R"({"rtc.debug.enable":true})"));
  EXPECT_TRUE(service_->uploader().debugMode());
  ASSERT_EQ(0, set(R"({"rtc.debug.command":{"command":"collect.log","uuid":"c-2"}})"));
  ASSERT_EQ(1u, queue_->items.size());
  EXPECT_EQ("c-2", queue_->items[0].uuid);
  EXPECT_EQ("/analyzer/api/upload/log", queue_->items[0].request.path);
  EXPECT_EQ((std::vector<std::string>{"/logs/qovixsdk.log", "/logs/qovixapi.log",
                                      "/logs/qovix_rtc_sdk.win.dmp"}),
            queue_->items[0].files);
  // The log-upload request of the call parameters, with the common fields.
  ASSERT_EQ(0, set(R"({"rtc.upload_log_request":"req-9"})"));
  ASSERT_EQ(2u, queue_->items.size());
  EXPECT_EQ("req-9", queue_->items[1].uuid);
  EXPECT_EQ("app-1", queue_->items[1].request.fields["appId"]);
  EXPECT_EQ("log", queue_->items[1].request.fields["collectType"]);
  // The application takes debugging back.
  ASSERT_EQ(0, set(R"({"rtc.debug.enable":false})"));
  EXPECT_FALSE(service_->uploader().debugMode());
}

TEST_F(DiagUploaderServiceTest, DebuggingSwitchedOnBeforeTheUserIsKept) {
  ASSERT_EQ(0, set(R"({"rtc.debug.enable":true})"));
  makeService();
  EXPECT_TRUE(service_->uploader().debugMode());
}

TEST_F(DiagUploaderServiceTest, ConfigurationChangesRefreshDebugModeAndDumpSwitches) {
  config_service_.tds["tag.dump_policy/rtc.enable_xdump"] = "true";
  makeService();
  bool dump = false;
  bool file = false;
  commons::crashDumpSwitches(&dump, &file);
  EXPECT_TRUE(dump);
  EXPECT_FALSE(file);
  ASSERT_EQ(0, set(R"({"rtc.debug.enable":true})"));
  config_service_.cds["rtc.debug.enable"] = "false";
  config_service_.tds["tag.dump_policy/rtc.enable_xdump"] = "false";
  config_service_.tds["tag.dump_policy/rtc.enable_xdump_file"] = "true";
  config_service_.change();
  EXPECT_FALSE(service_->uploader().debugMode());
  commons::crashDumpSwitches(&dump, &file);
  EXPECT_FALSE(dump);
  EXPECT_TRUE(file);
  // Gone with the service: nothing is left registered or connected.
  service_.reset();
  EXPECT_TRUE(config_service_.observers.empty());
  ASSERT_EQ(0, set(R"({"rtc.debug.command":{"command":"collect.log","uuid":"late"}})"));
  EXPECT_TRUE(queue_->items.empty());
}

TEST_F(DiagUploaderServiceTest, TheUsersOwnAudioDumpNeedsNoOutsideConsent) {
  makeService();
  ASSERT_EQ(0, set(R"({"rtc.debug.enable":true})"));
  // From outside (the call parameters), without the application's consent.
  ASSERT_EQ(0, set(R"({"rtc.audio.frame_dump":{"uuid":"u1","location":"near","action":"start"}})"));
  EXPECT_TRUE(started_.empty());
  DiagDebugCommand own;
  own.name = "dump.audio.pcm";
  own.uuid = "u2";
  own.parameters = {{"location", "near"}, {"action", "start"}, {"duration", "1000"}};
  service_->ForwardDebugCommand(own);
  EXPECT_EQ(std::vector<std::string>{"near"}, started_);
}

// The end of each PCM dump, with or without a file, reaches every observer
// id the local user holds (each once), and no longer one that was removed.
// The dump ends on its timer on the major worker.
TEST_F(DiagUploaderServiceTest, DumpEndsReachEachObserverIdUntilItIsRemoved) {
  ASSERT_EQ(0, set(R"({"rtc.debug.enable":true})"));
  testing::TestWorker major("DiagMajor");
  testing::Notifier notifier;
  std::vector<std::string> ended;
  std::vector<std::string> files;  // on the worker
  auto dump = [this](const char* location, const char* uuid) {
    DiagDebugCommand own;
    own.name = "dump.audio.pcm";
    own.uuid = uuid;
    own.parameters = {{"location", location}, {"action", "start"}, {"duration", "1"}};
    service_->ForwardDebugCommand(own);
  };
  major.run([&] {
    makeService([&](DiagUploaderServiceConfig* config) {
      config->major = major.shared();
      config->stopAudioDump = [&files](const std::string&) { return files; };
      config->dumpEnded = [&](uint32_t id, const std::string& uuid, const std::string& location,
                              const std::vector<std::string>& written) {
        std::string entry = std::to_string(id) + "|" + uuid + "|" + location;
        for (const std::string& file : written) entry += "|" + file;
        notifier.update([&] { ended.push_back(entry); });
      };
    });
    service_->AddCommandObserver(3);
    service_->AddCommandObserver(7);
    service_->AddCommandObserver(7);
    files = {"/logs/a.wav"};
    dump("record_origin", "d-1");
  });
  ASSERT_TRUE(notifier.waitUntil([&] { return ended.size() >= 2; }));
  {
    auto lock = notifier.lock();
    EXPECT_EQ(ended, (std::vector<std::string>{"3|d-1|record_origin|/logs/a.wav",
                                               "7|d-1|record_origin|/logs/a.wav"}));
  }
  // A dump that wrote nothing is told too (its receiver reports a failure);
  // both ids are told in one go, 3 before 7, so 7's entry shows that 3 was
  // passed over.
  major.run([&] {
    service_->RemoveCommandObserver(3);
    files.clear();
    dump("play", "d-2");
  });
  ASSERT_TRUE(notifier.waitUntil([&] { return ended.size() >= 3; }));
  {
    auto lock = notifier.lock();
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[2], "7|d-2|play");
  }
  EXPECT_EQ(started_, (std::vector<std::string>{"record_origin", "play"}));
  major.run([&] { service_.reset(); });
}

TEST(DiagUploaderServiceCommandTest, CallCommandsKeepTheirFields) {
  struct Case {
    bool flag;
    bool online;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    DebugCommand command;
    command.command = "collect.dump";
    command.commandId = "CRASH1";
    command.extra = "x";
    command.flag = c.flag;
    command.parameters["dump_file"] = "/logs/CRASH1.dmp";
    const DiagCommand out = DiagUploaderService::fromCallCommand(command);
    EXPECT_EQ("collect.dump", out.name);
    EXPECT_EQ("CRASH1", out.uuid);
    EXPECT_EQ("x", out.extra);
    EXPECT_EQ(c.online, out.online);
    EXPECT_FALSE(out.fromApplication);
    EXPECT_EQ(command.parameters, out.parameters);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
