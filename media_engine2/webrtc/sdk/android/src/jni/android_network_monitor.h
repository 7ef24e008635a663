#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_ANDROID_NETWORK_MONITOR_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_ANDROID_NETWORK_MONITOR_H_

// The native side of the Java NetworkMonitor. Java reports networks to the
// native monitor whose address it holds as a long; the monitor keeps four
// tables (adapter kind and VPN underlying adapter kind by interface name,
// network handle by address, network record by handle).
// Thread: any; connects and disconnects run synchronously on the monitor's
// thread, a full list on the Java caller's thread. The tables are guarded by
// one mutex, so readers and both kinds of writers may be on any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/ip_address.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {
namespace jni {

enum NetworkType : int32_t {
  NETWORK_UNKNOWN = 0,
  NETWORK_ETHERNET = 1,
  NETWORK_WIFI = 2,
  NETWORK_4G = 3,
  NETWORK_3G = 4,
  NETWORK_2G = 5,
  NETWORK_UNKNOWN_CELLULAR = 6,
  NETWORK_BLUETOOTH = 7,
  NETWORK_VPN = 8,
  NETWORK_NONE = 9,
};

enum AdapterType : int32_t {
  ADAPTER_TYPE_UNKNOWN = 0,
  ADAPTER_TYPE_ETHERNET = 1,
  ADAPTER_TYPE_WIFI = 2,
  ADAPTER_TYPE_CELLULAR = 4,
  ADAPTER_TYPE_VPN = 8,
};

using NetworkHandle = int64_t;

NetworkType NetworkTypeFromJavaName(const std::string& enum_name);
AdapterType AdapterTypeFromNetworkType(NetworkType type);

// An interface address as Java reports it: family 2 (IPv4, first 4 bytes in
// network order, the rest zero) or 10 (IPv6).
struct NetworkAddress {
  int family = 0;
  std::array<uint8_t, 16> bytes{};

  std::string ToString() const;
  bool operator<(const NetworkAddress& other) const;
  bool operator==(const NetworkAddress& other) const;
  // The media engine's form of the address; the empty address for a family
  // other than 2 or 10.
  rtc::IPAddress ToIPAddress() const;
  static NetworkAddress FromIPAddress(const rtc::IPAddress& address);
};

struct NetworkInformation {
  std::string interface_name;
  NetworkHandle handle = 0;
  NetworkType type = NETWORK_UNKNOWN;
  NetworkType underlying_type_for_vpn = NETWORK_UNKNOWN;
  std::vector<NetworkAddress> ip_addresses;

  std::string ToString() const;
};

class AndroidNetworkMonitor {
 public:
  // Runs a task on the monitor thread and returns once it has run there.
  using SyncInvoker = std::function<void(const char* location, const std::function<void()>& task)>;

  explicit AndroidNetworkMonitor(SyncInvoker invoke_on_monitor_thread);
  // The invoker of a monitor that lives on a media-engine thread: each task
  // runs there through Thread::Invoke, named by its location.
  static SyncInvoker InvokerOnThread(rtc::Thread* thread);
  virtual ~AndroidNetworkMonitor();
  AndroidNetworkMonitor(const AndroidNetworkMonitor&) = delete;
  AndroidNetworkMonitor& operator=(const AndroidNetworkMonitor&) = delete;

  // Told on the Java caller's thread after a connect or a type change.
  virtual void OnNetworksChanged() {}

  // Entered from the natives.
  void NotifyOfNetworkConnect(const NetworkInformation& info);
  void NotifyOfNetworkDisconnect(NetworkHandle handle);
  void SetNetworkInfos(const std::vector<NetworkInformation>& infos);

  AdapterType GetAdapterType(const std::string& interface_name) const;
  AdapterType GetVpnUnderlyingAdapterType(const std::string& interface_name) const;
  absl::optional<NetworkHandle> FindNetworkHandleFromAddress(const NetworkAddress& address) const;
  absl::optional<NetworkInformation> FindNetworkInformation(NetworkHandle handle) const;

 private:
  void ConnectLocked(const NetworkInformation& info);
  void DisconnectLocked(NetworkHandle handle);

  const SyncInvoker invoke_on_monitor_thread_;
  mutable std::mutex mutex_;
  std::map<std::string, AdapterType> adapter_type_by_name_;
  std::map<std::string, AdapterType> vpn_underlying_adapter_type_by_name_;
  std::map<NetworkAddress, NetworkHandle> network_handle_by_address_;
  std::map<NetworkHandle, NetworkInformation> network_info_by_handle_;
};

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_ANDROID_NETWORK_MONITOR_H_
