#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_CROSS_CHANNEL_MANAGER_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_CROSS_CHANNEL_MANAGER_H_

// Relays the media of the call's channel into a second channel through a
// worker of the operator's worker-manager service. It obtains the worker
// over a WorkerManagerChannel, tells it in JSON requests which channels to
// join and when to forward packets, follows its answers, keeps the link alive
// with a heartbeat, rebuilds it after link errors and network changes, gives
// up after fixed time-outs, and reports the relay's state (state, code) and
// events to the call's notification object.
//
//   CrossChannelManager relay(baseContext, &callContext, CrossChannelOptions());
//   std::vector<std::string> params = {"", "null", "0", "dest", "", "77"};
//   relay.requireWorker(params);   // (1, 0), later (2, 0) once forwarding
//   relay.stopCrossChannel();      // (0, 0) once the worker confirms

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/worker_manager/cross_channel_messages.h"
#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_channel.h"
#include "sek_sdk_private/src/call_engine/cross_channel_manager_interface.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base
namespace rtc {
class CallContext;
}  // namespace rtc

namespace worker_manager {

struct CrossChannelOptions {
  // The SDK's version text the relay requests carry.
  std::string sdkVersion;
  // The channel's options; the default asks the operator's access points.
  WorkerManagerConfig channelConfig;
  // Empty: the major worker's clock and timers.
  WorkerClock clock;
  // Null: the process's counters.
  CrossChannelCounters* counters = nullptr;
};

// Relay states; 4 to 14 are also the command numbers.
enum CrossChannelState : uint32_t {
  kCrossStateIdle = 0,
  kCrossStateConnectingManager = 1,
  kCrossStateOutOfSync = 3,
  kCrossStateJoinSource = 4,
  kCrossStateSourceUser = 5,
  kCrossStateJoinDest = 6,
  kCrossStateForwarding = 7,
  kCrossStateReconnecting = 14,
  kCrossStateReconnected = 15,
};

// Thread: the major worker owns it: the call's signals, the channel's
// callbacks and every timer run there; no lock.
class CrossChannelManager : public rtc::SignalSubscriber, public rtc::ICrossChannelManager {
 public:
  static constexpr uint64_t kHeartbeatMs = 2000;
  static constexpr uint64_t kRequestTimeoutMs = 5000;
  static constexpr uint64_t kStopResendMs = 500;
  static constexpr uint64_t kReconnectResendMs = 2000;
  static constexpr uint64_t kNetworkReturnLimitMs = 300000;
  static constexpr uint64_t kInitWorkerMs = 2000;
  static constexpr uint32_t kMaxMissedPongs = 30;
  static constexpr uint32_t kMaxStopResends = 10;
  static constexpr uint32_t kMaxReconnectResends = 15;
  static constexpr int32_t kLinkAttempts = 3;
  static constexpr int32_t kRelinkAttempts = 15;

  // Failure codes reported with state 3.
  static constexpr int32_t kFailWorkerError = 1;
  static constexpr int32_t kFailTimeout = 2;
  static constexpr int32_t kFailStopUnanswered = 8;

  CrossChannelManager(base::BaseContext* base_context, rtc::CallContext* call_context,
                      CrossChannelOptions options);
  ~CrossChannelManager() override;
  CrossChannelManager(const CrossChannelManager&) = delete;
  CrossChannelManager& operator=(const CrossChannelManager&) = delete;

  // rtc::ICrossChannelManager
  int requireWorker(std::vector<std::string>& params) override;
  void stopCrossChannel() override;
  bool isIdle() const override { return state_ == kCrossStateIdle; }

  uint32_t state() const { return state_; }
  int32_t workerState() const { return worker_state_; }
  const CrossChannelParams& params() const { return params_; }
  WorkerManagerChannel* channel() { return channel_.get(); }
  static const char* stateName(uint32_t state);

  // The channel's callbacks; public for the tests.
  void onWorkerManagerReady(WorkerManagerChannel* channel);
  void onWorkerManagerMessage(WorkerManagerChannel* channel, const std::string& command,
                              const std::string& text);
  void onCode(WorkerManagerChannel* channel, int code);
  // The call's signals.
  void onJoinChannel();
  void onLeaveChannel();
  void onNetworkChanged(bool ip_layer_changed, int old_type, int new_type);

 private:
  bool initCrossChannelParam(std::vector<std::string>& params);
  void initWorkerManagerChannel();
  void onInitWorkerOutTime();
  void sendRequest(const char* command, const char* log_name);
  void sendSetSourceChannelRequest();
  void sendSetSourceUserIdRequest();
  void sendSetDestChannelRequest();
  void sendStartPacketTransferRequest();
  void sendReconnectRequest();
  void sendStopPacketTransferRequest();
  void onStopPacketOutTime();
  void onReconnectRequestOutTime();
  void onResponseOutTime();
  void dealWithCallbackResponse(const std::string& text);
  void dealWithCallbackStatus(const std::string& text);
  void dealWithPong(const std::string& text);
  void checkWorkerManagerHeartbeat();
  void reconnectOutTime();
  void stopCrossChannelManager();
  void failCrossChannel(int32_t code);
  void notifyCrossChannelState(int32_t state, int32_t code);
  void notifyCrossChannelEvent(int32_t event);
  void reportState(int32_t state, int32_t code);
  CrossChannelIdentity identity() const;
  std::string serverAddressForLog() const;
  TimerHandle arm(uint64_t ms, void (CrossChannelManager::*fire)());

  base::BaseContext* base_context_;
  rtc::CallContext* call_context_;
  CrossChannelOptions options_;
  CrossChannelCounters* counters_;
  TimerHandle heartbeat_timer_;
  TimerHandle request_timer_;
  TimerHandle reconnect_request_timer_;
  TimerHandle reconnect_out_timer_;
  TimerHandle init_worker_timer_;
  TimerHandle status_timer_;
  std::unique_ptr<WorkerManagerChannel> channel_;
  CrossChannelParams params_;
  int32_t worker_state_ = 0;
  uint32_t state_ = kCrossStateIdle;
  uint32_t heartbeat_count_ = 0;
  int32_t worker_connect_count_ = 0;
  uint32_t reconnect_count_ = 0;
  uint32_t stop_count_ = 0;
  bool into_session_ = false;
  bool network_down_ = false;
  bool skip_stop_request_ = false;
  bool mute_notify_ = false;
};

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_CROSS_CHANNEL_MANAGER_H_
