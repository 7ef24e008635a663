#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNAL_SERVICE2_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNAL_SERVICE2_H_

// The messaging-service path of the live-stream signalling: logs an
// account into the operator's Vesk messaging service, hands it the texts to
// send and passes the texts it delivers to the controller. Logins and sends
// share a budget of 50 per 5-second window.
//
//   auto service = std::make_shared<SignalService2>(context, &handler, params, environment);
//   service->login();                 // logged in once onLoginSuccess is handled
//   service->sendMessageToUser("worker-account", text);

#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/main/worker_manager/signaling_types.h"
#include "sek_sdk/src/main/worker_manager/vesk_messaging.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace worker_manager {

class ISignalServiceHandler {
 public:
  virtual void onServiceMessage(const std::string& user_id, const std::string& text) = 0;

 protected:
  virtual ~ISignalServiceHandler() = default;
};

// Thread: the major worker owns it: its calls, its timer and the tasks its
// callbacks post run there; the callbacks themselves may come from the
// messaging component's threads and only post.
class SignalService2 : public IVeskMessagingObserver,
                       public std::enable_shared_from_this<SignalService2> {
 public:
  // Reported through onLoginFailed when there is no messaging component.
  static constexpr int kNoMessagingComponent = -1;

  SignalService2(base::BaseContext* context, ISignalServiceHandler* handler, SignalingParams params,
                 SignalingEnvironment environment = SignalingEnvironment());
  ~SignalService2() override;
  SignalService2(const SignalService2&) = delete;
  SignalService2& operator=(const SignalService2&) = delete;

  int login();
  int logout();
  int sendMessageToUser(const std::string& user_id, const std::string& text);
  bool isLoggedIn() const { return logged_in_; }

  uint32_t txCount() const { return tx_count_; }
  uint32_t rxCount() const { return rx_count_; }
  bool statsTimerRunning() const { return stats_timer_ != nullptr; }
  // The account of the last login.
  const std::string& account() const { return account_; }

  // IVeskMessagingObserver
  void onLoginSuccess() override;
  void onLoginFailed(int code) override;
  void onLogout() override;
  void onConnectionEvent(int) override {}
  void onSendMessageState(int64_t message_id, int status) override;
  void onReceiveUserMessage(const std::string& user_id, const std::string& text) override;

 private:
  // Runs `task` later on the worker while this service still exists.
  void hand(std::function<void(SignalService2*)> task);
  void onStatsTimer();
  void clearLogin();

  base::BaseContext* context_;
  ISignalServiceHandler* handler_;
  SignalingEnvironment environment_;
  IVeskMessagingService* service_ = nullptr;
  TimerHandle stats_timer_;
  uint32_t tx_count_ = 0;
  uint32_t rx_count_ = 0;
  bool logged_in_ = false;
  bool login_refused_ = false;
  SignalingParams params_;
  std::string account_;
};

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNAL_SERVICE2_H_
