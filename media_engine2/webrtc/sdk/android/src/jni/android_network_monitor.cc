#include "media_engine2/webrtc/sdk/android/src/jni/android_network_monitor.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/thread.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"

namespace webrtc {
namespace jni {

NetworkType NetworkTypeFromJavaName(const std::string& name) {
  static const std::pair<const char*, NetworkType> kNames[] = {
      {"CONNECTION_ETHERNET", NETWORK_ETHERNET},
      {"CONNECTION_WIFI", NETWORK_WIFI},
      {"CONNECTION_4G", NETWORK_4G},
      {"CONNECTION_3G", NETWORK_3G},
      {"CONNECTION_2G", NETWORK_2G},
      {"CONNECTION_UNKNOWN_CELLULAR", NETWORK_UNKNOWN_CELLULAR},
      {"CONNECTION_BLUETOOTH", NETWORK_BLUETOOTH},
      {"CONNECTION_VPN", NETWORK_VPN},
      {"CONNECTION_NONE", NETWORK_NONE},
  };
  for (const auto& entry : kNames) {
    if (name == entry.first) return entry.second;
  }
  return NETWORK_UNKNOWN;
}

AdapterType AdapterTypeFromNetworkType(NetworkType type) {
  switch (type) {
    case NETWORK_ETHERNET:
      return ADAPTER_TYPE_ETHERNET;
    case NETWORK_WIFI:
      return ADAPTER_TYPE_WIFI;
    case NETWORK_4G:
    case NETWORK_3G:
    case NETWORK_2G:
    case NETWORK_UNKNOWN_CELLULAR:
      return ADAPTER_TYPE_CELLULAR;
    case NETWORK_BLUETOOTH:
    case NETWORK_VPN:
      return ADAPTER_TYPE_VPN;
    default:
      return ADAPTER_TYPE_UNKNOWN;
  }
}

std::string NetworkAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {0};
  if (family != AF_INET && family != AF_INET6) return std::string();
  inet_ntop(family, bytes.data(), text, sizeof(text));
  return text;
}

bool NetworkAddress::operator<(const NetworkAddress& other) const {
  if (family != other.family) return family < other.family;
  return bytes < other.bytes;
}

bool NetworkAddress::operator==(const NetworkAddress& other) const {
  return family == other.family && bytes == other.bytes;
}

std::string NetworkInformation::ToString() const {
  std::string out = "NetInfo[name " + interface_name + "; handle " + std::to_string(handle) +
                    "; type " + std::to_string(type);
  if (type == NETWORK_VPN) {
    out += "; underlying_type_for_vpn " + std::to_string(underlying_type_for_vpn);
  }
  out += "; address";
  for (const NetworkAddress& address : ip_addresses) out += " " + address.ToString();
  out += "]";
  return out;
}

rtc::IPAddress NetworkAddress::ToIPAddress() const {
  if (family == AF_INET) {
    in_addr ip4;
    memcpy(&ip4, bytes.data(), sizeof(ip4));
    return rtc::IPAddress(ip4);
  }
  if (family == AF_INET6) {
    in6_addr ip6;
    memcpy(&ip6, bytes.data(), sizeof(ip6));
    return rtc::IPAddress(ip6);
  }
  return rtc::IPAddress();
}

NetworkAddress NetworkAddress::FromIPAddress(const rtc::IPAddress& address) {
  NetworkAddress out;
  if (address.family() == AF_INET) {
    out.family = AF_INET;
    in_addr ip4 = address.ipv4Bytes();
    memcpy(out.bytes.data(), &ip4, sizeof(ip4));
  } else if (address.family() == AF_INET6) {
    out.family = AF_INET6;
    in6_addr ip6 = address.ipv6Bytes();
    memcpy(out.bytes.data(), &ip6, sizeof(ip6));
  }
  return out;
}

AndroidNetworkMonitor::SyncInvoker AndroidNetworkMonitor::InvokerOnThread(rtc::Thread* thread) {
  return [thread](const char* location, const std::function<void()>& task) {
    thread->Invoke<void>(rtc::SourceLocation(location, __FILE__), [&task] { task(); });
  };
}

AndroidNetworkMonitor::AndroidNetworkMonitor(SyncInvoker invoke_on_monitor_thread)
    : invoke_on_monitor_thread_(std::move(invoke_on_monitor_thread)) {}

AndroidNetworkMonitor::~AndroidNetworkMonitor() = default;

void AndroidNetworkMonitor::ConnectLocked(const NetworkInformation& info) {
  RTC_LOG(LS_INFO) << "Network connected: " << info.ToString();
  adapter_type_by_name_[info.interface_name] = AdapterTypeFromNetworkType(info.type);
  if (info.type == NETWORK_VPN) {
    vpn_underlying_adapter_type_by_name_[info.interface_name] =
        AdapterTypeFromNetworkType(info.underlying_type_for_vpn);
  }
  network_info_by_handle_[info.handle] = info;
  for (const NetworkAddress& address : info.ip_addresses) {
    network_handle_by_address_[address] = info.handle;
  }
}

void AndroidNetworkMonitor::DisconnectLocked(NetworkHandle handle) {
  auto it = network_info_by_handle_.find(handle);
  if (it == network_info_by_handle_.end()) return;
  for (const NetworkAddress& address : it->second.ip_addresses) {
    network_handle_by_address_.erase(address);
  }
  network_info_by_handle_.erase(it);
}

void AndroidNetworkMonitor::NotifyOfNetworkConnect(const NetworkInformation& info) {
  invoke_on_monitor_thread_("OnNetworkConnected", [this, &info] {
    std::lock_guard<std::mutex> lock(mutex_);
    ConnectLocked(info);
  });
}

void AndroidNetworkMonitor::NotifyOfNetworkDisconnect(NetworkHandle handle) {
  RTC_LOG(LS_INFO) << "Network disconnected for handle " << handle;
  invoke_on_monitor_thread_("OnNetworkDisconnected", [this, handle] {
    std::lock_guard<std::mutex> lock(mutex_);
    DisconnectLocked(handle);
  });
}

void AndroidNetworkMonitor::SetNetworkInfos(const std::vector<NetworkInformation>& infos) {
  // One lock hold: readers see the old list or the new one, never a part.
  std::lock_guard<std::mutex> lock(mutex_);
  network_handle_by_address_.clear();
  network_info_by_handle_.clear();
  RTC_LOG(LS_INFO) << "Android network monitor found " << infos.size() << " networks";
  for (const NetworkInformation& info : infos) ConnectLocked(info);
}

AdapterType AndroidNetworkMonitor::GetAdapterType(const std::string& interface_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = adapter_type_by_name_.find(interface_name);
  return it == adapter_type_by_name_.end() ? ADAPTER_TYPE_UNKNOWN : it->second;
}

AdapterType AndroidNetworkMonitor::GetVpnUnderlyingAdapterType(
    const std::string& interface_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = vpn_underlying_adapter_type_by_name_.find(interface_name);
  return it == vpn_underlying_adapter_type_by_name_.end() ? ADAPTER_TYPE_UNKNOWN : it->second;
}

absl::optional<NetworkHandle> AndroidNetworkMonitor::FindNetworkHandleFromAddress(
    const NetworkAddress& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = network_handle_by_address_.find(address);
  if (it == network_handle_by_address_.end()) return absl::nullopt;
  return it->second;
}

absl::optional<NetworkInformation> AndroidNetworkMonitor::FindNetworkInformation(
    NetworkHandle handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = network_info_by_handle_.find(handle);
  if (it == network_info_by_handle_.end()) return absl::nullopt;
  return it->second;
}

namespace {

constexpr char kNetInfoClass[] =
    "io/qovix/base/internal/NetworkMonitorAutoDetect$NetworkInformation";
constexpr char kIpAddressClass[] = "io/qovix/base/internal/NetworkMonitorAutoDetect$IPAddress";
constexpr char kConnectionTypeSig[] =
    "()Lio/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType;";

std::atomic<jclass> g_net_info_class{nullptr};
std::atomic<jclass> g_ip_address_class{nullptr};
std::atomic<jmethodID> g_get_name{nullptr};
std::atomic<jmethodID> g_get_handle{nullptr};
std::atomic<jmethodID> g_get_type{nullptr};
std::atomic<jmethodID> g_get_underlying_type{nullptr};
std::atomic<jmethodID> g_get_addresses{nullptr};
std::atomic<jmethodID> g_get_address{nullptr};

// A Java failure while reading a report drops the report: the monitor keeps
// working on the next one.
bool JavaFailed(JNIEnv* env, const char* site) { return ClearPendingException(env, site); }

absl::optional<NetworkAddress> ReadIpAddress(JNIEnv* env, jobject j_address) {
  jclass clazz = LazyGetClass(env, kIpAddressClass, &g_ip_address_class);
  JavaLocalRef<jbyteArray> bytes(
      env, static_cast<jbyteArray>(env->CallObjectMethod(
               j_address, LazyGetMethodId(env, clazz, "getAddress", "()[B", &g_get_address))));
  if (JavaFailed(env, "getAddress") || bytes.is_null()) return absl::nullopt;
  const jsize length = env->GetArrayLength(bytes.obj());
  if (length != 4 && length != 16) {
    RTC_LOG(LS_ERROR) << "Ignoring an IP address of " << length << " bytes";
    return absl::nullopt;
  }
  NetworkAddress address;
  address.family = length == 4 ? AF_INET : AF_INET6;
  env->GetByteArrayRegion(bytes.obj(), 0, length, reinterpret_cast<jbyte*>(address.bytes.data()));
  if (JavaFailed(env, "Error during JavaToNativeIpAddress")) return absl::nullopt;
  return address;
}

NetworkType ReadConnectionType(JNIEnv* env, jobject j_type) {
  if (j_type == nullptr) return NETWORK_UNKNOWN;
  return NetworkTypeFromJavaName(JavaEnumNameToStdString(env, j_type));
}

absl::optional<NetworkInformation> ReadNetInfo(JNIEnv* env, jobject j_info) {
  if (j_info == nullptr) return absl::nullopt;
  ScopedJniLocalFrame frame(env);
  jclass clazz = LazyGetClass(env, kNetInfoClass, &g_net_info_class);
  NetworkInformation info;
  jobject name = env->CallObjectMethod(
      j_info, LazyGetMethodId(env, clazz, "getName", "()Ljava/lang/String;", &g_get_name));
  if (JavaFailed(env, "getName") || name == nullptr) return absl::nullopt;
  info.interface_name = JavaToStdString(env, static_cast<jstring>(name));
  info.handle =
      env->CallLongMethod(j_info, LazyGetMethodId(env, clazz, "getHandle", "()J", &g_get_handle));
  if (JavaFailed(env, "getHandle")) return absl::nullopt;
  jobject type = env->CallObjectMethod(
      j_info, LazyGetMethodId(env, clazz, "getConnectionType", kConnectionTypeSig, &g_get_type));
  if (JavaFailed(env, "getConnectionType")) return absl::nullopt;
  info.type = ReadConnectionType(env, type);
  jobject underlying =
      env->CallObjectMethod(j_info, LazyGetMethodId(env, clazz, "getUnderlyingConnectionTypeForVpn",
                                                    kConnectionTypeSig, &g_get_underlying_type));
  if (JavaFailed(env, "getUnderlyingConnectionTypeForVpn")) return absl::nullopt;
  info.underlying_type_for_vpn = ReadConnectionType(env, underlying);
  auto addresses = static_cast<jobjectArray>(env->CallObjectMethod(
      j_info, LazyGetMethodId(env, clazz, "getIpAddresses",
                              "()[Lio/qovix/base/internal/NetworkMonitorAutoDetect$IPAddress;",
                              &g_get_addresses)));
  if (JavaFailed(env, "getIpAddresses")) return absl::nullopt;
  if (addresses != nullptr) {
    for (auto& address : JavaArrayToVector<absl::optional<NetworkAddress>>(
             env, addresses, [](JNIEnv*e, const JavaLocalRef<jobject>&element) {
               return element.is_null() ? absl::nullopt : ReadIpAddress(e, element.obj());
             })) {
      if (address) info.ip_addresses.push_back(*address);
    }
  }
  return info;
}

AndroidNetworkMonitor* MonitorFrom(jlong j_monitor) {
  return PointerFromJlong<AndroidNetworkMonitor>(j_monitor);
}

}  // namespace

}  // namespace jni
}  // namespace webrtc

