#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_ENGINE_NOTIFICATION_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_ENGINE_NOTIFICATION_INTERFACE_H_

// The connection's notification object as the call engine and the
// media-relay clients use it: it turns call results into the application's
// events. While muted nothing is forwarded. It is also the result sink of
// the connection's parameter sets (onApiCallResult).
//
// Thread: callable on the major worker; errors and warnings are posted to
// the connection's worker (run at once when already there).

#include <cstddef>
#include <cstdint>
#include <string>

#include "sek_sdk/src/main/config/parameter.h"
#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {

// The application's record of a last-mile probe (the notification's own
// header defines it).
struct LastmileProbeResult;

class IRtcEngineNotification : public base::IParameterResultSink {
 public:
  virtual bool isMuted() = 0;
  virtual void setMuted(bool muted) = 0;

  // Call bookkeeping: connect and disconnect the per-call handlers on the
  // call context's signals (at call begin and end).
  virtual void connectPerCallSignals() = 0;
  virtual void disconnectPerCallSignals() = 0;

  // A null message is sent as "".
  virtual void onError(int32_t code, const char* message) = 0;
  virtual void onWarning(int32_t code, const char* message) = 0;
  // Codes 109, 119 and 123 go to onError, other non-zero codes to onWarning,
  // 0 is ignored.
  virtual void reportErrorOrWarning(int32_t code) = 0;
  virtual void onConnectionStateChanged(int32_t state, int32_t reason) = 0;
  // The first event after a successful media-relay login.
  virtual void onJoinSuccess() = 0;
  virtual void onClientRoleChanged(int32_t oldRole, int32_t newRole) = 0;
  virtual void onStreamMessage(uint32_t uid, uint16_t streamId, const char* data,
                               size_t length) = 0;
  virtual void onTokenPrivilegeWillExpire(const char* token) = 0;
  // Forwarded whether muted or not.
  virtual void onUserAccountRegistered(uint32_t uid, const std::string& userAccount) = 0;
  virtual void onCallStatistics(const CallStatsRecord& record) = 0;
  // The cross-channel relay's state (state, code) and its events; events
  // end here unless an implementation forwards them.
  virtual void onChannelMediaRelayStateChanged(int32_t state, int32_t code) {
    (void)state;
    (void)code;
  }
  virtual void onCrossChannelEvent(int32_t event) { (void)event; }
  // A media encryption error of `error_type` (0 internal, 1 decryption,
  // 2 encryption).
  virtual void onEncryptionError(int error_type) { (void)error_type; }
  // The last-mile probe's quality grade (0 to 6) and its result, as the
  // call's probe reports them while it runs.
  virtual void onLastmileQuality(int quality) { (void)quality; }
  // The network grades (uplink, downlink) of a user; uid 0 is the local one.
  virtual void onNetworkQuality(uint32_t uid, int tx_quality, int rx_quality) {
    (void)uid;
    (void)tx_quality;
    (void)rx_quality;
  }
  virtual void onLastmileProbeResult(const LastmileProbeResult& result) { (void)result; }

 protected:
  ~IRtcEngineNotification() override = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_ENGINE_NOTIFICATION_INTERFACE_H_
