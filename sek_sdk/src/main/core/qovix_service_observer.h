#ifndef SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_OBSERVER_H_
#define SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_OBSERVER_H_

#include <cstdint>

namespace qovix {
namespace base {

// The application's observer of the service; called on the callback worker.
class IQovixServiceObserver {
 public:
  // A user account registered with registerLocalUserAccount() got its uid.
  virtual void onUserAccountRegistered(uint32_t uid, const char* user_account) = 0;

 protected:
  virtual ~IQovixServiceObserver() = default;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_OBSERVER_H_
