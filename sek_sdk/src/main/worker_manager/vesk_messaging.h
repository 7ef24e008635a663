#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_VESK_MESSAGING_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_VESK_MESSAGING_H_

// The operator's Vesk messaging service as the signalling service sees it:
// a component that logs an account in, carries texts between accounts and
// calls its observer back. The product's factory makes the SDK's client of
// the service (vesk_client.h); tests may plug in an in-process one
// (testing/vesk_fake/).
//
//   IVeskMessagingService* service = factory(observer);   // may be null
//   service->login(kVeskAppIdentifier, account);          // later onLoginSuccess
//   service->removeObserver(observer);  service->release(1);

#include <cstdint>
#include <functional>
#include <string>

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace worker_manager {

// Thread: any of the component's threads may call it.
class IVeskMessagingObserver {
 public:
  virtual void onLoginSuccess() = 0;
  virtual void onLoginFailed(int code) = 0;
  virtual void onLogout() = 0;
  // Connection events of the component; nothing here acts on them.
  virtual void onConnectionEvent(int event) = 0;
  virtual void onSendMessageState(int64_t message_id, int status) = 0;
  virtual void onReceiveUserMessage(const std::string& user_id, const std::string& text) = 0;

 protected:
  virtual ~IVeskMessagingObserver() = default;
};

class IVeskMessagingService {
 public:
  // The outcome arrives through onLoginSuccess or onLoginFailed.
  virtual int login(const std::string& app_identifier, const std::string& account) = 0;
  virtual int logout() = 0;
  virtual void removeObserver(IVeskMessagingObserver* observer) = 0;
  // Hands a text to the account `user_id`; the outcome may arrive through
  // onSendMessageState.
  virtual int sendUserMessage(const std::string& user_id, const std::string& text) = 0;
  // 1: the caller is done with the instance, which may free itself.
  virtual void release(int how) = 0;

 protected:
  virtual ~IVeskMessagingService() = default;
};

// Makes an instance that reports to `observer`, or null.
using VeskMessagingFactory = std::function<IVeskMessagingService*(IVeskMessagingObserver*)>;

// The product's factory: the SDK's client over `context`'s links (null
// without a link factory).
VeskMessagingFactory productVeskMessagingFactory(base::BaseContext* context);

// The messaging service's application identifier for this SDK.
extern const char kVeskAppIdentifier[];

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_VESK_MESSAGING_H_
