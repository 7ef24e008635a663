#include "sek_sdk/src/facilities/miscellaneous/diag_uploader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

struct Queued {
  std::string uuid;
  DiagUploadRequest request;
  std::vector<std::string> files;
  std::string text;
};

class RecordingQueue : public IDiagUploadQueue {
 public:
  void EnqueueFiles(const std::string& uuid, const DiagUploadRequest& request,
                    const std::vector<std::string>& files) override {
    items.push_back({uuid, request, files, ""});
  }
  void EnqueueText(const std::string& uuid, const DiagUploadRequest& request,
                   const std::string& text) override {
    items.push_back({uuid, request, {}, text});
  }
  void EnqueueFile(const std::string& uuid, const DiagUploadRequest& request,
                   const std::string& path) override {
    items.push_back({uuid, request, {path}, ""});
  }
  std::vector<Queued> items;
};

// Timers that fire when the test says so; a destroyed handle cancels.
struct ManualTimers {
  struct Timer {
    int64_t delay;
    std::function<void()> fire;
    std::weak_ptr<void> alive;
  };
  std::vector<Timer> timers;
  int fireLive() {
    int fired = 0;
    std::vector<Timer> due;
    due.swap(timers);
    for (Timer& timer : due) {
      if (timer.alive.expired()) continue;
      timer.fire();
      ++fired;
    }
    return fired;
  }
};

class DiagUploaderTest : public ::testing::Test {
 protected:
  DiagUploaderTest() {
    env_.cdsValue = [this](const std::string& key) { return cds_[key]; };
    env_.tdsValue = [this](const std::string& tag, const std::string& key) {
      return tds_[tag + "/" + key];
    };
    env_.nowMs = [this] { return now_; };
    env_.audioDumpAllowed = [this] { return audio_allowed_; };
    env_.startAudioDump = [this](const std::string& location, int64_t max_bytes) {
      started_.push_back(location + ":" + std::to_string(max_bytes));
      return start_result_;
    };
    env_.stopAudioDump = [this](const std::string& location) {
      stopped_.push_back(location);
      return dump_files_;
    };
    env_.startTimer = [this](int64_t delay, std::function<void()> fire) {
      auto handle = std::make_shared<int>(0);
      timers_.timers.push_back({delay, std::move(fire), handle});
      return std::shared_ptr<void>(handle);
    };
    env_.logFolder = [this] { return dir_.path(); };
    env_.systemSnapshot = [] { return std::string("<System information>:\n"); };
    env_.queue = queue_;
  }

  std::unique_ptr<DiagUploader> make(bool enabled = true) {
    auto uploader = std::make_unique<DiagUploader>(env_);
    if (enabled) uploader->OnDebugEnabled(true);
    return uploader;
  }

  static DiagCommand command(const std::string& name,
                             std::map<std::string, std::string> params = {}) {
    DiagCommand c;
    c.name = name;
    c.uuid = "u-1";
    c.parameters = std::move(params);
    return c;
  }

  testing::LogCapture capture_;
  testing::LogLines lines_;
  testing::ScopedTempDir dir_{"qovix_diag"};
  std::map<std::string, std::string> cds_, tds_;
  int64_t now_ = 1000000;
  bool audio_allowed_ = true;
  int start_result_ = 0;
  std::vector<std::string> started_, stopped_, dump_files_;
  ManualTimers timers_;
  std::shared_ptr<RecordingQueue> queue_ = std::make_shared<RecordingQueue>();
  DiagUploaderEnv env_;
};

TEST_F(DiagUploaderTest, DebugModeIsOffUntilTheApplicationTurnsItOn) {
  auto uploader = make(false);
  EXPECT_FALSE(uploader->debugMode());
  uploader->DispatchDebugCommand(command("dump.system.snapshot"));
  EXPECT_EQ(
      lines_.count("Receive debug command dump.system.snapshot but debug mode is not authorized",
                   commons::kLogError),
      1);
  EXPECT_TRUE(queue_->items.empty());
  uploader->OnDebugEnabled(true);
  uploader->DispatchDebugCommand(command("dump.system.snapshot"));
  ASSERT_EQ(queue_->items.size(), 1u);
  EXPECT_EQ(queue_->items[0].text, "<System information>:\n");
}

