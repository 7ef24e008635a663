// The service's Android start-up against the embedded JavaVM (-Xcheck:jni)
// with the CommonUtility, ActivityThread and SqliteWrapper stand-ins.

#include "sek_sdk/src/sys/android/android_rtc_bridge.h"

#include <android/log.h>
#include <jni.h>

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"
#include "platform/android/liblog/log_capture.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/sys/android/audio_routing_bridge.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/device_info.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "testing/jvm/test_jvm.h"
#include "testing/service_fakes/service_fakes.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kUtility[] = "io/qovix/rtc2/internal/CommonUtility";
constexpr char kInfo[] = "io/qovix/rtc2/internal/CommonUtility$AndroidContextInfo";
constexpr char kInfoType[] = "Lio/qovix/rtc2/internal/CommonUtility$AndroidContextInfo;";
constexpr char kActivityThread[] = "android/app/ActivityThread";

class AndroidBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    // The test thread never returns to Java: its local references go with
    // this frame.
    ASSERT_EQ(env_->PushLocalFrame(256), 0);
    context_ = newObject("android/content/Context", "(Ljava/lang/String;)V", text("io.qovix.app"));
    setInfo(nullptr);
    setError(nullptr);
    setActivityThread(nullptr);
    platform::setContextFacts(platform::ContextFacts());
  }
  void TearDown() override {
    setInfo(nullptr);
    setError(nullptr);
    setActivityThread(nullptr);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  jstring text(const char* value) { return value == nullptr ? nullptr : env_->NewStringUTF(value); }

  jobject newObject(const char* class_name, const char* signature, ...) {
    jclass clazz = env_->FindClass(class_name);
    va_list args;
    va_start(args, signature);
    jobject object = env_->NewObjectV(clazz, env_->GetMethodID(clazz, "<init>", signature), args);
    va_end(args);
    return object;
  }

  void setStatic(const char* class_name, const char* field, const char* type, jobject value) {
    jclass clazz = env_->FindClass(class_name);
    env_->SetStaticObjectField(clazz, env_->GetStaticFieldID(clazz, field, type), value);
  }

  jobject getStatic(const char* class_name, const char* field, const char* type) {
    jclass clazz = env_->FindClass(class_name);
    return env_->GetStaticObjectField(clazz, env_->GetStaticFieldID(clazz, field, type));
  }

  // The facts the next CommonUtility.getContextInfo() answers; a null text
  // makes its getter answer null, and `failing` names a getter that raises.
  jobject makeInfo(const std::vector<const char*>& facts, const char* failing = nullptr) {
    jobject info =
        newObject(kInfo,
                  "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                  "Ljava/lang/String;Ljava/lang/String;)V",
                  text(facts[0]), text(facts[1]), text(facts[2]), text(facts[3]), text(facts[4]),
                  text(facts[5]));
    jclass clazz = env_->FindClass(kInfo);
    env_->SetObjectField(info, env_->GetFieldID(clazz, "failingGetter", "Ljava/lang/String;"),
                         text(failing));
    return info;
  }
  void setInfo(jobject info) { setStatic(kUtility, "nextInfo", kInfoType, info); }
  void setError(const char* message) {
    jobject error = message == nullptr ? nullptr
                                       : newObject("java/lang/IllegalStateException",
                                                   "(Ljava/lang/String;)V", text(message));
    setStatic(kUtility, "nextError", "Ljava/lang/RuntimeException;", error);
  }
  // An ActivityThread whose application is named `package`; none for null.
  jobject setActivityThread(const char* package) {
    jobject application = nullptr;
    jobject thread = nullptr;
    if (package != nullptr) {
      application = newObject("android/app/Application", "(Ljava/lang/String;)V", text(package));
      thread = newObject(kActivityThread, "(Landroid/app/Application;)V", application);
    }
    setStatic(kActivityThread, "current", "Landroid/app/ActivityThread;", thread);
    return application;
  }

  JNIEnv* env_ = nullptr;
  jobject context_ = nullptr;
};

