#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_ANDROID_BRIDGE_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_ANDROID_BRIDGE_H_

// The base context's link to the platform: network facts, the device's
// local addresses and battery, and the start and stop of the platform's
// audio glue. On Android the Java layer answers (JNI); elsewhere the Linux
// stand-in reads the kernel's interface list, /proc/net/route,
// /proc/net/ipv6_route and resolv.conf.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/network_monitor.h"

namespace qovix {
namespace base {

class AudioSessionStore;
class BaseContext;

constexpr int kBatteryLevelUnknown = 255;

// Thread: the major worker makes and uses it.
class RtcAndroidBridge {
 public:
  virtual ~RtcAndroidBridge() = default;
  // Fills `info` with the current network; true when it did.
  virtual bool getNetworkInfo(NetworkInfo* info) = 0;
  // The device's local addresses, the preferred one first.
  virtual std::vector<std::string> getLocalHostList() = 0;
  // 0-100, or kBatteryLevelUnknown.
  virtual int batteryLevel() = 0;
  // Hands the device values to the platform's audio options.
  virtual void start(int32_t magic_id, bool low_cpu_device) = 0;
  virtual void stop() = 0;
  // Reads the current network and hands it to the base context's network
  // monitor: 0, or -1 when nothing could be read. Called before a join and
  // an echo test; the base has nothing to read and answers 0.
  virtual int notifyNetworkChange() { return 0; }
  // The audio session store of the base context; the platform-neutral one
  // unless the platform has its own.
  virtual std::unique_ptr<AudioSessionStore> makeAudioSessionStore();
};

// Where the Linux stand-in reads its facts.
struct LinuxNetworkPaths {
  std::string route = "/proc/net/route";
  std::string ipv6Route = "/proc/net/ipv6_route";
  std::string resolvConf = "/etc/resolv.conf";
};

struct DefaultRoute {
  std::string interfaceName;
  std::string gateway;  // dotted quad
};

// The first default route (destination 0, up, via a gateway) of a
// /proc/net/route text; false when there is none.
bool parseDefaultRoute(const std::string& text, DefaultRoute* route);
// The next hop of the first IPv6 default route of a /proc/net/ipv6_route
// text, or "".
std::string parseIpv6DefaultGateway(const std::string& text);
// The "nameserver" addresses of a resolv.conf text, in order.
std::vector<std::string> parseNameServers(const std::string& text);

class LinuxPlatformBridge : public RtcAndroidBridge {
 public:
  explicit LinuxPlatformBridge(LinuxNetworkPaths paths = LinuxNetworkPaths());

  bool getNetworkInfo(NetworkInfo* info) override;
  std::vector<std::string> getLocalHostList() override;
  int batteryLevel() override { return kBatteryLevelUnknown; }
  void start(int32_t magic_id, bool low_cpu_device) override;
  void stop() override { started_ = false; }

  int32_t magicId() const { return magic_id_; }
  bool lowCpuDevice() const { return low_cpu_device_; }
  bool started() const { return started_; }

 private:
  LinuxNetworkPaths paths_;
  int32_t magic_id_ = 0;
  bool low_cpu_device_ = false;
  bool started_ = false;
};

// Makes the bridge of a base context; the Linux stand-in without a maker.
using PlatformBridgeMaker = std::function<std::unique_ptr<RtcAndroidBridge>(BaseContext*)>;
void setPlatformBridgeMaker(PlatformBridgeMaker maker);
std::unique_ptr<RtcAndroidBridge> makePlatformBridge(BaseContext* context);

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_ANDROID_BRIDGE_H_
