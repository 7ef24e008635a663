// The base context's Android bridge against the embedded JavaVM
// (-Xcheck:jni) with the CommonUtility and AudioRoutingController stand-ins:
// the device getters and their refusals, the reports Java pushes through
// the four natives (run on the major worker, in order), and the disposal of
// the Java objects after the reports posted before it.

#include <android/log.h>
#include <jni.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/src/jni/register_natives.h"
#include "platform/android/liblog/log_capture.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/audio/audio_device_manager.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk/src/sys/android/android_rtc_bridge.h"
#include "sek_sdk/src/sys/android/audio_routing_bridge.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/device_info.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "testing/jvm/test_jvm.h"
#include "testing/runtime/wait.h"

extern "C" {
JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_AudioRoutingController_nativeAudioRoutingChanged(
    JNIEnv* env, jobject thiz, jint routing);
JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_AudioRoutingController_nativeAudioRoutingError(
    JNIEnv* env, jobject thiz, jint err_code);
JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_CommonUtility_nativeAudioRoutingPhoneChanged(
    JNIEnv* env, jobject thiz, jboolean enable_audio, jint event, jint arg);
JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_CommonUtility_nativeNotifyNetworkChange(
    JNIEnv* env, jobject thiz, jobject info);
}

namespace qovix {
namespace rtc {
namespace {

constexpr char kUtility[] = "io/qovix/rtc2/internal/CommonUtility";
constexpr char kNetworkInfo[] = "io/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo";

// Route reports in the order they arrive, with the thread they came on.
class RecordingRoutingObserver : public base::IAudioRoutingObserver {
 public:
  void onAudioRoutingError(int err_code) override { add("error:" + std::to_string(err_code)); }
  void onAudioRoutingChanged(int routing) override { add("route:" + std::to_string(routing)); }
  void add(const std::string& report) {
    const bool on_major = commons::majorWorker()->threadId() == commons::currentThreadId();
    notifier.update([&] { reports.push_back(on_major ? report : report + "@elsewhere"); });
  }
  bool waitFor(size_t count) {
    return notifier.waitUntil([&] { return reports.size() >= count; });
  }
  std::vector<std::string> seen() {
    auto lock = notifier.lock();
    return reports;
  }
  qovix::testing::Notifier notifier;
  std::vector<std::string> reports;
};

// What an application hears from the audio device manager, and what the
// device's own routing observer list hands on (on the major worker).
class ApplicationRouteObserver : public IAudioDeviceManagerObserver, public IAudioObserver {
 public:
  void onRoutingChanged(int32_t route) override { add("app:" + std::to_string(route)); }
  void onAudioRoutingChanged(int routing) override { add("device:" + std::to_string(routing)); }
  void onAudioRoutingError(int code) override { add("device error:" + std::to_string(code)); }
  void add(const std::string& report) {
    notifier.update([&] { reports.push_back(report); });
  }
  std::vector<std::string> waitFor(const std::string& prefix, size_t count) {
    std::vector<std::string> matching;
    notifier.waitUntil([&] {
      matching.clear();
      for (const std::string& r : reports) {
        if (r.compare(0, prefix.size(), prefix) == 0) matching.push_back(r);
      }
      return matching.size() >= count;
    });
    return matching;
  }
  qovix::testing::Notifier notifier;
  std::vector<std::string> reports;
};

// Network pushes reach the bridge's sink; this one records them instead of
// handing them to a network monitor.
class RecordingBridge : public AndroidRtcBridge {
 public:
  using AndroidRtcBridge::AndroidRtcBridge;
  void onNetworkChanged(const MediaNetworkInfo& info) override {
    notifier.update([&] { changes.push_back(info); });
  }
  qovix::testing::Notifier notifier;
  std::vector<MediaNetworkInfo> changes;
};

class AndroidRtcBridgeObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    commons::initUtilities();
    JNIEnv* env = qovix::testing::testJniEnv();
    const JNINativeMethod utility_natives[] = {
        {const_cast<char*>("nativeNotifyNetworkChange"),
         const_cast<char*>("(Lio/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo;)V"),
         reinterpret_cast<void*>(
             &Java_io_qovix_rtc2_internal_CommonUtility_nativeNotifyNetworkChange)},
        {const_cast<char*>("nativeAudioRoutingPhoneChanged"), const_cast<char*>("(ZII)V"),
         reinterpret_cast<void*>(
             &Java_io_qovix_rtc2_internal_CommonUtility_nativeAudioRoutingPhoneChanged)},
    };
    webrtc::jni::RegisterClassNatives(env, kUtility, utility_natives);
    const JNINativeMethod controller_natives[] = {
        {const_cast<char*>("nativeAudioRoutingChanged"), const_cast<char*>("(I)V"),
         reinterpret_cast<void*>(
             &Java_io_qovix_rtc2_internal_AudioRoutingController_nativeAudioRoutingChanged)},
        {const_cast<char*>("nativeAudioRoutingError"), const_cast<char*>("(I)V"),
         reinterpret_cast<void*>(
             &Java_io_qovix_rtc2_internal_AudioRoutingController_nativeAudioRoutingError)},
    };
    webrtc::jni::RegisterClassNatives(env, kAudioRoutingControllerClass, controller_natives);
  }
  static void TearDownTestSuite() { commons::uninitUtilities(); }

  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    ASSERT_EQ(env_->PushLocalFrame(256), 0);
    jclass clazz = env_->FindClass("android/content/Context");
    context_ = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "(Ljava/lang/String;)V"),
                               env_->NewStringUTF("io.qovix.app"));
    setFailing(nullptr);
    commons::deviceInfo().reset();
  }
  void TearDown() override {
    setFailing(nullptr);
    base::setPlatformBridgeMaker(nullptr);
    commons::deviceInfo().reset();
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  // Waits until everything posted to the major worker so far has run.
  static void flushMajor() { commons::majorWorker()->flushTasks(QOVIX_FROM_HERE); }

  void setFailing(const char* method) {
    jclass clazz = env_->FindClass(kUtility);
    env_->SetStaticObjectField(clazz,
                               env_->GetStaticFieldID(clazz, "failingMethod", "Ljava/lang/String;"),
                               method != nullptr ? env_->NewStringUTF(method) : nullptr);
  }
  void setStaticInt(const char* class_name, const char* field, int value) {
    jclass clazz = env_->FindClass(class_name);
    env_->SetStaticIntField(clazz, env_->GetStaticFieldID(clazz, field, "I"), value);
  }
  void setStaticBool(const char* field, bool value) {
    jclass clazz = env_->FindClass(kUtility);
    env_->SetStaticBooleanField(clazz, env_->GetStaticFieldID(clazz, field, "Z"), value);
  }
  void setLocalHosts(const std::vector<const char*>* hosts) {
    jobjectArray array = nullptr;
    if (hosts != nullptr) {
      array = env_->NewObjectArray(static_cast<jsize>(hosts->size()),
                                   env_->FindClass("java/lang/String"), nullptr);
      for (size_t i = 0; i < hosts->size(); ++i) {
        env_->SetObjectArrayElement(array, static_cast<jsize>(i),
                                    (*hosts)[i] ? env_->NewStringUTF((*hosts)[i]) : nullptr);
      }
    }
    jclass clazz = env_->FindClass(kUtility);
    env_->SetStaticObjectField(
        clazz, env_->GetStaticFieldID(clazz, "localHosts", "[Ljava/lang/String;"), array);
  }
  void callVoid(jobject object, const char* name, const char* signature, ...) {
    jclass clazz = env_->GetObjectClass(object);
    va_list args;
    va_start(args, signature);
    env_->CallVoidMethodV(object, env_->GetMethodID(clazz, name, signature), args);
    va_end(args);
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  jlong nativeHandle(jobject object) {
    jclass clazz = env_->GetObjectClass(object);
    return env_->CallLongMethod(object, env_->GetMethodID(clazz, "getNativeHandle", "()J"));
  }
  std::vector<std::string> controllerCalls(jobject controller) {
    jclass clazz = env_->GetObjectClass(controller);
    jobject list =
        env_->GetObjectField(controller, env_->GetFieldID(clazz, "calls", "Ljava/util/List;"));
    jclass list_class = env_->FindClass("java/util/List");
    const jint size = env_->CallIntMethod(list, env_->GetMethodID(list_class, "size", "()I"));
    std::vector<std::string> calls;
    for (jint i = 0; i < size; ++i) {
      auto text = static_cast<jstring>(env_->CallObjectMethod(
          list, env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;"), i));
      const char* chars = env_->GetStringUTFChars(text, nullptr);
      calls.push_back(chars);
      env_->ReleaseStringUTFChars(text, chars);
    }
    return calls;
  }
  jobject makeNetworkInfo(const char* local_ip4, int type) {
    jclass clazz = env_->FindClass(kNetworkInfo);
    jobject info = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
    env_->SetObjectField(info, env_->GetFieldID(clazz, "localIp4", "Ljava/lang/String;"),
                         env_->NewStringUTF(local_ip4));
    env_->SetIntField(info, env_->GetFieldID(clazz, "networkType", "I"), type);
    return info;
  }
  // A base context whose bridge the installed maker made over `context_`.
  std::unique_ptr<base::BaseContext> makeBaseContext() {
    installAndroidRtcBridgeMaker();
    base::QovixServiceConfigEx config;
    config.appId = "bridgeapp";
    config.context = context_;
    config.engineType = 5;
    return std::make_unique<base::BaseContext>(nullptr, config, nullptr);
  }

  JNIEnv* env_ = nullptr;
  jobject context_ = nullptr;
};

TEST_F(AndroidRtcBridgeObjectTest, DeviceGettersAndTheirRefusals) {
  RecordingBridge bridge(env_, nullptr, context_, 0);
  ASSERT_NE(bridge.commonUtility(), nullptr);
  EXPECT_EQ(nativeHandle(bridge.commonUtility()),
            webrtc::JlongFromPointer<AndroidRtcBridge>(&bridge));
  setStaticInt(kUtility, "batteryPercent", 42);
  const std::vector<const char*> hosts = {"10.0.0.2", nullptr, "2001:db8::2"};
  setLocalHosts(&hosts);
  EXPECT_EQ(bridge.getBatteryLifePercent(), 42);
  EXPECT_EQ(bridge.batteryLevel(), 42);
  EXPECT_EQ(bridge.getLocalHostList(), (std::vector<std::string>{"10.0.0.2", "2001:db8::2"}));
  setLocalHosts(nullptr);
  EXPECT_TRUE(bridge.getLocalHostList().empty());

  // Each getter that raises gives its default answer, with the exception
  // cleared.
  struct Case {
    const char* failing;
    int battery;
    size_t hosts;
  };
  setLocalHosts(&hosts);
  const Case cases[] = {{"getBatteryLifePercent", -1, 2}, {"getLocalHostList", 42, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    setFailing(c.failing);
    EXPECT_EQ(bridge.getBatteryLifePercent(), c.battery);
    EXPECT_EQ(bridge.getLocalHostList().size(), c.hosts);
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  setFailing("getBatteryLifePercent");
  EXPECT_EQ(bridge.batteryLevel(), base::kBatteryLevelUnknown);
}

TEST_F(AndroidRtcBridgeObjectTest, WithoutCommonUtilityTheBridgeRefuses) {
  jclass clazz = env_->FindClass(kUtility);
  // A construction that raises leaves the bridge without its Java object.
  jfieldID field =
      env_->GetStaticFieldID(clazz, "nextConstructionError", "Ljava/lang/RuntimeException;");
  jclass error_class = env_->FindClass("java/lang/IllegalStateException");
  env_->SetStaticObjectField(
      clazz, field,
      env_->NewObject(error_class,
                      env_->GetMethodID(error_class, "<init>", "(Ljava/lang/String;)V"),
                      env_->NewStringUTF("no utility")));
  RecordingBridge bridge(env_, nullptr, context_, 0);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(bridge.commonUtility(), nullptr);
  EXPECT_EQ(bridge.getBatteryLifePercent(), -7);
  EXPECT_EQ(bridge.batteryLevel(), base::kBatteryLevelUnknown);
  base::NetworkInfo info;
  EXPECT_FALSE(bridge.getNetworkInfo(&info));
  EXPECT_EQ(bridge.notifyNetworkChange(), -1);
  EXPECT_EQ(bridge.onAudioRoutingPhoneChanged(true, 10, 3), -7);  // no base context
}

TEST_F(AndroidRtcBridgeObjectTest, NetworkPushAndPull) {
  auto bridge = std::make_unique<RecordingBridge>(env_, nullptr, context_, 0);
  jobject utility = bridge->commonUtility();
  ASSERT_NE(utility, nullptr);
  const char* push_signature = "(Lio/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo;)V";
  // A null record posts nothing; two pushes arrive in order.
  callVoid(utility, "reportNetworkChange", push_signature, static_cast<jobject>(nullptr));
  callVoid(utility, "reportNetworkChange", push_signature, makeNetworkInfo("10.1.1.2", 2));
  callVoid(utility, "reportNetworkChange", push_signature, makeNetworkInfo("10.1.1.3", 4));
  ASSERT_TRUE(bridge->notifier.waitUntil([&] { return bridge->changes.size() >= 2; }));
  flushMajor();
  {
    auto lock = bridge->notifier.lock();
    ASSERT_EQ(bridge->changes.size(), 2u);
    EXPECT_EQ(bridge->changes[0].localIp4, "10.1.1.2");
    EXPECT_EQ(bridge->changes[0].networkType, 2);
    EXPECT_EQ(bridge->changes[1].localIp4, "10.1.1.3");
  }
  // The pull form reads what Java answers now.
  jclass clazz = env_->FindClass(kUtility);
  jfieldID next = env_->GetStaticFieldID(clazz, "nextNetworkInfo",
                                         "Lio/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo;");
  env_->SetStaticObjectField(clazz, next, makeNetworkInfo("192.168.0.7", 1));
  base::NetworkInfo info;
  ASSERT_TRUE(bridge->getNetworkInfo(&info));
  EXPECT_EQ(info.localIp4, "192.168.0.7");
  EXPECT_EQ(info.networkType, 1);
  EXPECT_EQ(bridge->notifyNetworkChange(), 0);
  env_->SetStaticObjectField(clazz, next, nullptr);
  EXPECT_EQ(bridge->notifyNetworkChange(), -1);
  EXPECT_EQ(bridge->changes.size(), 3u);

  // Once the bridge is gone its Java object answers handle 0: a late push
  // reaches nothing.
  jobject kept = env_->NewGlobalRef(utility);
  bridge.reset();
  EXPECT_EQ(nativeHandle(kept), 0);
  callVoid(kept, "reportNetworkChange", push_signature, makeNetworkInfo("10.1.1.4", 2));
  flushMajor();
  env_->DeleteGlobalRef(kept);
}

// A connection's join first asks the base context's bridge to read the
// network (pull form): what Java answers then goes on as a network change.
TEST_F(AndroidRtcBridgeObjectTest, ConnectionsPullTheNetworkBeforeAJoin) {
  RecordingBridge* bridge = nullptr;
  base::setPlatformBridgeMaker([&](base::BaseContext* base_context) {
    auto made = std::make_unique<RecordingBridge>(env_, base_context, context_, 0);
    bridge = made.get();
    return made;
  });
  base::QovixServiceConfigEx config;
  config.appId = "bridgeapp";
  auto context = std::make_unique<base::BaseContext>(nullptr, config, nullptr);
  ASSERT_NE(bridge, nullptr);
  const ConnectionServices services = processConnectionServices(context.get());
  ASSERT_TRUE(services.refreshNetworkInfo);
  jclass clazz = env_->FindClass(kUtility);
  jfieldID next = env_->GetStaticFieldID(clazz, "nextNetworkInfo",
                                         "Lio/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo;");
  env_->SetStaticObjectField(clazz, next, makeNetworkInfo("172.16.0.9", 2));
  services.refreshNetworkInfo();
  // Nothing to read: nothing goes on.
  env_->SetStaticObjectField(clazz, next, nullptr);
  services.refreshNetworkInfo();
  auto lock = bridge->notifier.lock();
  ASSERT_EQ(bridge->changes.size(), 1u);
  EXPECT_EQ(bridge->changes[0].localIp4, "172.16.0.9");
  EXPECT_EQ(bridge->changes[0].networkType, 2);
}

TEST_F(AndroidRtcBridgeObjectTest, BaseContextGetsTheAndroidBridgeAndStore) {
  setStaticInt(kAudioRoutingControllerClass, "currentRouting", 4);
  setStaticInt(kUtility, "androidVersion", 33);
  setStaticBool("simulator", true);
  std::unique_ptr<base::BaseContext> context = makeBaseContext();
  auto* bridge = dynamic_cast<AndroidRtcBridge*>(context->platformBridge());
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->engineType(), 5);
  auto* store = dynamic_cast<AndroidAudioSessionStore*>(context->audioSessionStore());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->hasController());

  EXPECT_EQ(store->collectDeviceFacts(), 0);
  const commons::DeviceInfo device = commons::deviceInfo().get();
  EXPECT_EQ(device.simulator, true);
  EXPECT_EQ(device.androidVersion, 33);
  EXPECT_EQ(device.audioRouting, 4);

  // The speakerphone, the foreground state and local video (event 14).
  setStaticInt(kUtility, "speakerphone", 1);
  setStaticBool("foreground", false);
  EXPECT_TRUE(store->isSpeakerphoneEnabled());
  EXPECT_FALSE(store->isApplicationInForeground());
  EXPECT_EQ(store->onLocalVideoEnabled(), 0);
  setStaticInt(kUtility, "speakerphone", 0);
  setStaticBool("foreground", true);
  EXPECT_FALSE(store->isSpeakerphoneEnabled());
  EXPECT_TRUE(store->isApplicationInForeground());

  // A phone-state change comes back to the controller as its event.
  const jobject utility = bridge->commonUtility();
  callVoid(utility, "reportPhoneChanged", "(ZII)V", JNI_TRUE, 13, 1);
  callVoid(utility, "reportPhoneChanged", "(ZII)V", JNI_FALSE, 20, 1);
  flushMajor();
  EXPECT_EQ(controllerCalls(store->controller()),
            (std::vector<std::string>{"init", "query", "event:14:0", "event:13:1", "event:20:1"}));
}

TEST_F(AndroidRtcBridgeObjectTest, GettersThatRaiseGiveTheirDefaults) {
  std::unique_ptr<base::BaseContext> context = makeBaseContext();
  auto* store = dynamic_cast<AndroidAudioSessionStore*>(context->audioSessionStore());
  ASSERT_NE(store, nullptr);
  setStaticInt(kUtility, "speakerphone", 1);
  setStaticBool("foreground", false);
  setStaticBool("simulator", true);
  struct Case {
    const char* failing;
    bool speakerphone;
    bool foreground;
    bool simulator_present_and_true;
  };
  const Case cases[] = {
      {"isSpeakerphoneEnabled", false, false, true},
      {"isAppInForeground", true, true, true},
      {"isSimulator", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    setFailing(c.failing);
    EXPECT_EQ(store->isSpeakerphoneEnabled(), c.speakerphone);
    EXPECT_EQ(store->isApplicationInForeground(), c.foreground);
    store->collectDeviceFacts();
    EXPECT_EQ(commons::deviceInfo().get().simulator == true, c.simulator_present_and_true);
    EXPECT_FALSE(env_->ExceptionCheck());
  }
}

// Java's reports reach the store's observers and, through the audio
// device's routing observer list, the audio device manager made over that
// device and so the application's observer: each change exactly once (the
// last report marks the end of the earlier ones).
TEST_F(AndroidRtcBridgeObjectTest, RouteReportsReachObserversAndDeviceInfoInOrder) {
  std::unique_ptr<base::BaseContext> context = makeBaseContext();
  auto* store = dynamic_cast<AndroidAudioSessionStore*>(context->audioSessionStore());
  ASSERT_NE(store, nullptr);
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> module = createDevicelessAudioDeviceModule();
  setAudioDeviceControlsProvider([module] {
    return std::make_shared<DeviceModuleControls>(module, module->sharedAudioObservers());
  });
  qovix_refptr<AudioDeviceManagerImpl> manager =
      AudioDeviceManagerImpl::create(commons::majorWorker(), store, nullptr);
  EXPECT_EQ(module->audioObservers()->total(), 1);
  ApplicationRouteObserver application;
  manager->registerObserver(&application);
  addAudioObserver(module->audioObservers(), &application);
  RecordingRoutingObserver first;
  RecordingRoutingObserver second;
  store->registerAudioRoutingObserver(&first);
  store->registerAudioRoutingObserver(&second);
  store->registerAudioRoutingObserver(&first);  // once only
  store->registerAudioRoutingObserver(nullptr);
  jobject controller = store->controller();
  callVoid(controller, "reportRouting", "(I)V", 3);
  callVoid(controller, "reportError", "(I)V", -5);
  callVoid(controller, "reportRouting", "(I)V", 1);
  callVoid(controller, "reportRouting", "(I)V", 104);
  ASSERT_TRUE(first.waitFor(4));
  ASSERT_TRUE(second.waitFor(4));
  const std::vector<std::string> expected = {"route:3", "error:-5", "route:1", "route:104"};
  EXPECT_EQ(first.seen(), expected);
  EXPECT_EQ(second.seen(), expected);
  EXPECT_EQ(application.waitFor("app:", 3), (std::vector<std::string>{"app:3", "app:1", "app:4"}));
  EXPECT_EQ(application.waitFor("device", 4),
            (std::vector<std::string>{"device:3", "device error:-5", "device:1", "device:104"}));
  EXPECT_EQ(commons::deviceInfo().get().audioRouting, 104);
  manager->unregisterObserver(&application);
  manager = nullptr;
  EXPECT_EQ(module->audioObservers()->total(), 1);
  removeAudioObserver(module->audioObservers(), &application);
  setAudioDeviceControlsProvider(nullptr);
  store->unregisterAudioRoutingObserver(&first);
  store->unregisterAudioRoutingObserver(&second);
}

TEST_F(AndroidRtcBridgeObjectTest, ReportPostedBeforeDestructionRunsBeforeDispose) {
  std::unique_ptr<base::BaseContext> context = makeBaseContext();
  auto* store = dynamic_cast<AndroidAudioSessionStore*>(context->audioSessionStore());
  ASSERT_NE(store, nullptr);
  RecordingRoutingObserver observer;
  store->registerAudioRoutingObserver(&observer);
  jobject controller = env_->NewGlobalRef(store->controller());
  jobject utility = env_->NewGlobalRef(
      dynamic_cast<AndroidRtcBridge*>(context->platformBridge())->commonUtility());
  // Hold the major worker so the report is still queued at the destruction.
  qovix::testing::Notifier gate;
  bool open = false;
  commons::majorWorker()->asyncCall(QOVIX_FROM_HERE, [&] { gate.waitUntil([&] { return open; }); });
  callVoid(controller, "reportRouting", "(I)V", 2);
  std::thread destroy([&] { context.reset(); });
  gate.update([&] { open = true; });
  destroy.join();
  EXPECT_EQ(observer.seen(), std::vector<std::string>{"route:2"});
  const std::vector<std::string> calls = controllerCalls(controller);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "dispose");
  EXPECT_EQ(nativeHandle(controller), 0);
  EXPECT_EQ(nativeHandle(utility), 0);
  // Reports after the disposal reach nothing.
  callVoid(controller, "reportRouting", "(I)V", 5);
  callVoid(utility, "reportPhoneChanged", "(ZII)V", JNI_TRUE, 10, 3);
  flushMajor();
  EXPECT_EQ(controllerCalls(controller).back(), "dispose");
  env_->DeleteGlobalRef(controller);
  env_->DeleteGlobalRef(utility);
}

TEST_F(AndroidRtcBridgeObjectTest, FailedInitializeIsLoggedAndTheStoreStaysUsable) {
  int failures = 0;
  platform::setAndroidLogHook(
      [&](int prio, const std::string& tag, const std::string& text) {
        if (prio == ANDROID_LOG_ERROR && tag == "qovix-jni" &&
            text == "Failed to initialize audio routing controller") {
          ++failures;
        }
      },
      true);
  setStaticInt(kAudioRoutingControllerClass, "initializeAnswer", -1);
  std::unique_ptr<base::BaseContext> context = makeBaseContext();
  setStaticInt(kAudioRoutingControllerClass, "initializeAnswer", 0);
  auto* store = dynamic_cast<AndroidAudioSessionStore*>(context->audioSessionStore());
  ASSERT_NE(store, nullptr);
  platform::clearAndroidLogHook();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(store->sendEvent(20, 1), 0);
  EXPECT_EQ(store->startAudioRoutingMonitoring(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
