#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_VESK_CLIENT_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_VESK_CLIENT_H_

// The SDK's client of the operator's Vesk messaging service: one TLS link to
// the deployment's messaging host (checked against the deployment's roots
// and TLS name), over which an account logs in and texts travel between
// accounts. The frames are the SDK's framed messages (u16 length, u16
// server type 40, u16 uri, body), little-endian, every text as a u16 byte
// count and the bytes:
//
//   uri | direction | body
//   ----+-----------+--------------------------------------------------------
//    1  | to server | login: app identifier (text), account (text)
//    2  | to client | login answer: code (u32; 0 logged in)
//    3  | both ways | user message: message id (u64), peer account (text; to
//       |           | the server the addressee, from it the sender), text
//    4  | to client | send state: message id (u64), status (u32; 0 delivered)
//    5  | to server | logout: no body
//
// A login while one is under way replaces it; the link's loss is a logout.
//
//   IVeskMessagingService* client = makeVeskClient(base_context, observer);
//   client->login(kVeskAppIdentifier, account);   // later onLoginSuccess
//
// Thread: the major worker (its link and timers run there; the observer is
// called there).

#include <cstdint>

#include "sek_sdk/src/main/worker_manager/vesk_messaging.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace worker_manager {

constexpr uint16_t kVeskServerType = 40;
constexpr uint16_t kVeskLoginUri = 1;
constexpr uint16_t kVeskLoginAnswerUri = 2;
constexpr uint16_t kVeskUserMessageUri = 3;
constexpr uint16_t kVeskSendStateUri = 4;
constexpr uint16_t kVeskLogoutUri = 5;

// Failure codes given to onLoginFailed besides the server's own.
constexpr int kVeskNoLink = 1001;
constexpr int kVeskLinkLost = 1002;

// An instance over `context`'s link factory, reporting to `observer`; null
// without a link factory.
IVeskMessagingService* makeVeskClient(base::BaseContext* context, IVeskMessagingObserver* observer);

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_VESK_CLIENT_H_