// The remote configuration may switch debugging off, never on.
TEST_F(DiagUploaderTest, ConfigurationCanOnlySwitchDebugModeOff) {
  struct Case {
    bool app;
    const char* cds;
    const char* tds;
    bool mode;
  } cases[] = {
      {true, "", "", true},      {true, "false", "true", false}, {true, "true", "false", false},
      {true, "TRUE", "1", true}, {false, "true", "true", false}, {false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cds) + "/" + c.tds + (c.app ? " app on" : " app off"));
    cds_["rtc.debug.enable"] = c.cds;
    tds_["tag.sdk_debug_config/rtc.debug.enable"] = c.tds;
    auto uploader = make(c.app);
    uploader->OnConfigChanged();
    EXPECT_EQ(uploader->debugMode(), c.mode);
  }
}

TEST_F(DiagUploaderTest, DispatchRefusalsAndRepeatWarning) {
  auto uploader = make();
  DiagCommand no_uuid = command("collect.log");
  no_uuid.uuid.clear();
  uploader->DispatchDebugCommand(no_uuid);
  EXPECT_EQ(lines_.count("Receive debug command collect.log but without uuid"), 1);
  uploader->DispatchDebugCommand(command("no.such"));
  EXPECT_EQ(lines_.count("Receive debug command no.such but no handler"), 1);
  EXPECT_TRUE(queue_->items.empty());

  // Same name within 1000 ms warns and still runs; other names do not warn.
  uploader->DispatchDebugCommand(command("dump.conn.snapshot"));
  uploader->DispatchDebugCommand(command("dump.system.snapshot"));
  now_ += 999;
  uploader->DispatchDebugCommand(command("dump.conn.snapshot"));
  EXPECT_EQ(lines_.count("dump.conn.snapshot but too frequently"), 1);
  now_ += 1000;
  uploader->DispatchDebugCommand(command("dump.conn.snapshot"));
  EXPECT_EQ(lines_.count("too frequently"), 1);
  EXPECT_EQ(queue_->items.size(), 1u);

  // No core dump of a running process: logged, nothing queued.
  uploader->DispatchDebugCommand(command("dump.system.coredump"));
  EXPECT_EQ(lines_.count("core dump not available"), 1);
  EXPECT_EQ(queue_->items.size(), 1u);
}

