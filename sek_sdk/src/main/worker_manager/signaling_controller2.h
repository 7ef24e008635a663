#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_CONTROLLER2_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_CONTROLLER2_H_

// The signalling endpoint of the live-stream link: sends each text over up
// to two paths at once (the messaging service and the TCP signalling
// client, as the link flags say), passes each text that comes back on once
// even when both paths deliver it, limits sending to 50 texts per 5-second
// window and keeps statistics of which path delivered what.
//
//   SignalingController2 controller(baseContext, params);
//   controller.registerEventHandler(&link);
//   controller.join();
//   controller.sendMessage(workerAccount, "203.0.113.5:4000", text);

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sek_sdk/src/main/worker_manager/signal_service2.h"
#include "sek_sdk/src/main/worker_manager/signaling_client.h"
#include "sek_sdk/src/main/worker_manager/signaling_types.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace worker_manager {

class IStreamMessageHandler {
 public:
  // `account` is the sender's messaging account, or "tcp_client" for texts
  // of the TCP path.
  virtual void onReceiveStreamMessage(const std::string& account, const std::string& message) = 0;

 protected:
  virtual ~IStreamMessageHandler() = default;
};

struct SignalingPathStats {
  uint32_t tx = 0;
  uint32_t serviceOnly = 0;
  uint32_t clientOnly = 0;
  uint32_t dual = 0;
};

// Thread: the major worker owns it: every call, both timers and both paths'
// deliveries run there; no lock.
class SignalingController2 : public ISignalingClientOwner, public ISignalServiceHandler {
 public:
  static constexpr uint64_t kRecordAgeMs = 10000;
  // Texts above this size are dropped unread.
  static constexpr size_t kMaxText = 64 * 1024;

  SignalingController2(base::BaseContext* context, SignalingParams params,
                       SignalingEnvironment environment = SignalingEnvironment());
  ~SignalingController2() override;
  SignalingController2(const SignalingController2&) = delete;
  SignalingController2& operator=(const SignalingController2&) = delete;

  void registerEventHandler(IStreamMessageHandler* handler);
  void unregisterEventHandler();
  int join();
  bool isLoggedIn() const;
  // -12 beyond the window's budget, else 0 whatever the paths answered.
  int sendMessage(const std::string& user_id, const std::string& server, const std::string& text);
  int logout();

  // From the paths.
  int onClientMessage(const std::string& text) override;
  void onServiceMessage(const std::string& user_id, const std::string& text) override;

  SignalingPathStats stats() const {
    return {tx_count_, service_only_rx_, client_only_rx_, dual_rx_};
  }
  uint32_t windowCount() const { return window_count_; }
  SignalService2* service() { return service_.get(); }
  SignalingClient* client() { return client_.get(); }
  size_t records() const;

 private:
  struct ReceivedRecord {
    uint32_t id = 0;
    uint32_t flags = 0;
    uint64_t firstMs = 0;
  };
  // The path flags of (command, id) after this delivery, or -1 for a text
  // without command.
  int64_t record(const std::string& text, uint32_t path);
  void onWindowTimer();
  void onStatsTimer();
  void logStats(uint32_t level);

  base::BaseContext* context_;
  SignalingEnvironment environment_;
  std::shared_ptr<SignalService2> service_;
  std::unique_ptr<SignalingClient> client_;
  IStreamMessageHandler* handler_ = nullptr;
  TimerHandle window_timer_;
  TimerHandle stats_timer_;
  std::map<std::string, std::map<uint32_t, ReceivedRecord>> received_;
  uint32_t tx_count_ = 0;
  uint32_t client_only_rx_ = 0;
  uint32_t service_only_rx_ = 0;
  uint32_t dual_rx_ = 0;
  uint32_t window_count_ = 0;
  SignalingParams params_;
};

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_CONTROLLER2_H_