using webrtc::jni::MonitorFrom;

void JNICALL Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyConnectionTypeChanged(
    JNIEnv*, jobject, jlong j_monitor) {
  if (j_monitor == 0) return;
  MonitorFrom(j_monitor)->OnNetworksChanged();
}

void JNICALL Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfNetworkConnect(
    JNIEnv* env, jobject, jlong j_monitor, jobject j_info) {
  if (j_monitor == 0) return;
  absl::optional<webrtc::jni::NetworkInformation> info = webrtc::jni::ReadNetInfo(env, j_info);
  if (!info) {
    RTC_LOG(LS_ERROR) << "Unreadable network record dropped";
    return;
  }
  webrtc::jni::AndroidNetworkMonitor* monitor = MonitorFrom(j_monitor);
  monitor->NotifyOfNetworkConnect(*info);
  monitor->OnNetworksChanged();
}

void JNICALL Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfNetworkDisconnect(
    JNIEnv*, jobject, jlong j_monitor, jlong handle) {
  if (j_monitor == 0) return;
  MonitorFrom(j_monitor)->NotifyOfNetworkDisconnect(handle);
}

void JNICALL Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfActiveNetworkList(
    JNIEnv* env, jobject, jlong j_monitor, jobjectArray j_infos) {
  if (j_monitor == 0 || j_infos == nullptr) return;
  std::vector<webrtc::jni::NetworkInformation> infos;
  for (auto& info : webrtc::JavaArrayToVector<absl::optional<webrtc::jni::NetworkInformation>>(
           env, j_infos, [](JNIEnv*e, const webrtc::JavaLocalRef<jobject>&element) {
             return webrtc::jni::ReadNetInfo(e, element.obj());
           })) {
    if (info) infos.push_back(std::move(*info));
  }
  MonitorFrom(j_monitor)->SetNetworkInfos(infos);
}
