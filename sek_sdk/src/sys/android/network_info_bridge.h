#ifndef SEK_SDK_SRC_SYS_ANDROID_NETWORK_INFO_BRIDGE_H_
#define SEK_SDK_SRC_SYS_ANDROID_NETWORK_INFO_BRIDGE_H_

// The pull form of the Android network refresh: before a join the connection
// asks for the current network state, which is read from the Java
// CommonUtility (getNetworkInfo, a CommonUtility$MediaNetworkInfo) and
// handed to the base context's network monitor.
//
//   NetworkInfoBridge bridge(env, common_utility, &monitor);
//   if (bridge.notifyNetworkChange() != 0) { /* no information */ }
//
// Every Java exception is cleared and logged; the read then fails.
//
// Thread: any thread attached to the JVM (attached on need).

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace qovix {
namespace rtc {

// The network state as Java reports it.
struct MediaNetworkInfo {
  std::string localIp4;
  std::string gatewayIp4;
  std::string localIp6;
  std::string gatewayIp6;
  std::vector<std::string> dnsList;
  int32_t networkType = 0;
  int32_t networkSubtype = 0;
  int32_t signalLevel = 0;
  int32_t rssi = 0;
  int32_t asu = 0;
  std::string ssid;
  std::string bssid;
};

// Where a network change goes: the base context's network monitor, which
// copies the record and returns at once.
class INetworkChangeSink {
 public:
  virtual void onNetworkChanged(const MediaNetworkInfo& info) = 0;

 protected:
  virtual ~INetworkChangeSink() = default;
};

// Reads a CommonUtility$MediaNetworkInfo into `out` (a null text leaves its
// member empty, a null DNS list gives an empty list). False for a null
// object or a Java exception (cleared).
bool readMediaNetworkInfo(JNIEnv* env, jobject info, MediaNetworkInfo* out);

class NetworkInfoBridge {
 public:
  // `common_utility` (a CommonUtility, may be null) is held globally;
  // `sink` (may be null) outlives the bridge.
  NetworkInfoBridge(JNIEnv* env, jobject common_utility, INetworkChangeSink* sink);

  // The current state from Java; false without a CommonUtility or answer.
  bool getNetworkInfo(MediaNetworkInfo* out);
  // 0 when the state was read and passed to the sink; -1 otherwise.
  int notifyNetworkChange();

 private:
  webrtc::JavaGlobalRef<jobject> common_utility_;
  INetworkChangeSink* const sink_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_NETWORK_INFO_BRIDGE_H_