TEST_F(AndroidBridgeTest, ContextFactsComeFromCommonUtility) {
  setInfo(makeInfo({"Pixel 9", "/data/app/files", "/data/app/db", "/data/app/plugins",
                    "{\"model\":\"pixel\"}", "Android 15"}));
  ASSERT_TRUE(getContextInfo(env_, context_));
  platform::ContextFacts facts = platform::contextFacts();
  EXPECT_EQ(facts.device, "Pixel 9");
  EXPECT_EQ(facts.configDir, "/data/app/files");
  EXPECT_EQ(facts.dataDir, "/data/app/db");
  EXPECT_EQ(facts.pluginDir, "/data/app/plugins");
  EXPECT_EQ(facts.deviceInfo, "{\"model\":\"pixel\"}");
  EXPECT_EQ(facts.systemInfo, "Android 15");
  EXPECT_TRUE(env_->IsSameObject(getStatic(kUtility, "lastContext", "Landroid/content/Context;"),
                                 context_));

  // A null answer keeps the fact it would have replaced.
  setInfo(makeInfo({nullptr, "/data/other", nullptr, nullptr, nullptr, "\xc3\xa4ndroid"}));
  ASSERT_TRUE(getContextInfo(env_, context_));
  facts = platform::contextFacts();
  EXPECT_EQ(facts.device, "Pixel 9");
  EXPECT_EQ(facts.configDir, "/data/other");
  EXPECT_EQ(facts.dataDir, "/data/app/db");
  EXPECT_EQ(facts.systemInfo, "\xc3\xa4ndroid");
}

TEST_F(AndroidBridgeTest, FailuresAnswerFalseWithTheExceptionCleared) {
  std::vector<std::string> android_log;
  platform::setAndroidLogHook(
      [&android_log](int prio, const std::string& tag, const std::string& line) {
        if (prio == ANDROID_LOG_ERROR) android_log.push_back(tag + ": " + line);
      },
      /*quiet=*/true);
  EXPECT_FALSE(getContextInfo(env_, nullptr));
  platform::clearAndroidLogHook();
  EXPECT_EQ(android_log, std::vector<std::string>{"qovix-jni: Failed to staticInit, context null"});

  EXPECT_FALSE(getContextInfo(env_, context_)) << "Java answers null";

  setError("no context info");
  EXPECT_FALSE(getContextInfo(env_, context_));
  EXPECT_FALSE(env_->ExceptionCheck());
  setError(nullptr);

  setInfo(makeInfo({"d", "/c", "/data", "/p", "i", "s"}, "getDataDir"));
  EXPECT_FALSE(getContextInfo(env_, context_));
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(platform::contextFacts().configDir, "") << "a failed read stores nothing";
}

TEST_F(AndroidBridgeTest, ApplicationContextThroughActivityThread) {
  EXPECT_TRUE(getApplicationContext(env_).is_null()) << "no ActivityThread";
  jobject application = setActivityThread("io.qovix.running");
  webrtc::JavaLocalRef<jobject> found = getApplicationContext(env_);
  ASSERT_FALSE(found.is_null());
  EXPECT_TRUE(env_->IsSameObject(found.obj(), application));

  AndroidContextProvider provider;
  void* held = provider.applicationContext();
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(env_->IsSameObject(static_cast<jobject>(held), application));
}

TEST_F(AndroidBridgeTest, ServiceStartsWithTheRunningApplication) {
  testing::ServiceFakes fakes;
  // The real cache storage, over the Java SqliteWrapper.
  RtcGlobals::setCacheStorageMaker(nullptr);
  auto provider = std::make_shared<AndroidContextProvider>();
  platform::setContextProvider(provider);
  base::QovixService* service = createQovixService();
  ASSERT_NE(service, nullptr);

  // No context given and no running application: -2.
  EXPECT_EQ(service->initialize(base::QovixServiceConfiguration()), -2);
  // Java raising in the middle of the facts: -2 as well, and nothing aborts.
  jobject application = setActivityThread("io.qovix.running");
  setError("context info broken");
  EXPECT_EQ(service->initialize(base::QovixServiceConfiguration()), -2);
  EXPECT_FALSE(env_->ExceptionCheck());
  setError(nullptr);

  setInfo(makeInfo({"Pixel", fakes.configDir().c_str(), fakes.dataDir().c_str(), "", "", ""}));
  ASSERT_EQ(service->initialize(base::QovixServiceConfiguration()), 0);
  EXPECT_TRUE(env_->IsSameObject(getStatic(kUtility, "lastContext", "Landroid/content/Context;"),
                                 application));
  // The media engine's Java glue got the context too.
  ASSERT_NE(webrtc::JVM::GetInstance(), nullptr);
  jclass utils = env_->FindClass("io/qovix/base/internal/ContextUtils");
  jobject glue = env_->CallStaticObjectMethod(
      utils,
      env_->GetStaticMethodID(utils, "getApplicationContext", "()Landroid/content/Context;"));
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_TRUE(env_->IsSameObject(glue, application));

  std::shared_ptr<commons::CacheStorage> storage = RtcGlobals::instance().openCacheStorage();
  ASSERT_NE(storage, nullptr);
  EXPECT_TRUE(commons::writeString(storage.get(), "global", "probe", "stored", 0));
  std::string back;
  EXPECT_TRUE(commons::readString(storage.get(), "global", "probe", &back, nullptr));
  EXPECT_EQ(back, "stored");
  jstring opened = static_cast<jstring>(
      getStatic("io/qovix/utils/SqliteWrapper", "lastOpenedPath", "Ljava/lang/String;"));
  ASSERT_NE(opened, nullptr);
  const char* path = env_->GetStringUTFChars(opened, nullptr);
  EXPECT_EQ(std::string(path), fakes.dataDir() + "/qovix_cache.db");
  env_->ReleaseStringUTFChars(opened, path);

  EXPECT_EQ(service->release(), 0);
  EXPECT_EQ(service->release(), 0);
  EXPECT_EQ(service->release(), 0);
  EXPECT_EQ(base::QovixService::getInstance(), nullptr);
  provider->releaseVmContext();
  EXPECT_EQ(webrtc::JVM::GetInstance(), nullptr);
}

