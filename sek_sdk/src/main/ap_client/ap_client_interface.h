#ifndef SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_INTERFACE_H_
#define SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_INTERFACE_H_

// The access-point client as the call engine and the config service use it:
// requests that return after their first sending attempt, answers that
// arrive later as ApEvent records on eventSignal. The call context owns one
// client per call; its owner connects to eventSignal right after creating it.
//
// Thread: the major worker only.

#include <cstdint>
#include <map>
#include <string>

#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

// What a call asks the access points for (uri 69): the kinds of server
// (`flag`, kApKind* bits) and the call's identity as the access points
// check it. The call manager builds it from the call it runs.
struct ApAddressRequest {
  int32_t flag = 0;
  std::string channel;
  // The token, or the app id when no token was given.
  std::string key;
  uint32_t uid = 0;
  // The gateway's value for the call, 0 before the first answer.
  uint32_t callValue = 0;
  std::string sid;
  // May be empty.
  std::string account;
};

class IApClient {
 public:
  virtual ~IApClient() = default;

  // The addresses a call needs (uri 69, answered by uri 70). A request for
  // the same channel is updated and sent again only when it changed.
  virtual void requireAddress(const ApAddressRequest& request) = 0;
  // The CDS and/or TDS documents (uri 54; `flags` 0x8 CDS, 0x40 TDS):
  // replaces an earlier configuration request. 0, or -20 when the request
  // may not be sent.
  virtual int requestConfig(std::map<std::string, std::string> params, uint32_t flags) = 0;
  // Drops the address and worker-manager requests and the links.
  virtual void stop() = 0;

  // Every answer and every time-out; the event lives only during the emit.
  Signal<const ApEvent&> eventSignal;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_INTERFACE_H_
