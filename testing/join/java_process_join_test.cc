// Three engines in one channel, each in its own kind of process: engine A
// here (1001), the peer program's engine (1002), and the Java join program
// in a real `java` process (1003, -Xcheck:jni) that loads the product
// library and drives it through the Java classes. Java reaches the loopback
// stand-ins through its engine parameters and trusts their CA through the
// engine configuration only. All three see each other; the peer leaves
// first, then Java, and every side hears what it should.

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"

namespace qovix {
namespace testing {
namespace {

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
  ASSERT_EQ(engine->setClientRole(1), 0);
  ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
  ASSERT_TRUE(handler.waitForLine(std::string("join ") + kEngineChannel + " 1001"));
  ASSERT_TRUE(handler.waitForLine("state 3 1"));

  const ThreeWayJoin run = runThreeWayJoin(
      servers, handler, {buildDir() + "/testing/join/engine_join_peer"}, java, folder.path());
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
  EXPECT_EQ(
      missingLines(run.javaOutput, {"setParameters answered 0", "joinChannel answered 0",
                                    "event: join m1b-room 1003", "event: state 3 1",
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
  servers.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
