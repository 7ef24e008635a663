// Three engines in one channel, each in its own kind of process: engine A
// here (1001), the peer program's engine (1002), and the Java join program
// in a real `java` process (1003, -Xcheck:jni) that loads the product
// library and drives it through the Java classes. Java reaches the loopback
// stand-ins through its engine parameters and trusts their CA through the
// engine configuration only. All three see each other; the peer leaves
// first, then Java, and every side hears what it should. All three join
// with one token and encrypt with one media master key: those and the app
// id are canaries that no process's files may show in the clear.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/log_canary/log_canary.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kCanaryToken[] = "006jvaTok7Rw2Nc5Gh8Xs1Zq4Mb9Ke3P";
constexpr char kCanaryMasterKey[] = "mk-jvaCnry5Ws8Dq2Lt";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether every line of `expected` is a whole line of `output`.
std::string missingLines(const std::string& output, const std::vector<std::string>& expected) {
  std::string missing;
  for (const std::string& line : expected) {
    if (("\n" + output).find("\n" + line + "\n") == std::string::npos) missing += line + "\n";
  }
  return missing;
}

TEST(JavaProcessJoinTest, EngineChildEngineAndJavaProcessSeeEachOtherComeAndGo) {
  JavaJoinProgram java;
  ASSERT_TRUE(readJavaJoinProgram(buildDir(), &java)) << buildDir() << "/java/java_join.txt";
  ScopedTempDir folder("qovix_java_process_join");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  LogCanary canary;
  ASSERT_TRUE(canary.plant("token", kCanaryToken));
  ASSERT_TRUE(canary.plant("appId", kEngineAppId));
  ASSERT_TRUE(canary.plant("master key", kCanaryMasterKey));
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);

  EngineEventRecorder handler;
  rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
  ASSERT_NE(engine, nullptr);
  rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = kEngineAppId;
  context.channelProfile = 1;
  context.enableAudio = true;
  ASSERT_EQ(engine->initializeEx(context), 0);
  ASSERT_EQ(engine->setEncryptionMode("aes-128-gcm"), 0);
  ASSERT_EQ(engine->setEncryptionSecret(kCanaryMasterKey), 0);
  ASSERT_EQ(engine->setClientRole(1), 0);
  ASSERT_EQ(engine->joinChannel(kCanaryToken, kEngineChannel, "", 1001), 0);
  ASSERT_TRUE(handler.waitForLine(std::string("join ") + kEngineChannel + " 1001"));
  ASSERT_TRUE(handler.waitForLine("state 3 1"));

  ChildSecrets secrets;
  secrets.token = kCanaryToken;
  secrets.masterKey = kCanaryMasterKey;
  const ThreeWayJoin run =
      runThreeWayJoin(servers, handler, {buildDir() + "/testing/join/engine_join_peer"}, java,
                      folder.path(), secrets);
  EXPECT_TRUE(run.ok) << run.failure << "\n1001: " << ::testing::PrintToString(handler.lines())
                      << "\n1002:\n"
                      << run.peerOutput << "\n1003:\n"
                      << run.javaOutput << run.javaErrors;
  // Each child's own account of the join.
  EXPECT_EQ(missingLines(run.peerOutput,
                         {"event: join m1b-room 1002", "event: state 3 1", "event: userJoined 1001",
                          "event: userJoined 1003", "event: leave", "peer done"}),
            "")
      << run.peerOutput;
  EXPECT_EQ(missingLines(run.javaOutput,
                         {"setParameters answered 0", "encryption answered 0 0",
                          "joinChannel answered 0", "event: join m1b-room 1003", "event: state 3 1",
                          "event: userJoined 1001", "event: userJoined 1002",
                          "event: userOffline 1002 0", "event: leave", "java done"}),
            "")
      << run.javaOutput << run.javaErrors;
  // -Xcheck:jni reports every misuse of the interface, and every signal
  // handler that displaced the VM's own, as a warning.
  for (const std::string* text : {&run.javaOutput, &run.javaErrors}) {
    for (const char* warning :
         {"WARNING in native method", "FATAL ERROR in native method", "handler modified"}) {
      EXPECT_EQ(text->find(warning), std::string::npos) << warning << "\n" << *text;
    }
  }

  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_TRUE(handler.waitForLine("leave"));
  engine->release(true);
  platform::setContextProvider(nullptr);
  spdlog::shutdown();
  // Each join names the device its platform reported: Java's context for
  // the Java process, the Linux stand-in's here.
  EXPECT_NE(fileText(folder.file("java/qovixsdk.log")).find("device id java-join-demo"),
            std::string::npos);
  EXPECT_NE(fileText(folder.file("qovixsdk.log")).find("device id Linux"), std::string::npos);
  canary.scanFolder(folder.path());
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
  servers.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
