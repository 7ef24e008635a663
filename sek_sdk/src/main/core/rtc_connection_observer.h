#ifndef SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_OBSERVER_H_
#define SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_OBSERVER_H_

// What a connection tells its observers (the engine layer's channel proxy is
// the usual one). The legacy event proxy calls these on the callback worker,
// each with its own copies of the arguments; texts are never null. Every
// operation has an empty default body.
//
//   class ChannelWatcher : public IRtcConnectionObserver {
//     void onConnected(const TConnectionInfo& info, int reason) override { ... }
//   };
//   connection->registerObserver(&watcher);
//
// Thread: the callback worker.

#include <cstddef>
#include <cstdint>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"

namespace qovix {
namespace rtc {

// Reasons the proxy passes on its own.
constexpr int kConnectionReasonJoinSuccess = 1;
constexpr int kConnectionReasonLeaveChannel = 5;
constexpr int kConnectionReasonRejoinSuccess = 15;
constexpr int kConnectionReasonLostPeriodPassed = 16;

class IRtcConnectionObserver {
 public:
  virtual ~IRtcConnectionObserver() = default;

  virtual void onConnected(const TConnectionInfo& info, int reason) {
    (void)info;
    (void)reason;
  }
  virtual void onDisconnected(const TConnectionInfo& info, int reason) {
    (void)info;
    (void)reason;
  }
  virtual void onConnecting(const TConnectionInfo& info, int reason) {
    (void)info;
    (void)reason;
  }
  virtual void onReconnecting(const TConnectionInfo& info, int reason) {
    (void)info;
    (void)reason;
  }
  virtual void onReconnected(const TConnectionInfo& info, int reason) {
    (void)info;
    (void)reason;
  }
  virtual void onConnectionLost(const TConnectionInfo& info) { (void)info; }
  virtual void onLastmileQuality(int quality) { (void)quality; }
  virtual void onLastmileProbeResult(const LastmileProbeResult& result) { (void)result; }
  virtual void onTokenPrivilegeWillExpire(const char* token) { (void)token; }
  virtual void onTokenPrivilegeDidExpire() {}
  virtual void onConnectionFailure(const TConnectionInfo& info, int reason) {
    (void)info;
    (void)reason;
  }
  virtual void onUserJoined(user_id_t user_id) { (void)user_id; }
  virtual void onUserLeft(user_id_t user_id, int reason) {
    (void)user_id;
    (void)reason;
  }
  virtual void onConnectionStatistics(const CallStatsRecord& stats) { (void)stats; }
  virtual void onChangeRoleSuccess(int old_role, int new_role) {
    (void)old_role;
    (void)new_role;
  }
  virtual void onChangeRoleFailure() {}
  virtual void onPeerNetworkQuality(user_id_t user_id, int tx_quality, int rx_quality) {
    (void)user_id;
    (void)tx_quality;
    (void)rx_quality;
  }
  virtual void onNetworkTypeChanged(int type) { (void)type; }
  virtual void onApiCallResult(int code, const char* api, const char* result) {
    (void)code;
    (void)api;
    (void)result;
  }
  virtual void onError(int code, const char* message) {
    (void)code;
    (void)message;
  }
  virtual void onWarning(int code, const char* message) {
    (void)code;
    (void)message;
  }
  virtual void onChannelMediaRelayStateChanged(int state, int code) {
    (void)state;
    (void)code;
  }
  virtual void onStreamMessage(user_id_t user_id, int stream_id, const char* data, size_t length) {
    (void)user_id;
    (void)stream_id;
    (void)data;
    (void)length;
  }
  virtual void onUserAccountRegistered(uint32_t uid, const char* user_account) {
    (void)uid;
    (void)user_account;
  }
  virtual void onStreamMessageError(user_id_t user_id, int stream_id, int code, int missed,
                                    int cached) {
    (void)user_id;
    (void)stream_id;
    (void)code;
    (void)missed;
    (void)cached;
  }
  virtual void onEncryptionError(int error_type) { (void)error_type; }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_OBSERVER_H_