TEST_F(DiagUploaderTest, IntegerParameters) {
  struct Case {
    const char* value;  // null: absent
    int64_t result;
    const char* message;
  } cases[] = {
      {nullptr, 0, "Cannot find command c's parameter n"},
      {"", 0, nullptr},
      {"0042", 42, nullptr},
      {"120000000", 120000000, nullptr},
      {"-1", 0, "|n| is not a valid integer"},
      {" 1", 0, "|n| is not a valid integer"},
      {"abc", 0, "|n| is not a valid integer"},
      {"99999999999999999999999", 0, "|n| is not a valid integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "absent" : c.value);
    testing::LogLines lines;
    DiagCommand cmd = command("c");
    if (c.value != nullptr) cmd.parameters["n"] = c.value;
    EXPECT_EQ(DiagUploader::GetIntParameter(cmd, "n"), c.result);
    if (c.message != nullptr) {
      EXPECT_EQ(lines.count(c.message, commons::kLogWarning), 1);
    }
  }
}

TEST_F(DiagUploaderTest, PcmDumpStartAndStopParameters) {
  auto uploader = make();
  struct Case {
    std::map<std::string, std::string> params;
    const char* started;  // null: not started
    int64_t endDelay;     // -1: no timer
    const char* message;
  } cases[] = {
      {{{"action", "start"}}, nullptr, -1, "but no |location| parameter"},
      {{{"location", "apm"}}, nullptr, -1, "but no |action| parameter"},
      {{{"location", "apm"}, {"action", "pause"}}, nullptr, -1, "but action pause is not valid"},
      {{{"location", "apm"}, {"action", "start"}}, "apm:50000000", 100000, nullptr},
      {{{"location", "apm"},
        {"action", "start"},
        {"max_size_bytes", "120000000"},
        {"duration", "7"}},
       "apm:120000000",
       7,
       nullptr},
      {{{"location", "apm"}, {"action", "start"}, {"max_size_bytes", "120000001"}},
       nullptr,
       -1,
       "|max_size_bytes| not in range (0, 120MB)"},
      {{{"location", "apm"}, {"action", "stop"}, {"duration", "0"}},
       nullptr,
       500,
       "|duration(0)| not in range"},
      {{{"location", "apm"}, {"action", "stop"}, {"duration", "abc"}},
       nullptr,
       500,
       "is not a valid integer"},
      {{{"location", "apm"}, {"action", "stop"}, {"duration", "6000"}},
       nullptr,
       500,
       "|duration(6000)|"},
      {{{"location", "apm"}, {"action", "stop"}, {"duration", "5000"}}, nullptr, 5000, nullptr},
  };
  for (const Case& c : cases) {
    testing::LogLines lines;
    started_.clear();
    timers_.timers.clear();
    now_ += 2000;
    uploader->DispatchDebugCommand(command("dump.audio.pcm", c.params));
    EXPECT_EQ(started_.size(), c.started != nullptr ? 1u : 0u);
    if (c.started != nullptr && !started_.empty()) {
      EXPECT_EQ(started_[0], c.started);
    }
    if (c.endDelay < 0) {
      EXPECT_TRUE(timers_.timers.empty());
    } else {
      ASSERT_EQ(timers_.timers.size(), 1u);
      EXPECT_EQ(timers_.timers[0].delay, c.endDelay);
    }
    if (c.message != nullptr) {
      EXPECT_EQ(lines.count(c.message, commons::kLogWarning), 1) << c.message;
    }
  }
}

TEST_F(DiagUploaderTest, PcmDumpNeedsTheApplicationsConsentUnlessItAskedItself) {
  audio_allowed_ = false;
  auto uploader = make();
  DiagCommand start = command("dump.audio.pcm", {{"location", "apm"}, {"action", "start"}});
  uploader->DispatchDebugCommand(start);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(lines_.count("audio dump is not allowed by the application"), 1);
  now_ += 2000;
  uploader->ForwardDebugCommand(start);
  EXPECT_EQ(started_.size(), 1u);
}

class RecordingObserver : public IDiagDumpObserver {
 public:
  void onDumpEnded(const std::string& location, const std::string& uuid,
                   const std::vector<std::string>& files) override {
    ended.push_back(location + "|" + uuid + "|" + std::to_string(files.size()));
  }
  std::vector<std::string> ended;
};

TEST_F(DiagUploaderTest, DumpEndReplacesThePendingTimerAndUploadsTheFirstFile) {
  auto uploader = make();
  RecordingObserver observer;
  EXPECT_EQ(uploader->AddCommandObserver(&observer), 0);
  EXPECT_EQ(uploader->AddCommandObserver(nullptr), 0);
  uploader->DispatchDebugCommand(
      command("dump.audio.pcm", {{"location", "apm"}, {"action", "start"}}));
  now_ += 2000;
  DiagCommand stop = command(
      "dump.audio.pcm",
      {{"location", "apm"}, {"action", "stop"}, {"duration", "300"}, {"auto_upload", "true"}});
  stop.uuid = "u-2";
  uploader->DispatchDebugCommand(stop);
  dump_files_ = {"/d/a.pcm", "/d/b.pcm"};
  // Only the newest timer of the location ends the dump.
  EXPECT_EQ(timers_.fireLive(), 1);
  EXPECT_EQ(stopped_, std::vector<std::string>{"apm"});
  EXPECT_EQ(observer.ended, std::vector<std::string>{"apm|u-2|2"});
  ASSERT_EQ(queue_->items.size(), 1u);
  EXPECT_EQ(queue_->items[0].uuid, "u-2");
  EXPECT_EQ(queue_->items[0].files, std::vector<std::string>{"/d/a.pcm"});

  // No file: logged, nothing uploaded even with auto upload.
  dump_files_.clear();
  now_ += 2000;
  uploader->DispatchDebugCommand(stop);
  EXPECT_EQ(timers_.fireLive(), 1);
  EXPECT_EQ(lines_.count("Debug command dump.audio.pcm at apm no dump file generated"), 1);
  EXPECT_EQ(queue_->items.size(), 1u);

  // Destroying the uploader drops pending ends.
  uploader->RemoveCommandObserver(&observer);
  now_ += 2000;
  uploader->DispatchDebugCommand(stop);
  uploader.reset();
  EXPECT_EQ(timers_.fireLive(), 0);
}

// Whoever waits for a dump hears of a start that was refused or failed at
// once, as an end with no file: no timer, nothing stopped or uploaded. A
// refused stop leaves its dump to end on its timer.
TEST_F(DiagUploaderTest, RefusedOrFailedDumpStartIsToldAsAnEndWithoutFiles) {
  struct Case {
    const char* what;
    bool debug;
    bool fromApplication;
    std::map<std::string, std::string> params;
    int startResult;
    const char* ended;  // null: nobody is told
  };
  const std::map<std::string, std::string> start = {
      {"location", "enc"}, {"action", "start"}, {"auto_upload", "true"}};
  const std::vector<Case> cases = {
      {"start failed", true, true, start, -4, "enc|u-1|0"},
      {"debug mode off", false, true, start, 0, "enc|u-1|0"},
      {"no consent", true, false, start, 0, "enc|u-1|0"},
      {"size out of range",
       true,
       true,
       {{"location", "enc"}, {"action", "start"}, {"max_size_bytes", "120000001"}},
       0,
       "enc|u-1|0"},
      {"stop without consent", true, false, {{"location", "enc"}, {"action", "stop"}}, 0, nullptr},
      {"no action", true, true, {{"location", "enc"}}, 0, nullptr},
  };
  audio_allowed_ = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto uploader = make(c.debug);
    RecordingObserver observer;
    uploader->AddCommandObserver(&observer);
    start_result_ = c.startResult;
    started_.clear();
    DiagCommand dump = command("dump.audio.pcm", c.params);
    dump.fromApplication = c.fromApplication;
    uploader->DispatchDebugCommand(dump);
    EXPECT_EQ(observer.ended,
              c.ended != nullptr ? std::vector<std::string>{c.ended} : std::vector<std::string>{});
    EXPECT_EQ(started_.size(), c.startResult != 0 ? 1u : 0u);
    EXPECT_TRUE(timers_.timers.empty());
    EXPECT_TRUE(stopped_.empty());
    EXPECT_TRUE(queue_->items.empty());
    uploader->RemoveCommandObserver(&observer);
  }
}

