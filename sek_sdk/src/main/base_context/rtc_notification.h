#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_NOTIFICATION_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_NOTIFICATION_H_

// The funnel through which a connection's call engine reports events to the
// application. On the way it turns uids into user accounts, measures the
// join time, tracks the join phase (dropping a repeated "connected"), splits
// codes into errors and warnings, moves errors and warnings onto the major
// worker, counts codes in the call statistics and asks for a new token on
// token errors. It is also the result sink of the connection's parameter
// sets.
//
//   RtcEngineNotification notification(&context, config);
//   notification.onConnectionStateChanged(kConnectionConnected, kReasonJoined);
//   notification.onJoinSuccess();   // onJoinChannelSuccess(channel, user, elapsed)
//
// Every forward does nothing while muted or without a handler, except where
// an operation says otherwise. The handler is an event packer over the
// connection's event target: the target stays first in its list and takes
// typed callbacks with text user ids; handlers added later take records.
// Errors and warnings reach the handlers only when their code is forwarded
// (event_packer.h), with the code reported for it.
//
// Thread: the major worker; onError, onWarning and onEncryptionError may be
// called on any thread (they move to the major worker).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk/src/main/base_context/event_packer.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

class CallContext;
class ConnectionContext;
struct ConnectionContextConfig;

// Join phases.
enum JoinPhase : int32_t {
  kPhaseNotJoined = 0,
  kPhaseJoined = 1,
  kPhaseRejoined = 2,
  kPhaseReconnecting = 3,
};

// Remote audio quality from the loss percentage: 0 -> 1, up to 10 -> 2, up
// to 30 -> 3, up to 50 -> 4, above -> 5.
int audioQualityOfLoss(int32_t loss);

class RtcEngineNotification : public IRtcEngineNotification, public SignalSubscriber {
 public:
  // `context` outlives the notification. The handler is built only when
  // `config` names an event target.
  RtcEngineNotification(ConnectionContext* context, const ConnectionContextConfig& config);
  ~RtcEngineNotification() override;

  // Result sink of the parameter engine.
  void setQuiet(bool quiet) override { quiet_ = quiet; }
  bool isQuiet() override { return quiet_; }
  // Nothing for a null `api`, or while muted, quiet or without handler;
  // otherwise forwards |code|.
  void onApiCallResult(int code, const char* api, const char* result) override;

  bool isMuted() override { return muted_.load(); }
  void setMuted(bool muted) override { muted_.store(muted); }

  // Connects the quality, failure-code and media-relay code signals of the
  // call context; called when the context makes its call context.
  void connectCallSignals();
  // At call begin (with a call context): user joined, user offline, stream
  // message error and remote audio quality.
  void connectPerCallSignals() override;
  void disconnectPerCallSignals() override;

  void onError(int32_t code, const char* message) override;
  void onWarning(int32_t code, const char* message) override;
  void reportErrorOrWarning(int32_t code) override;
  // Codes 101, 102, 109 and 110 are errors, other non-zero codes warnings.
  void reportFailureCode(int32_t code);
  void onConnectionStateChanged(int32_t state, int32_t reason) override;
  void onJoinSuccess() override;
  void onClientRoleChanged(int32_t old_role, int32_t new_role) override;
  void onStreamMessage(uint32_t uid, uint16_t stream_id, const char* data, size_t length) override;
  void onTokenPrivilegeWillExpire(const char* token) override;
  void onUserAccountRegistered(uint32_t uid, const std::string& user_account) override;
  void onCallStatistics(const CallStatsRecord& record) override;

  void onPeerNetworkQuality(uint32_t uid, int tx_quality, int rx_quality);
  void onLastmileQuality(int quality) override;
  void onNetworkQuality(uint32_t uid, int tx_quality, int rx_quality) override;
  void onLastmileProbeResult(const LastmileProbeResult& result) override;
  void onChannelMediaRelayStateChanged(int32_t state, int32_t code) override;
  void onChannelMediaRelayEvent(int code);
  void onPeerStreamFlagChanged(int flag);
  // The network monitor's type changes.
  void onNetworkTypeChanged(int type);
  // Runs on the major worker (at once when already there).
  void onEncryptionError(int error_type) override;

  // No mute check. The engine-stopping flag has no effect on delivery.
  void setEngineStopping(bool stopping);
  // False without a handler; otherwise appends `target` (taking records when
  // `flag` is set) even when it is already listed, and answers true.
  bool addEventTarget(IRtcEngineEventHandler* target, bool flag);
  // Removes the first entry of `target`; false without a handler or entry.
  bool removeEventTarget(IRtcEngineEventHandler* target);

  int32_t joinPhase() const { return phase_.load(); }
  EventPacker* handler() const { return handler_.get(); }

 private:
  bool canForward() const { return !muted_.load() && handler_ != nullptr; }
  CallContext* callContext() const;
  // The user account of `uid`; "" without a call context.
  std::string userAccountOf(uint32_t uid) const;
  // Runs `task` on the context's worker, at once when already there; the
  // task is dropped when the notification is gone by then.
  void runOnWorker(std::function<void()> task);

  void onUserJoined(uint32_t uid, uint32_t elapsed);
  void onUserOffline(uint32_t uid, int32_t reason);
  void onStreamMessageError(uint32_t uid, uint16_t stream_id, int32_t code, int32_t missed,
                            int32_t cached);
  void onRemoteAudioQuality(uint32_t uid, uint16_t network_delay, uint16_t jitter_delay,
                            int32_t loss);

  ConnectionContext* const context_;
  std::shared_ptr<EventPacker> handler_;
  std::atomic<int32_t> phase_{kPhaseNotJoined};
  bool quiet_ = false;
  std::atomic<bool> muted_{false};
  // Tasks posted to the worker hold it weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_NOTIFICATION_H_
