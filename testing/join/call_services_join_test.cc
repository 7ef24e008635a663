// The call services of an application's engine on the public facade,
// through the loopback stand-ins: a crash during a call is reported by the
// next run with the context of that call, a failing audio device is a
// global error that every connection hears, and the log upload the
// operator's configuration asks for leaves for the diagnostics service once
// the application allows it.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/facilities/stats_events/reporter/diagnostic_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/http/multipart_form.h"
#include "testing/diag_receiver/diag_receiver.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/jvm/test_jvm.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/test_environment.h"

namespace qovix {
namespace testing {
namespace {

std::string peerPath() { return buildDir() + "/testing/join/engine_join_peer"; }

std::string joinLine(uint32_t uid) {
  return "join " + std::string(kEngineChannel) + " " + std::to_string(uid);
}

// The crash reports the process's listener registry hears. Any thread.
class CrashReports : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEventInfo& event) override {
    const auto* crash = dynamic_cast<const rtc::CrashEventReportEvent*>(&event);
    if (crash == nullptr) return;
    notifier_.update([&] { heard_.push_back(*crash); });
  }
  bool waitForOne() {
    return notifier_.waitUntil([this] { return !heard_.empty(); });
  }
  std::vector<rtc::CrashEventReportEvent> heard() {
    std::unique_lock<std::mutex> lock = notifier_.lock();
    return heard_;
  }

 private:
  Notifier notifier_;
  std::vector<rtc::CrashEventReportEvent> heard_;
};

// An application that crashed during a call: the next run's first call
// reports the crash with the session, channel, role and build of the call
// it crashed in, not of the call that reports it.
TEST(CallServicesJoinTest, ACrashDuringACallIsReportedWithThatCallByTheNextRun) {
  ScopedTempDir folder("qovix_crash_join");
  JoinStandIns servers;
  // The remote configuration keeps crash records and reports them.
  servers.accessPoint().setTdsItems(
      {{"tag.dump_policy",
        R"(["A",{"rtc.enable_xdump":"true","rtc.enable_xdump_file":"false"}])"}});
  ASSERT_TRUE(servers.start());

  // The run that crashes, in a process of its own over the same folders.
  PeerProcess crashing;
  std::vector<std::string> argv = {peerPath(), "--folder", folder.path(),
                                   "--uid",    "1002",     "--crash-after-join"};
  ASSERT_TRUE(appendStandInArguments(servers, folder.file("ca.pem"), &argv));
  ASSERT_TRUE(crashing.start(argv));
  EXPECT_NE(crashing.wait(std::chrono::seconds(60)), 0);
  const std::string output = crashing.output();
  ASSERT_NE(output.find("crashing\n"), std::string::npos) << output << crashing.errorOutput();
  // The app id is a credential: what the crashed run left on the device
  // (its crash record, logs and caches) does not hold it.
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file()) continue;
    written.push_back(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(kEngineAppId), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(std::any_of(written.begin(), written.end(), [](const std::string& name) {
    return name.size() > 6 && name.compare(name.size() - 6, 6, ".crash") == 0;
  })) << ::testing::PrintToString(written);

  // The next run, whose cache storage (the Java store) takes the crash's
  // records at its start.
  ASSERT_NE(testJniEnv(), nullptr);
  CrashReports reports;
  {
    ProviderScope provider(folder.path());
    EngineEventRecorder handler;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->initializeEx(engineContextFor(&handler)), 0);
    std::shared_ptr<rtc::ReportEventListeners> listeners =
        rtc::RtcGlobals::instance().reportEventListeners();
    ASSERT_NE(listeners, nullptr);
    listeners->add(&reports);
    // A crash is reported only where the configuration asks for it.
    ASSERT_TRUE(waitForRemoteConfig("tag.dump_policy", "rtc.enable_xdump", "true"));
    ASSERT_EQ(engine->setClientRole(2), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, "m1b-next-run", "", 1003), 0);
    ASSERT_TRUE(handler.waitForLine("state 3 1")) << ::testing::PrintToString(handler.lines());
    EXPECT_TRUE(reports.waitForOne())
        << logLinesWith(folder.file("qovixsdk.log"), {"rash", "dump", "[CON]"});
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    listeners->remove(&reports);
    engine->release(true);
  }
  servers.stop();

  const std::vector<rtc::CrashEventReportEvent> heard = reports.heard();
  ASSERT_EQ(heard.size(), 1u);
  const rtc::CrashEventReportEvent& crash = heard[0];
  // The report itself belongs to the reporting call ...
  EXPECT_EQ(crash.cname, "m1b-next-run");
  // ... and names the crashed call: its channel, role (a broadcaster),
  // session, the build, and the application (the one running now, as the
  // record leaves the app id out).
  EXPECT_EQ(crash.session.lstChannelName, kEngineChannel);
  EXPECT_EQ(crash.session.lstClientRole, 1);
  EXPECT_FALSE(crash.session.lstSessionId.empty());
  EXPECT_NE(crash.session.lstSessionId, crash.sid);
  EXPECT_EQ(crash.session.lstSdkVer, "1.1.2");
  EXPECT_EQ(crash.lstBuildNo, 70376);
  EXPECT_EQ(crash.session.appid, kEngineAppId);
  // What crashed: the other process's record.
  EXPECT_FALSE(crash.lstCrashUid.empty());
  EXPECT_NE(crash.lstCrashAddr, 0);
}