// The local user of a connection, keeping the audio routes handed to it
// under the connection's recording-or-playout flag.
class RouteLog {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(entries_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class RouteRecordingUser : public channel_test::FakeLocalUser {
 public:
  RouteRecordingUser(RouteLog* log, bool playout) : log_(log), playout_(playout) {}
  int setAudioOptions(const AudioOptions& options) override {
    log_->add(std::string(playout_ ? "playout" : "silent") + " routing " +
              (options.audio_routing ? std::to_string(*options.audio_routing) : "absent"));
    return 0;
  }

 private:
  RouteLog* const log_;
  const bool playout_;
};

class RouteRecordingConnectionUser : public IConnectionLocalUser {
 public:
  RouteRecordingConnectionUser(RouteLog* log, bool playout) : user_(log, playout) {}
  ILocalUser* localUser() override { return &user_; }
  void setChannelProfile(int32_t) override {}
  void setVideoPlayoutDelayMaxMs(int32_t) override {}
  void setVideoPlayoutDelayMinMs(int32_t) override {}
  void setPrerendererSmooth(bool) override {}
  void resetForLeave() override {}
  LocalVideoTiming getLocalVideoTiming() override { return LocalVideoTiming(); }

 private:
  RouteRecordingUser user_;
};

// A route the controller reports reaches the local user of the first
// connection that records or plays audio (as its audio-routing option),
// before DeviceInfo; with no such connection only DeviceInfo changes.
TEST_F(AndroidBridgeTest, RouteChangeReachesTheAudioOfTheRecordingConnection) {
  testing::ServiceFakes fakes;
  auto routes = std::make_shared<RouteLog>();
  setLocalUserMaker([routes](const LocalUserConfig& config) {
    return std::make_unique<RouteRecordingConnectionUser>(routes.get(),
                                                          config.enableAudioRecordingOrPlayout);
  });
  auto provider = std::make_shared<AndroidContextProvider>();
  platform::setContextProvider(provider);
  installAndroidRtcBridgeMaker();
  // However the test ends, the next one starts without this service and
  // these makers.
  struct Cleanup {
    std::shared_ptr<AndroidContextProvider> provider;
    ~Cleanup() {
      setLocalUserMaker(nullptr);
      base::setPlatformBridgeMaker(nullptr);
      while (base::QovixService* service = base::QovixService::getInstance()) service->release();
      provider->releaseVmContext();
      platform::setContextProvider(nullptr);
      commons::deviceInfo().reset();
    }
  } cleanup{provider};
  setActivityThread("io.qovix.running");
  setInfo(makeInfo({"Pixel", fakes.configDir().c_str(), fakes.dataDir().c_str(), "", "", ""}));
  base::QovixService* service = createQovixService();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->initialize(base::QovixServiceConfiguration()), 0);
  auto* store =
      dynamic_cast<AndroidAudioSessionStore*>(service->getBaseContext()->audioSessionStore());
  ASSERT_NE(store, nullptr);
  auto report = [store](int routing) {
    commons::majorWorker()->syncCall(QOVIX_FROM_HERE, [store, routing] {
      store->onAudioRoutingChanged(routing);
      return 0;
    });
  };

  RtcConnectionConfigurationEx silent_config;
  silent_config.enableAudioRecordingOrPlayout = false;
  std::shared_ptr<IRtcConnection> silent = service->createRtcConnectionEx(silent_config);
  std::shared_ptr<IRtcConnection> playout =
      service->createRtcConnection(RtcConnectionConfiguration());
  ASSERT_TRUE(silent && playout);
  report(3);
  EXPECT_EQ(routes->take(), std::vector<std::string>{"playout routing 3"});
  EXPECT_EQ(commons::deviceInfo().get().audioRouting, 3);

  playout.reset();
  report(1);
  EXPECT_TRUE(routes->take().empty());
  EXPECT_EQ(commons::deviceInfo().get().audioRouting, 1);
  silent.reset();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
