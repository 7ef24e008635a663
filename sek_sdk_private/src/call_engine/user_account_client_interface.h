#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_USER_ACCOUNT_CLIENT_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_USER_ACCOUNT_CLIENT_INTERFACE_H_

// What the call context needs of the user-account client: it registers the
// user account of a join with the access points and answers, through the
// callbacks given when it is made, with the uid the servers assigned.
//
//   auto client = services.makeUserAccountClient(callbacks);
//   client->registerUserAccount(sid, key, "alice");   // later: onAnswer
//
// Thread: the major worker (operations and callbacks).

#include <cstdint>
#include <functional>
#include <string>

#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {

struct UserAccountClientCallbacks {
  // Every access-point event of the client's own access-point client.
  std::function<void(const ApEvent& event)> onApEvent;
  // A registration's answer: the uid of the account, error 0 on success.
  std::function<void(uint32_t uid, const std::string& account, int error)> onAnswer;
};

class IUserAccountClient {
 public:
  virtual ~IUserAccountClient() = default;
  // Accounts of 256 bytes or more are refused by the client.
  virtual void registerUserAccount(const std::string& sid, const std::string& key,
                                   const std::string& account) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_USER_ACCOUNT_CLIENT_INTERFACE_H_