TEST_F(DiagUploaderTest, CollectDumpTakesOnlyTheCrashDumpOfTheLogFolder) {
  const std::string folder = dir_.path();
  testing::ScopedTempDir outside("qovix_diag_out");
  auto touch = [](const std::string& path) { std::ofstream(path) << "MDMP"; };
  touch(folder + "/CRASH1.dmp");
  touch(folder + "/OTHER.dmp");
  touch(outside.path() + "/CRASH2.dmp");
  ASSERT_EQ(symlink((outside.path() + "/CRASH2.dmp").c_str(), (folder + "/CRASH2.dmp").c_str()), 0);
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
  touch(folder + "/sub/CRASH3.dmp");
  ASSERT_EQ(mkdir((folder + "/CRASH4.dmp").c_str(), 0700), 0);
  struct Case {
    const char* crashId;
    std::string dumpFile;
    bool accepted;
  } cases[] = {
      {"CRASH1", folder + "/CRASH1.dmp", true},
      {"CRASH1", "CRASH1.dmp", true},
      {"CRASH1", folder + "/sub/../CRASH1.dmp", true},
      {"CRASH1", folder + "/OTHER.dmp", false},       // other name
      {"CRASH2", folder + "/CRASH2.dmp", false},      // symlink out of the folder
      {"CRASH3", folder + "/sub/CRASH3.dmp", false},  // not directly in the folder
      {"CRASH3", folder + "/../CRASH3.dmp", false},   // ..
      {"CRASH4", folder + "/CRASH4.dmp", false},      // not a regular file
      {"CRASH5", folder + "/CRASH5.dmp", false},      // missing
      {"../x", folder + "/../x.dmp", false},          // id that is a path
      {"", folder + "/.dmp", false},
      {"CRASH1", folder + "/CRASH1.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dumpFile);
    std::string resolved = DiagUploader::ResolveDumpFile(folder, c.crashId, c.dumpFile);
    EXPECT_EQ(!resolved.empty(), c.accepted) << resolved;
  }

  auto uploader = make();
  DiagCommand collect = command("collect.dump", {{"dump_file", folder + "/CRASH2.dmp"}});
  collect.uuid = "CRASH2";
  uploader->DispatchDebugCommand(collect);
  EXPECT_TRUE(queue_->items.empty());
  collect.uuid = "CRASH1";
  collect.parameters["dump_file"] = folder + "/CRASH1.dmp";
  now_ += 2000;
  uploader->DispatchDebugCommand(collect);
  ASSERT_EQ(queue_->items.size(), 1u);
  EXPECT_TRUE(queue_->items[0].request.deleteSources);
  EXPECT_EQ(queue_->items[0].request.fields["collectType"], "dmp");
  EXPECT_EQ(queue_->items[0].request.fields["lstCrashUid"], "CRASH1");
  ASSERT_EQ(queue_->items[0].files.size(), 1u);
  EXPECT_EQ(queue_->items[0].files[0].substr(queue_->items[0].files[0].size() - 11), "/CRASH1.dmp");
}

// The deployment's diagnostics service for one test.
class ScopedDiagService {
 public:
  ScopedDiagService() : saved_(commons::DeploymentSettings::current()) {
    commons::DeploymentSettings settings = saved_;
    settings.diagServiceHost = "diag.example.test";
    settings.diagServiceKey = "service-key-of-the-test";
    settings.diagServicePort = 8443;
    commons::DeploymentSettings::install(settings);
  }
  ~ScopedDiagService() { commons::DeploymentSettings::install(saved_); }

 private:
  commons::DeploymentSettings saved_;
};

TEST_F(DiagUploaderTest, UploadRequestsOfTheCommands) {
  ScopedDiagService service;
  bool in_call = false;
  env_.inCall = [&in_call] { return in_call; };
  env_.fillCommonFields = [&in_call](std::map<std::string, std::string>* fields,
                                     const DiagCommand& c) {
    (*fields)["appId"] = "app";
    if (in_call && c.online) (*fields)["cname"] = "channel";
  };
  const std::string folder = dir_.path();
  std::ofstream(folder + "/CRASH9.dmp") << "MDMP";
  const std::vector<std::string> logs = {folder + "/qovixsdk.log", folder + "/qovixapi.log",
                                         folder + "/qovix_rtc_sdk.win.dmp"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> parameters;
    bool inCall;
    const char* path;
    int method;
    const char* fileField;
    const char* fileName;
    bool serviceKey;
    bool deleteSources;
    std::map<std::string, std::string> fields;
    bool text;
  };
  const Case cases[] = {
      {"dump.system.snapshot",
       {},
       false,
       "/analyzer/api/upload/log",
       1,
       "file",
       "qovix.diag",
       true,
       false,
       {{"uuid", "CRASH9"}},
       true},
      {"collect.log",
       {},
       true,
       "/analyzer/api/upload/log",
       1,
       "file",
       "qovix.diag",
       true,
       false,
       {{"uuid", "CRASH9"}},
       false},
      {"log.uploader",
       {},
       true,
       "/upload/api/upload",
       2,
       "log",
       "qovix_log.zip",
       false,
       false,
       {{"appId", "app"},
        {"cname", "channel"},
        {"collectType", "log"},
        {"osType", "1"},
        {"requestId", "CRASH9"}},
       false},
      {"log.uploader",
       {},
       false,
       "/upload/api/upload_offline",
       2,
       "log",
       "qovix_log.zip",
       false,
       false,
       {{"appId", "app"}, {"collectType", "log"}, {"osType", "1"}, {"requestId", "CRASH9"}},
       false},
      {"collect.dump",
       {{"dump_file", folder + "/CRASH9.dmp"}},
       true,
       "/upload/api/upload_offline",
       2,
       "log",
       "qovix_dump.zip",
       false,
       true,
       {{"appId", "app"},
        {"cname", "channel"},
        {"collectType", "dmp"},
        {"lstCrashUid", "CRASH9"},
        {"osType", "1"},
        {"requestId", "CRASH9"}},
       false},
  };
  auto uploader = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.inCall ? " in a call" : ""));
    queue_->items.clear();
    in_call = c.inCall;
    now_ += 2000;
    DiagCommand sent = command(c.name, c.parameters);
    sent.uuid = "CRASH9";
    uploader->DispatchDebugCommand(sent);
    ASSERT_EQ(queue_->items.size(), 1u);
    const Queued& item = queue_->items[0];
    EXPECT_EQ(item.uuid, "CRASH9");
    const DiagUploadRequest& r = item.request;
    EXPECT_EQ(r.host, "diag.example.test");
    // Every upload is HTTPS on the service's port, whatever endpoint it
    // goes to.
    EXPECT_TRUE(r.https);
    EXPECT_EQ(r.port, 8443);
    EXPECT_FALSE(r.allowPlainLoopback);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.fileFieldName, c.fileField);
    EXPECT_EQ(r.fileName, c.fileName);
    EXPECT_EQ(r.deleteSources, c.deleteSources);
    EXPECT_EQ(r.fields, c.fields);
    if (c.serviceKey) {
      EXPECT_EQ(
          r.headers,
          (std::map<std::string, std::string>{{"qovix-service-key", "service-key-of-the-test"}}));
    } else {
      EXPECT_TRUE(r.headers.empty());
    }
    if (c.text) {
      EXPECT_EQ(item.text, "<System information>:\n");
    } else if (std::string(c.name) != "collect.dump") {
      EXPECT_EQ(item.files, logs);
    }
  }
  // The service key never reaches the log.
  EXPECT_EQ(lines_.count("service-key-of-the-test"), 0);
}

