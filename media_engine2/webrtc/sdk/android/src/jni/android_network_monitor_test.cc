// Network reports from the Java NetworkMonitor reaching a native monitor.

#include "media_engine2/webrtc/sdk/android/src/jni/android_network_monitor.h"

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/rtc_base/thread.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace jni {
namespace {

constexpr char kAutoDetect[] = "io/qovix/base/internal/NetworkMonitorAutoDetect";

// Runs the monitor's table changes on its own task queue, waiting for them.
class TestMonitor : public AndroidNetworkMonitor {
 public:
  TestMonitor()
      : AndroidNetworkMonitor([this](const char* location, const std::function<void()>& task) {
          rtc::Event done(false, false);
          queue_.Post([&] {
            on_monitor_thread_ = queue_.IsCurrentThread();
            last_location_ = location;
            task();
            done.Set();
          });
          done.Wait(rtc::Event::kForever);
        }),
        queue_("NetworkMonitor") {}

  void OnNetworksChanged() override {
    changed_on_caller_ = !queue_.IsCurrentThread();
    ++changes_;
  }

  rtc::TaskQueue queue_;
  std::atomic<int> changes_{0};
  bool on_monitor_thread_ = false;
  bool changed_on_caller_ = false;
  std::string last_location_;
};

NetworkAddress Ip(const char* text) {
  NetworkAddress address;
  address.family = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
  inet_pton(address.family, text, address.bytes.data());
  return address;
}

class NetworkMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    ASSERT_EQ(env_->PushLocalFrame(128), 0);
    jclass monitor_class = env_->FindClass("io/qovix/base/internal/NetworkMonitor");
    java_monitor_ =
        env_->NewObject(monitor_class, env_->GetMethodID(monitor_class, "<init>", "()V"));
    env_->CallVoidMethod(java_monitor_, env_->GetMethodID(monitor_class, "addObserver", "(J)V"),
                         JlongFromPointer(&monitor_));
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  void TearDown() override {
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  jobject Type(const char* name) {
    jclass clazz =
        env_->FindClass("io/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType");
    jfieldID field = env_->GetStaticFieldID(
        clazz, name, "Lio/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType;");
    return env_->GetStaticObjectField(clazz, field);
  }

  jobject Info(const char* name, const char* type, const char* underlying, jlong handle,
               const std::vector<std::vector<uint8_t>>& addresses) {
    jclass ip_class = env_->FindClass("io/qovix/base/internal/NetworkMonitorAutoDetect$IPAddress");
    jobjectArray array =
        env_->NewObjectArray(static_cast<jsize>(addresses.size()), ip_class, nullptr);
    for (size_t i = 0; i < addresses.size(); ++i) {
      jbyteArray bytes = env_->NewByteArray(static_cast<jsize>(addresses[i].size()));
      env_->SetByteArrayRegion(bytes, 0, static_cast<jsize>(addresses[i].size()),
                               reinterpret_cast<const jbyte*>(addresses[i].data()));
      jobject ip = env_->NewObject(ip_class, env_->GetMethodID(ip_class, "<init>", "([B)V"), bytes);
      env_->SetObjectArrayElement(array, static_cast<jsize>(i), ip);
    }
    jclass info_class = env_->FindClass((std::string(kAutoDetect) + "$NetworkInformation").c_str());
    jmethodID ctor = env_->GetMethodID(
        info_class, "<init>",
        "(Ljava/lang/String;Lio/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType;"
        "Lio/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType;J"
        "[Lio/qovix/base/internal/NetworkMonitorAutoDetect$IPAddress;)V");
    return env_->NewObject(info_class, ctor, NativeToJavaString(env_, name).Release(), Type(type),
                           Type(underlying), handle, array);
  }

  void Connect(jobject info) {
    jclass clazz = env_->GetObjectClass(java_monitor_);
    env_->CallVoidMethod(
        java_monitor_,
        env_->GetMethodID(
            clazz, "notifyNetworkConnect",
            "(Lio/qovix/base/internal/NetworkMonitorAutoDetect$NetworkInformation;)V"),
        info);
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  void Disconnect(jlong handle) {
    jclass clazz = env_->GetObjectClass(java_monitor_);
    env_->CallVoidMethod(java_monitor_, env_->GetMethodID(clazz, "notifyNetworkDisconnect", "(J)V"),
                         handle);
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  void ActiveList(const std::vector<jobject>& infos) {
    jclass info_class = env_->FindClass((std::string(kAutoDetect) + "$NetworkInformation").c_str());
    jobjectArray array =
        env_->NewObjectArray(static_cast<jsize>(infos.size()), info_class, nullptr);
    for (size_t i = 0; i < infos.size(); ++i) {
      env_->SetObjectArrayElement(array, static_cast<jsize>(i), infos[i]);
    }
    jclass clazz = env_->GetObjectClass(java_monitor_);
    env_->CallVoidMethod(
        java_monitor_,
        env_->GetMethodID(
            clazz, "notifyActiveNetworkList",
            "([Lio/qovix/base/internal/NetworkMonitorAutoDetect$NetworkInformation;)V"),
        array);
    ASSERT_FALSE(env_->ExceptionCheck());
  }

  JNIEnv* env_ = nullptr;
  TestMonitor monitor_;
  jobject java_monitor_ = nullptr;
};

const std::vector<uint8_t> kA = {192, 0, 2, 1};
const std::vector<uint8_t> kB = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST_F(NetworkMonitorTest, JavaConnectReachesTheNativeObserver) {
  Connect(Info("wlan0", "CONNECTION_WIFI", "CONNECTION_NONE", 5, {kA, kB}));
  EXPECT_EQ(monitor_.changes_.load(), 1);
  EXPECT_TRUE(monitor_.on_monitor_thread_) << "tables change on the monitor thread";
  EXPECT_EQ(monitor_.last_location_, "OnNetworkConnected");
  EXPECT_TRUE(monitor_.changed_on_caller_);
  EXPECT_EQ(monitor_.GetAdapterType("wlan0"), ADAPTER_TYPE_WIFI);
  EXPECT_EQ(monitor_.FindNetworkHandleFromAddress(Ip("192.0.2.1")), 5);
  EXPECT_EQ(monitor_.FindNetworkHandleFromAddress(Ip("2001:db8::1")), 5);
  auto info = monitor_.FindNetworkInformation(5);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->ToString(),
            "NetInfo[name wlan0; handle 5; type 2; address 192.0.2.1 2001:db8::1]");
  // IPv4 keeps its four bytes first, then twelve zeros.
  EXPECT_EQ(info->ip_addresses[0].family, AF_INET);
  EXPECT_EQ(info->ip_addresses[0].bytes,
            (std::array<uint8_t, 16>{192, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  jclass clazz = env_->GetObjectClass(java_monitor_);
  env_->CallVoidMethod(java_monitor_,
                       env_->GetMethodID(clazz, "notifyConnectionTypeChanged", "()V"));
  EXPECT_EQ(monitor_.changes_.load(), 2);
}

TEST_F(NetworkMonitorTest, ConnectionTypesMapToAdapterKinds) {
  Connect(Info("tun0", "CONNECTION_VPN", "CONNECTION_WIFI", 1, {}));
  Connect(Info("bt0", "CONNECTION_BLUETOOTH", "CONNECTION_WIFI", 2, {}));
  Connect(Info("odd0", "CONNECTION_UNKNOWN", "CONNECTION_NONE", 3, {}));
  Connect(Info("rmnet0", "CONNECTION_3G", "CONNECTION_NONE", 4, {}));
  EXPECT_EQ(monitor_.GetAdapterType("tun0"), ADAPTER_TYPE_VPN);
  EXPECT_EQ(monitor_.GetVpnUnderlyingAdapterType("tun0"), ADAPTER_TYPE_WIFI);
  EXPECT_EQ(monitor_.GetAdapterType("bt0"), ADAPTER_TYPE_VPN);
  EXPECT_EQ(monitor_.GetVpnUnderlyingAdapterType("bt0"), ADAPTER_TYPE_UNKNOWN);
  EXPECT_EQ(monitor_.GetAdapterType("odd0"), ADAPTER_TYPE_UNKNOWN);
  EXPECT_EQ(monitor_.GetAdapterType("rmnet0"), ADAPTER_TYPE_CELLULAR);
  EXPECT_EQ(monitor_.FindNetworkInformation(1)->ToString(),
            "NetInfo[name tun0; handle 1; type 8; underlying_type_for_vpn 2; address]");
  EXPECT_EQ(monitor_.FindNetworkInformation(2)->ToString(),
            "NetInfo[name bt0; handle 2; type 7; address]");
  EXPECT_EQ(monitor_.FindNetworkInformation(3)->type, NETWORK_UNKNOWN);
}

TEST_F(NetworkMonitorTest, DisconnectRemovesTheRecordsAddresses) {
  Connect(Info("wlan0", "CONNECTION_WIFI", "CONNECTION_NONE", 5, {kA, kB}));
  Connect(Info("eth0", "CONNECTION_ETHERNET", "CONNECTION_NONE", 6, {kB}));
  EXPECT_EQ(monitor_.FindNetworkHandleFromAddress(Ip("2001:db8::1")), 6);
  Disconnect(5);
  EXPECT_EQ(monitor_.last_location_, "OnNetworkDisconnected");
  EXPECT_FALSE(monitor_.FindNetworkHandleFromAddress(Ip("192.0.2.1")).has_value());
  EXPECT_FALSE(monitor_.FindNetworkHandleFromAddress(Ip("2001:db8::1")).has_value());
  EXPECT_FALSE(monitor_.FindNetworkInformation(5).has_value());
  EXPECT_TRUE(monitor_.FindNetworkInformation(6).has_value());
  Disconnect(99);  // unknown: ignored
  EXPECT_EQ(monitor_.changes_.load(), 2) << "disconnects do not report a change";
  EXPECT_EQ(monitor_.GetAdapterType("wlan0"), ADAPTER_TYPE_WIFI) << "adapter kinds stay";
}

TEST_F(NetworkMonitorTest, FullListReplacesRecordsButKeepsAdapterKinds) {
  Connect(Info("wlan0", "CONNECTION_WIFI", "CONNECTION_NONE", 5, {kA}));
  ActiveList({Info("eth0", "CONNECTION_ETHERNET", "CONNECTION_NONE", 7, {kB}),
              Info("rmnet0", "CONNECTION_4G", "CONNECTION_NONE", 8, {})});
  EXPECT_FALSE(monitor_.FindNetworkInformation(5).has_value());
  EXPECT_FALSE(monitor_.FindNetworkHandleFromAddress(Ip("192.0.2.1")).has_value());
  EXPECT_EQ(monitor_.FindNetworkHandleFromAddress(Ip("2001:db8::1")), 7);
  EXPECT_TRUE(monitor_.FindNetworkInformation(8).has_value());
  EXPECT_EQ(monitor_.GetAdapterType("wlan0"), ADAPTER_TYPE_WIFI);
  EXPECT_EQ(monitor_.changes_.load(), 1);
}

TEST_F(NetworkMonitorTest, AddressOfAnUnknownLengthIsSkipped) {
  Connect(Info("wlan0", "CONNECTION_WIFI", "CONNECTION_NONE", 5, {{1, 2, 3, 4, 5, 6, 7, 8}, kA}));
  auto info = monitor_.FindNetworkInformation(5);
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->ip_addresses.size(), 1u);
  EXPECT_EQ(info->ip_addresses[0].ToString(), "192.0.2.1");
}

TEST_F(NetworkMonitorTest, ReportsRacingFromJavaThreadsKeepTheTablesWhole) {
  std::vector<std::thread> threads;
  jobject global_monitor = env_->NewGlobalRef(java_monitor_);
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      JNIEnv* env = GetJniEnv();
      jclass clazz = env->GetObjectClass(global_monitor);
      jmethodID disconnect = env->GetMethodID(clazz, "notifyNetworkDisconnect", "(J)V");
      // Handles the list never holds: only the tables' consistency is at stake.
      for (int i = 0; i < 20; ++i) {
        env->CallVoidMethod(global_monitor, disconnect, jlong{1000 + t * 100 + i});
        EXPECT_FALSE(env->ExceptionCheck());
      }
      env->DeleteLocalRef(clazz);
    });
  }
  for (int i = 0; i < 10; ++i) {
    ActiveList({Info("eth0", "CONNECTION_ETHERNET", "CONNECTION_NONE", 7, {kB})});
  }
  for (auto& t : threads) t.join();
  env_->DeleteGlobalRef(global_monitor);
  EXPECT_EQ(monitor_.FindNetworkHandleFromAddress(Ip("2001:db8::1")), 7);
}

// A monitor living on a media-engine thread: connects run there, and the
// engine's addresses find the network they belong to.
TEST(NetworkMonitorThreadTest, ConnectRunsOnTheMonitorThreadAndMapsEngineAddresses) {
  std::unique_ptr<rtc::Thread> thread = rtc::Thread::Create();
  ASSERT_TRUE(thread->Start());
  AndroidNetworkMonitor monitor(AndroidNetworkMonitor::InvokerOnThread(thread.get()));
  NetworkInformation info;
  info.interface_name = "wlan0";
  info.handle = 77;
  info.type = NETWORK_WIFI;
  info.ip_addresses.push_back(NetworkAddress::FromIPAddress(rtc::IPAddress(0x0A000102u)));
  monitor.NotifyOfNetworkConnect(info);
  EXPECT_EQ(monitor.GetAdapterType("wlan0"), ADAPTER_TYPE_WIFI);
  absl::optional<NetworkHandle> handle = monitor.FindNetworkHandleFromAddress(
      NetworkAddress::FromIPAddress(rtc::IPAddress(0x0A000102u)));
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(*handle, 77);
  EXPECT_EQ(info.ip_addresses[0].ToIPAddress().toText(), "10.0.1.2");
  EXPECT_EQ(NetworkAddress().ToIPAddress().family(), AF_UNSPEC);
  thread->Stop();
}

}  // namespace
}  // namespace jni
}  // namespace webrtc
