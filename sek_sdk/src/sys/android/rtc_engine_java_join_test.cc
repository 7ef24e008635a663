// The join driven from Java: the Java engine stand-in makes the real engine
// through its natives (the embedded VM runs with -Xcheck:jni) and joins the
// loopback stand-ins while a second engine, in a child process, is in the
// channel. The events reach Java as packed records, read by the Java reader.

#include <jni.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/sys/android/rtc_engine_natives.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/jvm/jni_test.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::kEngineAppId;
using qovix::testing::kEngineChannel;

class RtcEngineJavaJoinTest : public qovix::testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    previous_maker_ = setRtcEngineMaker(&makeRtcEngine);
  }
  void TearDown() override {
    setRtcEngineMaker(previous_maker_);
    JniTest::TearDown();
  }

  jobject newObject(const char* class_name) {
    jclass clazz = env_->FindClass(class_name);
    return env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
  }
  jstring text(const char* value) { return env_->NewStringUTF(value); }
  std::string javaText(jstring value) {
    if (value == nullptr) return "";
    const char* chars = env_->GetStringUTFChars(value, nullptr);
    std::string out(chars);
    env_->ReleaseStringUTFChars(value, chars);
    return out;
  }
  // Waits in Java for a record whose "id:decoded" text starts with `prefix`.
  bool awaitRecord(jobject engine, const std::string& prefix) {
    jclass clazz = env_->GetObjectClass(engine);
    jboolean found = env_->CallBooleanMethod(
        engine, env_->GetMethodID(clazz, "awaitRecord", "(Ljava/lang/String;J)Z"),
        text(prefix.c_str()), static_cast<jlong>(15000));
    EXPECT_FALSE(env_->ExceptionCheck());
    return found == JNI_TRUE;
  }
  std::string decoded(jobject engine) {
    jclass clazz = env_->GetObjectClass(engine);
    auto value = static_cast<jstring>(env_->CallObjectMethod(
        engine, env_->GetMethodID(clazz, "decodedText", "()Ljava/lang/String;")));
    if (env_->ExceptionCheck()) return "(decodedText raised)";
    return javaText(value);
  }

  RtcEngineMaker previous_maker_ = nullptr;
};

TEST_F(RtcEngineJavaJoinTest, JavaJoinsAndHearsTheChildEngine) {
  qovix::testing::ScopedTempDir folder("qovix_java_join");
  qovix::testing::ScopedTempDir peer_folder("qovix_java_join_peer");
  qovix::testing::JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);

  jobject engine = newObject("io/qovix/rtc2/internal/RtcEngineImpl");
  jobject config = newObject("io/qovix/rtc2/RtcEngineConfig");
  jclass config_class = env_->GetObjectClass(config);
  env_->SetObjectField(config, env_->GetFieldID(config_class, "appId", "Ljava/lang/String;"),
                       text(kEngineAppId));
  env_->SetIntField(config, env_->GetFieldID(config_class, "channelProfile", "I"), 1);
  env_->SetIntField(config, env_->GetFieldID(config_class, "areaCode", "I"), -1);
  jobject init = Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeObjectInit(env_, engine, config);
  ASSERT_NE(init, nullptr);
  jclass init_class = env_->GetObjectClass(init);
  ASSERT_EQ(env_->GetIntField(init, env_->GetFieldID(init_class, "result", "I")), 0);
  const jlong handle = env_->GetLongField(init, env_->GetFieldID(init_class, "handle", "J"));
  ASSERT_NE(handle, 0);

  // The product library exports its natives by name; the test binary
  // registers the one Java calls here.
  jclass engine_class = env_->GetObjectClass(engine);
  JNINativeMethod join_native = {
      const_cast<char*>("nativeJoinChannel2"),
      const_cast<char*>(
          "(JLjava/lang/String;Ljava/lang/String;ILio/qovix/rtc2/ChannelMediaOptions;)I"),
      reinterpret_cast<void*>(&Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel2)};
  ASSERT_EQ(env_->RegisterNatives(engine_class, &join_native, 1), 0);
  jint joined = env_->CallIntMethod(engine,
                                    env_->GetMethodID(engine_class, "joinAsBroadcaster",
                                                      "(JLjava/lang/String;Ljava/lang/String;I)I"),
                                    handle, nullptr, text(kEngineChannel), static_cast<jint>(1003));
  if (env_->ExceptionCheck()) env_->ExceptionDescribe();
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(joined, 0);
  // Join success (channel, user, elapsed, first join), connected by a join
  // success, the child's arrival.
  EXPECT_TRUE(awaitRecord(engine, std::string("13001:") + kEngineChannel + "|1003|"))
      << decoded(engine);
  EXPECT_TRUE(awaitRecord(engine, "14028:3|1")) << decoded(engine);
  // The child joins while Java is in and stays until told to leave; it must
  // see 1003 come and go.
  qovix::testing::PeerProcess peer;
  std::vector<std::string> argv = {qovix::testing::buildDir() + "/testing/join/engine_join_peer",
                                   "--folder",
                                   peer_folder.path(),
                                   "--uid",
                                   "1002",
                                   "--expect-joined",
                                   "1003",
                                   "--expect-offline",
                                   "1003",
                                   "--ready-fd",
                                   "3"};
  ASSERT_TRUE(qovix::testing::appendStandInArguments(servers, folder.file("ca.pem"), &argv));
  qovix::testing::ReadyPipe ready;
  peer.passDescriptor(ready.writer());
  ASSERT_TRUE(peer.start(argv));
  ready.closeWriter();

  EXPECT_TRUE(awaitRecord(engine, "13013:1002|")) << decoded(engine);
  // Java leaves only once the child has seen it.
  EXPECT_TRUE(ready.wait(std::chrono::seconds(60)));

  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(env_, engine, handle), 0);
  EXPECT_TRUE(awaitRecord(engine, "13006:")) << decoded(engine);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(env_, engine, handle), 0);

  // The child saw 1003 come and go, then leaves itself.
  EXPECT_TRUE(peer.signal(SIGUSR1));
  EXPECT_EQ(peer.wait(std::chrono::seconds(60)), 0) << peer.output() << peer.errorOutput();
  const std::string output = peer.output();
  for (const char* line :
       {"event: userJoined 1003\n", "event: userOffline 1003 0\n", "peer done\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
  }
  platform::setContextProvider(nullptr);
  servers.stop();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