TEST_F(DiagUploaderTest, OfflineLogUploadStopsAfterThreeFailuresOrSevenDays) {
  ScopedDiagService service;
  std::map<std::string, std::pair<uint32_t, int64_t>> failures;
  env_.readUploadFailure = [&failures](const std::string& uuid, uint32_t* count, int64_t* expires) {
    auto found = failures.find(uuid);
    if (found == failures.end()) return false;
    *count = found->second.first;
    *expires = found->second.second;
    return true;
  };
  struct Case {
    const char* what;
    bool hasRecord;
    uint32_t count;
    int64_t expiresFromNow;
    bool online;
    bool uploaded;
  };
  const Case cases[] = {
      {"no failure yet", false, 0, 0, false, true},
      {"two failures", true, 2, 1000, false, true},
      {"three failures", true, 3, 1000, false, false},
      {"first failure over seven days ago", true, 1, -1, false, false},
      {"online commands are never held back", true, 9, -1, true, true},
  };
  auto uploader = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue_->items.clear();
    failures.clear();
    if (c.hasRecord) failures["up-1"] = {c.count, now_ + c.expiresFromNow};
    DiagCommand upload = command("log.uploader");
    upload.uuid = "up-1";
    upload.online = c.online;
    uploader->UploadLogs(upload);
    EXPECT_EQ(queue_->items.size(), c.uploaded ? 1u : 0u);
  }
  EXPECT_EQ(lines_.count("offline log upload failed time exceed max allowed retry time"), 2);
}

TEST_F(DiagUploaderTest, ConfigurationAsksForLogsOnlyWhenDebuggingIsAllowed) {
  ScopedDiagService service;
  tds_["_in_call/rtc.upload_log_request"] = "cfg-uuid";
  auto uploader = make(false);
  uploader->OnConfigChanged();
  EXPECT_TRUE(queue_->items.empty());
  uploader->OnDebugEnabled(true);
  ASSERT_EQ(queue_->items.size(), 1u);
  EXPECT_EQ(queue_->items[0].uuid, "cfg-uuid");
  EXPECT_EQ(queue_->items[0].request.path, "/upload/api/upload_offline");
  uploader->OnConfigChanged();
  EXPECT_EQ(queue_->items.size(), 2u);
  tds_["tag.sdk_debug_config/rtc.debug.enable"] = "false";
  uploader->OnConfigChanged();
  EXPECT_EQ(queue_->items.size(), 2u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