// A microphone that cannot be opened fails for every connection of the
// process: the application hears the audio device's errors.
TEST(CallServicesJoinTest, AFailingAudioDeviceIsAGlobalErrorTheApplicationHears) {
  ScopedTempDir folder("qovix_global_error");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = folder.file("missing.wav");  // never written
  device.playoutFile = folder.file("speaker.wav");
  rtc::useFileAudioDevice(&device);
  {
    ProviderScope provider(folder.path());
    EngineEventRecorder handler;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->initializeEx(engineContextFor(&handler)), 0);
    ASSERT_EQ(engine->setClientRole(1), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine(joinLine(1001))) << ::testing::PrintToString(handler.lines());
    // The device could not start: a general device error.
    EXPECT_TRUE(handler.waitForLine("error 1005")) << ::testing::PrintToString(handler.lines());
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    engine->release(true);
  }
  rtc::useFileAudioDevice(nullptr);
  servers.stop();
}

// The access point's configuration (over TLS, so it is the operator's) asks
// for the call's logs: they leave for the diagnostics service, over HTTPS,
// only while the application allows debugging. (An application that never
// wants them says so right after initialising: the first configuration
// answer may come at once.)
TEST(CallServicesJoinTest, TheConfigurationsLogUploadWaitsForTheApplicationsConsent) {
  ScopedTempDir folder("qovix_server_upload");
  JoinStandIns servers;
  servers.accessPoint().setTdsItems(
      {{"_in_call", R"(["A",{"rtc.upload_log_request":"srv-logs-1"}])"}});
  // The configuration waits until the application has said no (a call's
  // debugging starts on, and the answer would come at once).
  ApServer::Script silent;
  silent.silent = true;
  servers.accessPoint().setScript(base::kApCdsTdsReqUri, silent);
  ASSERT_TRUE(servers.start());
  ASSERT_EQ(0, mkdir(folder.file("nginx").c_str(), 0700));
  DiagReceiver receiver(folder.file("nginx"));
  ASSERT_TRUE(receiver.start()) << receiver.errorLog();
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  settings.diagServiceHost = "127.0.0.1";
  settings.diagServicePort = receiver.port();
  commons::DeploymentSettings::install(settings);
  {
    ProviderScope provider(folder.path());
    EngineEventRecorder handler;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->initializeEx(engineContextFor(&handler)), 0);
    // The application keeps debugging off while the configuration arrives
    // and the call starts.
    ASSERT_EQ(engine->setParameters(R"({"rtc.debug.enable":false})"), 0);
    servers.accessPoint().setScript(base::kApCdsTdsReqUri, ApServer::Script());
    ASSERT_TRUE(waitForRemoteConfig("_in_call", "rtc.upload_log_request", "srv-logs-1"));
    ASSERT_EQ(engine->setClientRole(1), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine("state 3 1")) << ::testing::PrintToString(handler.lines());
    // Then it allows debugging, and asks for a log of its own.
    ASSERT_EQ(engine->setParameters(R"({"rtc.debug.enable":true})"), 0);
    ASSERT_EQ(engine->setParameters(
                  R"({"rtc.debug.command":{"command":"collect.log","uuid":"app-logs-1"}})"),
              0);
    // Uploads leave in the order queued: an upload while debugging was off
    // would come first.
    EXPECT_TRUE(receiver.backend().waitForRequests(2, 120000))
        << receiver.backend().requests().size() << " uploads\n"
        << logLinesWith(folder.file("qovixsdk.log"), {"[diag]", "[https]", "[CS]"});
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    engine->release(true);
  }
  receiver.stop();
  servers.stop();

  const std::vector<HttpTestRequest> received = receiver.backend().requests();
  ASSERT_EQ(received.size(), 2u);
  std::vector<MultipartParts> forms(received.size());
  for (size_t i = 0; i < received.size(); ++i) {
    ASSERT_TRUE(splitMultipart(received[i].body, commons::MultipartForm::kBoundary, &forms[i]));
  }
  // The configuration's request, as the call's log upload.
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/upload/api/upload");
  EXPECT_EQ(forms[0].values["requestId"], "srv-logs-1");
  EXPECT_EQ(forms[0].fileNames["log"], "qovix_log.zip");
  EXPECT_EQ(forms[1].values["uuid"], "app-logs-1");
}

}  // namespace
}  // namespace testing
}  // namespace qovix
