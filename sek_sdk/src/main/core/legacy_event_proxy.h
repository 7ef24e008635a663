#ifndef SEK_SDK_SRC_MAIN_CORE_LEGACY_EVENT_PROXY_H_
#define SEK_SDK_SRC_MAIN_CORE_LEGACY_EVENT_PROXY_H_

// Turns the engine events of one connection (IRtcEngineEventHandler, user ids
// as text) into IRtcConnectionObserver callbacks. A few events first update
// the connection, synchronously: the local user id on join, the state on
// every state change, the stored call statistics. Each callback is then
// posted, with copies of its arguments, to the callback worker, where it
// reaches the observers registered at delivery time.
//
//   LegacyEventProxy proxy(&connection);   // the connection makes its own
//   proxy.registerObserver(&channel_proxy);
//   proxy.onConnectionStateChanged(kConnectionReconnecting, 16);
//   // -> onReconnecting(info, 16), then onConnectionLost(info)
//
// No event is lost to a registration in progress: registration and delivery
// go through the observer manager's snapshot, so an observer removed before
// delivery is not called and every other registered observer is. An event
// the callback worker refuses is counted and logged.
//
// Thread: the handler operations run on the caller's thread (the major
// worker, any thread for onError); observers are called on the callback
// worker; registration from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sek_sdk/src/facilities/tools/global_error_relay.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

class RtcConnectionImpl;

class LegacyEventProxy : public IRtcEngineEventHandler {
 public:
  // `connection` owns the proxy and outlives it.
  explicit LegacyEventProxy(RtcConnectionImpl* connection);
  ~LegacyEventProxy() override;
  LegacyEventProxy(const LegacyEventProxy&) = delete;
  LegacyEventProxy& operator=(const LegacyEventProxy&) = delete;

  // 0. Registering twice needs two removals; a null observer adds none.
  int registerObserver(IRtcConnectionObserver* observer);
  // 0. Once it returns the observer is not called again (a call running on
  // the callback worker is waited for).
  int unregisterObserver(IRtcConnectionObserver* observer);
  // Posts `errors`, oldest first, to `observer` alone through onError on the
  // callback worker; nothing reaches it once it is unregistered.
  void replayErrors(IRtcConnectionObserver* observer, std::vector<util::GlobalErrorEvent> errors);
  int observerCount() const { return observers_->size(); }
  // Events the callback worker refused (or that found none).
  uint64_t droppedEvents() const { return dropped_.load(); }

  void onWarning(int code, const char* message) override;
  void onError(int code, const char* message) override;
  void onLastmileProbeResult(const LastmileProbeResult& result) override;
  void onCallStatistics(const CallStatsRecord& record) override;
  // The statistics as the event packer hands them on (13010): taken as the
  // call statistics record they were made from.
  void onEvent13010(const EventStatistics& stats) override;
  void onLastmileQuality(int quality) override;
  void onApiCallResult(int code, const char* api, const char* result) override;
  void onRequestToken() override;
  void onTokenPrivilegeWillExpire(const char* token) override;
  void onClientRoleChanged(int old_role, int new_role) override;
  void onChannelMediaRelayStateChanged(int state, int code) override;
  void onConnectionStateChanged(int state, int reason) override;
  void onNetworkTypeChanged(int type) override;
  void onEncryptionError(int error_type) override;
  void onJoinChannelSuccess(const char* channel, const char* user_id, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, const char* user_id, int elapsed) override;
  void onPeerNetworkQuality(const char* user_id, int tx_quality, int rx_quality) override;
  void onUserJoined(const char* user_id, int elapsed) override;
  void onUserOffline(const char* user_id, int reason) override;
  void onStreamMessage(const char* user_id, int stream_id, const char* data,
                       size_t length) override;
  void onStreamMessageError(const char* user_id, int stream_id, int code, int missed,
                            int cached) override;
  void onUserAccountRegistered(uint32_t uid, const char* user_account) override;

 private:
  using Notification = std::function<void(IRtcConnectionObserver*)>;
  // Posts `notification` to the callback worker.
  void notifyObservers(const commons::Location& location, Notification notification);
  void noteDropped(int result);
  // The statistics stored when the connection goes to state 1.
  CallStatsRecord disconnectStats(int reason);

  RtcConnectionImpl* const connection_;
  // Shared with every queued notification, so that a queued event still
  // reaches the observers after the proxy is gone.
  std::shared_ptr<commons::ObserverManager<IRtcConnectionObserver>> observers_;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_LEGACY_EVENT_PROXY_H_
